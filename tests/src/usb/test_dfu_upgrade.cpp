// DfuUpgrade and RamBootTouchDevice against the simulated device on the
// virtual clock, and the built-in images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "usb/DebugLog.h"
#include "sim/sim_dfu.h"
#include "sim/sim_dfu_image.h"
#include "usb/DfuUpgrade.h"
#include "usb/firmware_images.h"
#include "usb_test_support.h"

using sim::LogEntry;

namespace {

// Each test picks the device on the bus with Start() and then judges a run by three records: the
// device log, the requests seen by the bus and the progress events posted to a target.
class DfuUpgradeTest : public SimBusTest {
 protected:
  // The log is shared by the whole process; lines of an earlier test would otherwise end up in the
  // exact comparisons.
  void SetUp() override { DebugLog::Get().Clear(); }

  // The messages of the device log, without time and place.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    for (const wxString &line : DebugLog::Get().Lines()) {
      // "(<time> <file>::<signature> <line>) <message>": the message follows
      // the first ") " that closes a line number.
      std::string s = line.utf8_string();
      size_t at = 0;
      // A signature may itself contain ") ", as in "f(int) const", so the first hit is not always
      // the right one.
      for (size_t p = s.find(") "); p != std::string::npos; p = s.find(") ", p + 1)) {
        size_t d = p;
        while (d > 0 && isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
        // Accepts the bracket only if digits stand before it and a space before those. In "f(int&)
        // 412) text" the first bracket follows "&" and is passed over; the second follows " 412"
        // and the message starts 2 characters after it.
        if (d < p && d > 0 && s[d - 1] == ' ') {
          at = p + 2;
          break;
        }
      }
      // If no such place is found, the start is still 0 and the whole line is returned, which
      // makes a format change visible in the failed comparison.
      out.push_back(s.substr(at));
    }
    return out;
  }
  bool Logged(const std::string &message) {
    auto m = LogMessages();
    return std::find(m.begin(), m.end(), message) != m.end();
  }
  // Counts by DFU request number in both directions: 0 is a detach and 1 a download block.
  size_t Requests(uint8_t request) {
    size_t n = 0;
    for (const LogEntry &e : bus->log())
      if ((e.kind == LogEntry::ControlOut || e.kind == LogEntry::ControlIn) && e.setup.request == request) ++n;
    return n;
  }
  static bool Has(const std::vector<std::pair<std::string, int>> &events, const std::string &text, int value) {
    return std::find(events.begin(), events.end(), std::make_pair(text, value)) != events.end();
  }
};

TEST_F(DfuUpgradeTest, RamBootFromNormalFirmwareBringsUpTheBridge) {
  Start("normal");
  EventCollector target;
  wxCommandEvent event(EVT_USB_TEST_PROGRESS);
  ASSERT_TRUE(RamBootTouchDevice(&target, &event));
  ASSERT_TRUE(bus->find(0x800E));
  EXPECT_EQ(bus->devices().size(), 1u);

  // The whole sequence is fixed: find any device, detach its interface 1, wait for the boot
  // loader, download, detach again on interface 0, and wait for the bridge that the new image
  // brings up.
  std::vector<std::string> expected = {
      "DfuUpgrade - created with image size 470448",
      "performing dfu upgrade",
      "waiting for device with pid: FFFF",
      "detected new pid: 008D",
      "detaching device with pid: 008D iface: 1",
      "detached device",
      "waiting for DFU device",
      "waiting for device with pid: 0004",
      "detected new pid: 0004",
      "downloading image to device with pid 0004",
      "detach after upgrade",
      "detaching device with pid: 0004 iface: 0",
      "waiting for device with pid: 800E",
      "detected new pid: 800E",
  };
  EXPECT_EQ(LogMessages(), expected);
  // 470448 bytes: 115 blocks and the closing empty one.
  EXPECT_EQ(Requests(1), 116u);

  const auto &events = target.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), std::make_pair(std::string("Ram-boot: Waiting for USB Device"), 0));
  EXPECT_TRUE(Has(events, "Ram-boot: Transfer data...", 0));
  EXPECT_TRUE(Has(events, "Ram-boot: Waiting for Ram-boot to finish...", 0));
  EXPECT_EQ(events.back(), std::make_pair(std::string("Ram-boot: Done!"), 100));
  EXPECT_TRUE(event.GetString().empty());
  // Download percents rise to 100 and the manifestation wait counts 1 per 100 ms.
  auto transfer = std::find(events.begin(), events.end(), std::make_pair(std::string("Ram-boot: Transfer data..."), 0));
  auto finish = std::find(events.begin(), events.end(),
                          std::make_pair(std::string("Ram-boot: Waiting for Ram-boot to finish..."), 0));
  // Must stop the test on failure: the loop below walks from one iterator to the other and would
  // run off the end if they were in the wrong order.
  ASSERT_LT(transfer, finish);
  std::vector<int> percents;
  for (auto it = transfer + 1; it != finish; ++it) percents.push_back(it->second);
  // One event of 0 percent before the first block and one after each of the 116 download requests,
  // the empty one included.
  EXPECT_EQ(percents.size(), 117u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  std::vector<std::pair<std::string, int>> manifest(finish + 1, finish + 6);
  EXPECT_EQ(manifest, (std::vector<std::pair<std::string, int>>{{"", 0}, {"", 1}, {"", 2}, {"", 3}, {"", 4}}));
}

