// The integration-test application under Xvfb: start-up over setup files,
// the station variants, the serial-number check, the offset post-processing,
// the hot keys and the Configure menu item. One application object serves
// every test; each re-runs the start-up on files of its own.
#include <unistd.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include <cmath>
#include <string>

#include "station/IntegrationTestUserConfig.h"
#include "station/ProdStationPanel.h"
#include "station/TopFrame.h"
#include "station/TouchModuleTestUserConfig.h"
#include "test_app.h"
#include "tests/support/deep_folder.h"
#include "views/ErrorViewDialog.h"

using View = ProdStationBase::View;

namespace {

// The application object lives as long as the program, so whatever one test leaves in it reaches
// the next. SetUp puts back the offset-test settings and the settings file; the rest follows from
// each test calling Start on setup texts of its own.
class IntegrationTestApp : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp &app = App();
    app.ShowReadyView(false);
    app.SetOffsetTest(false, false);
    app.offsetTestCalls = 0;
    // The settings file would otherwise carry one test's serial-number pattern into the next. It
    // may not exist yet, so the outcome of the removal does not matter.
    std::remove(app.SettingsFile().c_str());
    // Only the path is set here. The file is written by Start, and only when it is given a test
    // setup text.
    testSetup = App().folder.path("test-setup.txt");
  }
  // The setup with a result folder in the test's own folder, for the tests
  // that open the communication test: without one it keeps its logs in the
  // working folder.
  std::string SetupWithResults() const {
    return SetupNaming(testSetup, "ResultPath=" + App().folder.path("results") + "\n");
  }

  std::string testSetup;
};

TEST(IntegrationTestAppStart, WithoutASetupFileTheStationComesUpShowingItsFailedStart) {
  // OnInit ran in the test's working folder, which holds no setup file.
  EXPECT_TRUE(App().initResult);
  // These values were recorded by TestApp::OnInit, so they still describe the first start-up after
  // other tests have run it again.
  EXPECT_EQ(App().viewAfterInit, View::InitFailed);
  EXPECT_EQ(App().firstErrorAfterInit.utf8_string(), "ERROR: Setup file not found");
  EXPECT_EQ(App().firstErrorTypeAfterInit, 4);
  // The Configure item exists even after a failed start-up.
  EXPECT_NE(App().GetConfigureItemId(), wxID_NONE);
}

