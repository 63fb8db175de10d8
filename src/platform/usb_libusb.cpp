// libusb-1.0 backend of the USB seam (real devices).
//
// - Enumeration reads the device and active configuration descriptors of the
//   devices whose ids match. For those it also opens the device briefly to
//   read the product string and, on HID interfaces, the HID report
//   descriptor (standard GET_DESCRIPTOR, type 0x22), which gives the usage
//   page, usage and report lengths. A device that cannot be opened (no
//   permission: see the udev rule) is still listed, without product string
//   and HID data.
// - Open claims the interface (a kernel driver bound to it, such as usbhid,
//   is detached for the time of the claim and re-attached on close);
//   a claimed interface cannot be claimed by anyone else.
// - Bulk reads fetch whole packets (the read size rounded up to the
//   endpoint's packet size) into a buffer per endpoint and serve reads from
//   it, so a read shorter than a packet keeps the rest for the next read.
// - HID feature reports are class control transfers GET_REPORT/SET_REPORT
//   (report type feature) on the opened interface; report id 0 means the
//   device uses no report ids and the id byte is not sent.
#include <libusb-1.0/libusb.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/usb.h"

namespace usb {

namespace {

constexpr uint8_t kStandardInterfaceIn = 0x81;  // device to host, standard, interface
constexpr uint8_t kClassInterfaceIn = 0xA1;     // device to host, class, interface
constexpr uint8_t kClassInterfaceOut = 0x21;    // host to device, class, interface
constexpr uint8_t kHidGetReport = 0x01;
constexpr uint8_t kHidSetReport = 0x09;
constexpr uint16_t kFeatureReport = 3;
constexpr unsigned kDescriptorTimeoutMs = 1000;

// libusb takes a timeout of 0 as waiting without limit, so 0 becomes 1 ms and such a call returns
// almost at once.
unsigned libusb_timeout(uint32_t timeout_ms) { return timeout_ms == 0 ? 1 : timeout_ms; }

// Bus 1, address 7 gives "001:007". open() finds a listed device again by comparing this text, so
// both sides must keep the same format.
std::string device_path(libusb_device *dev) {
  char buf[32];
  snprintf(buf, sizeof buf, "%03u:%03u", libusb_get_bus_number(dev), libusb_get_device_address(dev));
  return buf;
}

uint8_t speed_of(libusb_device *dev) {
  switch (libusb_get_device_speed(dev)) {
    case LIBUSB_SPEED_LOW: return kSpeedLow;
    case LIBUSB_SPEED_FULL: return kSpeedFull;
    case LIBUSB_SPEED_HIGH: return kSpeedHigh;
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS: return kSpeedSuper;
    default: return kSpeedUnknown;
  }
}

// Takes two requests: string index 0 returns the table of language ids, then the product string is
// read in the first of them. Index 0 in the device descriptor means there is no string.
std::string read_product(libusb_device_handle *h, uint8_t index) {
  if (index == 0) return {};
  unsigned char langs[256];
  int n = libusb_get_string_descriptor(h, 0, 0, langs, sizeof langs);
  // Two header bytes come before the first language id, which is little-endian: 09 04 in bytes 2
  // and 3 gives 0x0409. Fewer than four bytes, or a negative error code, hold no id.
  if (n <= 3) return {};
  uint16_t lang = static_cast<uint16_t>(langs[2] | (langs[3] << 8));
  unsigned char desc[256];
  n = libusb_get_string_descriptor(h, index, lang, desc, sizeof desc);
  if (n < 2) return {};
  return product_string_from_descriptor(desc, static_cast<size_t>(n));
}

// Reads the HID report descriptor of one interface and fills its HID fields.
void read_hid_caps(libusb_device_handle *h, Interface *intf) {
  std::vector<uint8_t> buf(4096);
  // The value carries the descriptor type in its high byte and index 0 in the low one, 0x2200
  // here; the interface number goes in the index field. A descriptor longer than 4096 bytes
  // arrives cut off.
  int n = libusb_control_transfer(h, kStandardInterfaceIn,
                                  LIBUSB_REQUEST_GET_DESCRIPTOR, (LIBUSB_DT_REPORT << 8),
                                  static_cast<uint16_t>(intf->number), buf.data(),
                                  static_cast<uint16_t>(buf.size()), kDescriptorTimeoutMs);
  if (n <= 0) return;
  HidCaps caps;
  // The fields are copied only after a successful parse, so a failure leaves the interface as it
  // was.
  if (!parse_hid_report_descriptor(buf.data(), static_cast<size_t>(n), &caps)) return;
  intf->hid_usage_page = caps.usage_page;
  intf->hid_usage = caps.usage;
  intf->feature_report_length = caps.feature_report_length;
  intf->input_report_length = caps.input_report_length;
  intf->output_report_length = caps.output_report_length;
}

// Fills in what can be read and still returns true when the configuration or the open fails; the
// interface list or the product string then stays empty.
bool describe(libusb_device *dev, const libusb_device_descriptor &dd, DeviceInfo *info) {
  info->path = device_path(dev);
  info->vendor_id = dd.idVendor;
  info->product_id = dd.idProduct;
  info->release = dd.bcdDevice;
  info->speed = speed_of(dev);
  libusb_config_descriptor *cfg = nullptr;
  // An unconfigured device has no active configuration, so the first one is described instead.
  if (libusb_get_active_config_descriptor(dev, &cfg) != 0 &&
      libusb_get_config_descriptor(dev, 0, &cfg) != 0)
    cfg = nullptr;
  if (cfg) {
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
      const libusb_interface &itf = cfg->interface[i];
      if (itf.num_altsetting < 1) continue;
      // Only the first listed alternate setting is described; query_interface() makes the same
      // choice.
      const libusb_interface_descriptor &alt = itf.altsetting[0];
      Interface out;
      out.number = alt.bInterfaceNumber;
      out.cls = alt.bInterfaceClass;
      out.subclass = alt.bInterfaceSubClass;
      out.protocol = alt.bInterfaceProtocol;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &ep = alt.endpoint[e];
        // The low two attribute bits are the transfer type. The low 11 size bits are the packet
        // size, and the bits above them count extra transactions: 0x1400 gives 1024.
        out.endpoints.push_back(Endpoint{ep.bEndpointAddress, static_cast<uint8_t>(ep.bmAttributes & 3),
                                         static_cast<uint16_t>(ep.wMaxPacketSize & 0x7FF)});
      }
      info->interfaces.push_back(out);
    }
    libusb_free_config_descriptor(cfg);
  }
  libusb_device_handle *h = nullptr;
  if (libusb_open(dev, &h) == 0) {
    info->product = read_product(h, dd.iProduct);
    for (Interface &i : info->interfaces)
      if (i.cls == kClassHid) read_hid_caps(h, &i);
    libusb_close(h);
  }
  return true;
}

