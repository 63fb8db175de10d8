// The result file of a unit, read back: its name, the run's header and facts,
// the station's own groups, the group writers and what writing changes.
#include <H5Cpp.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "usb/DebugLog.h"
#include "tests/src/testengine/h5_readback.h"
#include "tests/support/run_program.h"
#include "unit_app.h"

namespace {

using Texts = std::vector<std::string>;

// Writes result files through the station application behind Unit() and checks them by reading
// them back from disk with H5Readback. SetUp puts the application into a known state and stamps a
// run as A123; a test then changes settings, calls WriteResultFile with a verdict and opens the
// path that FileFor builds from the same stamp. The application and the debug log are shared
// objects outside the fixture, so what a test needs must be set before it writes. The file name
// depends on prefix, serial, stamp and verdict, so tests that write the same name again to see a
// change delete the earlier file first.
class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UnitApp &app = Unit();
    app.ResetRunState();
    // The slash belongs to the setting: the error texts expected further down show the file name
    // following the folder text directly, with nothing put between them.
    app.SetResultFolder(folder.dir() + "/");
    app.SetVariantAndPen(KestiIntegrationTestApp::kIntegration, false, true);
    app.SetConeWarpEnabled(false);
    app.SetOffsetTest(true, false);
    app.SetOffsetCalibration(false);
    app.SetOffsetLimits(0.5, 0.25);
    app.SetCommunication(true, 1, "");
    app.SetDeviceLogError(false, "");
    app.throwingWriter = false;
    // The hook may still hold a lambda that captured the fixture of an earlier test. It has to be
    // cleared before this test writes, or it would run on an object that no longer exists.
    app.whileWriting = nullptr;
    // FileFor reads this stamp, so no file can be found without it. A failed assertion in SetUp
    // also keeps GoogleTest from running the test body.
    ASSERT_TRUE(app.StampRun("A123"));
    // Cleared last, so that lines logged by the setup steps above do not count in tests that
    // compare the log's content or length.
    DebugLog::Get().Clear();
  }
  void TearDown() override { DebugLog::Get().Clear(); }

  // The path of the file a result of that name gets with the stamped run.
  std::string FileFor(const std::string &serialPart, const char *resultName,
                      const char *prefix = "integration_test_") const {
    // The serial part brings its own underscore: "A123_" gives
    // integration_test_A123_<stamp>_PASS.h5, and an empty part gives
    // integration_test_<stamp>_PASS.h5 without a doubled underscore. The stamp is read at the
    // moment of the call, so after a new StampRun this names the new run's file.
    return folder.path(prefix + serialPart + Unit().GetStartTimestamp().utf8_string() + "_" + resultName + ".h5");
  }
  // A failed read is reported with its path and yields an empty string, so the test goes on to its
  // other checks. An ASSERT could not be used here, since it returns without a value.
  static std::string Text(const H5Readback &file, const std::string &path) {
    std::string value;
    EXPECT_TRUE(file.ScalarString(path, &value)) << path;
    return value;
  }
  static Texts List(const H5Readback &file, const std::string &path) {
    Texts values;
    EXPECT_TRUE(file.StringList(path, &values)) << path;
    return values;
  }
  static std::string Attribute(const H5Readback &file, const std::string &set, const std::string &name) {
    std::string value;
    EXPECT_TRUE(file.Attribute(set, name, &value)) << set << " " << name;
    return value;
  }
  // Returns the matrix flattened and checks that it has the given rows and two columns. The
  // callers compare it row by row: the value of row r and column c stands at 2 * r + c.
  static std::vector<float> Floats(const H5Readback &file, const std::string &path, hsize_t rows) {
    hsize_t r = 0, c = 0;
    std::vector<float> values;
    EXPECT_TRUE(file.Matrix<float>(path, true, &r, &c, &values)) << path;
    EXPECT_EQ(r, rows);
    EXPECT_EQ(c, 2u);
    return values;
  }
  // Gives the run's log as plain strings, so that a test can compare the whole log at once and an
  // unexpected extra line fails it too.
  static std::vector<std::string> RunLog() {
    std::vector<std::string> lines;
    for (const wxString &line : Unit().GetRunLog()) lines.push_back(line.utf8_string());
    return lines;
  }
  // Twelve different values, 0.01 to 0.12, so that a swapped pair shows. The first ten are x and y
  // of five points, the last two the average. That average is not the mean of the points: their x
  // values average 0.05, while 0.11 is expected back, so the file must carry the average as it was
  // handed over.
  static std::array<float, 12> Offsets() {
    std::array<float, 12> values;
    for (int i = 0; i < 12; ++i) values[i] = 0.01f * static_cast<float>(i + 1);
    return values;
  }

  TempDir folder;
};

