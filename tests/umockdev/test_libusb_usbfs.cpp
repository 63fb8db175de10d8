// The libusb backend against the simulated device, through libusb-1.0's
// Linux usbfs code and an emulated /dev/bus/usb (usbfs_bed.h). Runs under
// umockdev-wrapper with TOUCH_USB_BACKEND=libusb; the simulated bus runs on
// the real clock (libusb's own time-outs are real time).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "touchctl/usb_device.h"
#include "touchctl/usbhid_device.h"
#include "usbfs_bed.h"

using sim::DeviceKind;
using sim::LogEntry;
using sim::SimDevice;

namespace {

constexpr uint16_t kVid = 0x2468;
constexpr uint16_t kNormal = 0x008D, kBootLoader = 0x0004, kBridge = 0x800E;

// Bridge word of these tests: "ECHO" and 4 bytes are answered with "ACK!"
// and the same 4 bytes, in one transfer.
void add_echo_word() {
  sim::register_command_word(DeviceKind::Bridge, "ECHO", 4, [](sim::WordCall &call) {
    std::vector<uint8_t> reply = {'A', 'C', 'K', '!'};
    reply.insert(reply.end(), call.args().begin(), call.args().end());
    call.reply(reply);
  });
}
TOUCHSIM_COMMAND_WORDS(usbfs_echo, add_echo_word);

// Device side of the class requests and feature reports used here: a control
// read returns wValue, wValue+1, ...; a control write of request 0 on
// interface 1 makes the device leave and come back as the boot loader (as a
// DFU detach does); a feature get returns the last feature set.
class Answers : public sim::DeviceHandler {
 public:
  int on_control_in(SimDevice &, const usb::Setup &s, uint8_t *buf, size_t cap) override {
    for (size_t i = 0; i < cap; ++i) buf[i] = static_cast<uint8_t>(s.value + i);
    return static_cast<int>(cap);
  }
  int on_control_out(SimDevice &dev, const usb::Setup &s, const uint8_t *) override {
    if (s.request == 0 && s.index == 1)
      dev.bus()->reenumerate(dev.shared_from_this(), 20, DeviceKind::BootLoader);
    return s.length;
  }
  int on_hid_get_feature(SimDevice &, int, uint8_t *report, size_t length) override {
    if (last.size() != length) return -1;
    memcpy(report, last.data(), length);
    return static_cast<int>(length);
  }
  int on_hid_set_feature(SimDevice &, int, const uint8_t *report, size_t length) override {
    last.assign(report, report + length);
    return static_cast<int>(length);
  }
  std::vector<uint8_t> last;
};

class UsbfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!usbfs_bed::ready()) GTEST_SKIP() << "needs umockdev-wrapper (run it through ctest)";
    backend = usb::usb_backend();
    ASSERT_TRUE(backend);
    ASSERT_STREQ(backend->name(), "libusb");
    sim::Scenario sc;
    sc.set_int("vendor_id", kVid);
    sc.set("start", "none");
    bus = sim::SimBus::create(sc);
    session = std::make_unique<usbfs_bed::Session>(bus);
  }
  void TearDown() override {
    session.reset();
    bus.reset();
  }

  std::shared_ptr<SimDevice> add(DeviceKind kind, const std::map<std::string, std::string> &values = {}) {
    sim::Scenario sc = bus->scenario();
    for (const auto &[k, v] : values) sc.set(k, v);
    auto dev = sim::make_device(kind, sc);
    dev->add_handler(std::make_shared<Answers>());
    bus->attach(dev);
    return dev;
  }

  std::vector<usb::DeviceInfo> list(uint16_t product_id = usb::kAnyId) {
    std::vector<usb::DeviceInfo> out;
    EXPECT_EQ(backend->enumerate(kVid, product_id, &out), 0);
    return out;
  }

  // Waits (real time, bounded) until the host lists the product id or not.
  bool wait_listed(uint16_t product_id, bool present) {
    for (int i = 0; i < 200; ++i) {
      if (list(product_id).empty() != present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  size_t count(LogEntry::Kind kind) {
    size_t n = 0;
    for (const auto &e : bus->log()) n += e.kind == kind;
    return n;
  }

  std::shared_ptr<usb::Backend> backend;
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usbfs_bed::Session> session;
};

// What libusb reads from the generated descriptors is the simulated
// device's own identity.
TEST_F(UsbfsTest, EnumerationShowsTheSimulatedIdentity) {
  struct Case {
    DeviceKind kind;
    std::map<std::string, std::string> values;
  };
  const Case cases[] = {
      {DeviceKind::Normal, {{"normal.release", "0x0213"}, {"normal.product", "Touch Device \xC3\xBC"}}},
      {DeviceKind::BootLoader, {}},
      {DeviceKind::Bridge, {{"bridge.max_packet", "64"}}},
      {DeviceKind::Controller, {{"controller.strings", "0"}, {"controller.speed", "full"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sim::kind_name(c.kind));
    auto dev = add(c.kind, c.values);
    const usb::DeviceInfo &want = dev->info();
    std::vector<usb::DeviceInfo> got = list(want.product_id);
    ASSERT_EQ(got.size(), 1u);
    const usb::DeviceInfo &info = got[0];
    EXPECT_EQ(info.path, "001:" + session->devnode(*dev).substr(17));
    EXPECT_EQ(info.vendor_id, kVid);
    EXPECT_EQ(info.release, want.release);
    EXPECT_EQ(info.product, want.product);
    EXPECT_EQ(info.speed, want.speed);
    ASSERT_EQ(info.interfaces.size(), want.interfaces.size());
    for (size_t i = 0; i < info.interfaces.size(); ++i) {
      const usb::Interface &a = info.interfaces[i], &b = want.interfaces[i];
      EXPECT_EQ(a.number, b.number);
      EXPECT_EQ(a.cls, b.cls);
      EXPECT_EQ(a.subclass, b.subclass);
      EXPECT_EQ(a.protocol, b.protocol);
      ASSERT_EQ(a.endpoints.size(), b.endpoints.size());
      for (size_t e = 0; e < a.endpoints.size(); ++e) {
        EXPECT_EQ(a.endpoints[e].address, b.endpoints[e].address);
        EXPECT_EQ(a.endpoints[e].type, b.endpoints[e].type);
        EXPECT_EQ(a.endpoints[e].max_packet, b.endpoints[e].max_packet);
      }
      EXPECT_EQ(a.hid_usage_page, b.hid_usage_page);
      EXPECT_EQ(a.hid_usage, b.hid_usage);
      EXPECT_EQ(a.feature_report_length, b.feature_report_length);
      EXPECT_EQ(a.input_report_length, b.input_report_length);
    }
    bus->detach(dev);
    EXPECT_TRUE(list(want.product_id).empty());
  }
}

}  // namespace