// The start-up reports one missing value and stops. With two missing, the one read earlier is
// named: without DetectorNoiseAdcCounts and SignalLevelThreshold the error is about the signal
// level. The pairs in the table fix the order signal level, detector noise, AnalyzeFrames, then
// Sdiff noise, and further on neighbour test, cone warp, offset limits. A value that cannot be
// read as a number or is out of range, such as "many" or a percentile of 1.5, counts as missing.
TEST_F(IntegrationTestApp, StartUpStopsAtTheFirstMissingSetupValue) {
  struct Case {
    const char *what;
    std::string setup;
    std::string testSetup;  // empty: no test setup file is written
    const char *error;      // empty: the start-up succeeds
  };
  // Nothing creates this file, so the setup names a test setup file that does not exist.
  const std::string missing = App().folder.path("no-such-file.txt");
  const Case cases[] = {
      {"no TestSetup", "ResultPath=results\n", "", "Setup file not found"},
      {"empty TestSetup", "TestSetup=\n", "", "Setup file not found"},
      {"test setup file missing", SetupNaming(missing), "", "Setup file is empty"},
      {"test setup file only comments", SetupNaming(testSetup), "// nothing\n", "Setup file is empty"},
      {"no AnalyzeFrames", SetupNaming(testSetup), Without(FullTestSetup(), "AnalyzeFrames"),
       "Missing setup parameters (Analyze frames)"},
      {"AnalyzeFrames not a number", SetupNaming(testSetup), "AnalyzeFrames=many\n" + Without(FullTestSetup(), "AnalyzeFrames"),
       "Missing setup parameters (Analyze frames)"},
      {"no SignalLevelThreshold", SetupNaming(testSetup), Without(FullTestSetup(), "SignalLevelThreshold"),
       "Missing setup parameters (signal level)"},
      {"no InvalidScanlinePerc", SetupNaming(testSetup), Without(FullTestSetup(), "InvalidScanlinePerc"),
       "Missing setup parameters (signal level)"},
      {"no DetectorNoiseAdcCounts", SetupNaming(testSetup), Without(FullTestSetup(), "DetectorNoiseAdcCounts"),
       "Missing setup parameters (detector noise)"},
      {"no sdiffMeanLimit", SetupNaming(testSetup), Without(FullTestSetup(), "sdiffMeanLimit"),
       "Missing setup parameters (Sdiff noise)"},
      {"sdiffPercentile beyond 1", SetupNaming(testSetup), Without(FullTestSetup(), "sdiffPercentile") + "sdiffPercentile=1.5\n",
       "Missing setup parameters (Sdiff noise)"},
      {"no SignalLimitLL", SetupNaming(testSetup), Without(FullTestSetup(), "SignalLimitLL"),
       "Missing setup parameters (SSLL signal)"},
      {"no SignalLimitSS", SetupNaming(testSetup), Without(FullTestSetup(), "SignalLimitSS"),
       "Missing setup parameters (SSLL signal)"},
      {"no SameSideNeighbour", SetupNaming(testSetup), Without(FullTestSetup(), "SameSideNeighbour"),
       "Missing setup parameters (Neighbour test)"},
      // The first missing value in the reading order is the one reported.
      {"signal level before detector noise", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "DetectorNoiseAdcCounts"), "SignalLevelThreshold"),
       "Missing setup parameters (signal level)"},
      {"detector noise before AnalyzeFrames", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "AnalyzeFrames"), "DetectorNoiseAdcCounts"),
       "Missing setup parameters (detector noise)"},
      {"AnalyzeFrames before Sdiff", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "AnalyzeFrames"), "sdiffMeanLimit"), "Missing setup parameters (Analyze frames)"},
      {"neighbour before cone warp", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "SameSideNeighbour"), "WarpLimitLL"), "Missing setup parameters (Neighbour test)"},
      {"cone warp before offset limits", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "WarpLimitLL"), "OffsetPointLimit"), "Missing setup parameters (Cone warp test)"},
      // Optional values.
      {"no DetectorNoiseNthLimit", SetupNaming(testSetup), Without(FullTestSetup(), "DetectorNoiseNthLimit"), ""},
      {"no pen limits", SetupNaming(testSetup),
       Without(Without(FullTestSetup(), "PenRSSILimit"), "PenMinFrameCount"), ""},
      {"integration without warp limits", SetupNaming(testSetup), Without(FullTestSetup(), "WarpLimitLL"),
       "Missing setup parameters (Cone warp test)"},
      {"NoWarp needs no warp limits", SetupNaming(testSetup, "NoWarp=yes\n"),
       "AnalyzeFrames=100\n" + StepLimits() + "OffsetPointLimit=1\nOffsetAverageLimit=1\n", ""},
      {"a recording still needs warp limits", SetupNaming(testSetup, "QVData=unit.qvdata\n"),
       "AnalyzeFrames=100\n" + StepLimits() + "OffsetPointLimit=1\nOffsetAverageLimit=1\n",
       "Missing setup parameters (Cone warp test)"},
      {"integration without OffsetAverageLimit", SetupNaming(testSetup), Without(FullTestSetup(), "OffsetAverageLimit"),
       "Missing setup parameters (DisplayOffsetTest)"},
      {"integration without OffsetPointLimit", SetupNaming(testSetup), Without(FullTestSetup(), "OffsetPointLimit"),
       "Missing setup parameters (DisplayOffsetTest)"},
      {"service centre needs neither warp nor offset limits", SetupNaming(testSetup, "TestMode=SC\n"),
       "AnalyzeFrames=100\n" + StepLimits(), ""},
      {"service centre still needs the step limits", SetupNaming(testSetup, "TestMode=SC\n"),
       "AnalyzeFrames=100\n" + Without(StepLimits(), "SignalLimitSS"), "Missing setup parameters (SSLL signal)"},
      {"touch module needs no offset limits", SetupNaming(testSetup, "TestMode=MODULE\n"),
       "AnalyzeFrames=100\n" + StepLimits() + WarpLimits(), ""},
      {"touch-module IQC needs no offset limits", SetupNaming(testSetup, "TestMode=MODULE_IQC\n"),
       "AnalyzeFrames=100\n" + StepLimits() + WarpLimits(), ""},
      {"complete", SetupNaming(testSetup), FullTestSetup(), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Start leaves an existing test setup file alone when it is given no text, so the file of the
    // previous case has to go first.
    std::remove(testSetup.c_str());
    TestApp &app = App();
    const bool ok = app.Start(c.setup, c.testSetup);
    const std::string expected = c.error;
    ErrorDescription *error = app.GetFirstError();
    // An empty error text marks a case that must start up, for example without the optional pen
    // limits. Such a start leaves no first error and the Ready view.
    if (expected.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(app.GetView(), View::Ready);
      continue;
    }
    EXPECT_FALSE(ok);
    // Stops the test before a null error is used. The table holds the texts without the "ERROR: "
    // that the run log puts before them.
    ASSERT_NE(error, nullptr);
    // The first error is its run-log line.
    EXPECT_EQ(error->GetText().utf8_string(), "ERROR: " + expected);
    EXPECT_EQ(error->GetType(), 4);
    EXPECT_EQ(app.GetView(), View::InitFailed);
    // Exactly one line: the values after the first missing one are not complained about as well.
    ASSERT_EQ(app.GetRunLog().size(), 1u);
    EXPECT_EQ(app.GetRunLog()[0].utf8_string(), "ERROR: " + expected);
  }
}