// Needs no fixture, because the stamp is passed in. An empty name means that the serial was
// refused: a slash or a backslash does that, while a space is kept. Variants 0 and 1 share one
// prefix.
TEST(ResultFileName, PrefixSerialStampAndResult) {
  struct Case {
    int variant;
    const char *serial;
    const char *name;
  } cases[] = {
      {0, "A123", "integration_test_A123_20200623_140509_PASS.h5"},
      {0, "", "integration_test_20200623_140509_PASS.h5"},
      {1, "unit 7", "integration_test_unit 7_20200623_140509_PASS.h5"},
      {2, "A123", "touch_module_test_A123_20200623_140509_PASS.h5"},
      {3, "", "touch_module_iqc_test_20200623_140509_PASS.h5"},
      {0, "..", "integration_test_.._20200623_140509_PASS.h5"},  // one harmless name
      {0, "../x", ""},
      {0, "a/b", ""},
      {0, "a\\b", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(KestiIntegrationTestApp::ResultFileName(c.variant, c.serial, "20200623_140509", "PASS").utf8_string(),
              c.name);
  }
}

TEST_F(ResultFileTest, APassedUnitsFile) {
  Unit().SetDeviceTexts("Korvalen Touch", "008D", "66.16", "66.10");
  // The third argument's values reach the file only if the offset test is also enabled, which
  // SetUp has done.
  Unit().SetOffsetOutcome(true, true, Offsets(), "alignrunner 2.1");
  Unit().LogPass("Communication test");
  // Gives the log something to lose: without this line, neither the count of 0 after the write nor
  // the missing "Debug Log" would show anything.
  DebugLog::Get().Append("a device line");
  // The return value is the verdict that holds after writing. It equals the argument when the file
  // was written and becomes 2 when it could not be.
  EXPECT_EQ(Unit().WriteResultFile(0), 0);
  // The debug log is emptied by every file, written into it or not.
  EXPECT_EQ(DebugLog::Get().Count(), 0u);

  H5Readback file(FileFor("A123_", "PASS"));
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(Text(file, "Hostname").empty());
  EXPECT_EQ(Text(file, "Test Station Type"), "Korvalen Integration Test Station");
  EXPECT_EQ(Text(file, "Test Station SW Revision"), "20200623D");
  EXPECT_EQ(Text(file, "Product Name"), "RQ-VN74-008d");
  EXPECT_EQ(Text(file, "Date"), Unit().GetStartDate().utf8_string());
  EXPECT_EQ(Text(file, "Time"), Unit().GetStartTime().utf8_string());
  EXPECT_EQ(Text(file, "Serial Number"), "A123");
  EXPECT_FALSE(file.Exists("Debug Log"));
  EXPECT_TRUE(file.Exists("Execution Time"));
  EXPECT_EQ(Text(file, "Test Result"), "PASS");
  EXPECT_EQ(List(file, "Result Log"), Texts{"PASS: Communication test"});
  EXPECT_EQ(Text(file, "Production Packet Version"), "v2601");
  EXPECT_EQ(Text(file, "Touch Firmware Version"), "v6616");
  EXPECT_EQ(Attribute(file, "Touch Firmware Version", "0"), "Firmware installed in test station");
  EXPECT_EQ(Text(file, "ServiceCenterMode"), "NO");
  EXPECT_EQ(Text(file, "BatchMode"), "NO");
  EXPECT_EQ(Text(file, "RF Test"), "Not supported");

  // The complete member list is compared, so this also shows that the empty message set in SetUp
  // leaves no "BrokenConnect results" in the group.
  EXPECT_EQ(file.Members("_Setup"), (Texts{"Communication Test", "Communication Test retries"}));
  EXPECT_EQ(Text(file, "_Setup/Communication Test"), "PASS");
  EXPECT_EQ(Text(file, "_Setup/Communication Test retries"), "1");
  EXPECT_EQ(Text(file, "_Device/USB ProductString"), "Korvalen Touch");
  EXPECT_EQ(Text(file, "_Device/USB PID"), "008D");
  EXPECT_EQ(Text(file, "_Device/USB VersionString"), "66.16");
  EXPECT_EQ(Text(file, "_Device/USB VersionString Before Upgrade"), "66.10");
  // No identities were read: the identity record writes nothing.
  EXPECT_FALSE(file.Exists("_AsicID"));
  EXPECT_FALSE(file.Exists("_ConeWarp"));
}

// Two switches decide which members the group has: the limits and the program version need the
// test enabled, the two result matrices need it run. Whether it passed changes only "Result", and
// the calibration setting is written in all four shapes.
TEST_F(ResultFileTest, TheDisplayOffsetGroupInItsFourShapes) {
  // NaN marks a value that was never measured. It compares unequal even to itself, so the checks
  // below ask std::isnan instead of comparing.
  const std::array<float, 12> nothing = [] {
    std::array<float, 12> values;
    values.fill(std::nanf(""));
    return values;
  }();
  struct Case {
    const char *what;
    bool enabled, run, passed, calibration;
    std::array<float, 12> results;
    Texts members;
    const char *result;
  } cases[] = {
      {"run and passed", true, true, true, true, Offsets(),
       {"AverageResult", "CalibrationAppVersion", "DisplayOffsetCalibration", "IndividualResult", "OffsetAverageLimit",
        "OffsetPointLimit", "Result"},
       "PASS"},
      {"stopped before any value", true, true, false, false, nothing,
       {"AverageResult", "CalibrationAppVersion", "DisplayOffsetCalibration", "IndividualResult", "OffsetAverageLimit",
        "OffsetPointLimit", "Result"},
       "FAIL"},
      {"enabled, not run", true, false, false, false, nothing,
       {"CalibrationAppVersion", "DisplayOffsetCalibration", "OffsetAverageLimit", "OffsetPointLimit", "Result"},
       "NOTRUN"},
      {"not enabled", false, false, false, true, nothing, {"DisplayOffsetCalibration", "Result"}, "Disabled"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The four cases share serial, stamp and verdict and so one file name; the file of the case
    // before must go. In the first round there is nothing to remove, which std::filesystem::remove
    // reports by its return value and not as an error.
    std::filesystem::remove(FileFor("A123_", "FAIL"));
    Unit().SetOffsetTest(c.enabled, false);
    Unit().SetOffsetCalibration(c.calibration);
    Unit().SetOffsetOutcome(c.run, c.passed, c.results, "alignrunner 2.1");
    // The run's verdict is FAIL in each case while the group's own "Result" goes from PASS to
    // Disabled, so the two are shown to be independent.
    ASSERT_EQ(Unit().WriteResultFile(1), 1);
    H5Readback file(FileFor("A123_", "FAIL"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.Members("_DisplayOffsetTest"), c.members);
    EXPECT_EQ(Text(file, "_DisplayOffsetTest/Result"), c.result);
    EXPECT_EQ(Text(file, "_DisplayOffsetTest/DisplayOffsetCalibration"), c.calibration ? "Enabled" : "Disabled");
    if (c.enabled) {
      // The limits are stored as text with six decimals. SetUp's 0.5 and 0.25 are exact in binary,
      // so no rounding can disturb the comparison.
      EXPECT_EQ(Text(file, "_DisplayOffsetTest/OffsetPointLimit"), "0.500000");
      EXPECT_EQ(Text(file, "_DisplayOffsetTest/OffsetAverageLimit"), "0.250000");
      EXPECT_EQ(Text(file, "_DisplayOffsetTest/CalibrationAppVersion"), "alignrunner 2.1");
    }
    // A test that did not run has no matrices to read; the member list above has already checked
    // that they are absent.
    if (!c.run) continue;
    const std::vector<float> points = Floats(file, "_DisplayOffsetTest/IndividualResult", 5);
    const std::vector<float> average = Floats(file, "_DisplayOffsetTest/AverageResult", 1);
    // Index i is row i / 2, column i % 2: i = 5 is the y offset of row 2, the center, with 0.06 in
    // the passed case. An unmeasured point must come back as NaN, not as 0.
    for (int i = 0; i < 10; ++i) {
      if (std::isnan(c.results[i])) EXPECT_TRUE(std::isnan(points[i]));
      else EXPECT_EQ(points[i], c.results[i]) << i;
    }
    // Elements 10 and 11 are the average's x and y, 0.11 and 0.12. The guard is needed because a
    // vector holding NaN never equals another.
    if (!std::isnan(c.results[10])) {
      EXPECT_EQ(average, (std::vector<float>{c.results[10], c.results[11]}));
    }
    const std::string set = "_DisplayOffsetTest/IndividualResult";
    // Two column names and five row names make seven. With each of them checked below, the count
    // rules out further attributes. The average has a single unnamed row, hence its count of 2.
    EXPECT_EQ(file.AttributeCount(set), 7);
    EXPECT_EQ(Attribute(file, set, "col=0"), "x offset (mm)");
    EXPECT_EQ(Attribute(file, set, "col=1"), "y offset (mm)");
    const char *rows[] = {"top-left corner", "bottom-left corner", "center", "bottom-right corner", "top-right corner"};
    for (int row = 0; row < 5; ++row) EXPECT_EQ(Attribute(file, set, "row=" + std::to_string(row)), rows[row]);
    EXPECT_EQ(file.AttributeCount("_DisplayOffsetTest/AverageResult"), 2);
    EXPECT_EQ(Attribute(file, "_DisplayOffsetTest/AverageResult", "col=1"), "y offset (mm)");
  }
}

// Verdicts 2 and 7 both name the file ERROR, but only the file for 2 gets the "Debug Log". What
// decides is the verdict's number, not the result name, and the log is emptied either way.
TEST_F(ResultFileTest, AnErrorKeepsTheDebugLogOtherResultsOnlyEmptyIt) {
  DebugLog::Get().Append("line one");
  DebugLog::Get().Append("line two");
  EXPECT_EQ(Unit().WriteResultFile(2), 2);
  EXPECT_EQ(DebugLog::Get().Count(), 0u);
  {
    // The inner block ends this reader's life before the file is removed and written anew under
    // the same name.
    H5Readback file(FileFor("A123_", "ERROR"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(List(file, "Debug Log"), (Texts{"line one", "line two"}));
    EXPECT_EQ(Text(file, "Test Result"), "ERROR");
  }
  std::filesystem::remove(FileFor("A123_", "ERROR"));
  DebugLog::Get().Append("line three");
  EXPECT_EQ(Unit().WriteResultFile(7), 7);
  EXPECT_EQ(DebugLog::Get().Count(), 0u);
  H5Readback file(FileFor("A123_", "ERROR"));
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file.Exists("Debug Log"));
}

TEST_F(ResultFileTest, WithoutASerialNumberTheNameAndHeaderHaveNone) {
  // Replaces the A123 stamp from SetUp. An empty serial is allowed: the name loses the serial
  // together with its underscore, and the header leaves out the field instead of writing an empty
  // one.
  ASSERT_TRUE(Unit().StampRun(""));
  EXPECT_EQ(Unit().WriteResultFile(0), 0);
  H5Readback file(FileFor("", "PASS"));
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file.Exists("Serial Number"));
  EXPECT_TRUE(file.Exists("Time"));
}

// Goes through three causes: a serial with a separator, a folder that is gone and a folder never
// set. In each the verdict passed in gives way to 2, the log holds one ERROR line, and where the
// first error is looked at its type is 7.
TEST_F(ResultFileTest, AFileThatCannotBeMadeIsAnErrorOfTheRun) {
  // A folder one level below the temporary one lets the test look for stray files beside the
  // result folder as well as in it.
  const std::string results = folder.path("results") + "/";
  std::filesystem::create_directories(results);
  Unit().SetResultFolder(results);
  ASSERT_TRUE(Unit().StampRun("../x"));
  // This line has to outlast the three failed writes and the new stamps between them; it is the
  // one counted at the end.
  DebugLog::Get().Append("kept");
  EXPECT_EQ(Unit().WriteResultFile(0), 2);
  EXPECT_EQ(RunLog(), Texts{"ERROR: Cannot write file to " + results +
                            " (the serial number \"../x\" holds a folder separator, which no file name may)"});
  ASSERT_NE(Unit().GetFirstError(), nullptr);
  EXPECT_EQ(Unit().GetFirstError()->GetType(), 7);
  // Nothing was made, inside the folder or beside it.
  EXPECT_TRUE(std::filesystem::is_empty(results));
  // A default-constructed directory_iterator is the end, so this counts the entries. The one entry
  // is the results folder itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.dir()), {}), 1);

  ASSERT_TRUE(Unit().StampRun("A123"));
  // The folder is not made again by the write: its absence is reported with the system's own
  // reason.
  std::filesystem::remove_all(results);
  EXPECT_EQ(Unit().WriteResultFile(1), 2);
  EXPECT_EQ(RunLog(), Texts{"ERROR: Cannot write file to " + results + " (" + results + "integration_test_A123_" +
                            Unit().GetStartTimestamp().utf8_string() +
                            "_FAIL.h5: cannot create a new file in its folder: No such file or directory)"});

  ASSERT_TRUE(Unit().StampRun("A123"));
  Unit().SetResultFolder("");
  EXPECT_EQ(Unit().WriteResultFile(0), 2);
  EXPECT_EQ(RunLog(), Texts{"ERROR: resultFolder is not set"});
  EXPECT_EQ(Unit().GetFirstError()->GetType(), 7);
  EXPECT_EQ(DebugLog::Get().Count(), 1u);  // without a file the debug log stays
}

// A file begun but not put on disk whole (here its folder goes away while the
// groups are written) is an error of the run like one that cannot be made,
// whatever the verdict it would have been named for, and nothing of it stays.
TEST_F(ResultFileTest, AFileThatCannotBeCompletedIsAnErrorOfTheRun) {
  const std::string results = folder.path("results") + "/";
  // Both verdicts must turn into 2, while the file named in the message keeps the ending of the
  // verdict asked for, _PASS or _FAIL.
  for (const int verdict : {0, 1}) {
    SCOPED_TRACE(verdict);
    // The round before has moved the results folder to "gone". Removing that and creating the
    // folder afresh gives each round the same start, and "gone" then holds only what this round
    // left.
    std::filesystem::remove_all(folder.path("gone"));
    std::filesystem::create_directories(results);
    Unit().SetResultFolder(results);
    ASSERT_TRUE(Unit().StampRun("A123"));
    // Moves the folder away in the middle of the write, after the checks made at its start. The
    // lambda uses this fixture, so it must not be called after the test; the next SetUp drops it.
    Unit().whileWriting = [this] { std::filesystem::rename(folder.path("results"), folder.path("gone")); };
    EXPECT_EQ(Unit().WriteResultFile(verdict), 2);
    EXPECT_EQ(RunLog(), Texts{"ERROR: Cannot write file to " + results + " (" + results + "integration_test_A123_" +
                              Unit().GetStartTimestamp().utf8_string() + (verdict == 0 ? "_PASS" : "_FAIL") +
                              ".h5: cannot create a new file in its folder: No such file or directory)"});
    ASSERT_NE(Unit().GetFirstError(), nullptr);
    EXPECT_EQ(Unit().GetFirstError()->GetType(), 7);
    EXPECT_FALSE(std::filesystem::exists(results));
    // A partial file lying in the folder at the time of the move would have travelled along and be
    // found here.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path("gone")));
  }
}

TEST_F(ResultFileTest, TheBrokenConnectionIsWrittenOnce) {
  // A failed test with 4 retries and a message. Writing the file uses the message up: it is empty
  // afterwards, so the second file has the group without "BrokenConnect results".
  Unit().SetCommunication(false, 4, "0,0,3,3,broken at 3");
  EXPECT_EQ(Unit().WriteResultFile(1), 1);
  EXPECT_TRUE(Unit().GetCommMessage().empty());
  {
    H5Readback file(FileFor("A123_", "FAIL"));
    EXPECT_EQ(Text(file, "_Setup/Communication Test"), "FAIL");
    EXPECT_EQ(Text(file, "_Setup/Communication Test retries"), "4");
    EXPECT_EQ(Text(file, "_Setup/BrokenConnect results"), "0,0,3,3,broken at 3");
  }
  std::filesystem::remove(FileFor("A123_", "FAIL"));
  EXPECT_EQ(Unit().WriteResultFile(1), 1);
  H5Readback file(FileFor("A123_", "FAIL"));
  EXPECT_FALSE(file.Exists("_Setup/BrokenConnect results"));
}

// The device's error is added during the write, after the lines logged before it, and is kept as
// an error of type 15. It does not change the verdict: the call still returns 0 and the file is
// named PASS.
TEST_F(ResultFileTest, ADeviceLogErrorIsTheLastLineOfTheResultLog) {
  Unit().LogPass("Sdiff noise");
  Unit().SetDeviceLogError(true, "E17 watchdog");
  EXPECT_EQ(Unit().WriteResultFile(0), 0);
  H5Readback file(FileFor("A123_", "PASS"));
  EXPECT_EQ(List(file, "Result Log"), (Texts{"PASS: Sdiff noise", "ERROR: (QVPError: E17 watchdog)"}));
  EXPECT_EQ(Unit().GetFirstError()->GetType(), 15);
}

// A null serviceCentre means that the field must be absent, as for the two touch module variants.
// "RF Test" looks at the pen first: without one it is "Not supported" even with RF on, as in the
// last case; with one it follows the RF setting.
TEST_F(ResultFileTest, TheStationVariants) {
  struct Case {
    int variant;
    bool pen, rf;
    const char *prefix, *type, *serviceCentre, *rfTest;
  } cases[] = {
      {1, true, true, "integration_test_", "Korvalen Integration Test Station", "YES", "Enabled"},
      {2, true, false, "touch_module_test_", "Korvalen Touch Module Test Station", nullptr, "Disabled"},
      {3, false, true, "touch_module_iqc_test_", "Korvalen Touch Module IQC Test Station", nullptr, "Not supported"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    Unit().SetVariantAndPen(c.variant, c.pen, c.rf);
    EXPECT_EQ(Unit().WriteResultFile(0), 0);
    H5Readback file(FileFor("A123_", "PASS", c.prefix));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(Text(file, "Test Station Type"), c.type);
    if (c.serviceCentre) EXPECT_EQ(Text(file, "ServiceCenterMode"), c.serviceCentre);
    else EXPECT_FALSE(file.Exists("ServiceCenterMode"));
    EXPECT_EQ(Text(file, "RF Test"), c.rfTest);
    // The service centre never writes the pen's group, even with a pen.
    if (c.variant == 1) {
      EXPECT_FALSE(file.Exists("_ActivePen"));
    }
  }
}

// Seven writers come first in a fixed order, then cone warp if enabled, then the active pen. The
// pen's group needs a pen, the RF test on and a variant other than 1, so the third and fourth
// cases have none. The names are checked before writing and the groups in the file after it.
TEST_F(ResultFileTest, EveryStepWritesItsGroupInTheStationsOrder) {
  const Texts always = {"identity record",           "measurement record",        "Sdiff noise group",
                        "short/long-side signal group", "component signal-level group", "detector noise group",
                        "same-side neighbour group"};
  struct Case {
    const char *what;
    int variant;
    bool coneWarp, pen, rf;
    bool coneGroup, penGroup;
  } cases[] = {
      {"integration, no pen", 0, true, false, true, true, false},
      {"integration with a pen", 0, true, true, true, true, true},
      {"pen with the RF test off", 0, false, true, false, false, false},
      {"service centre with a pen", 1, false, true, true, false, false},
      {"touch module with a pen", 2, true, true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Unit().ShowReadyView(false);
    Unit().SetVariantAndPen(c.variant, c.pen, c.rf);
    Unit().SetConeWarpEnabled(c.coneWarp);
    Texts expected = always;
    if (c.coneGroup) expected.push_back("cone warp");
    if (c.penGroup) expected.push_back("active-pen group");
    EXPECT_EQ(Unit().WriterNames(), expected);

    ASSERT_EQ(Unit().WriteResultFile(0), 0);
    H5Readback file(FileFor("A123_", "PASS", c.variant == 2 ? "touch_module_test_" : "integration_test_"));
    ASSERT_TRUE(file.ok());
    // Steps that did not judge this unit still write their group.
    for (const char *group : {"_SdiffNoise", "_SignalLevelSSLL", "_SignalLevelED", "_DetectorNoise",
                              "_SameSideNeighbour"})
      EXPECT_TRUE(file.Exists(group)) << group;
    EXPECT_EQ(file.Exists("_ConeWarp"), c.coneGroup);
    EXPECT_EQ(file.Exists("_ActivePen"), c.penGroup);
    if (c.penGroup) {
      EXPECT_EQ(Text(file, "_ActivePen/Test Result"), "NOTRUN");
    }
  }
}

// Cone warp is enabled as a witness that another group still gets written. The exception leaves no
// line in the run's log and does not change the verdict.
TEST_F(ResultFileTest, AGroupWriterThatThrowsLosesOnlyItsGroup) {
  Unit().throwingWriter = true;
  Unit().SetConeWarpEnabled(true);
  EXPECT_EQ(Unit().WriteResultFile(0), 0);
  EXPECT_TRUE(RunLog().empty());
  H5Readback file(FileFor("A123_", "PASS"));
  ASSERT_TRUE(file.ok());  // closed and whole
  EXPECT_EQ(Text(file, "_ConeWarp/Test Result"), "NOTRUN");
}

TEST_F(ResultFileTest, AUserReadsTheFileWithH5py) {
  // The system's Python, which has the system's h5py.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : FindProgram("python3");
  // Python is required here: a machine without it fails the test and does not skip it.
  ASSERT_FALSE(python.empty());
  Unit().SetOffsetOutcome(true, false, Offsets(), "alignrunner 2.1");
  ASSERT_EQ(Unit().WriteResultFile(1), 1);
  // The script reads row 2, column 1, the center's y offset: element 2 * 2 + 1 = 5 of Offsets(),
  // hence 0.06. h5py can return an attribute as bytes or as str, so the script decodes it only
  // when it is bytes.
  const std::string script =
      "import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "d = f['_DisplayOffsetTest/IndividualResult']\n"
      "print(f['Test Result'][()].decode(), f['Serial Number'][()].decode(), d.shape,\n"
      "      '%.2f' % d[2, 1], d.attrs['row=2'].decode() if isinstance(d.attrs['row=2'], bytes) else d.attrs['row=2'],\n"
      "      f['_DisplayOffsetTest/Result'][()].decode())\n";
  std::string output;
  ASSERT_EQ(RunProgram({python, "-c", script, FileFor("A123_", "FAIL")}, &output, true), 0) << output;
  EXPECT_EQ(output, "FAIL A123 (5, 2) 0.06 center FAIL\n");
}

}  // namespace

