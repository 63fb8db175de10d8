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
#include "sim/sim_dfu.h"
#include "touchctl/usb/usb_device.h"
#include "usb/dfu.h"
#include "touchctl/usb/usbhid_device.h"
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
    std::string reply = "ACK!";
    reply.append(call.args().begin(), call.args().end());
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
// Every device of these tests answers so, also one made by a re-enumeration.
void add_answers(SimDevice &dev, const sim::Scenario &sc) {
  if (sc.get_bool("usbfs_answers.on", false)) dev.add_handler(std::make_shared<Answers>());
}
TOUCHSIM_PERSONALITY(usbfs_answers, add_answers);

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
    sc.set("usbfs_answers.on", answers ? "1" : "0");
    sc.set("dfu.detach_ms", "0");
    sc.set("dfu.reenumerate_ms", "20");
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

  bool answers = true;  // the Answers personality on the devices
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

// The device layer's search: a composite device is found by its interface
// number (first pass), a single-interface device by its ids (second pass);
// identity getters, endpoints and a class control read go over usbfs.
TEST_F(UsbfsTest, UsbDeviceOpensBothWaysAndReadsControl) {
  add(DeviceKind::Normal, {{"normal.release", "0x0213"}});
  add(DeviceKind::Bridge);

  usb_device_t *normal = usb_device_open(kVid, kNormal, 1, nullptr);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(usb_device_get_vendor_id(normal), kVid);
  EXPECT_EQ(usb_device_get_version(normal), 0x0213);
  EXPECT_STREQ(usb_device_get_product_string(normal), "Touch Device");
  EXPECT_EQ(usb_device_is_high_speed(normal), 0);
  EXPECT_EQ(usb_device_get_interface_number(normal), 1);
  int in = 0, in_packet = 0, out = 0, out_packet = 0;
  EXPECT_EQ(usb_device_find_bulk_endpoints(normal, &in, &in_packet, &out, &out_packet), 0);
  uint8_t buf[8] = {};
  int transferred = -1;
  // Not one of the DFU requests (0 to 6), which the device's DFU runtime on
  // this interface may take before the answers do.
  ASSERT_EQ(usb_device_control_read(normal, 0x21, 0x40, buf, 6, &transferred), 0);
  EXPECT_EQ(transferred, 6);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45}));
  LogEntry e(LogEntry::Attach);
  for (const auto &l : bus->log())
    if (l.kind == LogEntry::ControlIn) e = l;
  EXPECT_EQ(e.setup.request_type, 0xA1);
  EXPECT_EQ(e.setup.request, 0x21);
  EXPECT_EQ(e.setup.value, 0x40);
  EXPECT_EQ(e.setup.index, 1);
  EXPECT_EQ(e.setup.length, 6);
  // The interface is held: a second open of it fails until the first closes.
  EXPECT_EQ(usb_device_open(kVid, kNormal, 1, nullptr), nullptr);
  usb_device_close(normal);
  normal = usb_device_open(kVid, kNormal, 1, nullptr);
  EXPECT_NE(normal, nullptr);
  usb_device_close(normal);

  EXPECT_EQ(usb_device_open_interface(kVid, kBridge, 0, nullptr), nullptr);
  usb_device_t *bridge = usb_device_open(kVid, kBridge, 0, nullptr);
  ASSERT_NE(bridge, nullptr);
  EXPECT_STREQ(usb_device_get_product_string(bridge), "Touch Bridge");
  EXPECT_EQ(usb_device_is_high_speed(bridge), 1);
  ASSERT_EQ(usb_device_find_bulk_endpoints(bridge, &in, &in_packet, &out, &out_packet), 1);
  EXPECT_EQ(in, 0x81);
  EXPECT_EQ(out, 0x01);
  EXPECT_EQ(in_packet, 512);
  EXPECT_EQ(out_packet, 512);
  usb_device_close(bridge);

  EXPECT_EQ(usb_device_open(kVid, 0x0BAD, 0, nullptr), nullptr);
}