TEST_F(IntegrationTestApp, TestSetupValuesAreKept) {
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  EXPECT_EQ(App().GetAnalyzeFrames(), 120);
  EXPECT_DOUBLE_EQ(App().GetOffsetPointLimit(), 2.5);
  EXPECT_DOUBLE_EQ(App().GetOffsetAverageLimit(), 1.5);
  // The value comes from ConeRadiusDiffMax=4 in the test setup, read by way of the cone-warp
  // limits.
  EXPECT_FLOAT_EQ(App().GetParameters().maxConeRadiusDiffMm, 4.0f);
  // The steps put their own limits into the measurement parameters.
  EXPECT_FLOAT_EQ(App().GetParameters().sdiffPercentile, 0.4f);
  EXPECT_FLOAT_EQ(App().GetParameters().neighbourMeritLimit, 0.8f);
  EXPECT_EQ(App().GetSignalLevelSSLL().GetLimitLL(), 500);
  EXPECT_EQ(App().GetDetectorNoise().GetAdcCountLimit(), 10);
  EXPECT_EQ(App().GetActivePen().GetRssiLimit(), 100);
  EXPECT_EQ(App().GetActivePen().GetMinFrameCount(), 2);
  // Where nobody asks for them the limits stay unread.
  ASSERT_TRUE(App().Start(SetupNaming(testSetup, "TestMode=MODULE\n"), FullTestSetup()));
  // The test setup still holds 2.5 and 1.5, but the touch-module variant does not read them. The
  // -1 also shows that the values of the start-up before were cleared and not kept.
  EXPECT_DOUBLE_EQ(App().GetOffsetPointLimit(), -1.0);
  EXPECT_DOUBLE_EQ(App().GetOffsetAverageLimit(), -1.0);
}

