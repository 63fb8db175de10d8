// Broken-connection search, extended results, enumeration, emitter driver
// type and the communication-test counters: reply parses against a scripted
// device, then the whole search against the simulated chain of boards.
#include <cstring>

#include "bridge_fixture.h"
#include "comm/BridgeCommander.h"
#include "usb/DebugLog.h"
#include "sim/sim_bridge.h"

using namespace bridge_test;

namespace {

// Runs the commander against a device that sends only what the test has queued, so replies must be
// queued before the call that reads them. The debug log is shared through DebugLog::Get(), hence
// the clearing before and after each test.
class BrokenConnectionScripted : public BridgeTest {
 protected:
  void SetUp() override {
    DebugLog::Get().Clear();
    AddScripted();
    ASSERT_TRUE(bridge.Open());
  }
  void TearDown() override { DebugLog::Get().Clear(); }
  // Gives an empty string when nothing was logged, so a missing line fails the caller's comparison
  // instead of reading the back of an empty array.
  wxString LastLog() {
    wxArrayString lines = DebugLog::Get().Lines();
    return lines.empty() ? wxString() : lines.back();
  }
  BridgeCommander bridge;
};

}  // namespace

// The two characters after ACK! are a hexadecimal number, so 0A gives 10, while -1 is a valid
// answer and still returns true. Failures are told apart by -2 in the code.
TEST_F(BrokenConnectionScripted, SearchAnswers) {
  struct Case {
    std::vector<uint8_t> reply;  // empty: no answer
    bool ok;
    int code;
    const char *log;  // ending of the logged line, or null
  } cases[] = {
      {bytes("ACK!0A"), true, 10, nullptr},
      {bytes("ACK!-1"), true, -1, nullptr},
      {bytes("ACK!0G"), false, -2, ") invalid result (0G)"},
      {bytes("ACK!A"), false, -2, ") invalid response (len 1!=2)"},
      {bytes("NAK!0A"), false, -2, ") invalid response (len 0!=2)"},
      {{}, false, -2, ") invalid response (len 0!=2)"},
  };
  for (const Case &c : cases) {
    DebugLog::Get().Clear();
    // Drops input left on the endpoint, so that a case cannot read the answer meant for the one
    // before it.
    bus->find(0x800E)->clear_in(0x81);
    script->replies.clear();
    script->replies.push_back(c.reply);
    // No case expects 99, so the check below proves that the code is written on failure too.
    int code = 99;
    EXPECT_EQ(bridge.FindBrokenConnection(code), c.ok) << c.log;
    EXPECT_EQ(code, c.code);
    if (c.log) {
      EXPECT_TRUE(LastLog().EndsWith(c.log)) << LastLog();
      // The logged line carries the source file name and the full signature, so renaming either
      // changes this expectation.
      EXPECT_TRUE(LastLog().Contains("BridgeCommander.cpp::bool BridgeCommander::FindBrokenConnection(int&) "));
    } else {
      EXPECT_EQ(DebugLog::Get().Count(), 0u);
    }
  }
}

