// The integration-test application as the tests run it: its settings file
// in a folder of the test's own, no error dialog of the first error (the
// station window counts as inactive), a display-offset test that only counts
// its calls, and helpers that write setup files and re-run the start-up.
#pragma once

#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/KestiIntegrationTestApp.h"
#include "rundata/ErrorDescription.h"
#include "testengine/ConfigFile.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_file.h"

class TestApp : public KestiIntegrationTestApp {
 public:
  TempDir folder;
  int offsetTestCalls = 0;
  int offsetTestResult = 7;

  // What OnInit found in the test's working folder (no setup file there).
  bool initResult = false;
  View viewAfterInit = View::None;
  wxString firstErrorAfterInit;
  int firstErrorTypeAfterInit = -1;

  bool OnInit() override {
    initResult = KestiIntegrationTestApp::OnInit();
    viewAfterInit = GetView();
    if (ErrorDescription *error = GetFirstError()) {
      firstErrorAfterInit = error->GetText();
      firstErrorTypeAfterInit = error->GetType();
    }
    return initResult;
  }

  int RunDisplayOffsetTest() override {
    ++offsetTestCalls;
    return offsetTestResult;
  }

  // The per-run settings the test sequence reads.
  void SetOffsetTest(bool enabled, bool force) {
    offsetTestEnabled_ = enabled;
    forceOffsetTest_ = force;
  }

  void SetFailureFlags(int flags) { failureFlags_ = flags; }

  // Runs on the run's worker once the steps have judged the measurement,
  // before the judgments read their answers: a test lets a step measure or
  // judge more there (the cone-warp step, whose operator dialog a test
  // cannot answer), and the run reads the steps' answers as always.
  std::function<void(TestApp &)> beforeVerdicts;
  // Changes the answers the judgments read, after they were read from the
  // steps: only for a state no result of a step gives (a step that judged
  // nothing), since it passes by the reading of the steps' results.
  std::function<void(StepVerdicts &)> verdictChange;

  // Turns the cone-warp test on with the limits of the given test setup, as
  // the start-up does for a live unit without NoWarp.
  bool TurnConeWarpOn(ConfigFile &setup) {
    coneWarpEnabled_ = true;
    return coneWarp_.ReadSetup(setup, &parameters_);
  }

  std::string SetupPath() const { return folder.path("integration-test-config.txt"); }
  // The settings file: beside the setup files unless a test names another.
  std::string settingsFile;
  std::string SettingsFile() const { return settingsFile.empty() ? folder.path("user.config") : settingsFile; }

  // Writes the setup file (and, when given, the test setup file "test-setup.txt"
  // it may name) and runs the start-up from a clean run log.
  bool Start(const std::string &setup, const std::string &testSetup = "") {
    folder.write("integration-test-config.txt", setup);
    if (!testSetup.empty()) folder.write("test-setup.txt", testSetup);
    ShowReadyView(false);
    return LoadSetup(SetupPath());
  }

  // Parses a command line with the application's own table and hands it on.
  bool ParseCommandLine(const wxString &line) {
    wxCmdLineParser parser;
    OnInitCmdLine(parser);
    parser.SetCmdLine(line);
    if (parser.Parse(false) != 0) return false;
    return OnCmdLineParsed(parser);
  }

 protected:
  wxString SettingsPath() const override { return SettingsFile(); }
  StepVerdicts ReadStepVerdicts() override {
    if (beforeVerdicts) beforeVerdicts(*this);
    StepVerdicts verdicts = KestiIntegrationTestApp::ReadStepVerdicts();
    if (verdictChange) verdictChange(verdicts);
    return verdicts;
  }
  bool IsFrameActive() const override { return frameActive; }

 public:
  // Whether the station window counts as the active window (it never is
  // under Xvfb without a window manager).
  bool frameActive = false;
};

inline TestApp &App() { return *static_cast<TestApp *>(wxTheApp); }

// A test setup file with every key the application itself reads.
inline std::string WarpLimits() {
  return "WarpLimitLL=1.2\nWarpLimitSS=1.1\nWarpLimitLowSS=-0.5\nWarpLimitLowLL=-0.6\nConeRadiusDiffMax=4\n";
}
// The limits each test step reads, in the order the start-up asks for them
// (the pen limits last: they are not required).
inline std::string StepLimits() {
  return "SignalLevelThreshold=500\nInvalidScanlinePerc=0.05\n"
         "DetectorNoiseAdcCounts=10\nDetectorNoiseNthLimit=20\n"
         "sdiffMeanLimit=10\nsdiffPercentile=0.4\n"
         "SignalLimitLL=500\nSignalLimitSS=500\n"
         "SameSideNeighbour=0.8\n"
         "PenRSSILimit=100\nPenMinFrameCount=2\n";
}
inline std::string FullTestSetup() {
  return "AnalyzeFrames=120\n" + StepLimits() + WarpLimits() + "OffsetPointLimit=2.5\nOffsetAverageLimit=1.5\n";
}
// A test setup text without the line of one key.
inline std::string Without(const std::string &text, const std::string &key) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    const std::string line = text.substr(start, end - start + 1);
    if (line.compare(0, key.size() + 1, key + "=") != 0) out += line;
    start = end + 1;
  }
  return out;
}

// A setup file naming the test setup file, with more lines after it.
inline std::string SetupNaming(const std::string &testSetupPath, const std::string &more = "") {
  return "TestSetup=" + testSetupPath + "\n" + more;
}