// The mode must match exactly, capitals included: "sc" and "module" are taken as no mode and give
// variant 0, the integration test. The variant decides the titles, the class of the settings
// object and whether the cone-warp test is on.
TEST_F(IntegrationTestApp, TestModeChoosesTheVariant) {
  struct Case {
    const char *mode;  // null: no TestMode line
    int variant;
    const char *frameTitle;
    const char *heading;
    bool moduleSettings;
    bool coneWarp;
  };
  const Case cases[] = {
      {nullptr, 0, "Korvalen Integration Test Station [20200623D]", "Korvalen Integration Test Station", false, true},
      {"SC", 1, "Korvalen Integration Test Station [20200623D]", "Korvalen Integration Test Station [SC]", false,
       false},
      {"sc", 0, "Korvalen Integration Test Station [20200623D]", "Korvalen Integration Test Station", false, true},
      {"MODULE", 2, "Korvalen Touch Module Test Station [20200623D]", "Korvalen Touch Module Test Station", true, true},
      {"MODULE_IQC", 3, "Korvalen Touch Module IQC Test Station [20200623D]", "Korvalen Touch Module IQC Test Station",
       true, true},
      {"module", 0, "Korvalen Integration Test Station [20200623D]", "Korvalen Integration Test Station", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(none)");
    TestApp &app = App();
    // With a null mode the setup has no TestMode line at all, which gives the same variant as an
    // unknown mode.
    const std::string mode = c.mode ? std::string("TestMode=") + c.mode + "\n" : "";
    ASSERT_TRUE(app.Start(SetupNaming(testSetup, mode), FullTestSetup()));
    EXPECT_EQ(app.GetVariant(), c.variant);
    EXPECT_EQ(app.GetFrame()->GetTitle(), wxString("Korvalen Production: ") + c.frameTitle);
    EXPECT_EQ(app.GetPanel()->heading->GetLabel(), c.heading);
    UserConfig *settings = app.GetSettings();
    ASSERT_NE(settings, nullptr);
    // The two casts are checked as opposites: both touch-module variants use one settings class,
    // the integration test and the service centre the other.
    EXPECT_EQ(dynamic_cast<TouchModuleTestUserConfig *>(settings) != nullptr, c.moduleSettings);
    EXPECT_EQ(dynamic_cast<IntegrationTestUserConfig *>(settings) != nullptr, !c.moduleSettings);
    // The service centre offers only the serial-number pattern.
    EXPECT_EQ(settings->HasDefault(UserConfigKey::OffsetTestEnabled), c.variant == 0);
    // The cone-warp test is off only for the service centre, although the test setup holds the
    // warp limits in each case.
    EXPECT_EQ(app.IsConeWarpEnabled(), c.coneWarp);
  }
}

// NoWarp counts only when the whole value is "yes", in capitals or not, so "yes please" leaves the
// cone-warp test on. The [NOWARP] mark is added after the override has been applied: QX-12 becomes
// "QX-12 [NOWARP]".
TEST_F(IntegrationTestApp, ProductNameFollowsOverrideAndNoWarp) {
  struct Case {
    const char *lines;
    const char *productName;
    bool coneWarp;
  };
  const Case cases[] = {
      {"", "RQ-VN74", true},
      {"NoWarp=YES\n", "RQ-VN74 [NOWARP]", false},
      {"NoWarp=Yes\n", "RQ-VN74 [NOWARP]", false},
      {"NoWarp=no\n", "RQ-VN74", true},
      {"NoWarp=yes please\n", "RQ-VN74", true},
      {"OverrideProductName=QX-12\n", "QX-12", true},
      {"OverrideProductName=QX-12\nNoWarp=yes\n", "QX-12 [NOWARP]", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    TestApp &app = App();
    ASSERT_TRUE(app.Start(SetupNaming(testSetup, c.lines), FullTestSetup()));
    EXPECT_EQ(app.GetProductName(), c.productName);
    EXPECT_EQ(app.IsConeWarpEnabled(), c.coneWarp);
    // The status line shows the product name once the posted text arrives.
    EXPECT_TRUE(guitest::RunUntil([&] { return app.GetPanel()->statusLine->GetLabel() == c.productName; }));
  }
}

TEST_F(IntegrationTestApp, RecordedFramesFromTheSetupFileTurnTheConeWarpTestOff) {
  // The start-up prints the name of the recording, and the capture lets the test compare that
  // line. The blank in "unit 7" shows that the value is taken to the end of its line.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(App().Start(SetupNaming(testSetup, "QVData=recordings/unit 7.qvdata\n"), FullTestSetup()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "QVDataFileName=recordings/unit 7.qvdata\n");
  EXPECT_EQ(App().GetTestInputFile(), "recordings/unit 7.qvdata");
  // The recording alone turns the test off: the setup has no NoWarp line and all warp limits are
  // there.
  EXPECT_FALSE(App().IsConeWarpEnabled());
}

TEST_F(IntegrationTestApp, ResultFolderIsMadeAbsoluteAndCreated) {
  const std::string results = App().folder.path("results/line 2");
  ASSERT_TRUE(App().Start(SetupNaming(testSetup, "ResultPath=" + results + "\n"), FullTestSetup()));
  // The folder is kept with a slash at its end, so a file name can be put right after it.
  EXPECT_EQ(App().GetResultFolder(), results + "/");
  EXPECT_TRUE(wxDirExists(results));
  EXPECT_EQ(App().GetCommtestLogFolder(), results + "/Boardcomm_test_logs");

  // A relative folder lies in the working folder.
  const wxString cwd = wxGetCwd();
  ASSERT_TRUE(wxSetWorkingDirectory(App().folder.dir()));
  // The outcome is kept and checked only after the working folder is back. An ASSERT here would
  // leave the test at once, with the whole process still in the other folder.
  const bool started = App().Start(SetupNaming(testSetup, "ResultPath=relative/out\n"), FullTestSetup());
  wxSetWorkingDirectory(cwd);
  ASSERT_TRUE(started);
  EXPECT_EQ(App().GetResultFolder(), App().folder.path("relative/out/"));

  // A folder that cannot be made leaves no result folder.
  App().folder.write("blocker", "a file");
  // "blocker" is a file, so no folder can be made below it. The start-up succeeds all the same.
  ASSERT_TRUE(App().Start(SetupNaming(testSetup, "ResultPath=" + App().folder.path("blocker/sub") + "\n"),
                          FullTestSetup()));
  EXPECT_EQ(App().GetResultFolder(), "");
  // Without a result folder the logs of the communication test go to the working folder instead.
  EXPECT_EQ(App().GetCommtestLogFolder(), "./Boardcomm Logs");
}

// A working folder longer than the toolkit's look-up of it allows gets its
// result folder's full path all the same; one deeper than any full path the
// system opens keeps the relative name, which works there. Neither brings up
// a message box. Whether a unit's file is named by its full path depends on
// the file's path, not its folder's: between the two, the folder is named
// in full and the file is still written.
TEST_F(IntegrationTestApp, ResultFolderOfADeepWorkingFolder) {
  const std::string inside = "/results/line 2/";
  struct Case {
    size_t length;  // of the working folder's full path
    bool full;      // the result folder named by its full path
  } cases[] = {{2100, true}, {PATH_MAX - inside.size() - 20, true}, {5100, false}};
  // The middle length leaves little room: the inside part has 16 characters, so with a PATH_MAX of
  // 4096 the working folder has 4060 and the result folder 4076. A file name of up to 19
  // characters would still fit, since the path must stay below PATH_MAX.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    TempDir station;
    // The order of these objects matters: they go in reverse, so the process leaves the deep
    // folder before the folder and its station are cleaned up.
    DeepFolder deep(station.dir(), c.length);
    ASSERT_TRUE(deep.ok());
    const InWorkingFolder working(deep.fd());
    ASSERT_TRUE(working.entered());
    guitest::ModalRecorder boxes;
    ASSERT_TRUE(App().Start(SetupNaming(testSetup, "ResultPath=results/line 2\n"), FullTestSetup()));
    wxLog::FlushActive();  // a message logged meanwhile shows its box now
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].title << ": " << boxes.seen[0].message;
    EXPECT_EQ(App().GetResultFolder(), c.full ? deep.path() + inside : "results/line 2/");
    // Looked up from the folder's descriptor, because the full path may be too long for the system
    // to open.
    EXPECT_EQ(faccessat(deep.fd(), "results/line 2", F_OK, 0), 0);

    const wxString name = KestiIntegrationTestApp::ResultFileName(App().GetVariant(), App().GetSerialNumber(),
                                                                  App().GetStartTimestamp(), "PASS");
    // With an empty name the look-up below would find the folder itself and prove nothing.
    ASSERT_FALSE(name.empty());
    const bool fileFits = deep.path().size() + inside.size() + name.utf8_string().size() < PATH_MAX;
    // The result 0 is a pass, which is why the name above was built with "PASS".
    EXPECT_EQ(App().WriteResultFile(0), 0) << "the unit's file is written";
    EXPECT_EQ(faccessat(deep.fd(), ("results/line 2/" + name.utf8_string()).c_str(), F_OK, 0), 0);
    // Here the folder's full path is short enough but the file's is not, so the file is named
    // relative to the working folder, even though GetResultFolder gives the full path.
    if (c.full && !fileFits) {
      EXPECT_EQ(App().PathInResultFolder(name), "results/line 2/" + name);
    }
  }
}

