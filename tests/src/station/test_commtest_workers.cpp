// The board-communication tool's worker stages on the simulated device and
// the virtual clock: the initialisation with its broken-connection search,
// one row per outcome, and the scan-controller command test.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comm/BridgeCommander.h"
#include "comm/SystemGeometry.h"
#include "station/CommtestWorkers.h"
#include "testengine/AsicIdentity.h"
#include "tests/support/sim_bed.h"

namespace {

using Values = std::map<std::string, std::string>;

// Keeps every progress post in order, as value and text, in place of a window that would show
// them.
struct RecordedProgress : CommtestProgress {
  std::vector<std::pair<int, std::string>> posts;
  // Runs inside the worker, right after the post is recorded, so a test can change the simulated
  // bus at an exact stage, such as detaching the bridge at "Verifying...".
  std::function<void(int, const std::string &)> onPost;
  void PostInitProgress(int value, const wxString &text) override {
    posts.emplace_back(value, text.utf8_string());
    if (onPost) onPost(value, text.utf8_string());
  }
  wxEvtHandler *BootProgressHandler() override { return nullptr; }

  // Gauge steps (-2) posted after the post with `from` and before the one with `to`.
  int StepsBetween(const std::string &from, const std::string &to) const {
    // Counting starts after `from` and stops at the first `to`; a `to` that is never posted makes
    // it count to the last post. Steps carry -2 and no text, so posts with a text between the two
    // are passed over.
    int steps = 0;
    bool counting = false;
    for (const auto &[value, text] : posts) {
      if (text == from) counting = true;
      else if (text == to) break;
      else if (counting && value == -2 && text.empty()) ++steps;
    }
    return steps;
  }
  bool Posted(const std::string &text) const {
    for (const auto &p : posts)
      if (p.second == text) return true;
    return false;
  }
};

// Takes the place of the dialog as the receiver of phase changes and the source of cancel
// requests.
struct RecordedHost : CommtestHost {
  std::vector<std::pair<int, std::string>> phases;
  int cancelTakes = 0;
  void PostTestProgress(int phase, const wxString &text) override { phases.emplace_back(phase, text.utf8_string()); }
  // Answers that a cancel is pending each time, and the initialisation still runs to its outcome:
  // it takes the request once, at most clearing it, and does not stop for it.
  bool TakeCancelRequest() override {
    ++cancelTakes;
    return true;
  }
};

class CommtestInitTest : public ::testing::Test {
 protected:
  VirtualSimBed bed;
  RecordedProgress progress;
  RecordedHost host;

