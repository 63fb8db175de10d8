// The check run on the simulated device: every outcome of a whole run from
// its scenario file (tests/data/scenarios/touchtool/), the communication
// test's decisions, a run on a recorded-frame file, and the Start button.
//
// Runs go through RunTest on a thread of the test, as the analysis thread
// would. The library's tester waits on the process clock for its worker, so
// whole runs use the real clock made faster except while a tester runs.
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_scenario.h"
#include "tests/support/capture_log.h"
#include "tests/support/fast_clock.h"
#include "tests/support/sim_bed.h"
#include "tests/support/temp_file.h"
#include "tests/touchtool/archive_readback.h"
#include "tests/touchtool/result_file_dump.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchtool/ToolEvents.h"

namespace {

const std::string kScenarios = std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/touchtool/";
const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

std::vector<std::string> RunLog() {
  std::vector<std::string> out;
  for (const wxString &line : App().runLog) out.push_back(line.utf8_string());
  return out;
}

// Whether `lines` appear in the log in this order (others may come between).
bool InOrder(const std::vector<std::string> &log, const std::vector<std::string> &lines) {
  auto at = log.begin();
  for (const std::string &line : lines) {
    at = std::find(at, log.end(), line);
    if (at == log.end()) return false;
    ++at;
  }
  return true;
}

bool Contains(const std::vector<std::string> &log, const std::string &line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

class ScenarioTest : public ::testing::Test, protected SimBed {
 protected:
  void SetUp() override {
    qvprotocol_param_reset();
    App().runLog.Clear();
    App().testFilePath.clear();
    App().wrapper.SetInputFilePath(wxEmptyString);
    // A save's work folder goes into the test's folder, not the shared one.
    App().workFolderParent = wxString::FromUTF8(folder.dir());
    guitest::Drain();
  }
  void TearDown() override {
    backend.reset();
    bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
    App().workFolderParent.clear();
    guitest::Drain();
  }

  // The scenario file's device on a bus of its own.
  void StartScenario(const std::string &name, const std::map<std::string, std::string> &more = {}) {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::Scenario::load_file(kScenarios + name + ".scenario", &scenario, &error)) << error;
    for (const auto &[key, value] : more) scenario.set(key, value);
    start_scenario(scenario);
    if (scenario.get("start") != "none") wait_for_device();
  }

  TempDir folder;

 public:
  template <typename F>
  static auto OnWorker(F f) {
    decltype(f()) result{};
    std::thread worker([&] { result = f(); });
    worker.join();
    return result;
  }
};

class CheckRun : public ScenarioTest {
 protected:
  static void SetUpTestSuite() { install_suite_fast_clock(10, [] { return App().wrapper.HasTester(); }); }
  static void TearDownTestSuite() { platform::clock_install(nullptr); }
};

// ------------------------------------------------------------ outcomes

struct OutcomeCase {
  std::string scenario;
  TestOutcome outcome;
  std::string result;
  std::vector<std::string> lines;  // in this order in the run log
  bool restarted;                  // "- Restart touch device" logged
};

void CheckOutcome(const OutcomeCase &c) {
  SCOPED_TRACE(c.scenario);
  const wxString result = ScenarioTest::OnWorker([] { return App().RunTest(); });
  guitest::Drain();
  const std::vector<std::string> log = RunLog();
  EXPECT_EQ(App().outcome, c.outcome);
  EXPECT_EQ(result.utf8_string(), c.result);
  EXPECT_TRUE(InOrder(log, c.lines)) << ::testing::PrintToString(log);
  EXPECT_EQ(Contains(log, "- Restart touch device"), c.restarted) << ::testing::PrintToString(log);
  EXPECT_FALSE(App().wrapper.HasTester());
}

const std::vector<std::string> kAnalysed = {"- Ram-boot bridge OK", "- Identify TSP", "- Capture dataset 1",
                                            "- Capture dataset 2", "- Measure warp / twist",
                                            "- Measure signal levels", "- Measure noise levels"};

std::vector<std::string> Then(std::vector<std::string> lines, const std::vector<std::string> &more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST_F(CheckRun, OutcomesBeforeTheMeasurement) {
  const std::vector<std::string> tspError(5, "- TSP communication test error (test execution failed)");
  const OutcomeCase cases[] = {
      {"no_device", NoDevice, "FAIL: No Korvalen device found", {"- Detect Korvalen device"}, false},
      {"unknown_product", UnknownSystem, "FAIL: Unknown product in touch state", {"- Found device"}, false},
      {"identities_refused",
       BrokenSystem,
       "FAIL: Failed to collect asic id's",
       {"- Ram-boot bridge OK", "- Identify TSP", "BrokenConnection results:", "- TSP communication test OK"},
       true},
      {"broken_at_controller",
       ExternalConnectionFailure,
       "FAIL: TSP external communication error",
       {"- Identify TSP", "BrokenConnection results:", "    0,0,0,0", "- TSP communication failed (0)"},
       true},
      {"broken_at_last_board",
       ExternalConnectionFailure,
       "FAIL: TSP external communication error",
       {"- Identify TSP", "    0,e,e,0", "- TSP communication failed (14)"},
       true},
      {"broken_inside",
       InternalConnectionFailure,
       "FAIL: TSP internal communication error",
       {"- Identify TSP", "    0,2,2,0", "- TSP communication failed (2)"},
       true},
      {"short", ShortCircuit, "FAIL: TSP short circuit", {"- Identify TSP", "- TSP short circuit detected"}, true},
      {"search_unable", BrokenSystem, "FAIL: Communication error (bridge 2)", Then({"- Identify TSP"}, tspError),
       true},
      {"geometry_refused", BrokenSystem, "FAIL: Communication error (bridge 1)", {"- Ram-boot bridge OK"}, true},
      {"damaged_flash",
       BrokenSystem,
       "FAIL: The device is in error state",
       {"- The device is in DFU state", "- The device is in error state", "- Ram-boot bridge", "- Ram-boot using dfu",
        "- Ram-boot bridge OK", "- Identify TouchController"},
       false},
      // The RAM boot is the one step of an analysis after which the touch
      // firmware is not restarted.
      {"ram_boot_failed",
       BrokenSystem,
       "FAIL: Communication error (DFU)",
       {"- Ram-boot bridge", "- Ram-booted bridge not found (found 41)"},
       false},
  };
  for (const OutcomeCase &c : cases) {
    StartScenario(c.scenario);
    App().runLog.Clear();
    CheckOutcome(c);
  }
}

// The communication test on the bridge of the base unit (fourteen boards),
// one case per answer of the bridge.
// The judgements of a measured unit: one run per scenario, each a test of
// its own (a run takes its time).
class JudgedOutcome : public CheckRun, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(JudgedOutcome, OfTheScenario) {
  const OutcomeCase &c = GetParam();
  StartScenario(c.scenario);
  App().runLog.Clear();
  CheckOutcome(c);
  // Both captures are complete.
  ASSERT_TRUE(App().capturedDataset1 && App().capturedDataset2);
  EXPECT_TRUE(App().capturedDataset1->complete);
  EXPECT_TRUE(App().capturedDataset2->complete);
}

INSTANTIATE_TEST_SUITE_P(
    CheckRun, JudgedOutcome,
    ::testing::Values(OutcomeCase{"pass", SystemOk, "PASS", Then(kAnalysed, {"- Restart touch device"}), true},
                      OutcomeCase{"full_speed", SlowUsb, "FAIL", Then(kAnalysed, {"- USB high speed issues"}), true},
                      OutcomeCase{"weak_emitters", BrokenComponents, "FAIL", kAnalysed, true},
                      OutcomeCase{"weak_long_side", LowSignalLevel, "FAIL",
                                  Then(kAnalysed, {"- Low signal levels SS/LL"}), true},
                      OutcomeCase{"noisy", HighSdiffNoise, "FAIL", Then(kAnalysed, {"- Sdiff to high"}), true},
                      OutcomeCase{"twisted", TwistedSystem, "FAIL", Then(kAnalysed, {"- Twisted system"}), true}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return info.param.scenario; });


// A measured run saved as the operator saves it: the archive holds the
// result file and both captures, and the result file the run's groups.
TEST_F(CheckRun, AMeasuredRunIsSavedAndReadsBack) {
  StartScenario("pass");
  App().runLog.Clear();
  ASSERT_EQ(ScenarioTest::OnWorker([] { return App().RunTest(); }), "PASS");
  guitest::Drain();
  TempDir dir;
  OperatorInformation information;
  information.freeTextLines.Add("line 3, station 2");
  const wxString saved = App().SaveResult(wxString::FromUTF8(dir.path("unit.qvtt")), information);
  guitest::Drain();
  ASSERT_FALSE(saved.empty());

  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(ReadArchive(saved.utf8_string(), &entries));
  std::vector<std::string> names;
  for (const ArchiveEntry &entry : entries) names.push_back(entry.name);
  ASSERT_EQ(names, (std::vector<std::string>{"file.1", "file.2", "file.3"}));
  for (const ArchiveEntry &entry : entries) EXPECT_FALSE(entry.bytes.empty()) << entry.name;

  const std::string path = dir.path("readback.h5");
  std::ofstream(path, std::ios::binary) << entries[0].bytes;
  ResultObjects objects;
  std::string error;
  ASSERT_TRUE(DumpResultFile(path, &objects, &error)) << error;
  std::map<std::string, std::string> byName(objects.begin(), objects.end());
  for (const char *name : {"_AsicID", "_SdiffNoise", "_SignalLevelSSLL", "_SignalLevelED", "_DetectorNoise",
                           "_TwistAnalyzer", "_Information"})
    EXPECT_TRUE(byName.count(name)) << name << " missing in " << ::testing::PrintToString(objects);
  ASSERT_TRUE(byName.count("_TwistAnalyzer/Test Result"));
  EXPECT_NE(byName["_TwistAnalyzer/Test Result"].find("PASS"), std::string::npos);
  ASSERT_TRUE(byName.count("_Information/Free text"));
  EXPECT_NE(byName["_Information/Free text"].find("line 3, station 2"), std::string::npos);
}

TEST_F(CheckRun, CommunicationTestDecisions) {
  using Tsp = KorvalenTestTool2App::TspTestResult;
  struct Case {
    std::string what;
    std::map<std::string, std::string> values;
    Tsp result;
    std::vector<std::string> log;  // the whole run log
    int retries;
    std::string text;  // the broken-connection text kept
  };
  const auto failures = [](const std::string &error) {
    return std::vector<std::string>(5, "- TSP communication test error (" + error + ")");
  };
  const Case cases[] = {
      {"intact chain", {}, KorvalenTestTool2App::TspOk,
       {"BrokenConnection results:", "    2,f,f,0", "- TSP communication test OK"}, 0, "2,f,f,0"},
      {"broken before the first board", {{"bridge.chain", "broken"}, {"bridge.broken_after", "0"}},
       KorvalenTestTool2App::TspExternalFailure,
       {"BrokenConnection results:", "    0,0,0,0", "- TSP communication failed (0)"}, 0, "0,0,0,0"},
      {"broken after the last board", {{"bridge.chain", "broken"}, {"bridge.broken_after", "14"}},
       KorvalenTestTool2App::TspExternalFailure,
       {"BrokenConnection results:", "    0,e,e,0", "- TSP communication failed (14)"}, 0, "0,e,e,0"},
      {"broken inside", {{"bridge.chain", "broken"}, {"bridge.broken_after", "2"}},
       KorvalenTestTool2App::TspInternalFailure,
       {"BrokenConnection results:", "    0,2,2,0", "- TSP communication failed (2)"}, 0, "0,2,2,0"},
      {"short circuit", {{"bridge.chain", "short"}}, KorvalenTestTool2App::TspShortCircuit,
       {"BrokenConnection results:", "    1,0,0,2", "- TSP short circuit detected"}, 0, "1,0,0,2"},
      // An intact chain (first value 2) that enumerates nothing is no finding.
      {"intact chain not enumerating", {{"bridge.fault.PENU", "refuse"}}, KorvalenTestTool2App::TspNoResult,
       {"BrokenConnection results:", "    2,f,f,0"}, 0, "2,f,f,0"},
      {"search not run", {{"bridge.chain", "unable"}}, KorvalenTestTool2App::TspNoResult,
       failures("test execution failed"), 5, ""},
      {"results refused", {{"bridge.fault.GETB", "refuse"}}, KorvalenTestTool2App::TspNoResult,
       failures("usb command failed"), 5, ""},
      {"no bridge", {{"start", "normal"}}, KorvalenTestTool2App::TspNoResult, failures("usb communication failed"), 5,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> values = {{"start", "bridge"}};
    for (const auto &[key, value] : c.values) values[key] = value;
    StartScenario("pass", values);
    App().geometry.LoadFromDevice();
    App().brokenConnectionText.clear();
    App().commtestRetryCount = -1;
    App().runLog.Clear();
    EXPECT_EQ(OnWorker([] { return App().RunTspCommunicationTest(); }), c.result);
    EXPECT_EQ(RunLog(), c.log);
    EXPECT_EQ(App().commtestRetryCount, c.retries);
    EXPECT_EQ(App().brokenConnectionText.utf8_string(), c.text);
  }
}

TEST_F(CheckRun, ABrokenChainIsNotMeasured) {
  StartScenario("broken_inside");
  OnWorker([] { return App().RunTest(); });
  const std::vector<std::string> log = RunLog();
  EXPECT_FALSE(Contains(log, "- Capture dataset 1"));
  EXPECT_EQ(App().brokenConnectionText, "0,2,2,0");
  EXPECT_EQ(App().commtestRetryCount, 0);
  EXPECT_EQ(App().capturedDataset1, nullptr);
}

TEST_F(CheckRun, AGeometryRefusedEndsBeforeTheIdentities) {
  StartScenario("geometry_refused");
  OnWorker([] { return App().RunTest(); });
  EXPECT_FALSE(Contains(RunLog(), "- Identify TSP"));
  EXPECT_EQ(App().bridgeVersionText, "01.07");
}


TEST_F(CheckRun, FailuresFoundBeforeTheJudgementsStand) {
  const OutcomeCase cases[] = {
      // The error in the device log stands although every judgement passes;
      // the captures and the measurement are still made for the archive.
      {"log_error", BrokenSystem, "FAIL: Touch device is in error state",
       {"- Identify TSP", "- QVP_ERROR: sensor fault", "- Capture dataset 1", "- Capture dataset 2",
        "- Measure warp / twist", "- Measure signal levels", "- Measure noise levels", "- Restart touch device"},
       true},
      {"stalled", BrokenSystem, "FAIL: Communication error (bridge 4)",
       {"- Capture dataset 1", "- Capture dataset 2", "- Measure warp / twist", "- Restart touch device"}, true},
  };
  for (const OutcomeCase &c : cases) {
    StartScenario(c.scenario);
    App().runLog.Clear();
    CheckOutcome(c);
  }
  // The stalled controller left the first capture with the frames it sent.
  ASSERT_TRUE(App().capturedDataset1);
  EXPECT_FALSE(App().capturedDataset1->complete);
  EXPECT_NE(App().capturedDataset1->frames[49], nullptr);
  EXPECT_EQ(App().capturedDataset1->frames[50], nullptr);
}

TEST_F(CheckRun, ARunStartsClean) {
  // A measured unit leaves its results; the next device is of an unknown
  // product and must not carry them. Forgetting the geometry prints nothing.
  CaptureLog console;
  StartScenario("log_error");
  OnWorker([] { return App().RunTest(); });
  ASSERT_NE(App().sdiffNoise.GetState(), 0);
  ASSERT_NE(App().asicIdentity.GetCount(), 0);
  ASSERT_TRUE(App().capturedDataset1);
  StartScenario("unknown_product");
  OnWorker([] { return App().RunTest(); });
  EXPECT_EQ(App().outcome, UnknownSystem);
  EXPECT_EQ(App().sdiffNoise.GetState(), 0);
  EXPECT_EQ(App().signalLevelED.GetState(), 0);
  EXPECT_EQ(App().signalLevelSSLL.GetState(), 0);
  EXPECT_EQ(App().detectorNoise.GetState(), 0);
  EXPECT_EQ(App().capturedDataset1, nullptr);
  EXPECT_EQ(App().capturedDataset2, nullptr);
  EXPECT_EQ(App().asicIdentity.GetCount(), 0);
  EXPECT_TRUE(App().asicIdentity.GetIdLines().empty());
  EXPECT_TRUE(App().bridgeVersionText.empty());
  EXPECT_FALSE(App().wrapper.GetGeometry().IsValid());
  EXPECT_FALSE(console.contains("Assert")) << console.text();
}

TEST_F(CheckRun, ARecordedFileIsAnalysedInsteadOfTheDevice) {
  // A recording of the passing unit's picture.
  sim::Scenario picture;
  std::string error;
  ASSERT_TRUE(sim::Scenario::load_file(kScenarios + "pass.scenario", &picture, &error)) << error;
  std::ifstream in(kSidesGeometry, std::ios::binary);
  const std::string geometry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = folder.path("recording.qvd");
  ASSERT_TRUE(sim::write_frame_recording(path, geometry, sim::FramePicture::from_scenario(picture), 200, &error))
      << error;
  App().testFilePath = wxString::FromUTF8(path);
  App().wrapper.SetInputFilePath(wxString::FromUTF8(path));

  StartScenario("pass");
  OnWorker([] { return App().RunTest(); });
  const std::vector<std::string> log = RunLog();
  EXPECT_FALSE(Contains(log, "- Capture dataset 1"));
  // The device is still detected, RAM-booted and identified.
  EXPECT_TRUE(InOrder(log, {"- Ram-boot bridge OK", "- Identify TSP", "- Measure warp / twist",
                            "- Measure noise levels", "- Restart touch device"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(App().capturedDataset1, nullptr);
  EXPECT_EQ(App().capturedDataset2, nullptr);
  EXPECT_EQ(App().asicIdentity.GetCount(), 1);
  EXPECT_EQ(App().wrapper.GetParameters().warmupFrames, 20);
  EXPECT_EQ(App().wrapper.GetParameters().analyzeFrames, 100);
}

// A run that could not start shows nothing of the last one.
TEST_F(ScenarioTest, StartClearsTheLastFinding) {
  App().outcome = SystemOk;
  App().resultsAvailable = true;
  Window().statusWord->SetLabel("PASS");
  StartScenario("no_device");
  wxCommandEvent click(wxEVT_BUTTON, ID_START);
  click.SetEventObject(Window().startButton);
  App().OnStartButton(click);
  // What the window shows is the GUI thread's; the outcome belongs to the
  // analysis thread until its finished event has been handled.
  EXPECT_FALSE(App().resultsAvailable);
  EXPECT_EQ(Window().statusWord->GetLabel(), "");
  EXPECT_TRUE(Window().adviceText->IsEmpty());
  ASSERT_TRUE(guitest::RunUntil([] { return Window().startButton->IsEnabled(); }, std::chrono::seconds(60)));
  EXPECT_EQ(App().outcome, NoDevice);
  EXPECT_EQ(App().resultText, "FAIL: No Korvalen device found");
}

// The operator's view on the real clock: Start runs the whole check on the
// analysis thread while the window waits with Start and Save disabled.
TEST_F(CheckRun, StartShowsThePassOnGreen) {
  StartScenario("pass");
  wxButton *start = Window().startButton;
  wxCommandEvent click(wxEVT_BUTTON, ID_START);
  click.SetEventObject(start);
  start->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(start->IsEnabled());
  EXPECT_FALSE(Window().saveResultsButton->IsEnabled());
  EXPECT_FALSE(Window().mayClose);
  ASSERT_TRUE(guitest::RunUntil([&] { return start->IsEnabled(); }, std::chrono::seconds(240)));
  EXPECT_EQ(App().resultText, "PASS");
  EXPECT_EQ(Window().statusWord->GetLabel(), "PASS");
  EXPECT_EQ(Window().resultPanel->GetBackgroundColour(), wxColour(128, 255, 128, 255));
  EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
  EXPECT_TRUE(Window().mayClose);
  const std::vector<std::string> log = RunLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Analyze started");
  EXPECT_EQ(log.back(), "System OK, all tests passed");
}


}  // namespace