TEST_F(DfuUpgradeTest, TouchFirmwareUpgradeComesBackWithItsRelease) {
  // An old release different from the image's, so that 0x6616 afterwards can only come from the
  // downloaded firmware.
  Start("normal", {{"normal.release", "0x1000"}});
  EventCollector target;
  wxCommandEvent event(EVT_USB_TEST_PROGRESS);
  DfuUpgrade dfu(BuiltInTouchFirmware(), BuiltInTouchFirmwareSize(), &target, &event, false, 30000);
  // The label becomes the prefix of the progress texts, as in "Touch Firmware: Done!"; the boot
  // loader test below, which sets none, expects "Upgrade FW: Done!".
  DfuUpgrade::SetProgressLabel("Touch Firmware");
  ASSERT_TRUE(dfu.Upgrade(true));
  auto dev = bus->find(0x008D);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->info().release, 0x6616);
  EXPECT_EQ(target.Events().back(), std::make_pair(std::string("Touch Firmware: Done!"), 100));
  EXPECT_TRUE(Logged("detected new pid: 008D"));
}

TEST_F(DfuUpgradeTest, BootLoaderThatStaysIsNoSuccess) {
  // The boot loader takes the image but comes back as itself after the
  // final detach: waiting for any device must not accept it.
  Start("normal", {{"dfu.stay", "1"}});
  // A short time-out, since this run is meant to use it up: the only device that shows up is the
  // boot loader itself.
  DfuUpgrade dfu(BuiltInTouchFirmware(), BuiltInTouchFirmwareSize(), nullptr, nullptr, false, 3000);
  EXPECT_FALSE(dfu.Upgrade(true));
  EXPECT_TRUE(bus->find(0x0004));
  EXPECT_EQ(LogMessages().back(), "timed out!");
}

TEST_F(DfuUpgradeTest, DeviceAlreadyInTheBootLoader) {
  Start("bootloader");
  EventCollector target;
  wxCommandEvent event(EVT_USB_TEST_PROGRESS);
  // A copy with its size, to be compared below with what the boot loader has stored.
  std::vector<uint8_t> image(BuiltInTouchFirmware(), BuiltInTouchFirmware() + BuiltInTouchFirmwareSize());
  DfuUpgrade dfu(image.data(), static_cast<int>(image.size()), &target, &event, false, 30000);
  uint64_t t0 = NowMs();
  // With false the run ends after the download: there is no final detach and no wait for a new
  // device, so the boot loader is still on the bus.
  ASSERT_TRUE(dfu.Upgrade(false));
  std::vector<std::string> expected = {
      "DfuUpgrade - created with image size 774640", "performing dfu upgrade", "waiting for device with pid: FFFF",
      "detected new pid: 0004", "downloading image to device with pid 0004"};
  EXPECT_EQ(LogMessages(), expected);
  EXPECT_EQ(Requests(0), 0u);  // no detach at all
  EXPECT_TRUE(bus->find(0x0004));
  EXPECT_EQ(bus->find(0x0004)->handler<sim::SimDfuBootLoader>()->image(), image);
  // 1000 ms pause, then the 300-ms manifestation polled four times.
  EXPECT_EQ(NowMs() - t0, 1400u);
  EXPECT_EQ(target.Events().back(), std::make_pair(std::string("Upgrade FW: Done!"), 100));
}

TEST_F(DfuUpgradeTest, Failures) {
  // The last two columns tell the failures apart: the final log line names the step that gave up,
  // and left_on_bus is the product id still present afterwards, with 0 for an empty bus.
  struct Case {
    const char *what;
    std::string start;
    std::map<std::string, std::string> values;
    int timeout;
    bool damage;
    std::string last_log;
    uint16_t left_on_bus;
  } cases[] = {
      {"no time to wait", "normal", {}, 0, false, "timed out!", 0x008D},
      {"no device", "none", {}, 1000, false, "timed out!", 0},
      {"detach refused", "normal", {{"dfu.refuse_detach", "1"}}, 2000, false, "DFU device not detected", 0x008D},
      {"damaged image", "bootloader", {}, 2000, true, "dfu_upgrade failed with: -2", 0x0004},
      {"status answer too short", "bootloader", {{"dfu.status_length", "5"}}, 2000, false,
       "dfu_upgrade failed with: -1", 0x0004},
  };
  for (const Case &c : cases) {
    // SetUp() runs once for the whole table, so the log has to be emptied for each row.
    DebugLog::Get().Clear();
    Start(c.start, c.values);
    std::vector<uint8_t> image(BuiltInBridgeFirmware(), BuiltInBridgeFirmware() + BuiltInBridgeFirmwareSize());
    // One flipped bit in the copy is enough for the boot loader to refuse the image; the built-in
    // data stays untouched.
    if (c.damage) image[100000] ^= 1;
    DfuUpgrade dfu(image.data(), static_cast<int>(image.size()), nullptr, nullptr, true, c.timeout);
    EXPECT_FALSE(dfu.Upgrade(true)) << c.what;
    EXPECT_EQ(LogMessages().back(), c.last_log) << c.what;
    // Lets time pass before looking at the bus, so that a device still on its way out or back
    // would be noticed.
    clock->sleep_ms(2000);
    if (c.left_on_bus) EXPECT_TRUE(bus->find(c.left_on_bus)) << c.what;
    else EXPECT_TRUE(bus->devices().empty()) << c.what;
  }
}