  // Bridge commands the simulated device received, in order.
  std::vector<std::string> BridgeWords() const {
    // The first four bytes of a bulk transfer to the bridge are its command word. Shorter
    // transfers and those to the device in its other modes are left out.
    std::vector<std::string> words;
    for (const sim::LogEntry &e : bed.bus->log())
      if (e.kind == sim::LogEntry::BulkOut && e.product_id == BridgeCommander::kProductId && e.data.size() >= 4)
        words.emplace_back(e.data.begin(), e.data.begin() + 4);
    return words;
  }
};

// Several outcomes share the result -1, so the text and the error type are what tell them apart. A
// break at either end of the chain, after board 0 or 3, has type 20, and one in the middle, after
// board 2, type 19.
TEST_F(CommtestInitTest, OneRowPerOutcome) {
  struct Row {
    const char *what;
    std::string start;
    Values values;
    bool loseBridgeWhenVerifying;
    int result;
    std::string text;
    int type;
    bool restarted;
  } rows[] = {
      {"no device", "none", {}, false, -1, "Failed to detect Korvalen touch device", 1, false},
      {"boot refused", "normal", {{"dfu.refuse_detach", "1"}}, false, -2, "Failed to load test data", 16, false},
      {"bridge gone after the boot", "normal", {}, true, -3, "Failed to detect test data", 16, true},
      // A geometry file makes the bridge answer DLGD itself.
      {"geometry refused", "normal",
       {{"bridge.geometry_file", TOUCH_TEST_DATA_DIR "/geometry/small_four_sided.geometry"},
        {"bridge.fault.DLGD", "refuse"}},
       false, -5, "Could not setup system geometry",
       16, true},
      {"short circuit", "normal", {{"bridge.chain", "short"}}, false, -1,
       "Short circuit detected, check all connections", 21, true},
      {"broken after board 0", "normal", {{"bridge.chain", "broken"}, {"bridge.broken_after", "0"}}, false, -1,
       "Communication link broken (0)", 20, true},
      {"broken after the last board", "normal", {{"bridge.chain", "broken"}, {"bridge.broken_after", "3"}}, false,
       -1, "Communication link broken (3)", 20, true},
      {"broken in the middle", "normal", {{"bridge.chain", "broken"}, {"bridge.broken_after", "2"}}, false, -1,
       "Communication link broken (2)", 19, true},
      {"search unable, enumeration refused", "normal",
       {{"bridge.chain", "unable"}, {"bridge.fault.PENU", "refuse"}}, false, -1,
       "FindBrokenConnection: unknown response (-1)", 14, true},
      {"search answer truncated", "normal", {{"bridge.fault.DETB", "truncate"}}, false, -1,
       "FindBrokenConnection: command failed", 16, true},
      // The identity read waits out a silent controller; the bridge leaves
      // meanwhile, so the search cannot reach it.
      {"bridge gone before the search", "normal",
       {{"bridge.lifetime_ms", "1000"}, {"bridge.ic0.fault.ICID", "silent"}}, false, -1,
       "FindBrokenConnection: command failed", 16, true},
      {"test firmware refused", "normal", {{"bridge.fault.FWDL", "refuse"}}, false, -7,
       "Failed to load internal test data", 14, true},
      {"sound chain", "normal", {}, false, 0, "Initialization Completed", 15, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    bed.start_bus(row.start, row.values);
    // Fresh recorders for each row also drop the onPost hook; otherwise the one that detaches the
    // bridge would act in the rows after it.
    progress = RecordedProgress();
    host = RecordedHost();
    if (row.loseBridgeWhenVerifying) {
      // "Verifying..." is posted after the boot, when the bridge has appeared, so detaching it
      // there gives a bridge that was loaded and then lost.
      progress.onPost = [this](int, const std::string &text) {
        if (text == "Verifying...")
          if (auto bridge = bed.bus->find(BridgeCommander::kProductId)) bed.bus->detach(bridge);
      };
    }
    CommtestInitialisation init(&progress, &host);
    EXPECT_EQ(init.FindBrokenConnection(), row.result);
    const CommtestInitOutcome &o = init.Outcome();
    EXPECT_EQ(o.result, row.result);
    EXPECT_EQ(o.text.utf8_string(), row.text);
    EXPECT_EQ(o.errorType, row.type);
    EXPECT_EQ(o.restarted, row.restarted);
    // The restart is checked from three sides: the flag in the outcome, the progress text, and the
    // RST! command that the device received.
    EXPECT_EQ(progress.Posted("Restarting Device..."), row.restarted);
    const std::vector<std::string> words = BridgeWords();
    const bool reset = std::find(words.begin(), words.end(), "RST!") != words.end();
    // A bridge that is gone cannot be reset.
    if (row.result != -3 && std::string(row.what) != "bridge gone before the search") {
      EXPECT_EQ(reset, row.restarted);
    }
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0], std::make_pair(0, std::string("Initiating...")));
    EXPECT_EQ(host.cancelTakes, 1);
  }
}

// The wait for the lost bridge gives up after 30 steps and at least 30 s of virtual time, about
// one second a step.
TEST_F(CommtestInitTest, BridgeGoneAfterTheBootAdvancesThirtySteps) {
  bed.start_bus("normal");
  progress.onPost = [this](int, const std::string &text) {
    if (text == "Verifying...")
      if (auto bridge = bed.bus->find(BridgeCommander::kProductId)) bed.bus->detach(bridge);
  };
  CommtestInitialisation init(&progress, &host);
  const uint64_t before = bed.clock->now_us();
  EXPECT_EQ(init.FindBrokenConnection(), -3);
  EXPECT_EQ(progress.StepsBetween("Verifying...", "Restarting Device..."), 30);
  EXPECT_GE(bed.clock->now_us() - before, 30u * 1000000u);
  // The restart polls the bus 50 times for a device that does not come.
  EXPECT_EQ(progress.StepsBetween("Restarting Device...", "<end>"), 100);
}