// Owns an opened device handle with its interface already claimed. One mutex serialises the
// transfers, so a blocking call on one endpoint holds up those on the others until it ends or
// times out.
class LibusbHandle final : public Handle {
 public:
  LibusbHandle(DeviceInfo info, int interface, libusb_device_handle *h)
      : info_(std::move(info)), interface_(interface), h_(h) {}
  ~LibusbHandle() override {
    // Release comes before close because it needs the open handle, and it is the step that
    // re-attaches a detached kernel driver.
    libusb_release_interface(h_, interface_);
    libusb_close(h_);
  }

  const DeviceInfo &device() const override { return info_; }
  int interface_number() const override { return interface_; }

  // Reads the active configuration afresh, without the fallback describe() has. When false is
  // returned, *out has not been touched.
  bool query_interface(Interface *out) override {
    libusb_config_descriptor *cfg = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(h_), &cfg) != 0) return false;
    bool found = false;
    for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
      const libusb_interface &itf = cfg->interface[i];
      if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != interface_) continue;
      const libusb_interface_descriptor &alt = itf.altsetting[0];
      // The configuration descriptor carries no usages or report lengths, so those come from the
      // info given at open; the other fields are then overwritten with fresh values.
      const Interface *known = info_.find_interface(interface_);
      *out = known ? *known : Interface{};
      out->number = interface_;
      out->cls = alt.bInterfaceClass;
      out->subclass = alt.bInterfaceSubClass;
      out->protocol = alt.bInterfaceProtocol;
      out->endpoints.clear();
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &ep = alt.endpoint[e];
        out->endpoints.push_back(Endpoint{ep.bEndpointAddress, static_cast<uint8_t>(ep.bmAttributes & 3),
                                          static_cast<uint16_t>(ep.wMaxPacketSize & 0x7FF)});
      }
      found = true;
    }
    libusb_free_config_descriptor(cfg);
    return found;
  }

  int bulk_read(uint8_t endpoint, uint8_t *buffer, size_t length, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forcing the direction bit makes 0x01 and 0x81 share one buffer.
    endpoint |= 0x80;
    std::vector<uint8_t> &pending = pending_[endpoint];
    if (length == 0) return 0;
    // Leftover bytes are served without touching the device, even when there are fewer than asked
    // for. The caller must accept short reads.
    if (pending.empty()) {
      int packet = libusb_get_max_packet_size(libusb_get_device(h_), endpoint);
      if (packet <= 0) packet = 512;
      // A device may send a full packet whatever the caller wants, and libusb reports an overflow
      // if it does not fit. With 64-byte packets a read of 10 requests 64; if all arrive, 10 are
      // returned and 54 kept.
      size_t want = (length + packet - 1) / packet * packet;
      // libusb takes the length as an int.
      if (want > 0x7FFFFFFF) return -1;
      std::vector<uint8_t> tmp(want);
      int got = 0;
      int rc = libusb_bulk_transfer(h_, endpoint, tmp.data(), static_cast<int>(want), &got,
                                    libusb_timeout(timeout_ms));
      // A timeout without data is 0, not an error. Bytes that arrived before a timeout or failure
      // are kept and delivered.
      if (rc == LIBUSB_ERROR_TIMEOUT && got == 0) return 0;
      if (rc != 0 && got <= 0) return -1;
      pending.assign(tmp.begin(), tmp.begin() + got);
      // A zero-length packet also returns 0, so callers cannot tell it from a timeout.
      if (pending.empty()) return 0;
    }
    size_t n = length < pending.size() ? length : pending.size();
    memcpy(buffer, pending.data(), n);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }

  int bulk_write(uint8_t endpoint, const uint8_t *buffer, size_t length, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (length > 0x7FFFFFFF) return -1;
    int sent = 0;
    int rc = libusb_bulk_transfer(h_, endpoint & 0x7F, const_cast<uint8_t *>(buffer),
                                  static_cast<int>(length), &sent, libusb_timeout(timeout_ms));
    // A transfer that stops partway returns the count already sent, so the caller must compare it
    // with the length.
    if (rc != 0 && sent <= 0) return -1;
    return sent;
  }

  int control_in(const Setup &s, uint8_t *buffer, size_t capacity, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    uint16_t len = s.length;
    // The request asks for no more than the buffer holds, so the reply cannot run past its end.
    if (capacity < len) len = static_cast<uint16_t>(capacity);
    int rc = libusb_control_transfer(h_, s.request_type | 0x80, s.request, s.value, s.index, buffer,
                                     len, libusb_timeout(timeout_ms));
    return rc < 0 ? -1 : rc;
  }

  // There is no separate size argument: data must hold s.length bytes.
  int control_out(const Setup &s, const uint8_t *data, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int rc = libusb_control_transfer(h_, s.request_type & 0x7F, s.request, s.value, s.index,
                                     const_cast<uint8_t *>(data), s.length, libusb_timeout(timeout_ms));
    return rc < 0 ? -1 : rc;
  }

  // The caller puts the report id in report[0]. With id 0 and length 65, 64 bytes go to report + 1
  // and the value is 0x0300; with id 5 all 65 bytes are transferred, id included, and the value is
  // 0x0305.
  int hid_get_feature(uint8_t *report, size_t length, uint32_t timeout_ms) override {
    // Reading the id needs one byte, and the transfer's length field has 16 bits.
    if (!report || length < 1 || length > 0xFFFF) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t id = report[0];
    uint8_t *data = id ? report : report + 1;
    uint16_t len = static_cast<uint16_t>(id ? length : length - 1);
    int rc = libusb_control_transfer(
        h_, kClassInterfaceIn, kHidGetReport,
        static_cast<uint16_t>((kFeatureReport << 8) | id), static_cast<uint16_t>(interface_), data, len,
        libusb_timeout(timeout_ms));
    if (rc < 0) return -1;
    return static_cast<int>(length);
  }

  int hid_set_feature(const uint8_t *report, size_t length, uint32_t timeout_ms) override {
    if (!report || length < 1 || length > 0xFFFF) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t id = report[0];
    // Same buffer layout as in hid_get_feature(): the id byte always occupies report[0], but is
    // skipped when it is 0.
    const uint8_t *data = id ? report : report + 1;
    uint16_t len = static_cast<uint16_t>(id ? length : length - 1);
    int rc = libusb_control_transfer(
        h_, kClassInterfaceOut, kHidSetReport,
        static_cast<uint16_t>((kFeatureReport << 8) | id), static_cast<uint16_t>(interface_),
        const_cast<uint8_t *>(data), len, libusb_timeout(timeout_ms));
    if (rc < 0) return -1;
    return static_cast<int>(length);
  }

 private:
  DeviceInfo info_;
  int interface_;
  libusb_device_handle *h_;
  std::mutex mutex_;
  // Unread bytes by endpoint address with the direction bit set; guarded by mutex_.
  std::map<uint8_t, std::vector<uint8_t>> pending_;
};