TEST_F(DfuUpgradeTest, DetachAndDownloadOfAMissingDevice) {
  Start("none");
  EXPECT_FALSE(DfuUpgrade::Detach(0x008D, 1));
  EXPECT_FALSE(DfuUpgrade::Download(0x0004, BuiltInBridgeFirmware(), BuiltInBridgeFirmwareSize()));
  std::vector<std::string> expected = {"detaching device with pid: 008D iface: 1", "dfu_initalize failed",
                                       "downloading image to device with pid 0004", "dfu_initialize failed"};
  EXPECT_EQ(LogMessages(), expected);
  // The readers have no error result: a missing device and a device without a text both give an
  // empty string.
  EXPECT_TRUE(DfuUpgrade::ReadDeviceText(0x0004).empty());
  EXPECT_TRUE(DfuUpgrade::ReadBootloaderText().empty());
}

TEST_F(DfuUpgradeTest, BootLoaderText) {
  Start("bootloader", {{"normal.product", "Frame 55"}, {"normal.release", "0x0213"}});
  wxString text = DfuUpgrade::ReadBootloaderText();
  EXPECT_EQ(text, "#USB_PID=008D\n#PRODUCT_NAME=Frame 55\n#VERSION=0213\n#ERROR=\n");
  // The key includes the leading # and the equals sign, so the value starts right behind it and
  // runs to the end of the line.
  EXPECT_EQ(DfuUpgrade::GetKeyValue(text, "#USB_PID="), "008D");
  EXPECT_EQ(DfuUpgrade::GetKeyValue(text, "#VERSION="), "0213");
  EXPECT_EQ(DfuUpgrade::GetKeyValue(text, "#ERROR="), "");
  // Normal firmware has no DFU text on interface 0.
  Start("normal");
  EXPECT_TRUE(DfuUpgrade::ReadDeviceText(0x008D).empty());
}

// The key may stand anywhere in a line, as "x#A=" shows, and spaces in the value are kept. A value
// counts only if a line feed ends it, so a text cut off in the middle gives nothing instead of a
// partial value.
TEST(DfuGetKeyValue, Cases) {
  struct Case {
    const char *text, *key, *value;
  } cases[] = {
      {"#A=1\n#B=2\n", "#B=", "2"},
      {"#A=1\n#B=2", "#B=", ""},            // last line without a line feed
      {"#A=1\n#A=2\n", "#A=", "1"},         // first occurrence
      {"#A=15\r\n#B=2\r\n", "#A=", "15"},   // no carriage return in the value
      {"#A=\r\n", "#A=", ""},
      {"#A=1\n", "#C=", ""},
      {"x#A= spaced value \n", "#A=", " spaced value "},
  };
  for (const Case &c : cases) EXPECT_EQ(DfuUpgrade::GetKeyValue(c.text, c.key), c.value) << c.text;
}

TEST(BuiltInImages, SizesAndHeaders) {
  EXPECT_EQ(BuiltInBridgeFirmwareSize(), 470448);
  EXPECT_EQ(BuiltInTouchFirmwareSize(), 774640);
  fwimage::Header h;
  // Both calls pass the same two product ids, for bridge and touch firmware; the kind in the
  // header tells which image was found.
  EXPECT_EQ(fwimage::check(BuiltInBridgeFirmware(), 470448, 0x800E, 0x008D, &h), fwimage::Check::Ok);
  EXPECT_EQ(h.kind, fwimage::kKindBridge);
  EXPECT_EQ(fwimage::check(BuiltInTouchFirmware(), 774640, 0x800E, 0x008D, &h), fwimage::Check::Ok);
  EXPECT_EQ(h.kind, fwimage::kKindTouch);
  EXPECT_EQ(h.release, 0x6616);
  // A truncated image is caught.
  EXPECT_EQ(fwimage::check(BuiltInTouchFirmware(), 774639, 0x800E, 0x008D), fwimage::Check::Corrupt);
}

}  // namespace
