// The simulated USB bus: scenarios, identities, pipes, exclusive open,
// devices coming and going on the virtual clock, handler dispatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/clock.h"
#include "sim/sim_bus.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"

using namespace sim;

namespace {

// Echo personality used by these tests only (active when the scenario says
// test.echo = 1): what is written to a bulk OUT pipe comes back on 0x81, and
// a class control read returns its wValue bytes.
class Echo : public DeviceHandler {
 public:
  // The data goes onto the IN pipe during the write itself, so a bulk_read that follows finds it
  // without the clock having to move.
  bool on_bulk_out(SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &data) override {
    dev.queue_in(0x81, data);
    return true;
  }
  // The answer counts up from the low byte of wValue: value 0x10 with cap 6 gives 0x10 to 0x15.
  // Any request other than 7 returns kUnhandled, which passes it on to the next handler instead of
  // failing it here.
  int on_control_in(SimDevice &, const usb::Setup &s, uint8_t *buf, size_t cap) override {
    if (s.request != 7) return kUnhandled;
    for (size_t i = 0; i < cap; ++i) buf[i] = static_cast<uint8_t>(s.value + i);
    return static_cast<int>(cap);
  }
};
// The key defaults to false, so a scenario without it gets a device with no Echo. Tests that count
// on unanswered requests or on a silent pipe depend on that.
void add_echo(SimDevice &dev, const Scenario &sc) {
  if (sc.get_bool("test.echo", false)) dev.add_handler(std::make_shared<Echo>());
}
TOUCHSIM_PERSONALITY(test_echo, add_echo);

class SimBusTest : public ::testing::Test {
 protected:
  // Must stay declared before scoped: members are initialised in declaration order and scoped
  // takes this pointer. Tests keep it to move time themselves, so a wait of seconds costs no real
  // time.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};

  // The parse check is EXPECT and not ASSERT because ASSERT needs a function returning void. After
  // a bad scenario text the test therefore carries on with whatever sc holds, and later failures
  // may stem from that first one.
  std::shared_ptr<SimBus> bus_with(const std::string &text) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(Scenario::parse(text, &sc, &err)) << err;
    auto bus = SimBus::create(sc);
    bus->start();
    return bus;
  }
  // Goes through enumeration as a program would, taking the first device with this product id. A
  // null result has two causes the caller cannot tell apart: no such device is attached at
  // present, or the backend refused to open the interface.
  static std::unique_ptr<usb::Handle> open(const std::shared_ptr<SimBus> &bus, uint16_t pid, int intf) {
    auto b = bus->backend();
    std::vector<usb::DeviceInfo> list;
    b->enumerate(usb::kAnyId, pid, &list);
    if (list.empty()) return nullptr;
    return b->open(list[0], intf);
  }
};

}  // namespace

TEST(SimScenario, ParseNamesAndFiles) {
  Scenario sc;
  std::string err;
  // Blanks around key and value are dropped, comment and empty lines are skipped, and of two lines
  // for the same key the later one counts, so x reads as 2.
  ASSERT_TRUE(Scenario::parse("# comment\n\n  start = bridge \nbridge.release=0x0203\nx=1\nx = 2\n", &sc, &err));
  EXPECT_EQ(sc.get("start"), "bridge");
  EXPECT_EQ(sc.get_int("bridge.release", 0), 0x0203);
  EXPECT_EQ(sc.get_int("x", 0), 2);
  EXPECT_EQ(sc.get_int("start", -5), -5);  // not a number
  EXPECT_EQ(sc.get("missing", "fb"), "fb");

  EXPECT_FALSE(Scenario::parse("start = normal\njust words\n", &sc, &err));
  // Lines are counted from 1, and the valid first line is counted too.
  EXPECT_EQ(err, "line 2: expected key = value");
  EXPECT_FALSE(Scenario::parse("= value\n", &sc, &err));

  for (const char *name : {"default", "bootloader", "bridge", "controller", "empty"})
    EXPECT_TRUE(Scenario::from_name_or_file(name, &sc, &err)) << name;
  EXPECT_FALSE(Scenario::from_name_or_file("/nonexistent/scenario.txt", &sc, &err));
  EXPECT_NE(err.find("cannot read scenario file /nonexistent/scenario.txt"), std::string::npos);

  const TempDir dir;
  std::string path = dir.write("scenario.txt", "start = bootloader\nbootloader.product = Loader\n");
  ASSERT_TRUE(Scenario::from_name_or_file(path, &sc, &err)) << err;
  EXPECT_EQ(sc.get("bootloader.product"), "Loader");

  // A file starting from a built-in scenario names its files from its own folder.
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("unit")));
  path = dir.write("unit/unit.scenario",
                   "base = station\nbridge.geometry_file = ../geo/frame.geometry\n"
                   "controller.geometry_file = /abs/frame.geometry\nparams.note_file =\nnormal.release = 0x6615\n");
  ASSERT_TRUE(Scenario::from_name_or_file(path, &sc, &err)) << err;
  // The file lies in unit/, so ../geo/frame.geometry is joined to that folder and the dots are
  // folded away, leaving geo/ next to unit/. An absolute path stays as written.
  EXPECT_EQ(sc.get("bridge.geometry_file"), dir.path("geo/frame.geometry"));
  EXPECT_EQ(sc.get("controller.geometry_file"), "/abs/frame.geometry");
  // The fallback "unset" tells an empty value from a missing key: the key is there, and its empty
  // text has not been turned into the path of the folder.
  EXPECT_EQ(sc.get("params.note_file", "unset"), "");
  EXPECT_EQ(sc.get("normal.release"), "0x6615");
  // This value does not stand in the file, so it shows that the base scenario was loaded
  // underneath. The base key itself is used up and does not remain among the settings.
  EXPECT_EQ(sc.get("params.q.1.name"), "OFFSET_CALIBRATION");
  EXPECT_FALSE(sc.has("base"));
}