// The four hexadecimal digits after ACK! give the length of the whole reply: ACK!0010,1,2,3,0 has
// 4 + 4 + 8 = 16 characters, which is 0x10. Values are hexadecimal as well, so 1f becomes 31, and
// zz yields 0 without an error, whereas an empty or absent token fails the parse.
TEST_F(BrokenConnectionScripted, ExtendedResults) {
  struct Case {
    const char *reply;
    bool ok;
    BrokenConnectionResult expected;
    const char *log;
  } cases[] = {
      {"ACK!0010,1,2,3,0", true, {1, 2, 3, 0, "1,2,3,0"}, nullptr},
      {"ACK!000E,1,2,3,0", false, {7, 7, 7, 7, ""}, "invalid payload length (received 16, expected 14!)"},
      {"ACK!000F,1,,3,2", false, {7, 7, 7, 7, "1,,3,2"}, "failed to parse token ()"},
      {"ACK!0011,1,2,3,2,", true, {1, 2, 3, 2, "1,2,3,2,"}, nullptr},
      {"ACK!0013,1f,zz,-1,2", true, {31, 0, -1, 2, "1f,zz,-1,2"}, nullptr},
      {"ACK!000E,1,2,3", false, {7, 7, 7, 7, "1,2,3"}, "failed to parse token ()"},
      {"ACK!0x0A", false, {7, 7, 7, 7, ""}, "invalid payload length (received 8, expected 10!)"},
      {"ACK!00G", false, {7, 7, 7, 7, ""}, "failed to retrieve result data (len 3)"},
      {"NAK!0010,1,2,3,0", false, {7, 7, 7, 7, ""}, "failed to retrieve result data (len 0)"},
  };
  for (const Case &c : cases) {
    DebugLog::Get().Clear();
    Reply(c.reply);
    // The sevens show what a failed call leaves alone: the four numbers stay as they were, but the
    // text is already filled in when a token fails to parse.
    BrokenConnectionResult r{7, 7, 7, 7, ""};
    EXPECT_EQ(bridge.GetBrokenConnectionExtendedResults(r), c.ok) << c.reply;
    EXPECT_EQ(r.value0, c.expected.value0) << c.reply;
    EXPECT_EQ(r.value1, c.expected.value1) << c.reply;
    EXPECT_EQ(r.value2, c.expected.value2) << c.reply;
    EXPECT_EQ(r.status, c.expected.status) << c.reply;
    EXPECT_EQ(r.text, c.expected.text) << c.reply;
    if (c.log)
      EXPECT_TRUE(LastLog().EndsWith(wxString(") ") + c.log)) << LastLog();
    else
      EXPECT_EQ(DebugLog::Get().Count(), 0u) << c.reply;
  }
}

TEST_F(BrokenConnectionScripted, EmitterDriverType) {
  struct Case {
    const char *reply;
    bool ok;
    EmitterDriverType type;
  } cases[] = {
      {"ACK!1", true, EmitterDriverType1}, {"ACK!0", true, EmitterDriverType0},
      {"ACK!7", true, EmitterDriverTypeOther},
      {"ACK!", false, EmitterDriverTypeOther}, {"NAK!1", false, EmitterDriverTypeOther},
  };
  for (const Case &c : cases) {
    Reply(c.reply);
    EmitterDriverType type = EmitterDriverTypeOther;
    // Failing cases start from 42 and must end with 42, which shows that a refused or empty answer
    // leaves the output untouched.
    if (!c.ok) type = static_cast<EmitterDriverType>(42);
    EXPECT_EQ(bridge.GetEmitterDriverType(type), c.ok) << c.reply;
    EXPECT_EQ(type, c.ok ? c.type : static_cast<EmitterDriverType>(42)) << c.reply;
  }
}

// A full reply is 4 + 492 = 496 bytes, and a single missing byte makes the poll fail.
TEST_F(BrokenConnectionScripted, CommtestPollNeedsTheWholeReply) {
  std::vector<uint8_t> full = bytes("ACK!");
  // The cast wraps at 256, so payload byte 479 holds 223; the check on dest[479] below uses the
  // same cast.
  for (int i = 0; i < 492; ++i) full.push_back(static_cast<uint8_t>(i));
  // The four extra bytes, filled with 0xEE, reveal a write past the end of the statistics.
  uint8_t dest[kCommtestStatsSize + 4];
  memset(dest, 0xEE, sizeof dest);

  std::vector<uint8_t> short_reply(full.begin(), full.end() - 1);  // 495 bytes
  Reply(short_reply);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bridge.PollCommtestStats(dest));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PollCommtestStats failed (NACK or insuff rx)!\r\n");
  EXPECT_EQ(dest[0], 0xEE);

  Reply(full);
  ASSERT_TRUE(bridge.PollCommtestStats(dest));
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(dest[479], static_cast<uint8_t>(479));
  EXPECT_EQ(dest[480], 0xEE);  // the spare 12 bytes are not copied

  Silent();  // no reply: false without a message
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bridge.PollCommtestStats(dest));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(BrokenConnectionScripted, PowerCycleAndEnumerate) {
  // Power-off refused: -1, and the final PWR0 is still sent.
  Reply("NAK!");
  Reply("ACK!");
  EXPECT_EQ(bridge.PowerCycleAndEnumerate(), -1);
  std::vector<std::string> expected = {"PWR0", "PWR0"};
  EXPECT_EQ(Written(), expected);

  // Written() returns everything in the bus log, so the commands of the first run must go before
  // the second is compared.
  bus->clear_log();
  Reply("ACK!");
  Reply("ACK!");
  // The count is the raw byte 5 after ACK!, not the digit '5'.
  Reply(std::vector<uint8_t>{'A', 'C', 'K', '!', 5});
  Reply("NAK!");  // the final power-off does not change the result
  EXPECT_EQ(bridge.PowerCycleAndEnumerate(), 5);
  expected = {"PWR0", "PWR1", "PENU", "PWR0"};
  EXPECT_EQ(Written(), expected);
}

