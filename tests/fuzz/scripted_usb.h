// A USB backend whose one device answers from the fuzz input: the harnesses
// of the device protocols (bridge words, DFU, numbered protocol) drive the
// real client code against it on a virtual clock, so every time-out costs
// nothing.
//
// The device shows the identity of the simulated device of the chosen kind
// (ids, interfaces, endpoints, HID report lengths). Whatever the host sends
// is taken; every read (bulk IN, control IN, HID feature get after the report
// id) is answered by the next chunk of the input: one length byte, then that
// many bytes (cut to what the read asked for). When the input is used up, reads time out (bulk)
// or stall (control, HID).
#pragma once

#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_scenario.h"

namespace fuzz {

class ScriptedDevice : public usb::Handle {
 public:
  ScriptedDevice(usb::DeviceInfo info, int interface_number, Input *input)
      : info_(std::move(info)), interface_(interface_number), input_(input) {}
  const usb::DeviceInfo &device() const override { return info_; }
  int interface_number() const override { return interface_; }
  bool query_interface(usb::Interface *out) override {
    const usb::Interface *i = info_.find_interface(interface_);
    if (!i) return false;
    *out = *i;
    return true;
  }
  int bulk_read(uint8_t, uint8_t *buffer, size_t length, uint32_t) override {
    if (input_->empty()) return 0;
    return answer(buffer, length);
  }
  int bulk_write(uint8_t, const uint8_t *, size_t length, uint32_t) override { return static_cast<int>(length); }
  int control_in(const usb::Setup &setup, uint8_t *buffer, size_t capacity, uint32_t) override {
    if (input_->empty()) return -1;
    return answer(buffer, std::min<size_t>(capacity, setup.length));
  }
  int control_out(const usb::Setup &setup, const uint8_t *, uint32_t) override { return setup.length; }
  int hid_get_feature(uint8_t *report, size_t length, uint32_t) override {
    if (input_->empty()) return -1;
    // The report id stays; the answer fills the report after it.
    if (length > 1) {
      memset(report + 1, 0, length - 1);
      answer(report + 1, length - 1);
    }
    return static_cast<int>(length);
  }
  int hid_set_feature(const uint8_t *, size_t length, uint32_t) override { return static_cast<int>(length); }

 private:
  int answer(uint8_t *buffer, size_t capacity) {
    Bytes b = input_->take(input_->u8());
    const size_t n = std::min(b.size(), capacity);
    if (n) memcpy(buffer, b.data(), n);
    return static_cast<int>(n);
  }
  usb::DeviceInfo info_;
  int interface_;
  Input *input_;
};

class ScriptedBackend : public usb::Backend {
 public:
  ScriptedBackend(usb::DeviceInfo info, Input *input) : info_(std::move(info)), input_(input) {}
  const char *name() const override { return "scripted"; }
  int enumerate(uint16_t vendor_id, uint16_t product_id, std::vector<usb::DeviceInfo> *out) override {
    out->clear();
    if (usb::ids_match(info_.vendor_id, info_.product_id, vendor_id, product_id)) out->push_back(info_);
    return 0;
  }
  std::unique_ptr<usb::Handle> open(const usb::DeviceInfo &device, int interface_number) override {
    if (!device.find_interface(interface_number)) return nullptr;
    return std::make_unique<ScriptedDevice>(device, interface_number, input_);
  }

 private:
  usb::DeviceInfo info_;
  Input *input_;
};

// The identity of the simulated device of this kind, with the build's vendor id.
inline usb::DeviceInfo identity(sim::DeviceKind kind) {
  sim::Scenario sc;
  sc.set_int("vendor_id", TOUCH_VENDOR_ID);
  return sim::make_device(kind, sc)->info();
}

// A scripted device of the given kind on a virtual clock, for one input.
struct ScriptedBed {
  ScriptedBed(sim::DeviceKind kind, Input *input)
      : clock(std::make_shared<platform::VirtualClock>()),
        scoped_clock(clock),
        backend(std::make_shared<ScriptedBackend>(identity(kind), input)),
        scoped_backend(backend) {}
  std::shared_ptr<platform::VirtualClock> clock;
  platform::ScopedClock scoped_clock;
  std::shared_ptr<ScriptedBackend> backend;
  usb::ScopedBackend scoped_backend;
};

}  // namespace fuzz