TEST_F(IntegrationTestApp, SerialNumbersMatchTheSettingsPattern) {
  struct Case {
    const char *pattern;  // null: the built-in pattern
    const char *serial;
    bool accepted;
  };
  const Case cases[] = {
      {nullptr, "A123", true},
      {nullptr, "", false},
      {"^.+$", "A123", true},
      {"^[A-Z][0-9]{3}$", "A123", true},
      {"^[A-Z][0-9]{3}$", "A1234", false},
      {"^\\d{4}$", "1234", true},
      {"^\\d{4}$", "12a4", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern ? c.pattern : "(default)") + " / " + c.serial);
    // Removed for each case, so a null pattern really meets the built-in one and not the pattern
    // written by the case before.
    std::remove(App().SettingsFile().c_str());
    if (c.pattern) {
      ASSERT_TRUE(UserConfig(App().SettingsFile()).WriteString(UserConfigKey::SerialNumberPattern, c.pattern));
    }
    ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
    // The built-in pattern refuses an empty serial number. With "^[A-Z][0-9]{3}$" the serial A123
    // fits, while A1234 has one digit too many.
    EXPECT_EQ(App().ValidateSerialNumber(c.serial), c.accepted);
  }
}

TEST_F(IntegrationTestApp, AnInvalidPatternRefusesEverySerialNumberWithAnErrorBox) {
  ASSERT_TRUE(UserConfig(App().SettingsFile()).WriteString(UserConfigKey::SerialNumberPattern, "(["));
  // The start-up succeeds with a broken pattern; it is noticed only when a serial number is
  // checked.
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  guitest::ModalRecorder recorder;
  EXPECT_FALSE(App().ValidateSerialNumber("A123"));
  EXPECT_FALSE(App().ValidateSerialNumber(""));
  // One box for each check, the one of the empty serial number included.
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].title, "Error");
  EXPECT_EQ(recorder.seen[0].message, "Invalid serial number validation pattern!");
}

