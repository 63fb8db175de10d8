// The simulated bridge (0x800E) answering the bridge client end to end, and
// sharing its words with the controller's exchanges on the same device.
#include <cstring>

#include "bridge_fixture.h"
#include "comm/BridgeCommander.h"
#include "sim/sim_bridge.h"
#include "sim/sim_command_words.h"
#include "touchctl/types/qvtypes_geometry_models.h"

using namespace bridge_test;

namespace {
// Attaches no device itself: the tests call AddBridge with their own settings and then open a
// client on it.
class SimBridgeTest : public BridgeTest {};
}  // namespace

TEST_F(SimBridgeTest, AnswersEveryQuery) {
  AddBridge({{"bridge.ip_id", "0x00A5"}, {"bridge.connector", "2"}, {"bridge.name", "Bench Bridge"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  EXPECT_EQ(bridge.GetIpId(), 0xA5);
  EXPECT_EQ(bridge.GetConnectorPosition(), 2);
  EXPECT_EQ(bridge.GetName(), "Bench Bridge");
  EXPECT_EQ(bridge.GetBridgeVersion(), "01.07");
  EXPECT_EQ(bridge.GetIVersion(), "02.03");
  EXPECT_TRUE(bridge.MatchesFirmware(0xA5, "v0107"));
  EXPECT_TRUE(bridge.FirmwareDownload(false, 1));

  int32_t w0, w1, w2;
  // Set while the connection is open; the simulated bridge uses it for the GELV that follows. The
  // first word returned is the 77 that was sent, the second the level.
  bus->set_value("bridge.level.Ie", "1234");
  ASSERT_TRUE(bridge.GetLevel(1, "Ie", 77, w0, w1, w2, 1, 1));
  EXPECT_EQ(w0, 77);
  EXPECT_EQ(w1, 1234);

  uint32_t r0, r1;
  ASSERT_TRUE(bridge.ReadRodc(5, r0, r1));
  EXPECT_EQ(r0, 5u);

  int dest[25] = {};
  ASSERT_TRUE(bridge.SendEtrm(2, 10, 20, dest, 25));
  // The simulated values count up from the sum of the two arguments: 10 + 20 = 30 first, 30 + 24 =
  // 54 last.
  EXPECT_EQ(dest[0], 30);
  EXPECT_EQ(dest[24], 54);

  int *samples = bridge.CaptureRaw(3, 0, 2, 0);
  ASSERT_NE(samples, nullptr);
  // The raw samples follow (i * 7 + 3) & 0x3FFF, and the client returns 16383 minus that. Two
  // blocks make 1024 samples, so index 1023 is the last: 16383 - 7164 = 9219.
  EXPECT_EQ(samples[0], 16383 - 3);
  EXPECT_EQ(samples[1023], 16383 - ((1023 * 7 + 3) & 0x3FFF));
  delete[] samples;
}

TEST_F(SimBridgeTest, GeometryDownloadParses) {
  AddBridge();
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  int size = 0;
  char *text = bridge.DownloadGeometry(size);
  ASSERT_NE(text, nullptr);
  // size counts the terminating zero, so the text can go to the parser as a C string.
  EXPECT_EQ(size, static_cast<int>(strlen(text)) + 1);
  qvtypes_geometry_t *g = qvtypes_geometry_load_buffer(text);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(g), 4);
  // The two results are released differently: the parsed geometry through its own free function,
  // the text through delete[].
  qvtypes_geometry_free(g);
  delete[] text;
}

TEST_F(SimBridgeTest, MeasureOnTheVirtualClock) {
  AddBridge({{"bridge.measure_ms", "120"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  Collector collector;
  wxCommandEvent event(wxEVT_COMMAND_BUTTON_CLICKED);
  EXPECT_TRUE(bridge.Measure(20, 64, 1, 2, &collector, &event));
  collector.Drain();
  // Steps of 10 out of 20 give 0 and 50 percent of warm-up. During the 120 ms of measuring, three
  // polls find the bridge busy and report 0, 1 and 2.
  std::vector<std::pair<wxString, int>> expected = {{"Warm-up", 0}, {"", 0}, {"", 50}, {"Measure", 0}, {"", 0},
                                                    {"", 1},        {"", 2}, {"Analyze", 0}, {"", 100}};
  EXPECT_EQ(collector.seen, expected);
}

TEST_F(SimBridgeTest, PowerAndReset) {
  auto dev = AddBridge({{"bridge.reset_ms", "300"}});
  {
    // The inner scope ends this connection before ResetBridge opens its own.
    BridgeCommander bridge;
    ASSERT_TRUE(bridge.Open());
    EXPECT_TRUE(bridge.PowerCycle());
    EXPECT_TRUE(sim::sim_bridge_of(*dev)->powered());
    EXPECT_EQ(bridge.Enumerate(), 4);
    EXPECT_TRUE(bridge.SetPower(false));
    EXPECT_EQ(bridge.Enumerate(), 0);
  }
  BridgeCommander::ResetBridge();
  // The reset takes the bridge off the bus at once; 300 ms later the device is back under another
  // product id.
  EXPECT_FALSE(dev->attached());
  clock->sleep_ms(300);
  EXPECT_NE(bus->find(0x008D), nullptr);  // the normal firmware is back
  EXPECT_EQ(bus->find(0x800E), nullptr);
}

TEST_F(SimBridgeTest, ControllerExchangesKeepTheirHandlers) {
  // A controller handler one layer below the bridge's words.
  const int layer = sim::kBridgeWordLayer - 1;
  // The registrations are made for the device kind, not for one device, so they outlast the
  // bridge. They have to be removed at the end with the same word and layer, or later tests would
  // get these answers.
  sim::register_command_word(sim::DeviceKind::Bridge, "FWDL", 2,
                             [](sim::WordCall &c) { c.reply("CTL!"); }, layer);
  sim::register_command_word(sim::DeviceKind::Bridge, "SCMD", 9,
                             [](sim::WordCall &c) { c.reply("CTL!"); }, layer);
  sim::register_command_word(sim::DeviceKind::Bridge, "NAME", 0,
                             [](sim::WordCall &c) { c.reply("ACK!controller"); }, layer);
  auto dev = AddBridge();
  usb_device_t *raw = usb_device_open(TOUCH_VENDOR_ID, 0x800E, 0, nullptr);
  ASSERT_NE(raw, nullptr);
  auto send = [&](const std::string &s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    return usb_device_bulk_transfer(raw, 0x01, b.data(), static_cast<uint32_t>(b.size()));
  };
  auto receive = [&](uint32_t n) {
    std::vector<uint8_t> b(n);
    int got = usb_device_bulk_transfer(raw, 0x81, b.data(), n);
    return got < 0 ? std::string() : std::string(b.begin(), b.begin() + got);
  };
  // The controller's shape: the word alone, then its size.
  send("FWDL");
  send(std::string("\0\0", 2));
  EXPECT_EQ(receive(64), "CTL!");
  send("SCMD");
  send(std::string(9, '\0'));
  EXPECT_EQ(receive(64), "CTL!");
  send("NAME");
  EXPECT_EQ(receive(64), "ACK!controller");
  usb_device_close(raw);

  // The bridge's shape: one transfer.
  {
    BridgeCommander bridge;
    ASSERT_TRUE(bridge.Open());
    EXPECT_TRUE(bridge.FirmwareDownload(false, 1));
    int count = 0;
    uint8_t *echo = bridge.ScanIcCommand(1, 194, 7, count);
    ASSERT_NE(echo, nullptr);
    // The echo is two little-endian words, the command 194 and the argument 7, which puts the 7 at
    // offset 4.
    EXPECT_EQ(count, 8);
    EXPECT_EQ(echo[0], 194);
    EXPECT_EQ(echo[4], 7);
    delete[] echo;
    EXPECT_EQ(bridge.GetName(), "controller");  // no bridge.name: the controller's answer
    bus->set_value("bridge.name", "Bridge");
    EXPECT_EQ(bridge.GetName(), "Bridge");
  }
  sim::unregister_command_word(sim::DeviceKind::Bridge, "FWDL", layer);
  sim::unregister_command_word(sim::DeviceKind::Bridge, "SCMD", layer);
  sim::unregister_command_word(sim::DeviceKind::Bridge, "NAME", layer);
}

TEST_F(SimBridgeTest, CommtestRatesControllerFaultsAndLifetime) {
  AddBridge({{"bridge.scan_ics", "3"}, {"bridge.ic1.packets_per_s", "50"}, {"bridge.ic2.fault.SCMD", "refuse"},
             {"bridge.lifetime_ms", "5000"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.SetCommtestState(true));
  // Two virtual seconds pass. The counts below are then 200 at the default 100 packets a second,
  // and 2 * 50 = 100 for ic1.
  clock->advance_to_us(clock->now_us() + 2000000);
  uint8_t stats[kCommtestStatsSize] = {};
  ASSERT_TRUE(bridge.PollCommtestStats(stats));
  CommtestCounters counters[kCommtestControllers];
  DecodeCommtestStats(stats, counters);
  EXPECT_EQ(counters[0].Packet_count, 200u);
  EXPECT_EQ(counters[1].Packet_count, 100u);
  EXPECT_EQ(counters[1].Loss_of_link, 0u);  // behind, with clean counters
  EXPECT_EQ(counters[2].Packet_count, 200u);

  // The refusal is only for the controller named.
  int count = 0;
  // Controller 1 is slow but has no fault set, so its command is answered; controller 2 carries
  // the SCMD fault and is refused.
  uint8_t *echo = bridge.ScanIcCommand(1, 54, 0, count);
  EXPECT_NE(echo, nullptr);
  delete[] echo;
  EXPECT_EQ(bridge.ScanIcCommand(2, 54, 0, count), nullptr);

  // Five seconds after it appeared the bridge leaves the bus.
  clock->advance_to_us(clock->now_us() + 3000000);
  // The 2 s above and these 3 s reach the 5000 ms lifetime. The client opened earlier then gets a
  // failure from its next poll.
  EXPECT_EQ(bus->find(BridgeCommander::kProductId), nullptr);
  EXPECT_FALSE(bridge.PollCommtestStats(stats));
}