// One reply packet read in two parts: "ACK!" and then the value. The device
// sent it once (one IN transfer in its log); the second read is served from
// the rest the backend kept. A read of an empty pipe times out (the URB is
// discarded and reaped) and the pipe still works after it.
TEST_F(UsbfsTest, BulkReplyReadInTwoParts) {
  add(DeviceKind::Bridge);
  usb_device_t *dev = usb_device_open(kVid, kBridge, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  usb_device_set_timeout(dev, 100);
  uint8_t buf[8] = {};
  EXPECT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 4), -1);  // nothing there: time-out

  for (uint8_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    bus->clear_log();
    uint8_t word[8] = {'E', 'C', 'H', 'O', 0x10, 0x20, 0x30, round};
    ASSERT_EQ(usb_device_bulk_transfer(dev, 0x01, word, sizeof word), 8);
    ASSERT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "ACK!");
    ASSERT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 8), 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, round}));
    EXPECT_EQ(count(LogEntry::BulkOut), 1u);
    EXPECT_EQ(count(LogEntry::BulkIn), 1u);
  }
  usb_device_close(dev);
}

// Feature reports of the HID interface: SET_REPORT and GET_REPORT class
// requests reach the device's feature handlers with the whole report.
TEST_F(UsbfsTest, HidFeatureReportsSetAndGet) {
  auto dev = add(DeviceKind::Normal, {{"normal.feature_report_length", "33"}});
  usbhid_device_t *hid = usbhid_device_open(kVid, kNormal, nullptr, 0);
  ASSERT_NE(hid, nullptr);
  ASSERT_EQ(usbhid_device_get_feature_length(hid), 33);
  std::vector<uint8_t> report(33);
  report[0] = 0;  // no report ids
  for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(usbhid_device_set_feature(hid, report.data()), 33);
  EXPECT_EQ(dev->handler<Answers>()->last, report);

  dev->handler<Answers>()->last[5] = 0x55;  // the device changes its state
  std::vector<uint8_t> got(33, 0xEE);
  got[0] = 0;
  ASSERT_EQ(usbhid_device_get_feature(hid, got.data()), 33);
  report[5] = 0x55;
  EXPECT_EQ(got, report);

  dev->handler<Answers>()->last.clear();  // the device refuses the next get
  EXPECT_EQ(usbhid_device_get_feature(hid, got.data()), -1);
  usbhid_device_close(hid);
}

// A device that leaves while a read waits: the read fails (not a time-out),
// later transfers fail, and the host no longer lists it.
TEST_F(UsbfsTest, DeviceLeavingDuringATransferFailsTheTransfer) {
  auto dev = add(DeviceKind::Bridge);
  std::vector<usb::DeviceInfo> found = list(kBridge);
  ASSERT_EQ(found.size(), 1u);
  std::unique_ptr<usb::Handle> h = backend->open(found[0], 0);
  ASSERT_TRUE(h);
  bus->detach_after_ms(50, dev);
  uint8_t buf[16];
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 10000), -1);
  EXPECT_FALSE(dev->attached());
  EXPECT_EQ(h->bulk_write(0x01, buf, 4, 1000), -1);
  usb::Setup s;
  s.request_type = 0xC1;
  s.length = 4;
  EXPECT_EQ(h->control_in(s, buf, 4, 1000), -1);
  h.reset();
  EXPECT_TRUE(wait_listed(kBridge, false));
}

// Re-enumeration: a control write makes the normal device leave and the boot
// loader appear; libusb follows both through the uevents, the old handle
// fails and the new identity opens.
TEST_F(UsbfsTest, ReenumeratedDeviceIsRemovedAndAdded) {
  add(DeviceKind::Normal);
  std::vector<usb::DeviceInfo> found = list(kNormal);
  ASSERT_EQ(found.size(), 1u);
  std::unique_ptr<usb::Handle> h = backend->open(found[0], 1);
  ASSERT_TRUE(h);
  usb::Setup detach;
  detach.request_type = 0x21;
  detach.request = 0;
  detach.value = 1000;
  detach.index = 1;
  ASSERT_EQ(h->control_out(detach, nullptr, 1000), 0);
  ASSERT_TRUE(wait_listed(kBootLoader, true));
  EXPECT_TRUE(list(kNormal).empty());
  uint8_t buf[4];
  usb::Setup status;
  status.request_type = 0xA1;
  status.request = 3;
  status.index = 1;
  status.length = 4;
  EXPECT_EQ(h->control_in(status, buf, sizeof buf, 1000), -1);
  h.reset();

  std::vector<usb::DeviceInfo> boot = list(kBootLoader);
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(boot[0].product, "Touch Boot Loader");
  ASSERT_EQ(boot[0].interfaces.size(), 1u);
  EXPECT_EQ(boot[0].interfaces[0].cls, usb::kClassApplication);
  EXPECT_EQ(boot[0].interfaces[0].protocol, 0x02);
  EXPECT_NE(boot[0].path, found[0].path);
  std::unique_ptr<usb::Handle> b = backend->open(boot[0], 0);
  ASSERT_TRUE(b);
  status.index = 0;
  EXPECT_EQ(b->control_in(status, buf, sizeof buf, 1000), 4);
}

