// TouchDeviceProbe over a simulated bus timeline on the virtual clock.
#include <gtest/gtest.h>

#include "usb/TouchDeviceProbe.h"
#include "usb_test_support.h"

using sim::LogEntry;

namespace {

// Polls a probe against a simulated USB bus and checks which product id it reports, which identity
// it remembers and which command events it posts. Start comes before the probe is used, because it
// creates the bus and installs it as the backend; calling it again replaces both. The waiting
// tests run on the fixture's virtual clock, so delays of seconds can be checked to the exact
// millisecond.
class ProbeTest : public SimBusTest {};

TEST_F(ProbeTest, IdentityIsKeptAfterTheDeviceLeaves) {
  Start("none", {{"normal.release", "0x1A05"}, {"normal.product", "Frame 55"}, {"normal.speed", "high"}});
  TouchDeviceProbe probe;
  // The id starts at -1, which differs from the 0 of a poll that finds nothing, so even a first
  // poll of an empty bus counts as a change.
  EXPECT_EQ(probe.lastProductId, -1);
  EXPECT_EQ(probe.Poll(0xFFFF, 0, false, 0), 0);
  EXPECT_EQ(probe.lastProductId, 0);
  EXPECT_TRUE(probe.productString.empty());

  bus->attach(sim::make_device(sim::DeviceKind::Normal, bus->scenario()));
  EXPECT_EQ(probe.Poll(0xFFFF, 0, false, 0), 0x008D);
  bus->clear();
  EXPECT_EQ(probe.Poll(0xFFFF, 0, false, 0), 0);
  // Only the id drops to 0 once the device is gone; name, version, release and speed stay those of
  // the last device seen.
  EXPECT_EQ(probe.lastProductId, 0);
  EXPECT_EQ(probe.productString, "Frame 55");
  EXPECT_EQ(probe.versionString, "1a.05");
  EXPECT_EQ(probe.releaseNumber, 0x1A05);
  EXPECT_TRUE(probe.highSpeed);
}

TEST_F(ProbeTest, PollsAskForTheirDevice) {
  struct Case {
    std::string start;
    // 0xFFFF accepts whichever device is present, while a specific id finds only that one: 0x0004
    // yields 0 on a bus holding the normal device.
    uint16_t pid;
    int found;
  } cases[] = {
      {"normal", 0xFFFF, 0x008D}, {"bootloader", 0xFFFF, 0x0004}, {"bridge", 0xFFFF, 0x800E},
      {"normal", 0x0004, 0},      {"bootloader", 0x0004, 0x0004},
  };
  for (const Case &c : cases) {
    Start(c.start);
    TouchDeviceProbe probe;
    EXPECT_EQ(probe.Poll(c.pid, 0, false, 0), c.found) << c.start << " " << c.pid;
    // The probe holds nothing after the poll.
    for (const auto &d : bus->devices()) EXPECT_FALSE(d->is_open(0));
  }
  // The bridge, and nothing else, answers PollBridge.
  for (const std::string start : {"bridge", "normal", "bootloader"}) {
    Start(start);
    TouchDeviceProbe probe;
    EXPECT_EQ(probe.PollBridge(), start == "bridge" ? 0x800E : 0) << start;
  }
}

TEST_F(ProbeTest, NotificationOnChangeOrForce) {
  Start("normal", {{"normal.product", "Frame"}, {"normal.release", "0x0102"}});
  EventCollector target;
  TouchDeviceProbe probe(&target);
  probe.Poll(true, false, 0xFFFF, 0, false, 0);   // -1 -> 0x8D: posts
  probe.Poll(true, false, 0xFFFF, 0, false, 0);   // unchanged: nothing
  probe.Poll(false, true, 0xFFFF, 0, false, 0);   // forced
  probe.Poll(0xFFFF, 0, false, 0);                // plain poll: nothing
  bus->clear();
  // The posted text mixes both states: the id is the new 0, name and version are the remembered
  // ones, hence "Frame 0x0000 v01.02".
  probe.Poll(true, false, 0xFFFF, 0, false, 0);   // left: posts with the kept identity
  std::vector<std::pair<std::string, int>> expected = {
      {"Frame 0x008D v01.02", 0x8D}, {"Frame 0x008D v01.02", 0x8D}, {"Frame 0x0000 v01.02", 0}};
  EXPECT_EQ(target.Events(), expected);
  for (wxEventType t : target.Types()) EXPECT_EQ(t, EVT_TOUCH_DEVICE_NOTIFY);

  TouchDeviceProbe silent;  // no target: nothing to post to
  EXPECT_EQ(silent.Poll(true, true, 0xFFFF, 0, false, 0), 0);
}

TEST_F(ProbeTest, WaitPollsEvery100MsWithProgress) {
  Start("none");
  EventCollector target;
  wxCommandEvent event(EVT_USB_TEST_PROGRESS);
  EXPECT_EQ(TouchDeviceProbe::WaitForUsbDevice("Enable touch", 0x008D, 4000, &target, &event), 0);
  EXPECT_EQ(NowMs(), 4000u);
  const auto &events = target.Events();
  ASSERT_EQ(events.size(), 41u);  // the label, then one per poll: 40 polls at 0 ... 3900 ms
  EXPECT_EQ(events[0], (std::pair<std::string, int>("Enable touch: Waiting for USB Device...", 0)));
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "");
    // Elapsed time as a truncated percentage: i = 2 is the poll at 100 ms, 100 * 100 / 4000 = 2,
    // and the last at 3900 ms gives 97.
    EXPECT_EQ(events[i].second, static_cast<int>((i - 1) * 100 * 100 / 4000));
  }
  EXPECT_EQ(events.back().second, 97);  // never 100
  EXPECT_TRUE(event.GetString().empty());
}

