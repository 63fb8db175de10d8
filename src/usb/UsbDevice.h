// Object face of the USB device layer (touchctl/usb_device.h).
//
// UsbDevice owns one open usb_device_t for a device chosen by vendor id,
// product id and interface number, and answers the identity questions of the
// open device. UsbBulkLink adds the interface's first bulk IN and OUT pipes.
// Build the object on the stack, open it, use it and close it in one scope;
// one object is used by one thread at a time. Every failure is a false result
// (or a zero count); nothing is printed and nothing is thrown.
//
//   UsbBulkLink link(TOUCH_VENDOR_ID, 0x800E, 0);
//   if (link.Open()) {
//     int n = 0;
//     link.Write(bytes, len, n);
//     link.Read(buf, sizeof buf, n);
//   }
//
// A read waits at most the device layer's time-out (5 s on the clock seam
// unless SetTimeout says otherwise), so a silent device cannot block a thread
// for ever.
#pragma once

#include <wx/string.h>

#include <cstdint>

#include "touchctl/usb/usb_device.h"

class UsbDevice {
 public:
  UsbDevice(uint16_t vendorId, uint16_t productId, int interfaceNumber, const char *serial);
  ~UsbDevice();
  UsbDevice(const UsbDevice &) = delete;
  UsbDevice &operator=(const UsbDevice &) = delete;

  // Opens the device (interfaceOnly: only the search that matches the
  // interface number; otherwise that search first, then a single-interface
  // device of the ids). False when already open (the device stays open) or
  // when nothing matching could be opened.
  bool Open(bool interfaceOnly);
  void Close();
  bool IsOpen() const { return handle != nullptr; }

  // Identity of the open device. While closed they give false, 0 or an
  // empty text.
  bool IsHighSpeed() const;
  uint16_t GetProductId() const;
  uint16_t GetVersion() const;
  wxString GetProductString() const;
  // Release number as "%.2x.%.2x": 0x0102 gives "01.02".
  wxString GetVersionString() const;

  // Time-out of every later transfer of the open device, in milliseconds
  // (the device layer's default until set). Ignored while closed.
  void SetTimeout(uint32_t timeoutMs);

  uint16_t GetVendorIdSetting() const { return vendorId; }
  uint16_t GetProductIdSetting() const { return productId; }
  int GetInterfaceNumberSetting() const { return interfaceNumber; }

 protected:
  usb_device_t *handle = nullptr;
  uint16_t vendorId;
  uint16_t productId;
  int32_t interfaceNumber;
  const char *serial;
};

class UsbBulkLink : public UsbDevice {
 public:
  UsbBulkLink(uint16_t vendorId, uint16_t productId, int interfaceNumber);
  ~UsbBulkLink();

  // Opens the device, claims the interface and finds its first bulk IN and
  // OUT pipes. True at once when already open. An interface lacking one of
  // the pipes still opens; every transfer through the missing pipe fails.
  bool Open();
  // Releases the interface and closes the device; nothing when closed.
  void Close();

  // One bulk transfer each; the count becomes 0 first and then the bytes
  // moved. A read ends with a short packet, so it may move fewer bytes than
  // asked; the caller judges the count. False when closed, when the pipe is
  // missing, on failure or time-out.
  bool Read(uint8_t *buffer, int maxCount, int &count);
  bool Write(const uint8_t *buffer, int count, int &written);

  int GetInPipe() const { return inPipe; }
  int GetInMaxPacket() const { return inMaxPacket; }
  int GetOutPipe() const { return outPipe; }
  int GetOutMaxPacket() const { return outMaxPacket; }

 protected:
  int32_t inPipe = -1;
  int32_t inMaxPacket = -1;
  int32_t outPipe = -1;
  int32_t outMaxPacket = -1;
};