TEST_F(IntegrationTestApp, BeforeTheSettingsExistTheBuiltInPatternHolds) {
  // A start-up that stopped before the variant was known.
  EXPECT_FALSE(App().Start("NoTestSetup=1\n"));
  // The start-up stops at the missing TestSetup and leaves no settings object, not even one from
  // an earlier start-up.
  EXPECT_EQ(App().GetSettings(), nullptr);
  EXPECT_TRUE(App().ValidateSerialNumber("A123"));
  EXPECT_FALSE(App().ValidateSerialNumber(""));
}

// The test has to be enabled in any case. It then runs after a pass (result 0), or after any
// result when forced; force alone does nothing.
TEST_F(IntegrationTestApp, TheOffsetTestRunsAfterAPassOrWhenForced) {
  struct Case {
    bool enabled;
    bool force;
    int result;
    bool runs;
  };
  const Case cases[] = {
      {false, false, 0, false}, {false, false, 1, false}, {false, false, 2, false}, {false, true, 0, false},
      {false, true, 1, false},  {true, false, 0, true},   {true, false, 1, false},  {true, false, 2, false},
      {true, true, 0, true},    {true, true, 1, true},    {true, true, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " force " << c.force << " result " << c.result);
    App().SetOffsetTest(c.enabled, c.force);
    App().offsetTestCalls = 0;
    // When the test runs, its own result replaces the one passed in. TestApp returns 7, which is
    // none of the results 0 to 2 used here, so the two cannot be mixed up.
    EXPECT_EQ(App().PostProcessResult(c.result), c.runs ? App().offsetTestResult : c.result);
    EXPECT_EQ(App().offsetTestCalls, c.runs ? 1 : 0);
  }
}

TEST_F(IntegrationTestApp, OneToolAtATime) {
  ASSERT_TRUE(App().Start(SetupWithResults(), FullTestSetup()));
  // Both start as true, so the checks for false below also fail if the recorder's function is
  // never called.
  bool secondCommtest = true, warpWhileOpen = true;
  // This function runs while the first tool's dialog is open, so both hot keys inside it are tried
  // with a tool already showing.
  guitest::ModalRecorder recorder([&](wxDialog *, const guitest::ModalSeen &) {
    secondCommtest = App().OnHotKey('C');
    warpWhileOpen = App().OnHotKey('W');
    return wxID_OK;
  });
  EXPECT_TRUE(App().OnHotKey('C'));
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_TRUE(wxString(recorder.seen[0].title).EndsWith(" - Boardcomm Test"));
  EXPECT_FALSE(secondCommtest);
  EXPECT_FALSE(warpWhileOpen);
  // The tool closed: the next one may open.
  EXPECT_TRUE(App().OnHotKey('C'));
  EXPECT_EQ(recorder.seen.size(), 2u);
  // This key opens nothing here: it is refused, and the number of dialogs stays at two.
  EXPECT_FALSE(App().OnHotKey('E'));
  EXPECT_EQ(recorder.seen.size(), 2u);
  EXPECT_TRUE(App().OnHotKey('W'));
  ASSERT_EQ(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[2].title, "SS/LL Signal ");
}