TEST_F(ProbeTest, WaitOnATimeline) {
  struct Case {
    const char *what;
    std::string start;
    // Id 0 turns the wait round: it ends when no device is left. It then returns 0, just as a
    // time-out does, so only ends_ms separates the third row from the fourth.
    int pid;
    int timeout;
    uint64_t attach_ms, leave_ms;  // 0: never
    int found;
    // A change is noticed at the next 100 ms poll: an attach at 1550 ends the wait at 1600, a
    // departure at 720 ends it at 800.
    uint64_t ends_ms;
  } cases[] = {
      {"time-out 0 does not poll", "normal", 0x008D, 0, 0, 0, 0, 0},
      {"any device: the boot loader", "none", 0xFFFF, 5000, 1550, 0, 0x0004, 1600},
      {"until the device leaves", "normal", 0, 5000, 0, 720, 0, 800},
      {"leaving runs out", "normal", 0, 500, 0, 0, 0, 500},
      {"another device does not count", "bootloader", 0x008D, 1000, 0, 0, 0, 1000},
      {"present at once", "normal", 0x008D, 1000, 0, 0, 0x008D, 0},
  };
  for (const Case &c : cases) {
    Start(c.start);
    uint64_t t0 = NowMs();
    if (c.attach_ms) bus->attach_after_ms(c.attach_ms, sim::make_device(sim::DeviceKind::BootLoader, bus->scenario()));
    if (c.leave_ms) bus->detach_after_ms(c.leave_ms, bus->devices().front());
    // Drops what was logged during the setup, so that the check for Open entries below covers the
    // wait alone.
    bus->clear_log();
    EventCollector target;
    wxCommandEvent event(EVT_USB_TEST_PROGRESS);
    EXPECT_EQ(TouchDeviceProbe::WaitForUsbDevice("L", c.pid, c.timeout, &target, &event), c.found) << c.what;
    EXPECT_EQ(NowMs() - t0, c.ends_ms) << c.what;
    EXPECT_EQ(target.Events().front().first, "L: Waiting for USB Device...") << c.what;
    if (c.timeout == 0) {
      EXPECT_EQ(target.Events().size(), 1u);
      for (const LogEntry &e : bus->log()) EXPECT_NE(e.kind, LogEntry::Open);
    }
  }
  // Without a handler or an event nothing is posted, and the wait works the same.
  Start("bridge");
  wxCommandEvent event(EVT_USB_TEST_PROGRESS);
  EXPECT_EQ(TouchDeviceProbe::WaitForUsbDevice("L", 0xFFFF, 1000, nullptr, &event), 0x800E);
  EXPECT_TRUE(event.GetString().empty());
}

}  // namespace