// Counters are stored low byte first: 0x10, 0x27 reads as 0x2710, or 10000. Filling only the
// fourth record and checking that the third stays at zero pins down the record stride.
TEST(CommtestStats, DecodesRecords) {
  uint8_t stats[kCommtestStatsSize] = {};
  uint8_t *r = stats + 3 * kCommtestRecordSize;
  r[0] = 0x10;
  r[1] = 0x27;            // 10000 packets
  r[8] = 2;               // CRC errors
  r[20] = 0x34, r[21] = 0x12;  // buffer overruns
  r[23] = 0x80;           // rx overflows 0x8000
  CommtestCounters c[kCommtestControllers];
  DecodeCommtestStats(stats, c);
  EXPECT_EQ(c[3].Packet_count, 10000u);
  EXPECT_EQ(c[3].CRC_error, 2u);
  EXPECT_EQ(c[3].Buffer_overrun, 0x1234);
  EXPECT_EQ(c[3].Rx_overflow, 0x8000);
  EXPECT_EQ(c[2].Packet_count, 0u);
}

// ---- The whole search against the simulated chain.

namespace {

struct Outcome {
  bool found;
  int code;
  bool extended;
  BrokenConnectionResult result;
  int count;
};

// The callers' sequence: search, extended result, power cycle and
// enumeration, then the verdict rule on the status.
Outcome RunSearch() {
  // Value initialisation keeps extended false when the search fails and the second request is
  // skipped.
  Outcome o{};
  BridgeCommander bridge;
  EXPECT_TRUE(bridge.Open());
  o.found = bridge.FindBrokenConnection(o.code);
  if (o.found) o.extended = bridge.GetBrokenConnectionExtendedResults(o.result);
  o.count = bridge.PowerCycleAndEnumerate();
  // Status 3 is set here only if nothing was enumerated, value0 is below 2 and the bridge reported
  // status 0; any other reported status is kept, as with the short chain, which ends with 2
  // although its count is 0.
  if (o.count < 1 && o.result.value0 < 2 && o.result.status == 0) o.result.status = 3;
  return o;
}

// Adds no device by itself; each test builds its bridge with AddBridge, because the scenario
// values have to be set before the device is made.
class SimulatedChain : public BridgeTest {};

}  // namespace

