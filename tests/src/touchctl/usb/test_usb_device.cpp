// usb_device and usbhid_device over the simulated bus with the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "base/qvlog.h"
#include "touchctl/usb/usb_device.h"
#include "touchctl/usb/usbhid_device.h"

using sim::DeviceKind;
using sim::LogEntry;
using sim::SimDevice;

namespace {

// The bus scenario gets this vendor id in make_bus(), and the tests open devices by it, so both
// sides have to share one constant.
constexpr uint16_t kVid = 0x2468;

// Answers class requests of any interface: a control read returns bytes
// 1, 2, 3, ...; a feature get echoes the last feature set.
class Responder : public sim::DeviceHandler {
 public:
  // Fills the whole space offered, each byte one more than its index, so a reader can check
  // position as well as count: byte 5 of an answer holds 6.
  int on_control_in(SimDevice &, const usb::Setup &, uint8_t *buf, size_t cap) override {
    for (size_t i = 0; i < cap; ++i) buf[i] = static_cast<uint8_t>(i + 1);
    return static_cast<int>(cap);
  }
  int on_control_out(SimDevice &, const usb::Setup &s, const uint8_t *) override { return s.length; }
  // Queues one reply on IN endpoint 0x81: "ACK!" followed by the data just written. A 4-byte write
  // therefore leaves 8 bytes waiting, which the bulk test reads in two halves.
  bool on_bulk_out(SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &data) override {
    std::vector<uint8_t> reply = {'A', 'C', 'K', '!'};
    reply.insert(reply.end(), data.begin(), data.end());
    dev.queue_in(0x81, reply);
    return true;
  }
  // A get succeeds only when the length asked for equals that of the stored report. With nothing
  // set yet, any get of a non-zero length fails with -1.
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

// Member order matters here. The clock exists before scoped_clock installs it and the bus before
// scoped_backend asks for its backend; destruction runs backwards, so both scoped objects go
// before the members they were built from.
class UsbDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus = make_bus();
  usb::ScopedBackend scoped_backend{bus->backend()};

  // Static because it runs as the initializer of the bus member, while the fixture is still being
  // built; it may not use the members declared after it.
  static std::shared_ptr<sim::SimBus> make_bus() {
    sim::Scenario sc;
    sc.set_int("vendor_id", kVid);
    sc.set("params.serve", "0");  // the Responder answers the feature reports
    return sim::SimBus::create(sc);
  }
  // Works on a copy of the bus scenario, so the extra values shape this one device and do not leak
  // into devices added later. The handler goes on before the device is attached.
  std::shared_ptr<SimDevice> add(DeviceKind kind, const std::map<std::string, std::string> &values = {}) {
    sim::Scenario sc = bus->scenario();
    for (const auto &[k, v] : values) sc.set(k, v);
    auto dev = sim::make_device(kind, sc);
    dev->add_handler(std::make_shared<Responder>());
    bus->attach(dev);
    return dev;
  }
  // Takes the description by value, so a test can edit its own copy after the call and add a
  // second, different device from it.
  std::shared_ptr<SimDevice> add_custom(usb::DeviceInfo info) {
    auto dev = std::make_shared<SimDevice>(DeviceKind::Custom, info, "Custom", true);
    dev->add_handler(std::make_shared<Responder>());
    bus->attach(dev);
    return dev;
  }
  // Walks the whole log and keeps the latest entry of the kind. If there is none, the result is a
  // blank Attach entry rather than a failure, so the checks on its fields have to catch that case.
  LogEntry last(LogEntry::Kind kind) {
    LogEntry found(LogEntry::Attach);
    for (const auto &e : bus->log())
      if (e.kind == kind) found = e;
    return found;
  }
};

// The report lengths 32 and 16 differ from the 40 and 20 given to the normal device below, which
// lets a test tell from a length which device was opened.
usb::Interface hid_interface(int number, uint16_t page, uint16_t usage) {
  usb::Interface i;
  i.number = number;
  i.cls = usb::kClassHid;
  i.hid_usage_page = page;
  i.hid_usage = usage;
  i.feature_report_length = 32;
  i.input_report_length = 16;
  return i;
}

}  // namespace

