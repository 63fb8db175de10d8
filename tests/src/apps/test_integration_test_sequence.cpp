// The integration test of one unit on the simulated device and the virtual
// clock: device validation, the geometry download, the communication test
// and the whole sequence over the station's scenario and its faults. The
// hooks run on a thread of the test, as the shell's workers would; the
// cone-warp test is off, except in the judgment rules that run its step
// (without the operator's dialog).
#include <wx/event.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "usb/DebugLog.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_frame_producer.h"
#include "sim/sim_scenario.h"
#include "station/StationEvents.h"
#include "testengine/ConfigFile.h"
#include "tests/support/fast_clock.h"
#include "tests/support/sim_bed.h"
#include "test_app.h"

namespace {

using Values = std::map<std::string, std::string>;

// Records the progress events the hooks queue to the application.
class EventLog {
 public:
  explicit EventLog(const wxEventTypeTag<wxCommandEvent> &type) : type_(type) {
    App().Bind(type_, &EventLog::On, this);
  }
  ~EventLog() { App().Unbind(type_, &EventLog::On, this); }
  std::vector<std::pair<std::string, int>> events;

 private:
  void On(wxCommandEvent &event) { events.emplace_back(event.GetString().utf8_string(), event.GetInt()); }
  wxEventTypeTag<wxCommandEvent> type_;
};

class SequenceTest : public ::testing::Test {
 protected:
  explicit SequenceTest(std::shared_ptr<platform::Clock> clock = std::make_shared<platform::VirtualClock>())
      : clock(std::move(clock)) {}

  std::shared_ptr<platform::Clock> clock;
  platform::ScopedClock scopedClock{clock};
  // Made after the clock and gone before it.
  SimBed bed;

  void SetUp() override {
    TestApp &app = App();
    app.ShowReadyView(false);
    std::remove(app.SettingsFile().c_str());
    testSetup = app.folder.path("test-setup.txt");
    ASSERT_TRUE(app.Start(SetupNaming(testSetup, "NoWarp=yes\n"), FullTestSetup()));
    app.ShowReadyView(false);
    DebugLog::Get().Clear();
  }
  void TearDown() override {
    App().verdictChange = nullptr;
    App().beforeVerdicts = nullptr;
    bed.backend.reset();
    bed.bus.reset();
    App().ProcessPendingEvents();
  }

  // The station's unit with the given changes ("start" = none: no device).
  void StartUnit(const Values &values = {}) {
    sim::Scenario scenario;
    ASSERT_TRUE(sim::Scenario::builtin("station", &scenario));
    for (const auto &[key, value] : values) scenario.set(key, value);
    bed.start_scenario(scenario);
    if (scenario.get("start") != "none") bed.wait_for_device();
  }

  // Runs a hook on a thread of its own, as the shell's workers do.
  template <typename F>
  auto OnWorker(F hook) {
    decltype(hook()) result{};
    std::thread worker([&] { result = hook(); });
    worker.join();
    return result;
  }

  // Forgets the geometry, as at the start of the program.
  void ForgetGeometry() { App().GetGeometry().Forget(); }

  std::vector<std::string> RunLog() const {
    std::vector<std::string> lines;
    for (const wxString &line : App().GetRunLog()) lines.push_back(line.utf8_string());
    return lines;
  }
  std::string FirstError() const {
    ErrorDescription *error = App().GetFirstError();
    return error ? error->GetText().utf8_string() : "";
  }
  int FirstErrorType() const {
    ErrorDescription *error = App().GetFirstError();
    return error ? error->GetType() : -1;
  }
  int CountOpens(uint16_t productId) const {
    int opens = 0;
    for (const sim::LogEntry &entry : bed.bus->log())
      if (entry.kind == sim::LogEntry::Open && entry.product_id == productId) ++opens;
    return opens;
  }
  int CountDebugLines(const std::string &text) const {
    int count = 0;
    for (const wxString &line : DebugLog::Get().Lines())
      if (line.utf8_string().find(text) != std::string::npos) ++count;
    return count;
  }