// A search can succeed without finding a position: the unable chain returns true with code -1 and
// status 1, yet all 6 boards enumerate. In the broken chain, code and third value both give the
// break position, 2 or 0.
TEST_F(SimulatedChain, Verdicts) {
  struct Case {
    const char *chain;
    const char *broken_after;
    int count;
    int status;
    int code;
    int breakPosition;  // the extended result's third value
  } cases[] = {
      {"ok", "1", 6, 0, 6, 6},
      {"broken", "2", 0, 3, 2, 2},
      {"broken", "0", 0, 3, 0, 0},
      {"short", "1", 0, 2, 0, 0},
      {"unable", "1", 6, 1, -1, 6},
  };
  for (const Case &c : cases) {
    bus->clear();
    auto dev = AddBridge({{"bridge.scan_ics", "6"}, {"bridge.chain", c.chain}, {"bridge.broken_after", c.broken_after}});
    Outcome o = RunSearch();
    EXPECT_TRUE(o.found) << c.chain;
    EXPECT_TRUE(o.extended) << c.chain;
    EXPECT_EQ(o.code, c.code) << c.chain;
    EXPECT_EQ(o.count, c.count) << c.chain;
    EXPECT_EQ(o.result.status, c.status) << c.chain;
    EXPECT_EQ(o.result.value2, c.breakPosition) << c.chain << " after " << c.broken_after;
    // PowerCycleAndEnumerate ends with a power-off, so the chain must be left unpowered whatever
    // the verdict.
    EXPECT_FALSE(sim::sim_bridge_of(*dev)->powered()) << c.chain;
  }
}

// Each fault hits a different command, so one bridge can show a time-out, a refusal and a cut-off
// reply in turn.
TEST_F(SimulatedChain, FaultsOfTheScenario) {
  AddBridge({{"bridge.fault.DETB", "silent"}, {"bridge.fault.PENU", "refuse"}, {"bridge.fault.CTPS", "truncate"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  int code = 5;
  uint64_t t0 = clock->now_ms();
  EXPECT_FALSE(bridge.FindBrokenConnection(code));  // ends by the read time-out
  EXPECT_EQ(code, -2);
  // Time is virtual here, so the time-out shows as an advance of the clock.
  EXPECT_GT(clock->now_ms(), t0);
  EXPECT_EQ(bridge.PowerCycleAndEnumerate(), -1);
  uint8_t dest[kCommtestStatsSize];
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bridge.PollCommtestStats(dest));  // 495 bytes
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PollCommtestStats failed (NACK or insuff rx)!\r\n");
  // The fault is changed through the bus while the bridge stays attached and the commander stays
  // open.
  bus->set_value("bridge.fault.CTPS", "truncate:100");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bridge.PollCommtestStats(dest));
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  bus->set_value("bridge.fault.CTPS", "");
  EXPECT_TRUE(bridge.PollCommtestStats(dest));
  DebugLog::Get().Clear();
}

TEST_F(SimulatedChain, CommtestCountsWhileRunning) {
  // With three boards and a break after two, controllers 0 and 1 answer, 2 is fitted but
  // unreachable and 3 does not exist.
  AddBridge({{"bridge.scan_ics", "3"}, {"bridge.chain", "broken"}, {"bridge.broken_after", "2"},
             {"bridge.ic1.crc_errors", "4"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  EmitterDriverType type = EmitterDriverTypeOther;
  EXPECT_TRUE(bridge.GetEmitterDriverType(type));
  EXPECT_EQ(type, EmitterDriverType1);
  ASSERT_TRUE(bridge.SetCommtestState(false));
  ASSERT_TRUE(bridge.SetCommtestState(true));
  // One virtual second yields 100 packets per reachable board, one every 10 ms; the unreachable
  // board collects 100 time-outs instead.
  clock->sleep_ms(1000);
  uint8_t raw[kCommtestStatsSize];
  ASSERT_TRUE(bridge.PollCommtestStats(raw));
  CommtestCounters c[kCommtestControllers];
  DecodeCommtestStats(raw, c);
  EXPECT_EQ(c[0].Packet_count, 100u);
  EXPECT_EQ(c[1].CRC_error, 4u);
  EXPECT_EQ(c[2].Packet_count, 0u);  // behind the break
  EXPECT_EQ(c[2].Packet_timeout, 100u);
  EXPECT_EQ(c[3].Packet_timeout, 0u);  // not fitted
  ASSERT_TRUE(bridge.SetCommtestState(false));
  // A further second after the stop must leave the count at 100, which also shows that stopping
  // does not reset the counters.
  clock->sleep_ms(1000);
  ASSERT_TRUE(bridge.PollCommtestStats(raw));
  DecodeCommtestStats(raw, c);
  EXPECT_EQ(c[0].Packet_count, 100u);  // stopped
}
