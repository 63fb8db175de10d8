/*
 * Opens one interface of a USB device and keeps it in a heap record that the other functions work
 * on through an opaque pointer. Opening runs one or two search passes over the enumerated devices;
 * the first candidate the backend can open supplies the handle and the device's real ids, release,
 * product text and speed. Transfers then go through that handle with the record's time-out, while
 * the getters read the stored values without touching the bus. A record lives from a successful
 * open to usb_device_close, and a magic number in it lets each function that uses it assert that
 * the pointer is valid.
 */
#include "touchctl/usb/usb_device.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/usb.h"
#include "base/qvlog.h"

namespace {
constexpr uint32_t kUsbDeviceMagic = 0xD4E2B101u;
constexpr size_t kControlBufferLength = 64;
}  // namespace

struct usb_device {
  // Set for the lifetime of the record and cleared in usb_device_close; VALID_DEVICE tests it.
  uint32_t magic = kUsbDeviceMagic;
  // The ids hold the request, possibly 0xFFFF, until search_pass succeeds, then those of the
  // opened device.
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  int32_t interface_number = 0;
  std::unique_ptr<usb::Handle> handle;
  int high_speed = 0;
  char product[256] = {};
  uint32_t timeout_ms = USB_DEVICE_DEFAULT_TIMEOUT_MS;
};

#define VALID_DEVICE(d) ((d) != nullptr && (d)->magic == kUsbDeviceMagic)

namespace {

// One search pass. With match_interface the candidates are composite devices
// that have the interface; without it, single-interface devices (whose one
// interface is opened).
bool search_pass(usb_device_t *dev, bool match_interface) {
  std::shared_ptr<usb::Backend> backend = usb::usb_backend();
  if (!backend) return false;
  std::vector<usb::DeviceInfo> found;
  if (backend->enumerate(dev->vendor_id, dev->product_id, &found) != 0) return false;
  for (const usb::DeviceInfo &info : found) {
    if (!usb::ids_match(info.vendor_id, info.product_id, dev->vendor_id, dev->product_id)) continue;
    int interface;
    if (match_interface) {
      // A device with one interface is passed over here even if its number matches; only the other
      // pass takes it. Asking for interface 1 thus accepts a device with interfaces 0 and 1, but
      // not one with just interface 1.
      if (info.interfaces.size() < 2 || !info.find_interface(dev->interface_number)) continue;
      interface = dev->interface_number;
    } else {
      if (info.interfaces.size() != 1) continue;
      interface = info.interfaces[0].number;
    }
    std::unique_ptr<usb::Handle> h = backend->open(info, interface);
    // A matching device that cannot be opened does not end the search; the next candidate is
    // tried.
    if (!h) continue;
    dev->handle = std::move(h);
    dev->vendor_id = info.vendor_id;
    dev->product_id = info.product_id;
    dev->release = info.release;
    // Clearing all 256 bytes and copying at most 255 keeps the text terminated, since strncpy adds
    // no terminator when it cuts a longer name.
    memset(dev->product, 0, sizeof dev->product);
    strncpy(dev->product, info.product.c_str(), sizeof dev->product - 1);
    dev->high_speed = info.speed > usb::kSpeedFull ? 1 : 0;
    return true;
  }
  return false;
}

// The record is allocated first because search_pass reads the request from it and stores its
// results there. The single-interface pass runs only if both_passes is set and the first pass
// found nothing. The caller owns the returned record.
usb_device_t *open_with(uint16_t vendor_id, uint16_t product_id, int interface_number,
                        const char *serial, bool both_passes) {
  QV_ASSERT(serial == NULL);
  usb_device_t *dev = new (std::nothrow) usb_device;
  if (!dev) return nullptr;
  dev->vendor_id = vendor_id;
  dev->product_id = product_id;
  dev->interface_number = interface_number;
  if (search_pass(dev, true) || (both_passes && search_pass(dev, false))) return dev;
  delete dev;
  return nullptr;
}

}  // namespace

usb_device_t *usb_device_open(uint16_t vendor_id, uint16_t product_id, int interface_number,
                              const char *serial) {
  return open_with(vendor_id, product_id, interface_number, serial, true);
}

usb_device_t *usb_device_open_interface(uint16_t vendor_id, uint16_t product_id, int interface_number,
                                        const char *serial) {
  return open_with(vendor_id, product_id, interface_number, serial, false);
}

void usb_device_close(usb_device_t *device) {
  if (!device) return;
  QV_ASSERT(VALID_DEVICE(device));
  // The handle goes first, while the record is still whole; then the magic is cleared so the
  // record no longer counts as valid when it is freed.
  device->handle.reset();
  device->magic = 0;
  delete device;
}

// Neither this nor the release function looks at the pointer, so null is accepted by both.
int usb_device_claim_interface(usb_device_t *device) { return 0; }

