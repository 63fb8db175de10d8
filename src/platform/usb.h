// The USB seam: the one interface the device layers (usb_device,
// usbhid_device, qvusb) are written on.
//
// A Backend enumerates devices and opens one interface of a device
// exclusively; the returned Handle moves data. Two backends exist:
//   - "libusb": real devices through libusb-1.0 (usb_libusb.cpp);
//   - "sim":    the simulated touch device (sim/, library touchsim).
// usb_backend() picks one at run time:
//   1. a backend installed with usb_backend_install() (tests), else
//   2. by the environment variable TOUCH_USB_BACKEND: unset, empty or
//      "libusb" gives libusb; "sim" gives the simulated device, created by the
//      factory that touchsim registers with usb_register_backend_factory()
//      (TOUCH_SIM_SCENARIO names its scenario: a built-in name or a file).
//      When no such factory is linked in, or the name is unknown, there is no
//      backend: usb_backend() prints why once and returns null, and every open
//      fails.
//
// Conventions: results are counts, 0, 1 or -1, nothing is thrown. Time-outs
// are in milliseconds on the clock seam (platform/clock.h); 0 means "do not
// wait, take only what is there". Everything here is thread safe except that
// one Handle is used by one thread at a time (callers that share a handle
// serialise their calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// "Any" for a vendor or product id.
constexpr uint16_t kAnyId = 0xFFFF;

// Device speeds, numbered as the USB stacks number them: above kFull is
// high speed or faster.
enum Speed : uint8_t { kSpeedUnknown = 0, kSpeedLow = 1, kSpeedFull = 2, kSpeedHigh = 3, kSpeedSuper = 4 };

// Endpoint transfer types (bmAttributes & 3).
enum EndpointType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

// Interface classes used by the touch device.
constexpr uint8_t kClassHid = 0x03;
constexpr uint8_t kClassApplication = 0xFE;  // DFU: subclass 1, protocol 1 runtime, 2 DFU mode
constexpr uint8_t kClassVendor = 0xFF;

struct Endpoint {
  uint8_t address = 0;  // bit 0x80 set: IN
  uint8_t type = kBulk;
  uint16_t max_packet = 0;
  bool is_in() const { return (address & 0x80) != 0; }
};

struct Interface {
  int number = 0;
  uint8_t cls = 0, subclass = 0, protocol = 0;
  std::vector<Endpoint> endpoints;  // alternate setting 0
  // HID only (cls == kClassHid): the top-level collection's usage page and
  // usage, and report lengths in bytes including the report id byte (0 when
  // the device has no report of that kind or the descriptor was unreadable).
  uint16_t hid_usage_page = 0;
  uint16_t hid_usage = 0;
  int feature_report_length = 0;
  int input_report_length = 0;
  int output_report_length = 0;
};

struct DeviceInfo {
  std::string path;  // backend's own name of the device, passed back to open()
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;  // bcdDevice
  // ASCII product string, converted by usb_product_string_from_descriptor();
  // empty when the device has none or it could not be read.
  std::string product;
  uint8_t speed = kSpeedUnknown;
  std::vector<Interface> interfaces;

  const Interface *find_interface(int number) const;
};

// Setup packet of a control transfer.
struct Setup {
  uint8_t request_type = 0;  // bmRequestType
  uint8_t request = 0;       // bRequest
  uint16_t value = 0;        // wValue
  uint16_t index = 0;        // wIndex
  uint16_t length = 0;       // wLength
};

// One open interface of one device. Destroying the handle closes it and
// releases the interface. A handle whose device has left the bus fails every
// call with -1.
class Handle {
 public:
  virtual ~Handle() = default;

  // The device as enumerated, and the number of the opened interface.
  virtual const DeviceInfo &device() const = 0;
  virtual int interface_number() const = 0;
  // The opened interface as the device describes it now; false when the
  // query fails (device gone).
  virtual bool query_interface(Interface *out) = 0;

  // Bulk IN: returns 1..length bytes as soon as some are available (the rest
  // of a packet longer than length is kept for the next read), 0 when nothing
  // came within the time-out, -1 on failure.
  virtual int bulk_read(uint8_t endpoint, uint8_t *buffer, size_t length, uint32_t timeout_ms) = 0;
  // Bulk OUT: returns the bytes sent (length on success), -1 on failure.
  virtual int bulk_write(uint8_t endpoint, const uint8_t *buffer, size_t length,
                         uint32_t timeout_ms) = 0;

