/*
 * Wraps the C device layer in objects that own one handle, whose being null or not is the whole
 * open state. UsbBulkLink extends the base open by claiming the interface and looking up the bulk
 * pipes that Read and Write use. The interface has to be released while the handle is still open,
 * so the link has its own Close and destructor.
 */
#include "usb/UsbDevice.h"

#include <vector>

// The serial pointer is stored, not copied, so its text must stay valid for each later Open.
UsbDevice::UsbDevice(uint16_t vendorId_, uint16_t productId_, int interfaceNumber_, const char *serial_)
    : vendorId(vendorId_), productId(productId_), interfaceNumber(interfaceNumber_), serial(serial_) {}

UsbDevice::~UsbDevice() { usb_device_close(handle); }

bool UsbDevice::Open(bool interfaceOnly) {
  if (handle) return false;
  handle = interfaceOnly ? usb_device_open_interface(vendorId, productId, interfaceNumber, serial)
                         : usb_device_open(vendorId, productId, interfaceNumber, serial);
  return handle != nullptr;
}

void UsbDevice::Close() {
  usb_device_close(handle);
  // Clearing the handle lets Open succeed again and keeps the destructor from closing the same
  // device twice.
  handle = nullptr;
}

bool UsbDevice::IsHighSpeed() const { return handle && usb_device_is_high_speed(handle) != 0; }

uint16_t UsbDevice::GetProductId() const { return handle ? usb_device_get_product_id(handle) : 0; }

uint16_t UsbDevice::GetVersion() const { return handle ? usb_device_get_version(handle) : 0; }

wxString UsbDevice::GetProductString() const {
  if (!handle) return wxString();
  const char *text = usb_device_get_product_string(handle);
  return text ? wxString(text, wxConvLibc) : wxString();
}

wxString UsbDevice::GetVersionString() const {
  uint16_t v = GetVersion();
  // While closed the version reads as 0, so this gives "00.00" rather than an empty text.
  return wxString::Format("%.2x.%.2x", (v >> 8) & 0xFF, v & 0xFF);
}

void UsbDevice::SetTimeout(uint32_t timeoutMs) {
  if (handle) usb_device_set_timeout(handle, timeoutMs);
}

UsbBulkLink::UsbBulkLink(uint16_t vendorId_, uint16_t productId_, int interfaceNumber_)
    : UsbDevice(vendorId_, productId_, interfaceNumber_, nullptr) {}

// Runs before the base destructor, which would close the handle without releasing the interface.
UsbBulkLink::~UsbBulkLink() { Close(); }

bool UsbBulkLink::Open() {
  if (IsOpen()) return true;
  if (!UsbDevice::Open(false)) return false;
  if (usb_device_claim_interface(handle) < 0) {
    // Nothing is claimed yet, so only the base Close applies; after a successful claim, failures
    // go through the link's own Close.
    UsbDevice::Close();
    return false;
  }
  // The search works on copies, so a failed one leaves the pipe fields as they were.
  int in = inPipe, inMax = inMaxPacket, out = outPipe, outMax = outMaxPacket;
  if (usb_device_find_bulk_endpoints(handle, &in, &inMax, &out, &outMax) < 0) {
    Close();
    return false;
  }
  inPipe = in;
  inMaxPacket = inMax;
  outPipe = out;
  outMaxPacket = outMax;
  return true;
}

void UsbBulkLink::Close() {
  if (!IsOpen()) return;
  usb_device_release_interface(handle);
  UsbDevice::Close();
}

bool UsbBulkLink::Read(uint8_t *buffer, int maxCount, int &count) {
  count = 0;
  // A pipe that was never found (-1) is not a transfer address.
  if (!IsOpen() || inPipe < 0 || maxCount < 0) return false;
  // The direction is part of the endpoint address: bit 7 is set for IN, as in 0x81. That is why
  // Read and Write can share this call.
  int n = usb_device_bulk_transfer(handle, static_cast<uint8_t>(inPipe & 0xFF), buffer,
                                   static_cast<uint32_t>(maxCount));
  if (n < 0) return false;
  count = n;
  return true;
}

bool UsbBulkLink::Write(const uint8_t *buffer, int count, int &written) {
  written = 0;
  if (!IsOpen() || outPipe < 0 || count < 0) return false;
  // The device layer takes a mutable buffer; hand it a copy.
  std::vector<uint8_t> copy(buffer, buffer + count);
  int n = usb_device_bulk_transfer(handle, static_cast<uint8_t>(outPipe & 0xFF), copy.data(),
                                   static_cast<uint32_t>(count));
  if (n < 0) return false;
  written = n;
  return true;
}