TEST(SimIdentities, EachKindHasItsInterfaces) {
  Scenario sc;
  sc.set("vendor_id", "0x2222");
  auto normal = make_device(DeviceKind::Normal, sc);
  const usb::DeviceInfo &n = normal->info();
  EXPECT_EQ(n.vendor_id, 0x2222);
  EXPECT_EQ(n.product_id, 0x008D);
  ASSERT_EQ(n.interfaces.size(), 2u);
  EXPECT_EQ(n.interfaces[0].cls, usb::kClassHid);
  EXPECT_EQ(n.interfaces[0].hid_usage_page, 0xFF01);
  EXPECT_EQ(n.interfaces[0].hid_usage, 0xF1);
  EXPECT_GT(n.interfaces[0].feature_report_length, 4);
  EXPECT_EQ(n.interfaces[1].cls, usb::kClassApplication);  // DFU runtime
  EXPECT_EQ(n.interfaces[1].protocol, 1);

  auto boot = make_device(DeviceKind::BootLoader, sc);
  EXPECT_EQ(boot->info().product_id, 0x0004);
  ASSERT_EQ(boot->info().interfaces.size(), 1u);
  EXPECT_EQ(boot->info().interfaces[0].protocol, 2);  // DFU mode

  for (DeviceKind k : {DeviceKind::Bridge, DeviceKind::Controller}) {
    auto d = make_device(k, sc);
    EXPECT_EQ(d->info().product_id, k == DeviceKind::Bridge ? 0x800E : 0x002A);
    ASSERT_EQ(d->info().interfaces.size(), 1u);
    const auto &eps = d->info().interfaces[0].endpoints;
    ASSERT_EQ(eps.size(), 2u);
    EXPECT_EQ(eps[0].type, usb::kBulk);
    EXPECT_EQ(eps[0].address, 0x01);
    // Bit 7 of an endpoint address gives the direction: 0x01 is OUT and 0x81 is IN.
    EXPECT_EQ(eps[1].address, 0x81);
    EXPECT_EQ(d->info().speed, usb::kSpeedHigh);
  }

  sc.set("normal.product", "Caf\xC3\xA9 \xE2\x84\xA2");
  sc.set("normal.release", "0x0312");
  sc.set("normal.product_id", "0x0099");
  auto custom = make_device(DeviceKind::Normal, sc);
  // The UTF-8 product name becomes one byte per character: C3 A9 is U+00E9 and turns into E9,
  // while the three bytes of U+2122 do not fit in a byte and give a single question mark.
  EXPECT_EQ(custom->info().product, "Caf\xE9 ?");
  EXPECT_EQ(custom->info().release, 0x0312);
  EXPECT_EQ(custom->info().product_id, 0x0099);
  sc.set("normal.strings", "0");
  // normal.product is still set here, so switching the strings off wins over a configured name.
  EXPECT_EQ(make_device(DeviceKind::Normal, sc)->info().product, "");
}