class LibusbBackend final : public Backend {
 public:
  ~LibusbBackend() override {
    // libusb expects device handles to be closed before their context goes.
    if (ctx_) libusb_exit(ctx_);
  }
  const char *name() const override { return "libusb"; }

  // Finding no match is success with an empty list; -1 means that libusb could not start or list
  // devices.
  int enumerate(uint16_t vendor_id, uint16_t product_id, std::vector<DeviceInfo> *out) override {
    out->clear();
    libusb_context *ctx = context();
    if (!ctx) return -1;
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return -1;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor dd;
      if (libusb_get_device_descriptor(list[i], &dd) != 0) continue;
      if (!ids_match(dd.idVendor, dd.idProduct, vendor_id, product_id)) continue;
      DeviceInfo info;
      if (describe(list[i], dd, &info)) out->push_back(std::move(info));
    }
    // The 1 also drops the list's device references; the collected infos keep no libusb pointers.
    libusb_free_device_list(list, 1);
    return 0;
  }

  std::unique_ptr<Handle> open(const DeviceInfo &device, int interface_number) override {
    libusb_context *ctx = context();
    if (!ctx || !device.find_interface(interface_number)) return nullptr;
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return nullptr;
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < n && !h; ++i) {
      if (device_path(list[i]) != device.path) continue;
      libusb_device_descriptor dd;
      // An address can pass to another device after a replug, so the ids are checked as well as
      // the path.
      if (libusb_get_device_descriptor(list[i], &dd) != 0 || dd.idVendor != device.vendor_id ||
          dd.idProduct != device.product_id)
        continue;
      if (libusb_open(list[i], &h) != 0) h = nullptr;
    }
    // An open handle holds its own device reference, so the list can go.
    libusb_free_device_list(list, 1);
    if (!h) return nullptr;
    // Must precede the claim, which does the detaching. The result is ignored because platforms
    // without this feature report an error here and can still claim.
    libusb_set_auto_detach_kernel_driver(h, 1);
    if (libusb_claim_interface(h, interface_number) != 0) {
      libusb_close(h);
      return nullptr;
    }
    return std::make_unique<LibusbHandle>(device, interface_number, h);
  }

 private:
  // Starts libusb on first use, under the lock so that concurrent callers share one context. A
  // failed start is remembered and not retried.
  libusb_context *context() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
      tried_ = true;
      if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
    }
    return ctx_;
  }

  std::mutex mutex_;
  bool tried_ = false;
  libusb_context *ctx_ = nullptr;
};

}  // namespace

std::shared_ptr<Backend> usb_libusb_backend() {
  // The static is initialised once, even with concurrent first calls, so all callers share one
  // backend and context.
  static std::shared_ptr<Backend> backend = std::make_shared<LibusbBackend>();
  return backend;
}

}  // namespace usb