// The outcome is all that the later stages get from the initialisation, so each part of it is
// checked: device strings, firmware version, counts, geometry, identity and the search result.
TEST_F(CommtestInitTest, SoundChainHandsOverWhatItFound) {
  bed.start_bus("normal", {{"normal.product", "Touch Panel"}, {"bridge.scan_ics", "4"}});
  CommtestInitialisation init(&progress, &host);
  ASSERT_EQ(init.FindBrokenConnection(), 0);
  const CommtestInitOutcome &o = init.Outcome();
  EXPECT_EQ(o.usbProductString, "Touch Panel");
  EXPECT_EQ(o.usbProductId, "0x008D");
  EXPECT_EQ(o.usbVersionString, "01.00");
  EXPECT_EQ(o.testFirmwareVersion, "01.00");
  EXPECT_EQ(o.scanIcCount, 4u);
  EXPECT_EQ(o.boardCount, 3);  // boards 0 to 3
  EXPECT_TRUE(o.geometry->IsValid());
  EXPECT_EQ(o.statisticsSize, 4u);
  ASSERT_TRUE(o.identity);
  // One identity line for each of the four controllers.
  EXPECT_EQ(o.identity->GetIdLines().size(), 4u);
  EXPECT_TRUE(o.searched);
  EXPECT_FALSE(o.brokenConnection.linkBroken);
  EXPECT_FALSE(o.brokenConnection.shortCircuit);
  // The raw answer of the search is kept even when it found nothing wrong, since the log stores
  // it.
  EXPECT_FALSE(o.brokenConnection.rawText.empty());
  // Progress: detection, boot, verification in order.
  ASSERT_GE(progress.posts.size(), 3u);
  EXPECT_EQ(progress.posts[0], std::make_pair(10, std::string("Detect Korvalen device...")));
  EXPECT_EQ(progress.posts[1], std::make_pair(25, std::string("Flashing device...")));
  EXPECT_TRUE(progress.Posted("Verifying..."));
  // The bridge keeps running its internal test firmware.
  const std::vector<std::string> words = BridgeWords();
  EXPECT_EQ(words.back(), "FWDL");
}

// A short circuit leaves no controller enumerated. The state arrays are then sized from the
// geometry, 3 + 1 = 4, so that the boards can still be shown.
TEST_F(CommtestInitTest, ShortChainSizesTheStatesForTheBoards) {
  bed.start_bus("normal", {{"bridge.chain", "short"}});
  CommtestInitialisation init(&progress, &host);
  init.FindBrokenConnection();
  EXPECT_EQ(init.Outcome().scanIcCount, 0u);
  EXPECT_EQ(init.Outcome().statisticsSize, 4u);  // the board count + 1
  EXPECT_TRUE(init.Outcome().brokenConnection.shortCircuit);
}

// The stages are called singly here, without the ones that normally come before. Each reports the
// absent bridge by its return value.
TEST_F(CommtestInitTest, SearchWithoutABridgeIsAFailedCommand) {
  bed.start_bus("none");
  CommtestInitialisation init(&progress, &host);
  EXPECT_EQ(init.SearchBrokenConnection(), -1);
  EXPECT_FALSE(init.LoadTestFirmware());
  EXPECT_FALSE(init.SetupGeometry());
}

class ScanIcCommandTest : public ::testing::Test {
 protected:
  VirtualSimBed bed;
  RecordedProgress progress;
};

TEST_F(ScanIcCommandTest, ControllerRefusingCommandsFailsItsRow) {
  // The device starts as the bridge already, so the commander can open it without the detection
  // and boot of a full initialisation.
  bed.start_bus("bridge", {{"bridge.scan_ics", "4"}, {"bridge.ic2.fault.SCMD", "refuse"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  const ScanIcTestOutcome o = RunScanIcCommands(bridge, 4, &progress);
  EXPECT_TRUE(o.failed);
  ASSERT_EQ(o.commands.size(), 4u);
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(o.commands[j].Asic_Id, j);
  // Row 0 exists but stays unpassed, because the commands start at controller 1. It does not count
  // as a failure; here `failed` comes from controller 2.
  EXPECT_FALSE(o.commands[0].AllPassed());  // never addressed
  EXPECT_TRUE(o.commands[1].AllPassed());
  EXPECT_EQ(o.commands[2].Enable_analog + o.commands[2].Calibrate_ADC, 0u);
  // A refusal does not end the run: controller 3 is still tested after controller 2 failed.
  EXPECT_TRUE(o.commands[3].AllPassed());
}

// With no controller, or only controller 0, there is nothing to address. The result still has one
// row for each controller, the run does not fail, and the gauge goes through all its steps of 20
// up to 100.
TEST_F(ScanIcCommandTest, NoAddressedControllerRunsNoCommand) {
  for (unsigned count : {0u, 1u}) {
    bed.start_bus("bridge");
    progress = RecordedProgress();
    BridgeCommander bridge;
    ASSERT_TRUE(bridge.Open());
    const ScanIcTestOutcome o = RunScanIcCommands(bridge, count, &progress);
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.commands.size(), count);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "Testing " + std::to_string(count) + " scan ic's"}, {20, ""}, {40, ""}, {60, ""}, {80, ""}, {100, ""}};
    EXPECT_EQ(progress.posts, expected);
    for (const sim::LogEntry &e : bed.bus->log())
      EXPECT_FALSE(e.kind == sim::LogEntry::BulkOut && e.data.size() >= 4 &&
                   std::string(e.data.begin(), e.data.begin() + 4) == "SCMD");
  }
}

}  // namespace