TEST_F(SimBusTest, BulkPipeIsAByteStream) {
  auto bus = bus_with("start = bridge\ntest.echo = 1\n");
  auto h = open(bus, 0x800E, 0);
  ASSERT_NE(h, nullptr);
  const uint8_t msg[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(h->bulk_write(0x01, msg, sizeof msg, 100), 10);
  uint8_t buf[64];
  EXPECT_EQ(h->bulk_read(0x81, buf, 4, 100), 4);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 100), 6);
  EXPECT_EQ(buf[0], 5);
  // Empty pipe: waits the whole time-out on the virtual clock, then 0.
  uint64_t t0 = clock->now_ms();
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 1000), 0);
  EXPECT_EQ(clock->now_ms() - t0, 1000u);
  // Data that arrives later ends the wait at that moment.
  auto dev = bus->find(0x800E);
  // The callback runs while bulk_read below is waiting, since that wait is what moves the virtual
  // clock. It holds its own shared pointer to the device.
  clock->schedule_in_ms(300, [dev] { dev->queue_in(0x81, std::string("ACK!")); });
  t0 = clock->now_ms();
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 1000), 4);
  EXPECT_EQ(clock->now_ms() - t0, 300u);
  // What was queued in pieces reads as one stream, cut where the reads cut it.
  dev->queue_in(0x81, std::string("ab"));
  dev->queue_in(0x81, std::string("cde"));
  dev->queue_in(0x81, std::string("f"));
  EXPECT_EQ(dev->queued_in(0x81), 6u);
  EXPECT_EQ(h->bulk_read(0x81, buf, 3, 100), 3);
  EXPECT_EQ(std::string(buf, buf + 3), "abc");
  EXPECT_EQ(dev->queued_in(0x81), 3u);
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 100), 3);
  EXPECT_EQ(std::string(buf, buf + 3), "def");
  // Endpoints the interface does not have fail.
  EXPECT_EQ(h->bulk_read(0x82, buf, 1, 10), -1);
  EXPECT_EQ(h->bulk_write(0x02, msg, 1, 10), -1);

  std::vector<LogEntry> log = bus->log();
  int outs = 0, ins = 0;
  for (const auto &e : log) {
    if (e.kind == LogEntry::BulkOut && e.result == 10) {
      ++outs;
      EXPECT_EQ(e.data, std::vector<uint8_t>(msg, msg + 10));
    }
    if (e.kind == LogEntry::BulkIn && e.result > 0) ++ins;
  }
  EXPECT_EQ(outs, 1);
  // The five reads that returned data gave 4, 6, 4, 3 and 3 bytes. The timed-out read (0) and the
  // one on endpoint 0x82 (-1) are left out by the test for a positive result.
  EXPECT_EQ(ins, 5);
}