  // Control transfer, device to host: the device sends at most setup.length
  // bytes; at most min(setup.length, capacity) bytes are stored. Returns the
  // count received or -1 (stall or failure).
  virtual int control_in(const Setup &setup, uint8_t *buffer, size_t capacity, uint32_t timeout_ms) = 0;
  // Control transfer, host to device, with setup.length bytes of data.
  // Returns the count sent or -1.
  virtual int control_out(const Setup &setup, const uint8_t *data, uint32_t timeout_ms) = 0;

  // HID feature reports of the opened interface. report[0] is the report id;
  // length is the whole report including that byte. Returns length or -1.
  virtual int hid_get_feature(uint8_t *report, size_t length, uint32_t timeout_ms) = 0;
  virtual int hid_set_feature(const uint8_t *report, size_t length, uint32_t timeout_ms) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char *name() const = 0;
  // Lists the present devices whose ids match (kAnyId matches any), in the
  // bus's order. Returns 0, or -1 when the bus cannot be listed.
  virtual int enumerate(uint16_t vendor_id, uint16_t product_id, std::vector<DeviceInfo> *out) = 0;
  // Opens one interface of an enumerated device for this process alone; a
  // second open of the same interface fails until the first handle is gone.
  // Null on failure (device gone, interface missing, busy, no permission).
  virtual std::unique_ptr<Handle> open(const DeviceInfo &device, int interface_number) = 0;
};

using BackendFactory = std::shared_ptr<Backend> (*)();

// The backend chosen as described at the top of this file (null: none).
std::shared_ptr<Backend> usb_backend();
// Installs a backend for the whole process; null returns to the choice by
// environment. Returns the previous installation.
std::shared_ptr<Backend> usb_backend_install(std::shared_ptr<Backend> backend);
// Registers a named backend factory for TOUCH_USB_BACKEND (the simulated
// device registers "sim"). A later registration of a name replaces it.
void usb_register_backend_factory(const char *name, BackendFactory factory);
// The libusb-1.0 backend (one per process).
std::shared_ptr<Backend> usb_libusb_backend();

// Installs a backend for the lifetime of the object (tests).
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<Backend> b) : previous_(usb_backend_install(std::move(b))) {}
  ~ScopedBackend() { usb_backend_install(previous_); }
  ScopedBackend(const ScopedBackend &) = delete;
  ScopedBackend &operator=(const ScopedBackend &) = delete;

 private:
  std::shared_ptr<Backend> previous_;
};

// ---- pure helpers shared by the backends (tested on their own)

// Whether a device's ids match the requested ones (kAnyId matches any).
bool ids_match(uint16_t vendor_id, uint16_t product_id, uint16_t want_vendor, uint16_t want_product);

// Keeps the devices whose ids match, in order. With interface_number >= 0
// only devices that have that interface are kept.
std::vector<DeviceInfo> filter_devices(const std::vector<DeviceInfo> &devices, uint16_t vendor_id,
                                       uint16_t product_id, int interface_number);

// Converts a raw string descriptor (bLength, bDescriptorType 3, UTF-16LE
// code units) to ASCII: a code unit with high byte 0 becomes its low byte,
// any other becomes '?'. received is the count the device returned. Returns
// an empty string when the descriptor is shorter than 2 bytes, is not a
// string descriptor, or claims more bytes than were received.
std::string product_string_from_descriptor(const uint8_t *descriptor, size_t received);

// Builds a string descriptor from UTF-8 text (characters outside the basic
// plane become U+FFFD), at most 255 bytes long.
std::vector<uint8_t> string_descriptor_from_utf8(const std::string &text);

// What a HID report descriptor says of its first top-level application
// collection and of its reports.
struct HidCaps {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  int input_report_length = 0;  // bytes incl. report id byte; 0 when none
  int output_report_length = 0;
  int feature_report_length = 0;
};
// Parses a HID report descriptor from the device. Report lengths are the
// largest report of each kind plus the report id byte. Returns false on a
// malformed descriptor (item running past the end, absurd sizes).
bool parse_hid_report_descriptor(const uint8_t *data, size_t length, HidCaps *caps);

}  // namespace usb