// Takes flag words through the real dialogs. 0x040 | 0x100 must open the warp view with the button
// "Next Error" and then the offset view with "Close". The Sdiff flag 0x008 shows no view beside
// 0x040 or 0x010. The communication view has the button "Next" although no other view comes after
// it.
TEST_F(IntegrationTestApp, ErrorViewsOpenInOrderEachLeadingToTheNext) {
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  struct Case {
    int flags;
    std::vector<std::pair<std::string, std::string>> views;  // title, button
  };
  const Case cases[] = {
      {0, {}},
      {0x001, {}},
      {0x100, {{"Display Offset Test Fail", "Close"}}},
      {0x040, {{"Warp Test Result", "Close"}}},
      {0x040 | 0x100, {{"Warp Test Result", "Next Error"}, {"Display Offset Test Fail", "Close"}}},
      {0x008 | 0x040, {{"Warp Test Result", "Close"}}},
      {0x008 | 0x010, {{"SS/LL Signal Test Fail", "Close"}}},
      {0x080 | 0x020 | 0x100,
       {{"Component Noise Test Fail", "Next Error"},
        {"Component Signal Test Fail", "Next Error"},
        {"Display Offset Test Fail", "Close"}}},
      {0x004, {{"Component Signal Test Fail", "Close"}}},
      // A communication failure shows its own view alone.
      {0x002 | 0x080 | 0x100, {{"Communication Test Fail", "Next"}}},
      {0x008 | 0x100, {{"Sdiff Noise Test Fail", "Next Error"}, {"Display Offset Test Fail", "Close"}}},
      {0x080 | 0x004 | 0x010 | 0x040,
       {{"Component Noise Test Fail", "Next Error"},
        {"Component Signal Test Fail", "Next Error"},
        {"SS/LL Signal Test Fail", "Next Error"},
        {"Warp Test Result", "Close"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    std::vector<std::pair<std::string, std::string>> seen;
    guitest::ModalRecorder recorder([&](wxDialog *dialog, const guitest::ModalSeen &s) {
      // The button is read here because the dialog exists only while it is being shown. A dialog
      // without an OK button gives an empty label, which matches no case.
      auto *button = wxDynamicCast(dialog->FindWindow(wxID_OK), wxButton);
      seen.emplace_back(s.title, button ? button->GetLabel().utf8_string() : "");
      // Answering OK stands for pressing the button, which leads on to the next view.
      return wxID_OK;
    });
    // The flags are set directly, so the views can be tested without a measurement.
    App().SetFailureFlags(c.flags);
    EXPECT_TRUE(App().ShowErrorViews(false));
    EXPECT_EQ(seen, c.views);
  }
}

TEST_F(IntegrationTestApp, AnErrorViewsRequestOpensTheBoardCommunicationTool) {
  ASSERT_TRUE(App().Start(SetupWithResults(), FullTestSetup()));
  // The recorder has to be in place before the event is handled, or the dialog would open with
  // nobody to answer it.
  guitest::ModalRecorder recorder;
  // Posted to the view's parent, the station window, it climbs to the application.
  wxQueueEvent(App().GetFrame()->GetEventHandler(), new wxCommandEvent(EVT_RUN_COMMTEST, 0));
  // A queued event is handled only once the event loop runs, so the test waits for the dialog. The
  // ASSERT keeps the next line from reading an empty list.
  ASSERT_TRUE(guitest::RunUntil([&] { return !recorder.seen.empty(); }));
  EXPECT_TRUE(wxString(recorder.seen[0].title).EndsWith(" - Boardcomm Test"));
}

TEST_F(IntegrationTestApp, ConfigureAsksForThePin) {
  ASSERT_TRUE(App().Start(SetupNaming(testSetup), FullTestSetup()));
  // The PIN dialog is cancelled, so the configuration stays locked and no further dialog is
  // expected.
  guitest::ModalRecorder recorder([](wxDialog *, const guitest::ModalSeen &) { return wxID_CANCEL; });
  wxCommandEvent configure(wxEVT_MENU, App().GetConfigureItemId());
  // ProcessEvent handles the event before it returns, so the dialog has come and gone when the
  // next line counts it.
  App().GetFrame()->GetEventHandler()->ProcessEvent(configure);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].title, "Unlock configuration");

  // Without settings there is nothing to configure.
  EXPECT_FALSE(App().Start("NoTestSetup=1\n"));
  App().GetFrame()->GetEventHandler()->ProcessEvent(configure);
  // Still the one dialog from before: the same menu event opened nothing this time.
  EXPECT_EQ(recorder.seen.size(), 1u);
}

}  // namespace

