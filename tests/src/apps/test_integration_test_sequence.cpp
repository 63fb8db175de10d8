// The integration test of one unit on the simulated device and the virtual
// clock: device validation, the geometry download, the communication test
// and the whole sequence over the station's scenario and its faults. The
// hooks run on a thread of the test, as the shell's workers would; the
// cone-warp test is off.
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
#include "sim/sim_scenario.h"
#include "station/StationEvents.h"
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

// Each rule of the judgments over a recorded station unit whose steps all
// pass: the condition is what one step answers (a state the measurement of
// the simulated unit does not give is set on the answers the judgments read)
// or what the device does after the restart. A row gives the judgments' run
// log, the first error, the failure-flag word and whether the error views
// open.
struct RuleCase {
  const char *name;
  std::function<void(StepVerdicts &)> condition;
  Values device;          // scenario keys of the unit
  std::string setupLines; // more lines of the setup file
  std::vector<std::string> runLog;
  std::string firstError;  // empty: none
  int errorType;
  int failureFlags;
  bool errorViewsPending;
  int result;
};

void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

template <typename T>
std::function<void(StepVerdicts &)> Set(T StepVerdicts::*field, T value) {
  return [field, value](StepVerdicts &v) { v.*field = value; };
}
std::function<void(StepVerdicts &)> Both(std::function<void(StepVerdicts &)> a, std::function<void(StepVerdicts &)> b) {
  return [a, b](StepVerdicts &v) {
    a(v);
    b(v);
  };
}
// The component step failed with its text.
std::function<void(StepVerdicts &)> ComponentFails() {
  return Both(Set(&StepVerdicts::componentPassed, false),
              Set(&StepVerdicts::componentText, wxString("Component Test Failed (emitter)")));
}
// The cone-warp test judged with the given state and sides.
std::function<void(StepVerdicts &)> Cone(int state, bool llGood = true, bool ssGood = true) {
  return [=](StepVerdicts &v) {
    v.coneWarpJudged = true;
    v.coneWarpState = state;
    v.coneLLGood = llGood;
    v.coneSSGood = ssGood;
  };
}
// A pen the unit has, judged.
std::function<void(StepVerdicts &)> Pen(bool limitsSet, bool passed) {
  return [=](StepVerdicts &v) {
    v.penJudged = true;
    v.penLimitsSet = limitsSet;
    v.penPassed = passed;
    v.penLimitText = "Low signal";
  };
}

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
    {"AllPass", nullptr, {}, "", kPassedJudgments, "", -1, 0x001, false, 0},
    // Component signal level and detector noise.
    {"ComponentFails", ComponentFails(), {}, "", With(kPassedJudgments, 0, "FAIL: Component Test Failed (emitter)"), "", -1, 0x005, true, 1},
    {"DetectorNoiseFails", Set(&StepVerdicts::detectorNoisePassed, false), {}, "",
     With(kPassedJudgments, 1, "FAIL: Detector Noise Test Failed"), "", -1, 0x081, true, 1},
    // Short/long sides: states 3 and 4 fail, any other is no verdict.
    {"SsllState3", Set(&StepVerdicts::ssllState, 3), {}, "", With(kPassedJudgments, 2, "FAIL: SSLL Signal Test failed"),
     "", -1, 0x011, true, 1},
    {"SsllState4", Set(&StepVerdicts::ssllState, 4), {}, "", With(kPassedJudgments, 2, "FAIL: SSLL Signal Test failed"),
     "", -1, 0x011, true, 1},
    {"SsllState0", Set(&StepVerdicts::ssllState, 0), {}, "", Upto(kPassedJudgments, 2, "ERROR: SSLL Signal Test unknown state"),
     "ERROR: SSLL Signal Test unknown state", 14, 0x001, false, 2},
    {"SsllState2", Set(&StepVerdicts::ssllState, 2), {}, "", Upto(kPassedJudgments, 2, "ERROR: SSLL Signal Test unknown state"),
     "ERROR: SSLL Signal Test unknown state", 14, 0x001, false, 2},
    // Sdiff noise.
    {"SdiffState3", Set(&StepVerdicts::sdiffState, 3), {}, "",
     With(kPassedJudgments, 3, "FAIL: Sdiff Noise Level Test failed"), "", -1, 0x009, true, 1},
    {"SdiffState2", Set(&StepVerdicts::sdiffState, 2), {}, "",
     Upto(kPassedJudgments, 3, "ERROR: Sdiff Noise Level Test unknown state"),
     "ERROR: Sdiff Noise Level Test unknown state", 14, 0x001, false, 2},
    // Two failures: both bits and both lines.
    {"ComponentAndSdiffFail", Both(ComponentFails(), Set(&StepVerdicts::sdiffState, 3)), {}, "",
     With(With(kPassedJudgments, 0, "FAIL: Component Test Failed (emitter)"), 3, "FAIL: Sdiff Noise Level Test failed"),
     "", -1, 0x00D, true, 1},
    // Same-side neighbours.
    {"NeighbourState3", Set(&StepVerdicts::neighbourState, 3), {}, "", With(kPassedJudgments, 4, "FAIL: Neighbour test failed"),
     "", -1, 0x021, true, 1},
    {"NeighbourState2", Set(&StepVerdicts::neighbourState, 2), {}, "",
     Upto(kPassedJudgments, 4, "ERROR: Neighbour test unknown state"), "ERROR: Neighbour test unknown state", 14,
     0x001, false, 2},
    // Cone warp: bit 0x040 and the error views stay unless it passes.
    {"ConePasses", Cone(1), {}, "", Lines(kPassedJudgments, {"PASS: Cone warp test"}), "", -1, 0x001, false, 0},
    {"ConeShortSideOut", Cone(1, true, false), {}, "", Lines(kPassedJudgments, {"FAIL: Cone warp test failed SS"}), "",
     -1, 0x041, true, 1},
    {"ConeLongSideOut", Cone(1, false, true), {}, "", Lines(kPassedJudgments, {"FAIL: Cone warp test failed LL"}), "",
     -1, 0x041, true, 1},
    {"ConeBothSidesOut", Cone(1, false, false), {}, "",
     Lines(kPassedJudgments, {"FAIL: Cone warp test failed LL and SS"}), "", -1, 0x041, true, 1},
    {"ConeNotDetected", Cone(2), {}, "", Lines(kPassedJudgments, {"FAIL: Cone detect timeout"}), "", -1, 0x041, true, 1},
    {"ConeOffsetTooLarge", Cone(4), {}, "", Lines(kPassedJudgments, {"FAIL: Cone offset too large"}), "", -1, 0x041,
     true, 1},
    {"ConeRadiiTooUnequal", Cone(5), {}, "", Lines(kPassedJudgments, {"FAIL: Cone radius diff too large"}), "", -1,
     0x041, true, 1},
    {"ConeNotRun", Cone(0), {}, "", Lines(kPassedJudgments, {"ERROR: ConeWarp test unknown state"}),
     "ERROR: ConeWarp test unknown state", 14, 0x041, true, 2},
    // A measurement error of the cone warp ends the run before any judgment.
    {"ConeMeasurementError", Cone(3), {}, "", {"ERROR: Communication error (cone warp)"},
     "ERROR: Communication error (cone warp)", 0, 0x001, false, 2},
    // Passing after an earlier FAIL clears the bit, the error views stay.
    {"ConePassesAfterAFailure", Both(Set(&StepVerdicts::detectorNoisePassed, false), Cone(1)), {}, "",
     Lines(With(kPassedJudgments, 1, "FAIL: Detector Noise Test Failed"), {"PASS: Cone warp test"}), "", -1, 0x081,
     true, 1},
    // The active pen: judged only without an earlier FAIL, no failure bit.
    {"PenPasses", Pen(true, true), {}, "", Lines(kPassedJudgments, {"PASS: Active pen test"}), "", -1, 0x001, false, 0},
    {"PenFails", Pen(true, false), {}, "", Lines(kPassedJudgments, {"FAIL: Active pen test failed (Low signal)"}), "",
     -1, 0x001, false, 1},
    {"PenWithoutLimits", Pen(false, true), {}, "",
     Lines(kPassedJudgments, {"ERROR: Missing setup parameters (active pen)"}),
     "ERROR: Missing setup parameters (active pen)", 4, 0x001, false, 2},
    {"PenAfterAFailure", Both(Set(&StepVerdicts::sdiffState, 3), Pen(true, false)), {}, "",
     With(kPassedJudgments, 3, "FAIL: Sdiff Noise Level Test failed"), "", -1, 0x009, true, 1},
    // The service centre: four judgments, its own Sdiff lines, no cone or pen.
    {"ServiceCentrePasses", Both(Cone(2), Pen(true, false)), {}, "TestMode=SC\n", kServiceCentrePassed, "", -1, 0x001,
     false, 0},
    {"ServiceCentreSdiffFails", Set(&StepVerdicts::sdiffState, 3), {}, "TestMode=SC\n",
     With(kServiceCentrePassed, 3, "FAIL: Sdiff Noise Level Test failed"), "", -1, 0x009, true, 1},
    {"ServiceCentreSdiffState0", Set(&StepVerdicts::sdiffState, 0), {}, "TestMode=SC\n",
     Upto(kServiceCentrePassed, 3, "ERROR: Sdiff Noise Level unknown state"), "ERROR: Sdiff Noise Level unknown state",
     14, 0x001, false, 2},
    {"ServiceCentreDetectorNoiseFails", Set(&StepVerdicts::detectorNoisePassed, false), {}, "TestMode=SC\n",
     With(kServiceCentrePassed, 1, "FAIL: Detector Noise Test Failed"), "", -1, 0x081, true, 1},
    // The device after the restart of a passed unit.
    {"DeviceLogUnreadable", nullptr, {{"params.fault.5", "status"}}, "",
     Lines(kPassedJudgments, {"ERROR: Failed error code check"}), "ERROR: Failed error code check", 3, 0x001, false,
     2},
    {"DeviceLogHoldsAnError", nullptr, {{"numbered.log_error", "E17 watchdog"}}, "",
     Lines(kPassedJudgments, {"ERROR: QVP error detected"}), "ERROR: QVP error detected", 3, 0x001, false, 2},
};

class JudgmentRules : public SequenceMeasured, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(JudgmentRules, GiveTheirLinesFirstErrorAndFailureWord) {
  const RuleCase &c = GetParam();
  App().verdictChange = c.condition;
  // A unit whose error views were pending from before starts clean.
  App().SetErrorViewsPending(true);
  Check({c.name, c.device, c.runLog, c.errorType, c.result, c.result == 0 || c.errorType == 3, c.failureFlags,
         c.setupLines},
        true);
  EXPECT_EQ(FirstError(), c.firstError);
  EXPECT_EQ(App().GetErrorViewsPending(), c.errorViewsPending);
}

INSTANTIATE_TEST_SUITE_P(Sequence, JudgmentRules, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.name); });

}  // namespace