TEST_F(SimBusTest, OpenIsExclusivePerInterface) {
  auto bus = bus_with("start = normal\n");
  auto first = open(bus, 0x008D, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(open(bus, 0x008D, 1), nullptr);
  // The handle is a temporary, so interface 0 is released again at the end of this statement.
  EXPECT_NE(open(bus, 0x008D, 0), nullptr);  // the other interface is free
  EXPECT_EQ(open(bus, 0x008D, 5), nullptr);  // no such interface
  // Destroying the handle is what gives the interface back; without this the next open would be
  // refused like the second one above.
  first.reset();
  EXPECT_NE(open(bus, 0x008D, 1), nullptr);
  bool refused = false;
  for (const auto &e : bus->log()) refused |= e.kind == LogEntry::OpenRefused && e.interface == 1;
  EXPECT_TRUE(refused);
}

TEST_F(SimBusTest, DevicesComeAndGoOnTheClock) {
  auto bus = bus_with("start = normal\nstart_after_ms = 500\n");
  EXPECT_TRUE(bus->devices().empty());
  // 499 ms and then 1 ms pin the arrival to exactly 500, neither earlier nor later.
  clock->sleep_ms(499);
  EXPECT_TRUE(bus->devices().empty());
  clock->sleep_ms(1);
  ASSERT_EQ(bus->devices().size(), 1u);
  auto normal = bus->devices()[0];

  auto h = open(bus, 0x008D, 1);
  ASSERT_NE(h, nullptr);
  // Re-enumeration: the normal firmware leaves, the boot loader comes 800 ms later.
  bus->set_value("bootloader.release", "0x0777");
  // The new device is returned at once but stays out of devices() until the 800 ms have passed.
  // The release is set before this call so that the boot loader's identity picks it up.
  auto boot = bus->reenumerate(normal, 800, DeviceKind::BootLoader);
  EXPECT_FALSE(normal->attached());
  uint8_t buf[8];
  usb::Setup s;
  // 0xA1 is a class request to an interface with data towards the host.
  s.request_type = 0xA1;
  s.length = 6;
  EXPECT_EQ(h->control_in(s, buf, sizeof buf, 100), -1);  // old handle is dead
  usb::Interface intf;
  EXPECT_FALSE(h->query_interface(&intf));
  EXPECT_TRUE(bus->devices().empty());
  clock->sleep_ms(800);
  ASSERT_EQ(bus->devices().size(), 1u);
  EXPECT_EQ(bus->devices()[0]->info().product_id, 0x0004);
  EXPECT_EQ(bus->devices()[0]->info().release, 0x0777);
  EXPECT_EQ(bus->devices()[0], boot);
}

TEST_F(SimBusTest, WaitingReadEndsWhenTheDeviceLeaves) {
  auto bus = bus_with("start = controller\n");
  auto h = open(bus, 0x002A, 0);
  ASSERT_NE(h, nullptr);
  bus->detach_after_ms(200, bus->find(0x002A));
  uint8_t buf[16];
  // A device that leaves gives -1, unlike a time-out, which gives 0. The read ends at 200 ms, long
  // before its own 5000.
  EXPECT_EQ(h->bulk_read(0x81, buf, sizeof buf, 5000), -1);
  EXPECT_EQ(clock->now_ms(), 200u);
  EXPECT_EQ(h->bulk_write(0x01, buf, 4, 100), -1);
}

TEST_F(SimBusTest, HandlersAnswerInOrderAndUnansweredRequestsStall) {
  auto bus = bus_with("start = bootloader\ntest.echo = 1\n");
  auto h = open(bus, 0x0004, 0);
  ASSERT_NE(h, nullptr);
  uint8_t buf[64] = {};
  usb::Setup s;
  s.request_type = 0xA1;
  s.request = 7;
  s.value = 0x10;
  s.length = 6;
  EXPECT_EQ(h->control_in(s, buf, sizeof buf, 100), 6);  // limited to wLength
  EXPECT_EQ(buf[5], 0x15);
  // The buffer was zeroed at the start, so this shows that nothing was written past the six bytes
  // asked for, although 64 were offered.
  EXPECT_EQ(buf[6], 0);
  s.request = 0x33;  // nobody answers (not a DFU request either)
  EXPECT_EQ(h->control_in(s, buf, sizeof buf, 100), -1);
  EXPECT_EQ(h->control_out(s, buf, 100), -1);
  EXPECT_EQ(h->hid_get_feature(buf, 64, 100), -1);  // not a HID interface

  // A handler added later comes after the echo one.
  struct Second : DeviceHandler {
    // Answers whatever request it is given, so the results below depend on the order of the
    // handlers alone.
    int on_control_in(SimDevice &, const usb::Setup &st, uint8_t *b, size_t cap) override {
      b[0] = 0x55;
      return 1;
    }
  };
  bus->find(0x0004)->add_handler(std::make_shared<Second>());
  // The request is still 0x33: Echo declines it and Second answers with its one byte.
  EXPECT_EQ(h->control_in(s, buf, sizeof buf, 100), 1);
  EXPECT_EQ(buf[0], 0x55);
  s.request = 7;
  EXPECT_EQ(h->control_in(s, buf, sizeof buf, 100), 6);
  // Echo comes first and takes request 7, so the 0x55 left from the previous read is overwritten
  // with 0x10.
  EXPECT_EQ(buf[0], 0x10);
}

TEST_F(SimBusTest, TransferLogIsBounded) {
  auto bus = bus_with("start = bridge\n");
  auto h = open(bus, 0x800E, 0);
  ASSERT_NE(h, nullptr);
  bus->set_log_limit(3);
  const uint8_t b[1] = {9};
  for (int i = 0; i < 10; ++i) h->bulk_write(0x01, b, 1, 10);
  // Ten writes were made, but the log holds no more than the limit.
  EXPECT_EQ(bus->log().size(), 3u);
  bus->clear_log();
  EXPECT_TRUE(bus->log().empty());
}

TEST(SimFromEnvironment, ScenarioNameOrFile) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(clock);
  setenv("TOUCH_SIM_SCENARIO", "bridge", 1);
  auto bus = touchsim_install_from_env();
  ASSERT_NE(bus, nullptr);
  // Nobody reads a program's transfer log.
  EXPECT_FALSE(bus->keeps_log());
  std::vector<usb::DeviceInfo> list;
  ASSERT_EQ(usb::usb_backend()->enumerate(usb::kAnyId, usb::kAnyId, &list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].product_id, 0x800E);
  // Takes the installed backend out again, so that usb_backend() further down makes its choice
  // from the environment.
  usb::usb_backend_install(nullptr);

  // Has to exist before the failing call, whose message it collects.
  CaptureLog log;
  setenv("TOUCH_SIM_SCENARIO", "/nonexistent/file.scn", 1);
  EXPECT_EQ(touchsim_install_from_env(), nullptr);
  EXPECT_TRUE(log.contains("cannot read scenario file /nonexistent/file.scn")) << log.text();

  // The environment choice of backend finds the simulated device too.
  setenv("TOUCH_SIM_SCENARIO", "default", 1);
  setenv("TOUCH_USB_BACKEND", "sim", 1);
  auto b = usb::usb_backend();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name(), "sim");
  ASSERT_EQ(b->enumerate(usb::kAnyId, 0x008D, &list), 0);
  EXPECT_EQ(list.size(), 1u);
  // The environment belongs to the whole process, so both variables are removed lest later tests
  // pick up the simulated bus.
  unsetenv("TOUCH_USB_BACKEND");
  unsetenv("TOUCH_SIM_SCENARIO");
}