void usb_device_release_interface(usb_device_t *device) {}

int usb_device_bulk_transfer(usb_device_t *device, uint8_t endpoint, uint8_t *buffer, uint32_t length) {
  QV_ASSERT(VALID_DEVICE(device));
  QV_ASSERT(buffer != NULL || length == 0);
  if (!device->handle) return -1;
  int n;
  // The top bit of the endpoint address gives the direction: 0x81 reads from an IN pipe, 0x02
  // writes to an OUT pipe.
  if (endpoint & 0x80) {
    n = device->handle->bulk_read(endpoint, buffer, length, device->timeout_ms);
    // Zero bytes count as a failure only when some were asked for; a read with length 0 can return
    // 0. A write that moves 0 bytes also returns 0.
    if (n == 0 && length > 0) return -1;  // nothing within the time-out
  } else {
    n = device->handle->bulk_write(endpoint, buffer, length, device->timeout_ms);
  }
  return n < 0 ? -1 : n;
}

int usb_device_control_read(usb_device_t *device, uint8_t request, uint16_t value, uint8_t *buffer,
                            uint16_t length, int *transferred) {
  QV_ASSERT(VALID_DEVICE(device));
  QV_ASSERT(buffer != NULL);
  QV_ASSERT(transferred != NULL);
  *transferred = 0;
  if (!device->handle) return -1;
  usb::Setup s;
  // 0xA1 is 0x80 (device to host) + 0x20 (class) + 0x01 (interface recipient).
  s.request_type = 0xA1;
  s.request = request;
  s.value = value;
  s.index = static_cast<uint16_t>(device->interface_number);
  s.length = length;
  // The buffer is described as 64 bytes long; the device sends at most
  // wLength bytes, and the backend stores no more than that.
  int n = device->handle->control_in(s, buffer, kControlBufferLength, device->timeout_ms);
  if (n < 0) return -1;
  *transferred = n;
  return 0;
}

int usb_device_control_write(usb_device_t *device, uint8_t request, uint16_t value, uint8_t *buffer,
                             uint16_t length, int *transferred) {
  QV_ASSERT(VALID_DEVICE(device));
  QV_ASSERT(buffer != NULL || length == 0);
  QV_ASSERT(transferred != NULL);
  *transferred = 0;
  if (!device->handle) return -1;
  usb::Setup s;
  // 0x21 is the class and interface request of the read without the 0x80 bit, so the data goes to
  // the device.
  s.request_type = 0x21;
  s.request = request;
  s.value = value;
  s.index = static_cast<uint16_t>(device->interface_number);
  s.length = length;
  int n = device->handle->control_out(s, buffer, device->timeout_ms);
  // A transfer of fewer bytes than length still returns 0; callers that need all of them must
  // compare *transferred.
  if (n < 0) return -1;
  *transferred = n;
  return 0;
}

int usb_device_find_bulk_endpoints(usb_device_t *device, int *in_endpoint, int *in_max_packet,
                                   int *out_endpoint, int *out_max_packet) {
  QV_ASSERT(VALID_DEVICE(device));
  if (!device->handle) return -1;
  usb::Interface intf;
  if (!device->handle->query_interface(&intf)) return -1;
  bool have_in = false, have_out = false;
  for (const usb::Endpoint &ep : intf.endpoints) {
    // Interrupt and other pipes are skipped, and the have flags make the first bulk pipe in each
    // direction win over later ones. Each output pointer may be null if the caller has no use for
    // it.
    if (ep.type != usb::kBulk) continue;
    if (ep.is_in() && !have_in) {
      have_in = true;
      if (in_endpoint) *in_endpoint = ep.address;
      if (in_max_packet) *in_max_packet = ep.max_packet;
    } else if (!ep.is_in() && !have_out) {
      have_out = true;
      if (out_endpoint) *out_endpoint = ep.address;
      if (out_max_packet) *out_max_packet = ep.max_packet;
    }
  }
  return have_in && have_out ? 1 : 0;
}

// After an open with 0xFFFF this is the id of the device found, not the wildcard.
uint16_t usb_device_get_product_id(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->product_id;
}

uint16_t usb_device_get_vendor_id(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->vendor_id;
}

uint16_t usb_device_get_version(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->release;
}

// The pointer is good only until usb_device_close frees the record.
const char *usb_device_get_product_string(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->product;
}

int usb_device_is_high_speed(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->high_speed ? 1 : 0;
}

int usb_device_get_interface_number(usb_device_t *device) {
  QV_ASSERT(VALID_DEVICE(device));
  return device->interface_number;
}

void usb_device_set_timeout(usb_device_t *device, uint32_t timeout_ms) {
  QV_ASSERT(VALID_DEVICE(device));
  // Read at the start of each transfer, so a change applies from the next bulk or control transfer
  // on.
  device->timeout_ms = timeout_ms;
}