TEST_F(UsbDeviceTest, AnyIdsOpenTheFirstDeviceAndTakeItsIds) {
  add(DeviceKind::BootLoader, {{"bootloader.release", "0x0102"}, {"bootloader.product", "Loader"}});
  add(DeviceKind::Bridge);
  // 0xFFFF stands for any vendor or product id. The getters below must then report the ids of the
  // device found, not the 0xFFFF passed in.
  usb_device_t *dev = usb_device_open(0xFFFF, 0xFFFF, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(usb_device_get_vendor_id(dev), kVid);
  EXPECT_EQ(usb_device_get_product_id(dev), 0x0004);
  EXPECT_EQ(usb_device_get_version(dev), 0x0102);
  EXPECT_STREQ(usb_device_get_product_string(dev), "Loader");
  EXPECT_EQ(usb_device_is_high_speed(dev), 0);
  // The bridge is the next one; the boot loader's interface is held.
  usb_device_t *second = usb_device_open(0xFFFF, 0xFFFF, 0, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(usb_device_get_product_id(second), 0x800E);
  EXPECT_EQ(usb_device_is_high_speed(second), 1);
  // Both devices are held by open handles now, so a third search over any ids finds nothing free.
  EXPECT_EQ(usb_device_open(0xFFFF, 0xFFFF, 0, nullptr), nullptr);
  usb_device_close(second);
  usb_device_close(dev);
  usb_device_close(nullptr);
}

// Pid 0x008D is matched by interface number: 0 and 1 open, 3 does not. Pid 0x800E opens through
// the second pass, which usb_device_open makes and usb_device_open_interface does not; that is why
// 0x800E with interface 0 opens in one row and fails in the next.
TEST_F(UsbDeviceTest, CompositeByInterfaceSingleBySecondPass) {
  add(DeviceKind::Normal);
  add(DeviceKind::Bridge);
  struct Case {
    uint16_t pid;
    int intf;
    bool interface_only;
    bool opens;
    int wIndex;  // interface number in the control transfer
  } cases[] = {
      {0x008D, 1, false, true, 1},  {0x008D, 0, false, true, 0}, {0x008D, 1, true, true, 1},
      {0x008D, 3, false, false, 0}, {0x800E, 0, false, true, 0}, {0x800E, 0, true, false, 0},
      {0x800E, 2, false, true, 2},  // second pass ignores the number; the record keeps it
  };
  for (const Case &c : cases) {
    usb_device_t *dev = c.interface_only ? usb_device_open_interface(kVid, c.pid, c.intf, nullptr)
                                         : usb_device_open(kVid, c.pid, c.intf, nullptr);
    ASSERT_EQ(dev != nullptr, c.opens) << std::hex << c.pid << " " << c.intf << " " << c.interface_only;
    // Rows that are expected to fail stop here, so their wIndex column is not checked.
    if (!dev) continue;
    uint8_t buf[64];
    int n = -1;
    EXPECT_EQ(usb_device_control_read(dev, 3, 0, buf, 6, &n), 0);
    // The interface number given at open must reach the wire as the setup index. For 0x800E opened
    // with 2, the index is 2 although the match ignored that number.
    EXPECT_EQ(last(LogEntry::ControlIn).setup.index, c.wIndex);
    EXPECT_EQ(usb_device_get_interface_number(dev), c.intf);
    // Closing frees the interface; the next row may ask for the same one and would find it held.
    usb_device_close(dev);
  }
}

TEST_F(UsbDeviceTest, ProductStrings) {
  // UTF-8 for a u umlaut and a CJK character. The literal is split after \xBC because the
  // following c is a hex digit and would otherwise be read as part of the escape.
  add(DeviceKind::Bridge, {{"bridge.product", "Br\xC3\xBC" "cke \xE6\xA9\x8B"}});
  add(DeviceKind::BootLoader, {{"bootloader.strings", "0"}});
  usb_device_t *bridge = usb_device_open(kVid, 0x800E, 0, nullptr);
  ASSERT_NE(bridge, nullptr);
  // The string comes back in a single-byte form: the umlaut is 0xFC as in Latin-1, and the
  // character with no such code turns into one question mark, not one for each of its three UTF-8
  // bytes.
  EXPECT_STREQ(usb_device_get_product_string(bridge), "Br\xFC" "cke ?");
  usb_device_t *boot = usb_device_open(kVid, 0x0004, 0, nullptr);
  ASSERT_NE(boot, nullptr);
  // A device without strings yields an empty string, not a null pointer, so callers can use the
  // result directly.
  EXPECT_STREQ(usb_device_get_product_string(boot), "");
  usb_device_close(bridge);
  usb_device_close(boot);
}

TEST_F(UsbDeviceTest, ControlTransfers) {
  add(DeviceKind::BootLoader);
  usb_device_t *dev = usb_device_open(kVid, 0x0004, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  uint8_t buf[64] = {};
  int n = -1;
  // Vendor request numbers: the boot loader's DFU requests are 0 to 6.
  ASSERT_EQ(usb_device_control_read(dev, 0x33, 0, buf, 6, &n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(buf[5], 6);
  // Byte 6 keeps its initial zero: although the buffer holds 64 bytes, nothing is stored past the
  // 6 requested.
  EXPECT_EQ(buf[6], 0);
  LogEntry e = last(LogEntry::ControlIn);
  // 0xA1 is a class request to an interface, device to host. The write below uses 0x21, the same
  // with the direction bit clear.
  EXPECT_EQ(e.setup.request_type, 0xA1);
  EXPECT_EQ(e.setup.request, 0x33);
  EXPECT_EQ(e.setup.length, 6);
  EXPECT_EQ(e.length, 64u);  // buffer length handed to the platform

  uint8_t data[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(usb_device_control_write(dev, 0x31, 2, data, 5, &n), 0);
  EXPECT_EQ(n, 5);
  e = last(LogEntry::ControlOut);
  EXPECT_EQ(e.setup.request_type, 0x21);
  EXPECT_EQ(e.setup.value, 2);
  EXPECT_EQ(e.setup.length, 5);
  EXPECT_EQ(e.data, std::vector<uint8_t>(data, data + 5));

  // Device gone: failure, transferred count 0.
  bus->clear();
  // Preset to a value no transfer here could give, so the zero checked afterwards must have been
  // written by the failing call.
  n = 99;
  EXPECT_EQ(usb_device_control_read(dev, 3, 0, buf, 6, &n), -1);
  EXPECT_EQ(n, 0);
  n = 99;
  // A write without a data stage: null data goes with length 0.
  EXPECT_EQ(usb_device_control_write(dev, 0, 1000, nullptr, 0, &n), -1);
  EXPECT_EQ(n, 0);
  usb_device_close(dev);
}

TEST_F(UsbDeviceTest, FindBulkEndpoints) {
  usb::DeviceInfo info;
  info.vendor_id = kVid;
  info.product_id = 0x0101;  // IN only
  usb::Interface i;
  i.number = 0;
  // The interrupt endpoint comes first and must be skipped. Of the two bulk IN endpoints the
  // earlier one, 0x82, is expected, although 0x84 has the larger packet size.
  i.endpoints = {{0x83, usb::kInterrupt, 8}, {0x82, usb::kBulk, 64}, {0x84, usb::kBulk, 512}};
  info.interfaces = {i};
  add_custom(info);
  info.product_id = 0x0102;  // both, the first of each direction wins
  info.interfaces[0].endpoints = {{0x81, usb::kBulk, 512}, {0x02, usb::kBulk, 64},
                                  {0x85, usb::kBulk, 64},  {0x03, usb::kBulk, 512}};
  add_custom(info);
  add(DeviceKind::BootLoader);  // no endpoints

  // A result of 1 means that both directions were found, 0 that at least one is missing. A column
  // of -7 says that the output must stay as the caller left it.
  struct Case {
    uint16_t pid;
    int result, in, in_max, out, out_max;
  } cases[] = {
      {0x0101, 0, 0x82, 64, -7, -7},
      {0x0102, 1, 0x81, 512, 0x02, 64},
      {0x0004, 0, -7, -7, -7, -7},
  };
  for (const Case &c : cases) {
    usb_device_t *dev = usb_device_open(kVid, c.pid, 0, nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(usb_device_claim_interface(dev), 0);
    // Set anew for each row, since the search writes only the outputs it has an endpoint for;
    // values from an earlier row would otherwise hide a missing write.
    int in = -7, in_max = -7, out = -7, out_max = -7;
    EXPECT_EQ(usb_device_find_bulk_endpoints(dev, &in, &in_max, &out, &out_max), c.result) << c.pid;
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(in_max, c.in_max);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(out_max, c.out_max);
    usb_device_release_interface(dev);
    usb_device_close(dev);
  }
  usb_device_t *dev = usb_device_open(kVid, 0x0102, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  bus->clear();
  int a, b, c, d;
  // A device that has gone gives -1, distinct from the 0 of a present device that lacks an
  // endpoint.
  EXPECT_EQ(usb_device_find_bulk_endpoints(dev, &a, &b, &c, &d), -1);
  usb_device_close(dev);
}

TEST_F(UsbDeviceTest, BulkTransfersKeepTheRestForTheNextRead) {
  add(DeviceKind::Bridge);
  usb_device_t *dev = usb_device_open(kVid, 0x800E, 0, nullptr);
  ASSERT_NE(dev, nullptr);
  uint8_t cmd[4] = {'E', 'C', 'H', 'O'};
  // The Responder answers this write with the 8 bytes "ACK!ECHO" in a single queued packet.
  EXPECT_EQ(usb_device_bulk_transfer(dev, 0x01, cmd, 4), 4);
  uint8_t buf[16] = {};
  EXPECT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 4), 4);
  EXPECT_EQ(memcmp(buf, "ACK!", 4), 0);
  // Asks for 16 bytes and gets the 4 left over from the previous read. A short count is a normal
  // result; the call does not wait for the buffer to fill.
  EXPECT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 16), 4);
  EXPECT_EQ(memcmp(buf, "ECHO", 4), 0);
  // Nothing more: the read gives up after the record's time-out.
  usb_device_set_timeout(dev, 1000);
  uint64_t t0 = clock->now_ms();
  EXPECT_EQ(usb_device_bulk_transfer(dev, 0x81, buf, 16), -1);
  // The virtual clock moves only as far as the wait takes it, so the time-out can be compared
  // exactly instead of within a tolerance.
  EXPECT_EQ(clock->now_ms() - t0, 1000u);
  usb_device_close(dev);
}

TEST_F(UsbDeviceTest, PollSeesADeviceThatAppearsLater) {
  bus->attach_after_ms(500, sim::make_device(DeviceKind::BootLoader, bus->scenario()));
  int found_at = -1;
  // Try i runs at i * 100 ms. The one at 400 ms fails, the sleep after it brings the clock to 500
  // ms and the device with it, and try 5 opens it. Success ends the loop without another sleep, so
  // the clock stays at 500.
  for (int i = 0; i < 20 && found_at < 0; ++i) {
    usb_device_t *dev = usb_device_open(kVid, 0x0004, 0, nullptr);
    if (dev) {
      found_at = i;
      usb_device_close(dev);
    } else {
      clock_sleep_ms(100);
    }
  }
  EXPECT_EQ(found_at, 5);
  EXPECT_EQ(clock->now_ms(), 500u);
}

TEST_F(UsbDeviceTest, SerialMustBeNull) {
  // Death tests match their pattern against the stderr of the dying process, so the log has to be
  // sent there. The sink is set inside the tested statement, which runs in the child, and leaves
  // the parent's log alone.
  auto to_stderr = [](const char *text, void *) { fputs(text, stderr); };
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        usb_device_open(kVid, 0x0004, 0, "123");
      },
      "Assert 'serial == NULL' failed at usb_device.cpp");
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        usbhid_device_open(kVid, 0x0004, "123", 0);
      },
      "Assert 'serial == NULL' failed at usbhid_device.cpp");
}