// DFU over usbfs, answered by the simulated device's DFU personality: status
// of the runtime, detach to the boot loader, a download block and its status,
// abort back to dfuIDLE.
class UsbfsDfuTest : public UsbfsTest {
 protected:
  UsbfsDfuTest() { answers = false; }
};

TEST_F(UsbfsDfuTest, DetachDownloadAndStatus) {
  add(DeviceKind::Normal);
  std::vector<usb::DeviceInfo> found = list(kNormal);
  ASSERT_EQ(found.size(), 1u);
  std::unique_ptr<usb::Handle> h = backend->open(found[0], 1);
  ASSERT_TRUE(h);
  uint8_t status[6] = {};
  usb::Setup get_status{0xA1, 3, 0, 1, 6};
  ASSERT_EQ(h->control_in(get_status, status, sizeof status, 1000), 6);
  EXPECT_EQ(status[0], 0);  // OK
  EXPECT_EQ(status[4], sim::kAppIdle);
  usb::Setup detach{0x21, 0, 1000, 1, 0};
  ASSERT_EQ(h->control_out(detach, nullptr, 1000), 0);
  ASSERT_TRUE(wait_listed(kBootLoader, true));
  h.reset();

  std::vector<usb::DeviceInfo> boot = list(kBootLoader);
  ASSERT_EQ(boot.size(), 1u);
  std::unique_ptr<usb::Handle> b = backend->open(boot[0], 0);
  ASSERT_TRUE(b);
  get_status.index = 0;
  ASSERT_EQ(b->control_in(get_status, status, sizeof status, 1000), 6);
  EXPECT_EQ(status[4], sim::kDfuIdle);
  std::vector<uint8_t> block(64, 0x5A);
  usb::Setup dnload{0x21, 1, 0, 0, static_cast<uint16_t>(block.size())};
  ASSERT_EQ(b->control_out(dnload, block.data(), 1000), 64);
  ASSERT_EQ(b->control_in(get_status, status, sizeof status, 1000), 6);
  EXPECT_EQ(status[0], 0);
  EXPECT_TRUE(status[4] == sim::kDfuDnloadIdle || status[4] == sim::kDfuDnbusy) << int(status[4]);
  usb::Setup abort_req{0x21, 6, 0, 0, 0};
  ASSERT_EQ(b->control_out(abort_req, nullptr, 1000), 0);
  uint8_t state = 0xFF;
  usb::Setup get_state{0xA1, 5, 0, 0, 1};
  ASSERT_EQ(b->control_in(get_state, &state, 1, 1000), 1);
  EXPECT_EQ(state, sim::kDfuIdle);
}

// A standard DFU 1.1 host that reads the functional descriptor is allowed
// what our client does: uploads (the boot loader's text) and 4096-byte
// download blocks.
TEST_F(UsbfsDfuTest, FunctionalDescriptorAllowsUploadAndFullBlocks) {
  for (DeviceKind kind : {DeviceKind::Normal, DeviceKind::BootLoader}) {
    SCOPED_TRACE(sim::kind_name(kind));
    auto dev = add(kind);
    std::vector<usb::DeviceInfo> found = list(dev->info().product_id);
    ASSERT_EQ(found.size(), 1u);
    const int dfu_interface = kind == DeviceKind::Normal ? 1 : 0;
    std::unique_ptr<usb::Handle> h = backend->open(found[0], dfu_interface);
    ASSERT_TRUE(h);
    uint8_t config[512] = {};
    usb::Setup get_config{0x80, 6, 0x0200, 0, sizeof config};
    const int n = h->control_in(get_config, config, sizeof config, 1000);
    ASSERT_GT(n, 9);
    const uint8_t *functional = nullptr;
    for (int at = 0; at + 2 <= n && config[at] >= 2; at += config[at])
      if (config[at + 1] == 0x21 && config[at] == 9 && at + 9 <= n) functional = config + at;
    ASSERT_NE(functional, nullptr);
    EXPECT_EQ(functional[2], 0x0F);  // will detach, manifestation tolerant, can upload, can download
    EXPECT_EQ(functional[5] | functional[6] << 8, DFU_BLOCK_SIZE);
    EXPECT_EQ(functional[7] | functional[8] << 8, 0x0110);
    h.reset();
    bus->detach(dev);
  }
}

}  // namespace