  std::string testSetup;
};

// ---------------------------------------------------------------- Validation

TEST_F(SequenceTest, ValidationAcceptsTheTouchDeviceAndItsBootLoader) {
  for (const char *start : {"normal", "bootloader"}) {
    SCOPED_TRACE(start);
    App().ShowReadyView(false);
    StartUnit({{"start", start}});
    EventLog progress(EVT_VALIDATE_PROGRESS);
    EXPECT_EQ(OnWorker([] { return App().ValidateDevice(); }), 0);
    App().ProcessPendingEvents();
    const std::vector<std::pair<std::string, int>> expected = {{"Detecting Korvalen touch device...", 0},
                                                                {"Detected Korvalen touch device", 0}};
    EXPECT_EQ(progress.events, expected);
    EXPECT_EQ(App().GetFirstError(), nullptr);
  }
}

TEST_F(SequenceTest, ValidationRefusesTheBridge) {
  StartUnit({{"start", "bridge"}});
  EXPECT_EQ(OnWorker([] { return App().ValidateDevice(); }), 2);
  EXPECT_EQ(FirstError(), "ERROR: Wrong product detected (800E), expected (008D)");
  EXPECT_EQ(FirstErrorType(), 8);
}

TEST_F(SequenceTest, ValidationWithoutADeviceCountsTwentyPollsThenGivesUp) {
  StartUnit({{"start", "none"}});
  EventLog progress(EVT_VALIDATE_PROGRESS);
  const uint64_t t0 = clock->now_ms();
  EXPECT_EQ(OnWorker([] { return App().ValidateDevice(); }), 2);
  App().ProcessPendingEvents();
  EXPECT_GE(clock->now_ms() - t0, 2000u);
  ASSERT_EQ(progress.events.size(), 21u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(progress.events[i + 1].first, "Detecting Korvalen touch device...");
    EXPECT_EQ(progress.events[i + 1].second, 5 * i);
  }
  EXPECT_EQ(FirstError(), "ERROR: Failed to detect Korvalen touch device");
  EXPECT_EQ(FirstErrorType(), 1);
}

// ---------------------------------------------------------------- Geometry

TEST_F(SequenceTest, GeometryIsDownloadedOncePerProgramRun) {
  ForgetGeometry();
  StartUnit({{"start", "bridge"}});
  EXPECT_TRUE(OnWorker([] { return App().SetupGeometry(); }));
  EXPECT_TRUE(App().GetGeometry().IsValid());
  bed.bus->clear_log();
  EXPECT_TRUE(OnWorker([] { return App().SetupGeometry(); }));
  EXPECT_EQ(CountOpens(0x800E), 0);
}

TEST_F(SequenceTest, GeometryErrors) {
  struct Case {
    const char *what;
    Values values;
    const char *error;
    int type;
  };
  const std::string badGeometry = App().folder.path("bad.geometry");
  App().folder.write("bad.geometry", "this is no geometry\n");
  const Case cases[] = {
      {"no bridge", {{"start", "normal"}}, "ERROR: SetupGeometry - Failed to open bridge connection", 12},
      {"DLGD refused", {{"start", "bridge"}, {"bridge.geometry_file", badGeometry}, {"bridge.fault.DLGD", "refuse"}},
       "ERROR: SetupGeometry - Failed to download geometry", 12},
      {"unreadable text", {{"start", "bridge"}, {"bridge.geometry_file", badGeometry}},
       "ERROR: SetupGeometry - Failed to create geometry from buffer", 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App().ShowReadyView(false);
    ForgetGeometry();
    StartUnit(c.values);
    EXPECT_FALSE(OnWorker([] { return App().SetupGeometry(); }));
    EXPECT_FALSE(App().GetGeometry().IsValid());
    EXPECT_EQ(FirstError(), c.error);
    EXPECT_EQ(FirstErrorType(), c.type);
  }
}

// ---------------------------------------------------------------- Communication test

TEST_F(SequenceTest, CommunicationTestOutcomes) {
  struct Case {
    const char *what;
    Values values;
    bool answered;
    int count;
    int status;
    int value2;
    int attempts;
    const char *errorText;
  };
  const Case cases[] = {
      {"intact chain", {}, true, 4, 0, 4, 0, ""},
      {"broken after 3", {{"bridge.chain", "broken"}, {"bridge.broken_after", "3"}}, true, 0, 3, 3, 0, ""},
      {"short", {{"bridge.chain", "short"}}, true, 0, 2, 0, 0, ""},
      {"enumeration 0 with an intact chain", {{"bridge.scan_ics", "0"}}, true, 0, 0, 0, 0, ""},
      {"GETB refused", {{"bridge.fault.GETB", "refuse"}}, false, 0, 0, 0, 5,
       "Communication failed, check all connections"},
      {"search unable", {{"bridge.chain", "unable"}}, false, 0, 1, 4, 5,
       "Communication failed, check all connections"},
      {"EDRV refused", {{"bridge.fault.EDRV", "refuse"}}, false, 0, 0, 0, 5,
       "CommunicationTest - usb communication error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Values values = c.values;
    values["start"] = "bridge";
    StartUnit(values);
    DebugLog::Get().Clear();
    int count = -7;
    BrokenConnectionResult result;
    EmitterDriverType type = EmitterDriverTypeOther;
    wxString errorText;
    EXPECT_EQ(OnWorker([&] { return App().CommunicationTest(count, result, type, errorText); }), c.answered);
    EXPECT_EQ(App().GetCommAttempts(), c.attempts);
    EXPECT_EQ(errorText.utf8_string(), c.errorText);
    EXPECT_EQ(CountDebugLines("KestiIntegrationTestApp::CommunicationTest"), c.attempts);
    if (c.attempts > 0) {
      EXPECT_EQ(CountDebugLines(c.errorText), c.attempts);
    }
    if (!c.answered) continue;
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.value2, c.value2);
    EXPECT_EQ(type, EmitterDriverType1);
  }
}

// ---------------------------------------------------------------- The sequence

const std::vector<std::string> kStoppedAtTheIdentities = {"PASS: Communication test",
                                                         "ERROR: Communication error (store id)"};

struct RunCase {
  const char *what;
  Values values;
  std::vector<std::string> runLog;
  int errorType;  // -1: no error
  int result;
  bool restarted;    // the restart phase ran
  bool deviceWait;   // the device wait after the restart ran
  int failureFlags;
  int breakPosition = kUnchecked;  // where the communication test left it

  static constexpr int kUnchecked = -1000;
};

// The runs stop at the scan-controller identities (the bridge refuses ICID):
// the library's tester waits on the process clock and cannot measure on the
// virtual one, and a tester left behind would talk to the next unit's bus.
class SequenceRun : public SequenceTest {
 protected:
  void StartUnit(Values values = {}) {
    values.emplace("bridge.fault.ICID", "refuse");
    SequenceTest::StartUnit(values);
  }
  // Runs the sequence, recording the phases.
  int Run(EventLog &phases) {
    const int result = OnWorker([] { return App().RunTest(); });
    App().ProcessPendingEvents();
    return result;
  }
  static bool HasPhase(const EventLog &phases, int phase) {
    for (const auto &event : phases.events)
      if (event.second == phase) return true;
    return false;
  }
  void Check(const RunCase &c) {
    SCOPED_TRACE(c.what);
    App().ShowReadyView(false);
    StartUnit(c.values);
    EventLog phases(EVT_TEST_PROGRESS);
    EventLog sub(EVT_TEST_SUBPROGRESS);
    EXPECT_EQ(Run(phases), c.result);
    EXPECT_EQ(RunLog(), c.runLog);
    EXPECT_EQ(FirstErrorType(), c.errorType);
    EXPECT_EQ(HasPhase(phases, 5), c.restarted);
    bool waited = false;
    for (const auto &event : sub.events) waited = waited || (event.first.empty() && event.second > 100);
    if (c.deviceWait) {
      // A restart of the simulated device takes a while: its wait posts
      // values beyond the phases' 100.
      EXPECT_TRUE(waited || HasPhase(phases, 5));
    } else {
      EXPECT_FALSE(waited);
    }
    EXPECT_EQ(App().GetFailureFlags(), c.failureFlags);
    if (c.breakPosition != RunCase::kUnchecked) {
      EXPECT_EQ(App().GetBreakPosition(), c.breakPosition);
    }
  }
};

TEST_F(SequenceRun, ScenarioTable) {
  const RunCase cases[] = {
      {"no device", {{"start", "none"}}, {"ERROR: Failed to detect Korvalen touch device"}, 1, 2, false, false, 1},
      {"pen letter", {{"params.q.6.types", "s"}, {"params.q.6.values", "x"}}, {"ERROR: Product configuration invalid (a-pen)"}, 5, 2, false,
       false, 1},
      {"offset without y", {{"params.q.1.types", "f"}, {"params.q.1.values", "1.5"}},
       {"ERROR: Product configuration invalid (y-offset)"}, 5, 2, false, false, 1},
      {"short circuit", {{"bridge.chain", "short"}}, {"ERROR: Short circuit detected, check all connections"}, 15, 2,
       true, false, 2, 254},
      {"broken after 3", {{"bridge.chain", "broken"}, {"bridge.broken_after", "3"}},
       {"ERROR: Communication link broken (3)"}, 15, 2, true, false, 2, 3},
      {"GETB refused", {{"bridge.fault.GETB", "refuse"}}, {"ERROR: Communication failed, check all connections"}, 0, 2,
       true, false, 1},
      {"enumeration 0, intact", {{"bridge.scan_ics", "0"}}, {"ERROR: FindBrokenConnection: invalid response (0)"}, 14,
       2, true, false, 1},
      // The boot loader takes the station's firmware and the unit goes on.
      {"boot loader", {{"start", "bootloader"}}, kStoppedAtTheIdentities, 0, 2, true, false, 1},
  };
  for (const RunCase &c : cases) Check(c);
}

// Each way a unit leaves the run before the measurement, on the station's
// unit with one fault.
TEST_F(SequenceRun, PhaseOutcomes) {
  const RunCase cases[] = {
      // Firmware and test firmware: no restart.
      {"upgrade refused", {{"normal.release", "0x6615"}, {"dfu.refuse_detach", "1"}},
       {"ERROR: Touch Firmware Upgrade Failed"}, 2, 2, false, false, 1},
      {"test firmware refused", {{"dfu.refuse_detach", "1"}}, {"ERROR: Failed to load test data"}, 2, 2, false, false,
       1},
      {"test firmware never starts", {{"dfu.stay", "1"}}, {"ERROR: Failed to load test data"}, 2, 2, false,
       false, 1},
      // Product configuration: no restart.
      {"query count refused", {{"params.fault.14", "status"}}, {"ERROR: Config query support failed"}, 5, 2, false,
       false, 1},
      {"active-pen set unreadable", {{"params.q.6.fault.read", "refuse"}}, {"ERROR: Config read from device failed"},
       5, 2, false, false, 1},
      {"offsets with a decimal comma", {{"params.q.1.types", "s"}, {"params.q.1.values", "1,5 -0,25"}},
       {"ERROR: Product configuration invalid (x-offset)"}, 5, 2, false, false, 1},
      {"offsets beyond a float", {{"params.q.1.types", "s"}, {"params.q.1.values", "0.5 1e40"}},
       {"ERROR: Product configuration invalid (y-offset)"}, 5, 2, false, false, 1},
      {"offsets not a number", {{"params.q.1.types", "s"}, {"params.q.1.values", "nan 0"}},
       {"ERROR: Product configuration invalid (x-offset)"}, 5, 2, false, false, 1},
      {"pen with a unit", {{"params.q.6.types", "s"}, {"params.q.6.values", "2pens"}},
       {"ERROR: Product configuration invalid (a-pen)"}, 5, 2, false, false, 1},
      // From the geometry on the device restarts.
      {"geometry refused", {{"controller.fault.DLGD", "refuse"}},
       {"ERROR: SetupGeometry - Failed to download geometry", "ERROR: Could not setup system geometry"}, 12, 2, true,
       false, 1},
      {"broken, position unknown", {{"bridge.chain", "broken"}, {"bridge.break_position", "-1"}},
       {"ERROR: Communication link broken, unknown position (-1)"}, 15, 2, true, false, 1, -1},
  };
  for (const RunCase &c : cases) {
    ForgetGeometry();
    ASSERT_FALSE(App().GetGeometry().IsValid());
    Check(c);
  }
}

TEST_F(SequenceRun, ProductConfigurationIsRead) {
  struct Case {
    const char *what;
    Values values;
    bool penConfigured;
    float x, y;
  };
  const Case cases[] = {
      {"station unit", {}, false, 0.0f, 0.0f},
      {"pen 2 with blanks, offsets as text",
       {{"params.q.6.types", "s"}, {"params.q.6.values", "  2 "}, {"params.q.1.types", "s"},
        {"params.q.1.values", "1.5 -0.25"}},
       true, 1.5f, -0.25f},
      // The store keeps the vector in 1/256 mm.
      {"offsets as the store's vector", {{"params.q.1.values", "384,-64"}}, false, 1.5f, -0.25f},
      {"empty texts", {{"params.q.6.types", "s"}, {"params.q.6.values", ""}, {"params.q.1.types", "s"},
        {"params.q.1.values", ""}}, false, 0.0f, 0.0f},
      // A device without its query server keeps the defaults and goes on.
      {"no query server", {{"params.serve", "0"}, {"params.q.6.values", "3"}}, false, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App().ShowReadyView(false);
    StartUnit(c.values);
    EventLog phases(EVT_TEST_PROGRESS);
    Run(phases);
    EXPECT_EQ(App().IsActivePenConfigured(), c.penConfigured);
    EXPECT_FLOAT_EQ(App().GetDisplayOffsetX(), c.x);
    EXPECT_FLOAT_EQ(App().GetDisplayOffsetY(), c.y);
    EXPECT_EQ(RunLog(), kStoppedAtTheIdentities);
  }
}

TEST_F(SequenceRun, AStationUnitFillsTheRunState) {
  StartUnit();
  EventLog phases(EVT_TEST_PROGRESS);
  EventLog status(EVT_STATUS_TEXT);
  Run(phases);
  std::vector<std::string> texts;
  for (const auto &event : phases.events) texts.push_back(event.first);
  const std::vector<std::string> expected = {"Initiating...", "Detect Korvalen touch device...", "Setup Test...",
                                             "Restarting Device..."};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(RunLog(), kStoppedAtTheIdentities);
  EXPECT_EQ(FirstErrorType(), 0);
  EXPECT_EQ(App().GetFirstFirmwareVersionText(), "66.16");
  EXPECT_EQ(App().GetDeviceProductIdText(), "0x008D");
  EXPECT_TRUE(App().IsCommTestPassed());
  EXPECT_EQ(App().GetScanControllerCount(), 4);
  EXPECT_EQ(App().GetBreakPosition(), 4);
  EXPECT_EQ(App().GetCommAttempts(), 0);
  EXPECT_EQ(App().GetAsicIdentity().GetCount(), 4);
}

TEST_F(SequenceRun, AnOlderReleaseIsUpgradedAndTheNewOneIsNot) {
  for (const char *release : {"0x6615", "0x66a0", "0x6616"}) {
    SCOPED_TRACE(release);
    App().ShowReadyView(false);
    StartUnit({{"normal.release", release}});
    EventLog phases(EVT_TEST_PROGRESS);
    Run(phases);
    bool upgraded = false;
    for (const auto &event : phases.events) upgraded = upgraded || event.first == "Upgrade Touch Device Firmware...";
    EXPECT_EQ(upgraded, std::string(release) != "0x6616");
    EXPECT_EQ(App().GetDeviceFirmwareVersionText(), "66.16");
  }
}

TEST_F(SequenceRun, RetriesOfAnEarlierUnitAreNotCarriedOver) {
  StartUnit({{"bridge.fault.GETB", "refuse"}});
  EventLog phases(EVT_TEST_PROGRESS);
  EXPECT_EQ(Run(phases), 2);
  EXPECT_EQ(App().GetCommAttempts(), 5);
  // The next unit fails before the communication test.
  App().ShowReadyView(false);
  StartUnit({{"params.q.6.types", "s"}, {"params.q.6.values", "x"}});
  EXPECT_EQ(Run(phases), 2);
  EXPECT_EQ(App().GetCommAttempts(), 0);
}

// ---------------------------------------------------------------- Measured runs

// Whole runs through the measurement: the library's tester on the simulated
// bridge, which serves a frame with every line family the analysis looks
// for, from an unpaced controller, on the fast clock. Most units are
// measured from a recording of their frame picture (20 warm-up frames
// instead of 400), the geometry and the restart still on the device.
const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

const std::vector<std::string> kPassedJudgments = {"PASS: Component test", "PASS: Detector Noise test",
                                                   "PASS: SSLL Signal Test", "PASS: Sdiff Noise Level Test",
                                                   "PASS: Neighbour test"};

std::vector<std::string> Lines(std::vector<std::string> lines, const std::vector<std::string> &more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

struct MeasuredCase {
  const char *what;
  Values values;
  std::vector<std::string> runLog;  // after the communication test's line of a live unit
  int errorType;
  int result;
  bool deviceWait;
  int failureFlags;
  std::string setupLines = "";  // more lines of the setup file
  std::string testSetup = "";   // the test setup file when not the full one
};

class SequenceMeasured : public SequenceTest {
 protected:
  SequenceMeasured() : SequenceTest(std::make_shared<FastClock>(5, [] { return App().GetWrapper().HasTester(); })) {}

  void SetUp() override {
    SequenceTest::SetUp();
    ForgetGeometry();
  }

  static Values Measurable(Values values) {
    values.emplace("controller.frame_rate_hz", "0");
    values.emplace("controller.frames.signal", "1000");
    values.emplace("bridge.geometry_file", kSidesGeometry);
    return values;
  }

  // A recording of the unit's frame picture; its path.
  std::string Record(const Values &values) {
    sim::Scenario picture;
    for (const auto &[key, value] : values) picture.set(key, value);
    std::ifstream in(kSidesGeometry, std::ios::binary);
    const std::string geometry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = App().folder.path("unit.qvd");
    std::string error;
    EXPECT_TRUE(sim::write_frame_recording(path, geometry, sim::FramePicture::from_scenario(picture), 40, &error))
        << error;
    return path;
  }

  void Check(const MeasuredCase &c, bool recorded) {
    SCOPED_TRACE(std::string(c.what) + (recorded ? ", recorded" : ", live"));
    const Values values = Measurable(c.values);
    std::string setupLines = "NoWarp=yes\n" + c.setupLines;
    if (recorded) setupLines += "QVData=" + Record(values) + "\n";
    const std::string testSetup =
        c.testSetup.empty() ? "AnalyzeFrames=8\n" + Without(FullTestSetup(), "AnalyzeFrames") : c.testSetup;
    testing::internal::CaptureStdout();
    const bool started = App().Start(SetupNaming(this->testSetup, setupLines), testSetup);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    App().ShowReadyView(false);
    DebugLog::Get().Clear();
    StartUnit(values);

    EventLog sub(EVT_TEST_SUBPROGRESS);
    EXPECT_EQ(OnWorker([] { return App().RunTest(); }), c.result);
    App().ProcessPendingEvents();
    const std::vector<std::string> expected =
        recorded ? c.runLog : Lines({"PASS: Communication test"}, c.runLog);
    EXPECT_EQ(RunLog(), expected) << App().GetWrapper().GetErrorText();
    EXPECT_EQ(FirstErrorType(), c.errorType);
    EXPECT_EQ(App().GetFailureFlags(), c.failureFlags);
    bool waited = false;
    for (const auto &event : sub.events) waited = waited || (event.first.empty() && event.second > 100);
    if (!c.deviceWait) {
      EXPECT_FALSE(waited);
    }
    // A recording stands for one scan controller and no communication test.
    EXPECT_EQ(App().GetAsicIdentity().GetCount(), recorded ? 1 : 4);
    EXPECT_EQ(App().IsCommTestPassed(), !recorded);
    // No tester outlives the unit.
    EXPECT_FALSE(App().GetWrapper().HasTester());
    if (App().GetAsicIdentity().GetCount() > 0) {
      EXPECT_EQ(App().GetParameters().warmupFrames, recorded ? 20 : 400);
      EXPECT_EQ(App().GetParameters().analyzeFrames, 8);
    }
  }
};

TEST_F(SequenceMeasured, AStationUnitPassesLive) {
  Check({"station unit", {}, kPassedJudgments, -1, 0, true, 1}, false);
}

// The frames stop during the measurement: the tester is ended and the device
// restarted, and the next unit measures on a bus nobody else reads.
TEST_F(SequenceMeasured, AMeasurementThatFailsEndsItsTester) {
  Check({"frames stop", {{"controller.frames.stall_after", "50"}},
         {"ERROR: Communication error (integration test measure)"}, 0, 2, false, 1},
        false);
  Check({"station unit", {}, kPassedJudgments, -1, 0, true, 1}, false);
}

TEST_F(SequenceMeasured, JudgmentsOfRecordedUnits) {
  const MeasuredCase cases[] = {
      {"station unit", {}, kPassedJudgments, -1, 0, true, 1},
      // A failure early in the list stays the result while later steps pass.
      {"noisy detector",
       {{"controller.frames.detector.5.noise", "100"}},
       {"PASS: Component test", "FAIL: Detector Noise Test Failed", "PASS: SSLL Signal Test",
        "PASS: Sdiff Noise Level Test", "PASS: Neighbour test"},
       -1,
       1,
       false,
       0x081},
      {"low frame level",
       {{"controller.frames.signal", "100"}},
       {"FAIL: Component Test Failed", "PASS: Detector Noise test", "FAIL: SSLL Signal Test failed",
        "PASS: Sdiff Noise Level Test", "PASS: Neighbour test"},
       -1,
       1,
       false,
       0x015},
      {"service centre",
       {},
       {"PASS: Component test", "PASS: Detector Noise Test", "PASS: SSLL Signal Test", "PASS: Sdiff Noise Level"},
       -1,
       0,
       true,
       1,
       "TestMode=SC\n"},
  };
  for (const MeasuredCase &c : cases) Check(c, true);
}

TEST_F(SequenceMeasured, ThePassedUnitsRestart) {
  const MeasuredCase cases[] = {
      {"device log holds an error", {{"numbered.log_error", "E17 watchdog"}},
       Lines(kPassedJudgments, {"ERROR: QVP error detected"}), 3, 2, true, 1},
      {"bridge stays after the restart", {{"bridge.reset_to", "bridge"}},
       Lines(kPassedJudgments, {"ERROR: Wrong product detected (800E), expected (008D)"}), 8, 2, true, 1},
  };
  for (const MeasuredCase &c : cases) Check(c, true);
}

// What escapes the run once the test firmware is up (here the judgments)
// still restarts the device, as every other end from there on does; the run
// then ends by the exception, which the shell's worker reports.
TEST_F(SequenceMeasured, AnExceptionAfterTheBootStillRestartsTheDevice) {
  const Values values = Measurable({});
  testing::internal::CaptureStdout();
  const bool started = App().Start(SetupNaming(testSetup, "NoWarp=yes\nQVData=" + Record(values) + "\n"),
                                   "AnalyzeFrames=8\n" + Without(FullTestSetup(), "AnalyzeFrames"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  App().ShowReadyView(false);
  StartUnit(values);
  App().verdictChange = [](StepVerdicts &) { throw std::runtime_error("judgments lost"); };

  EventLog phases(EVT_TEST_PROGRESS);
  std::string escaped;
  OnWorker([&escaped] {
    try {
      App().RunTest();
    } catch (const std::exception &e) {
      escaped = e.what();
    }
    return 0;
  });
  App().ProcessPendingEvents();
  EXPECT_EQ(escaped, "judgments lost");
  bool restarting = false;
  for (const auto &event : phases.events) restarting = restarting || event.second == 5;
  EXPECT_TRUE(restarting);
  int resets = 0;
  for (const sim::LogEntry &entry : bed.bus->log())
    if (entry.kind == sim::LogEntry::BulkOut && entry.product_id == 0x800E &&
        std::string(entry.data.begin(), entry.data.end()).find("RST!") != std::string::npos)
      ++resets;
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(App().GetWrapper().HasTester());
}

TEST_F(SequenceMeasured, TheActivePenOfRecordedUnits) {
  const std::string noPenLimits = "AnalyzeFrames=8\n" + Without(Without(Without(FullTestSetup(), "AnalyzeFrames"),
                                                                            "PenRSSILimit"), "PenMinFrameCount");
  const MeasuredCase cases[] = {
      {"pen on the glass",
       {{"params.q.6.values", "2"}, {"controller.frames.pen.every", "2"}, {"controller.frames.pen.rssi", "120"}},
       Lines(kPassedJudgments, {"PASS: Active pen test"}),
       -1,
       0,
       true,
       1},
      {"weak pen",
       {{"params.q.6.values", "2"}, {"controller.frames.pen.every", "2"}, {"controller.frames.pen.rssi", "80"}},
       Lines(kPassedJudgments, {"FAIL: Active pen test failed (Low signal)"}),
       -1,
       1,
       false,
       1},
      {"pen configured, none seen", {{"params.q.6.values", "2"}}, {"ERROR: Active pen test - No pen detected"}, 15, 2,
       false, 1},
      {"pen without its limits",
       {{"params.q.6.values", "2"}, {"controller.frames.pen.every", "2"}, {"controller.frames.pen.rssi", "120"}},
       Lines(kPassedJudgments, {"ERROR: Missing setup parameters (active pen)"}),
       4,
       2,
       false,
       1,
       "",
       noPenLimits},
      {"pen with the RF test off in the service centre",
       {{"params.q.6.values", "2"}},
       {"PASS: Component test", "PASS: Detector Noise Test", "PASS: SSLL Signal Test", "PASS: Sdiff Noise Level"},
       -1,
       0,
       true,
       1,
       "TestMode=SC\n"},
  };
  for (const MeasuredCase &c : cases) Check(c, true);
}


// ---------------------------------------------------------------- The judgment rules

// Each rule of the judgments over the station unit, reached through what the
// steps measure and judge themselves: the unit's frame picture (a family of
// lines dimmed, a noisy detector, an emitter whose lines saturate, a pen on
// the glass, the jig where the operator puts it) or a limit of the test
// setup file. The run reads the steps' answers as it always does, so the
// mapping from their results to the judgments' verdicts runs in every row.
// Only a state no result of a step gives (a step that judged nothing) is set
// on what the judgments read. A unit is measured from a recording of its
// picture, or live when its cone-warp test is on (a recording has no jig).
// A row gives the judgments' run log, the first error, the failure-flag word
// and whether the error views open.

// The cone-warp test of a live unit.
enum class ConeRun {
  kOff,           // off, as with NoWarp and on every recording
  kNotMeasured,   // on, but the step never measured (its dialog did not open)
  kJigOnTarget,   // the operator puts the jig on the target once the background is in
  kJigOffTarget,  // ... 30 mm right of it, beyond the 25 mm a measurement accepts
  kNoJig,         // nobody puts the jig down
  kTesterEnds,    // the tester ends as the cone-warp measurement starts
};

struct RuleCase {
  const char *name = "";
  Values device = {};  // scenario keys of the unit
  Values limits = {};  // test setup lines that differ from the full setup; "" leaves the key out
  ConeRun cone = ConeRun::kOff;
  std::string setupLines = {};  // more lines of the setup file
  std::function<void(StepVerdicts &)> unknownState = {};  // a state no result of a step gives
  std::vector<std::string> runLog = {};  // after the communication test's line of a live unit
  std::string firstError = {};           // empty: none
  int errorType = -1;
  int failureFlags = 0x001;
  bool errorViewsPending = false;
  int result = 0;
};

void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

template <typename T>
std::function<void(StepVerdicts &)> Set(T StepVerdicts::*field, T value) {
  return [field, value](StepVerdicts &v) { v.*field = value; };
}

Values Merged(Values a, const Values &b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Conditions of the unit.
const Values kLongSidesDim = {{"controller.frames.lines.LL.gain", "0.2"}};
const Values kShortSidesDim = {{"controller.frames.lines.SS.gain", "0.2"}};
const Values kNoisyDetector = {{"controller.frames.detector.5.noise", "200"}};
// An emitter in the middle of the top side with 20 lines that saturate: its
// level passes, its share of saturated lines does not.
const Values kSaturatingEmitter = {{"controller.frames.emitter.100.saturated_lines", "20"}};
// The first emitter of the bottom side at 70 % of its neighbours: above the
// component threshold, below the neighbour merit limit.
const Values kWeakEndEmitter = {{"controller.frames.emitter.0.gain", "0.7"}};
Values PenOnTheGlass(int rssi) {
  return {{"params.q.6.values", "2"}, {"controller.frames.pen.every", "2"},
          {"controller.frames.pen.rssi", std::to_string(rssi)}};
}
const Values kSkewedJig = {{"controller.frames.cone.skew_mm", "8"}};

// Limits of the test setup. The live unit's jig gives a warp of 3.6 mm on
// the short sides and 6.0 mm on the long ones.
const Values kSdiffLimitZero = {{"sdiffMeanLimit", "0"}};
Values ConeLimits(const char *upperSS, const char *upperLL, const char *lowSS = "-10", const char *lowLL = "-10") {
  return {{"WarpLimitSS", upperSS}, {"WarpLimitLL", upperLL}, {"WarpLimitLowSS", lowSS}, {"WarpLimitLowLL", lowLL}};
}
const Values kConeWithin = ConeLimits("10", "10");

const std::vector<std::string> kServiceCentrePassed = {"PASS: Component test", "PASS: Detector Noise Test",
                                                       "PASS: SSLL Signal Test", "PASS: Sdiff Noise Level"};
// The passed judgments with line `index` replaced.
std::vector<std::string> With(std::vector<std::string> lines, size_t index, const std::string &line) {
  lines.at(index) = line;
  return lines;
}
std::vector<std::string> Upto(std::vector<std::string> lines, size_t count, const std::string &last) {
  lines.resize(count);
  lines.push_back(last);
  return lines;
}

const RuleCase kRules[] = {
    {.name = "AllPass", .runLog = kPassedJudgments},
    // Component signal level and detector noise.
    {.name = "ComponentFails",
     .device = kSaturatingEmitter,
     .runLog = With(kPassedJudgments, 0, "FAIL: Component Test Failed (emitter, saturation)"),
     .failureFlags = 0x005,
     .errorViewsPending = true,
     .result = 1},
    {.name = "DetectorNoiseFails",
     .device = kNoisyDetector,
     .runLog = With(kPassedJudgments, 1, "FAIL: Detector Noise Test Failed"),
     .failureFlags = 0x081,
     .errorViewsPending = true,
     .result = 1},
    // Short and long sides: either family below its limit fails; a step that
    // judged nothing is no verdict.
    {.name = "SsllLongSidesDim",
     .device = kLongSidesDim,
     .runLog = With(kPassedJudgments, 2, "FAIL: SSLL Signal Test failed"),
     .failureFlags = 0x011,
     .errorViewsPending = true,
     .result = 1},
    {.name = "SsllShortSidesDim",
     .device = kShortSidesDim,
     .runLog = With(kPassedJudgments, 2, "FAIL: SSLL Signal Test failed"),
     .failureFlags = 0x011,
     .errorViewsPending = true,
     .result = 1},
    {.name = "SsllState0",
     .unknownState = Set(&StepVerdicts::ssllState, 0),
     .runLog = Upto(kPassedJudgments, 2, "ERROR: SSLL Signal Test unknown state"),
     .firstError = "ERROR: SSLL Signal Test unknown state",
     .errorType = 14,
     .result = 2},
    {.name = "SsllState2",
     .unknownState = Set(&StepVerdicts::ssllState, 2),
     .runLog = Upto(kPassedJudgments, 2, "ERROR: SSLL Signal Test unknown state"),
     .firstError = "ERROR: SSLL Signal Test unknown state",
     .errorType = 14,
     .result = 2},
    // Sdiff noise.
    {.name = "SdiffAboveItsLimit",
     .limits = kSdiffLimitZero,
     .runLog = With(kPassedJudgments, 3, "FAIL: Sdiff Noise Level Test failed"),
     .failureFlags = 0x009,
     .errorViewsPending = true,
     .result = 1},
    {.name = "SdiffState2",
     .unknownState = Set(&StepVerdicts::sdiffState, 2),
     .runLog = Upto(kPassedJudgments, 3, "ERROR: Sdiff Noise Level Test unknown state"),
     .firstError = "ERROR: Sdiff Noise Level Test unknown state",
     .errorType = 14,
     .result = 2},
    // Two failures: both bits and both lines.
    {.name = "ComponentAndSdiffFail",
     .device = kSaturatingEmitter,
     .limits = kSdiffLimitZero,
     .runLog = With(With(kPassedJudgments, 0, "FAIL: Component Test Failed (emitter, saturation)"), 3,
                    "FAIL: Sdiff Noise Level Test failed"),
     .failureFlags = 0x00D,
     .errorViewsPending = true,
     .result = 1},
    // Same-side neighbours.
    {.name = "NeighbourWeakAtTheEndOfItsSide",
     .device = kWeakEndEmitter,
     .runLog = With(kPassedJudgments, 4, "FAIL: Neighbour test failed"),
     .failureFlags = 0x021,
     .errorViewsPending = true,
     .result = 1},
    {.name = "NeighbourState2",
     .unknownState = Set(&StepVerdicts::neighbourState, 2),
     .runLog = Upto(kPassedJudgments, 4, "ERROR: Neighbour test unknown state"),
     .firstError = "ERROR: Neighbour test unknown state",
     .errorType = 14,
     .result = 2},
    // Cone warp: bit 0x040 and the error views stay unless it passes. Each
    // side's warp must lie between its low limit and its limit.
    {.name = "ConePasses",
     .limits = kConeWithin,
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"PASS: Cone warp test"})},
    {.name = "ConeShortSideOut",
     .limits = ConeLimits("2", "10"),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone warp test failed SS"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeLongSideOut",
     .limits = ConeLimits("10", "4"),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone warp test failed LL"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeBothSidesOut",
     .limits = ConeLimits("2", "4"),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone warp test failed LL and SS"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeShortSideBelowItsLowLimit",
     .limits = ConeLimits("10", "10", "5"),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone warp test failed SS"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeLongSideBelowItsLowLimit",
     .limits = ConeLimits("10", "10", "-10", "8"),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone warp test failed LL"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeNotDetected",
     .limits = kConeWithin,
     .cone = ConeRun::kNoJig,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone detect timeout"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeOffsetTooLarge",
     .limits = kConeWithin,
     .cone = ConeRun::kJigOffTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone offset too large"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeRadiiTooUnequal",
     .device = kSkewedJig,
     .limits = Merged(kConeWithin, {{"ConeRadiusDiffMax", "2"}}),
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(kPassedJudgments, {"FAIL: Cone radius diff too large"}),
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ConeNotRun",
     .limits = kConeWithin,
     .cone = ConeRun::kNotMeasured,
     .runLog = Lines(kPassedJudgments, {"ERROR: ConeWarp test unknown state"}),
     .firstError = "ERROR: ConeWarp test unknown state",
     .errorType = 14,
     .failureFlags = 0x041,
     .errorViewsPending = true,
     .result = 2},
    // A measurement error of the cone warp ends the run before any judgment.
    {.name = "ConeMeasurementError",
     .limits = kConeWithin,
     .cone = ConeRun::kTesterEnds,
     .runLog = {"ERROR: Communication error (cone warp)"},
     .firstError = "ERROR: Communication error (cone warp)",
     .errorType = 0,
     .result = 2},
    // Passing after an earlier FAIL clears the bit, the error views stay.
    {.name = "ConePassesAfterAFailure",
     .device = kNoisyDetector,
     .limits = kConeWithin,
     .cone = ConeRun::kJigOnTarget,
     .runLog = Lines(With(kPassedJudgments, 1, "FAIL: Detector Noise Test Failed"), {"PASS: Cone warp test"}),
     .failureFlags = 0x081,
     .errorViewsPending = true,
     .result = 1},
    // The active pen: judged only without an earlier FAIL, no failure bit.
    {.name = "PenPasses", .device = PenOnTheGlass(120), .runLog = Lines(kPassedJudgments, {"PASS: Active pen test"})},
    {.name = "PenFails",
     .device = PenOnTheGlass(80),
     .runLog = Lines(kPassedJudgments, {"FAIL: Active pen test failed (Low signal)"}),
     .result = 1},
    {.name = "PenWithoutLimits",
     .device = PenOnTheGlass(120),
     .limits = {{"PenRSSILimit", ""}, {"PenMinFrameCount", ""}},
     .runLog = Lines(kPassedJudgments, {"ERROR: Missing setup parameters (active pen)"}),
     .firstError = "ERROR: Missing setup parameters (active pen)",
     .errorType = 4,
     .result = 2},
    {.name = "PenAfterAFailure",
     .device = PenOnTheGlass(80),
     .limits = kSdiffLimitZero,
     .runLog = With(kPassedJudgments, 3, "FAIL: Sdiff Noise Level Test failed"),
     .failureFlags = 0x009,
     .errorViewsPending = true,
     .result = 1},
    // The service centre: four judgments, its own Sdiff lines, no cone
    // warp (its station has none) and no pen.
    {.name = "ServiceCentrePasses",
     .device = PenOnTheGlass(80),
     .setupLines = "TestMode=SC\n",
     .runLog = kServiceCentrePassed},
    {.name = "ServiceCentreSdiffFails",
     .limits = kSdiffLimitZero,
     .setupLines = "TestMode=SC\n",
     .runLog = With(kServiceCentrePassed, 3, "FAIL: Sdiff Noise Level Test failed"),
     .failureFlags = 0x009,
     .errorViewsPending = true,
     .result = 1},
    {.name = "ServiceCentreSdiffState0",
     .setupLines = "TestMode=SC\n",
     .unknownState = Set(&StepVerdicts::sdiffState, 0),
     .runLog = Upto(kServiceCentrePassed, 3, "ERROR: Sdiff Noise Level unknown state"),
     .firstError = "ERROR: Sdiff Noise Level unknown state",
     .errorType = 14,
     .result = 2},
    {.name = "ServiceCentreDetectorNoiseFails",
     .device = kNoisyDetector,
     .setupLines = "TestMode=SC\n",
     .runLog = With(kServiceCentrePassed, 1, "FAIL: Detector Noise Test Failed"),
     .failureFlags = 0x081,
     .errorViewsPending = true,
     .result = 1},
    // The device after the restart of a passed unit.
    {.name = "DeviceLogUnreadable",
     .device = {{"params.fault.5", "status"}},
     .runLog = Lines(kPassedJudgments, {"ERROR: Failed error code check"}),
     .firstError = "ERROR: Failed error code check",
     .errorType = 3,
     .result = 2},
    {.name = "DeviceLogHoldsAnError",
     .device = {{"numbered.log_error", "E17 watchdog"}},
     .runLog = Lines(kPassedJudgments, {"ERROR: QVP error detected"}),
     .firstError = "ERROR: QVP error detected",
     .errorType = 3,
     .result = 2},
};

class JudgmentRules : public SequenceMeasured, public ::testing::WithParamInterface<RuleCase> {
 protected:
  // The operator of the cone-warp step: puts the jig down where the row says
  // once the measurement has its background, or ends the tester as the
  // measurement starts.
  struct Operator : ConeWarpListener {
    ConeRun run = ConeRun::kOff;
    QVIntegrationTestWrapper *wrapper = nullptr;
    std::shared_ptr<sim::FrameProducer> producer;
    float x = 0, y = 0;
    bool placed = false;
    void OnStarted() override {
      if (run == ConeRun::kTesterEnds) wrapper->Close();
    }
    void OnWarmedUp() override {
      if (placed || (run != ConeRun::kJigOnTarget && run != ConeRun::kJigOffTarget)) return;
      placed = true;
      producer->place_cone(x, y);
    }
    void OnUpdate(int32_t, int32_t, int32_t) override {}
  };

  // The cone-warp test turned on with the limits of the unit's test setup
  // file, as the start-up turns it on for a live unit, and run where the
  // station runs it, between the measurement and the judgments: a
  // measurement that keeps its tester (with few frames), then the step's own
  // measurement at the centre of the display. The operator's dialog is left
  // out: this test's worker holds the GUI thread.
  void RunConeWarp(TestApp &app, ConeRun run) {
    ConfigFile setup(wxString::FromUTF8(testSetup));
    ASSERT_TRUE(app.TurnConeWarpOn(setup));
    if (run == ConeRun::kNotMeasured) return;
    IntegrationTestParameters parameters = app.GetParameters();
    parameters.warmupFrames = 3;
    parameters.analyzeFrames = 4;
    QVIntegrationTestWrapper &wrapper = app.GetWrapper();
    ASSERT_TRUE(wrapper.Setup(parameters, wxString()));
    ASSERT_TRUE(wrapper.Measure(nullptr, nullptr, true)) << wrapper.GetErrorText();
    float width = 0, height = 0;
    app.GetGeometry().GetDisplaySize(&width, &height);
    Operator op;
    op.run = run;
    op.wrapper = &wrapper;
    op.producer = sim::FrameProducer::of(*bed.bus->devices().at(0));
    op.x = width / 2 + (run == ConeRun::kJigOffTarget ? 30.0f : 0.0f);
    op.y = height / 2;
    app.GetConeWarp().Run(width / 2, height / 2, &op);
    wrapper.Close();
  }
};

TEST_P(JudgmentRules, GiveTheirLinesFirstErrorAndFailureWord) {
  const RuleCase &c = GetParam();
  App().verdictChange = c.unknownState;
  if (c.cone != ConeRun::kOff) App().beforeVerdicts = [this, &c](TestApp &app) { RunConeWarp(app, c.cone); };
  // A unit whose error views were pending from before starts clean.
  App().SetErrorViewsPending(true);
  std::string setup = "AnalyzeFrames=8\n" + Without(FullTestSetup(), "AnalyzeFrames");
  for (const auto &[key, value] : c.limits) setup = Without(setup, key) + (value.empty() ? "" : key + "=" + value + "\n");
  Check({c.name, c.device, c.runLog, c.errorType, c.result, c.result == 0 || c.errorType == 3, c.failureFlags,
         c.setupLines, setup},
        c.cone == ConeRun::kOff);
  EXPECT_EQ(FirstError(), c.firstError);
  EXPECT_EQ(App().GetErrorViewsPending(), c.errorViewsPending);
}

INSTANTIATE_TEST_SUITE_P(Sequence, JudgmentRules, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.name); });

}  // namespace