TEST_F(UsbDeviceTest, HidOpensTheVendorCollectionOnly) {
  usb::DeviceInfo other;
  other.vendor_id = kVid;
  other.product_id = 0x008D;
  // Each interface has one half right: the first has the usage 0xF1 but the wrong page, the second
  // the page 0xFF01 but another usage. Page and usage must be compared together.
  other.interfaces = {hid_interface(0, 0xFF02, 0xF1), hid_interface(1, 0xFF01, 0xF2)};
  add_custom(other);  // right ids, wrong page / usage: passed over
  add(DeviceKind::Normal, {{"normal.feature_report_length", "40"}, {"normal.input_report_length", "20"}});

  // Usage 0 selects the default collection and is no wildcard; otherwise the custom device's
  // second interface could match. Lengths 40 and 20 prove that the normal device was taken.
  usbhid_device_t *hid = usbhid_device_open(kVid, 0x008D, nullptr, 0);
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(usbhid_device_get_feature_length(hid), 40);
  EXPECT_EQ(usbhid_device_get_input_length(hid), 20);
  EXPECT_EQ(usbhid_device_get_product_id(hid), 0x008D);
  std::vector<uint8_t> report(40, 0);
  report[0] = 0xFF;
  report[1] = 7;
  EXPECT_EQ(usbhid_device_set_feature(hid, report.data()), 40);
  std::vector<uint8_t> back(40, 0);
  // The first byte of a feature buffer is the report id, so it is filled in before the read as
  // well as before the write.
  back[0] = 0xFF;
  EXPECT_EQ(usbhid_device_get_feature(hid, back.data()), 40);
  EXPECT_EQ(back, report);
  LogEntry e = last(LogEntry::HidGetFeature);
  EXPECT_EQ(e.length, 40u);
  EXPECT_EQ(e.interface, 0);
  usbhid_device_close(hid);

  // Usage 0xF2 on page 0xFF01 is the custom device's second interface.
  hid = usbhid_device_open(0xFFFF, 0xFFFF, nullptr, 0xF2);
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(usbhid_device_get_feature_length(hid), 32);
  usbhid_device_close(hid);
  EXPECT_EQ(usbhid_device_open(kVid, 0x0004, nullptr, 0), nullptr);

  // A null handle is answered with -1 by these calls, and closing one is accepted, so callers need
  // no check after a failed open.
  EXPECT_EQ(usbhid_device_get_feature_length(nullptr), -1);
  EXPECT_EQ(usbhid_device_get_feature(nullptr, report.data()), -1);
  EXPECT_EQ(usbhid_device_set_feature(nullptr, report.data()), -1);
  usbhid_device_close(nullptr);

  // The device leaving makes the transfers fail.
  hid = usbhid_device_open(kVid, 0x008D, nullptr, 0xF1);
  ASSERT_NE(hid, nullptr);
  bus->clear();
  EXPECT_EQ(usbhid_device_get_feature(hid, back.data()), -1);
  // The handle outlives its device and still has to be closed by the caller.
  usbhid_device_close(hid);
}
