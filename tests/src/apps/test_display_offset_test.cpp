// The display-offset test: the calibration stand-in started with the unit's
// facts, its result file read and judged, and the calibration written into
// the simulated device. Each test runs its own copy of the stand-in; the
// device runs on the virtual clock.
#include <unistd.h>
#include <wx/stdpaths.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignrunner_copy.h"
#include "tests/support/deep_folder.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "pds/PdsConfigDevice.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_numbered.h"
#include "sim/sim_params.h"
#include "sim/sim_scenario.h"
#include "unit_app.h"

namespace {

// The first line of the result files these tests expect. The application keeps that line as its
// offset text, so finding it there shows that the result file was opened, even where its values
// were then refused.
constexpr const char *kVersionLine = "alignrunner stand-in (no measurement)";

// All tests share the one application object behind Unit(), while the folder, the clock and the
// simulated bus belong to a single test. SetUp therefore sets the application's state explicitly,
// and TearDown takes back what points into objects that are about to go.
class DisplayOffsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UnitApp &app = Unit();
    app.ShowReadyView(false);
    app.SetCalibrationProgramPath(CopyAlignrunner(folder));
    app.ResetRunState();
    // Bit 0x100, which marks a failed offset test, is clear here, so finding it set after a run
    // means that the run set it.
    app.SetFailureFlags(1);
    app.SetErrorViewsPending(false);
    app.SetOffsetLimits(0.5, 0.25);
    app.SetOffsetCalibration(false);
    app.SetDisplayOffset(0, 0);
    app.SetResultFolder(folder.dir() + "/");
    ASSERT_TRUE(app.LoadGeometry("small_four_sided.geometry"));
    // A test that needs another device calls StartUnit again with values of its own, which
    // replaces this one.
    StartUnit();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a plan left here would still hold for the
    // next test.
    unsetenv("ALIGNRUNNER_PLAN");
    Unit().SetCalibrationProgramPath(wxString());
    // The backend was made from the bus, so it goes first. The events handled after that are those
    // still queued for the shared application, which would otherwise arrive during the next test.
    backend.reset();
    bus.reset();
    Unit().ProcessPendingEvents();
  }

  // The station's unit ("start" = "none": no device).
  void StartUnit(const std::map<std::string, std::string> &values = {}) {
    sim::Scenario scenario;
    ASSERT_TRUE(sim::Scenario::builtin("station", &scenario));
    // The given values are laid over the built-in scenario, so a test names only what differs,
    // such as "numbered.commit_error" = "1".
    for (const auto &[key, value] : values) scenario.set(key, value);
    // The old backend goes before the bus it came from is replaced in the next line. The new one
    // is in place before the new bus starts.
    backend.reset();
    bus = sim::SimBus::create(scenario);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
  }

  // A clean run log, then the test with the stand-in's plan.
  int Run(const std::string &plan) {
    setenv("ALIGNRUNNER_PLAN", plan.c_str(), 1);
    Unit().ResetRunState();
    Unit().ShowReadyView(false);
    return Unit().RunRealOffsetTest();
  }

  // The lines are returned as plain UTF-8 strings, so a test can compare the whole log at once.
  // That catches an extra line or a wrong order as well as a missing text.
  static std::vector<std::string> RunLog() {
    std::vector<std::string> lines;
    for (const wxString &line : Unit().GetRunLog()) lines.push_back(line.utf8_string());
    return lines;
  }
  static std::string ValuesPlan(const std::string &line) { return "values:" + line; }
  std::string ResultPath() const { return folder.path("alignrunner/temp.calib"); }
  // Takes the first device on the present bus, so it needs a running one: after StartUnit with
  // "start" = "none" there is no first device to ask. The counts belong to that device and not to
  // the application.
  sim::NumberedState &Numbered() { return sim::ParamServer::of(*bus->devices().at(0))->state<sim::NumberedState>(); }

  TempDir folder;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  // Members are built in the order of their declaration, and this one is built from clock, so it
  // must stay below it.
  platform::ScopedClock scopedClock{clock};
  std::shared_ptr<sim::SimBus> bus;
  // Declared after the bus so that it is also destroyed before it, should TearDown not have reset
  // both.
  std::unique_ptr<usb::ScopedBackend> backend;
};

// The values line has twelve fields: an x and y pair for each of the positions 0 to 4, then the x
// and y averages. A point's position is its field index halved, so -1.5 in field 3 reports
// position 1, and 2 and -2 in fields 8 and 9 report position 4 twice. Run gives 0 for a pass, 1
// for a judged failure and 2 for a result that cannot be read. The limits apply to the absolute
// value, and a value equal to its limit passes.
TEST_F(DisplayOffsetTest, JudgesTheOffsetsOfTheResultFile) {
  struct Case {
    const char *what;
    std::string line;  // the values line the stand-in writes
    double pointLimit, averageLimit;
    int result;
    std::vector<std::string> log;
    std::vector<float> stored;  // offset results afterwards (NaN: none stored)
    bool passed;
  } cases[] = {
      {"blanks around the commas", " 0.1 ,-0.2,  0.3,0.4 ,0 , 0,-0.5,0.5,0.1,0.1, 0.02 , -0.04 ", 0.5, 0.25, 0, {},
       {0.1f, -0.2f, 0.3f, 0.4f, 0, 0, -0.5f, 0.5f, 0.1f, 0.1f, 0.02f, -0.04f}, true},
      {"a comma at the end adds no field", "1,2,3,4,5,6,7,8,9,10,0.1,0.2,", 10, 1, 0, {},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.1f, 0.2f}, true},
      {"values equal to their limits pass", "0.1,-0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.05,-0.05", 0.1, 0.05, 0, {},
       {0.1f, -0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, -0.05f}, true},
      {"eleven fields", "1,2,3,4,5,6,7,8,9,10,11", 10, 10, 2, {"ERROR: Offset test (result file wrong format)"},
       {}, false},
      {"thirteen fields", "1,2,3,4,5,6,7,8,9,10,11,12,13", 20, 20, 2,
       {"ERROR: Offset test (result file wrong format)"}, {}, false},
      {"no values line", "", 1, 1, 2, {"ERROR: Offset test (result file wrong format)"}, {}, false},
      {"third field empty", "0.1,0.2,,0.3,0.4,0.5,0.6,0.7,0.8,0.9,0.1,0.1", 1, 1, 2,
       {"ERROR: Offset test (failed to parse result file)"}, {0.1f, 0.2f}, false},
      {"not a number", "0,0,0,nan,0,0,0,0,0,0,0,0", 1, 1, 2, {"ERROR: Offset test (failed to parse result file)"},
       {0, 0, 0}, false},
      {"infinite", "0,0,0,0,0,0,0,0,0,0,inf,0", 1, 1, 2, {"ERROR: Offset test (failed to parse result file)"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"decimal comma", "0,0,0,0,0,0,0,0,0,0,0,0 5", 1, 1, 2, {"ERROR: Offset test (failed to parse result file)"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"a point over its limit", "0,0,0,-1.5,0,0,0,0,0,0,0,0", 1.0, 1.0, 1,
       {"FAIL: Display Offset Test Fail(Position 1)", "FAIL: Display Offset Test Failed"},
       {0, 0, 0, -1.5f, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"x and y of one point over", "0,0,0,0,0,0,0,0,2,-2,0,0", 1.0, 1.0, 1,
       {"FAIL: Display Offset Test Fail(Position 4)", "FAIL: Display Offset Test Fail(Position 4)",
        "FAIL: Display Offset Test Failed"},
       {0, 0, 0, 0, 0, 0, 0, 0, 2, -2, 0, 0}, false},
      {"both averages over", "0,0,0,0,0,0,0,0,0,0,0.3,-0.3", 1.0, 0.25, 1,
       {"FAIL: Display Offset Test Fail (Average)", "FAIL: Display Offset Test Fail (Average)",
        "FAIL: Display Offset Test Failed"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.3f, -0.3f}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Unit().SetOffsetLimits(c.pointLimit, c.averageLimit);
    EXPECT_EQ(Run(ValuesPlan(c.line)), c.result);
    EXPECT_EQ(RunLog(), c.log);
    // The test counts as run even when its result file could not be read; only the passed flag
    // tells the outcomes apart.
    EXPECT_TRUE(Unit().IsOffsetTestRun());
    EXPECT_EQ(Unit().IsOffsetTestPassed(), c.passed);
    EXPECT_EQ(Unit().GetOffsetText().utf8_string(), kVersionLine);
    const std::array<float, 12> &results = Unit().GetOffsetResults();
    for (size_t i = 0; i < 12; ++i) {
      // Fields are stored one by one until the first bad one. In "0.1,0.2,,0.3,..." the third is
      // empty, so two values are kept and the other ten are NaN. With a wrong number of fields
      // nothing is stored, and the NaNs also show that no value of the previous case is left.
      if (i < c.stored.size()) {
        EXPECT_FLOAT_EQ(results[i], c.stored[i]) << "offset " << i;
      } else {
        EXPECT_TRUE(std::isnan(results[i])) << "offset " << i;
      }
    }
    // Only a judged failure sets the flag and asks for the error views. A result of 2 is an error
    // of the station, not of the display, and leaves both alone.
    const bool failed = c.result == 1;
    EXPECT_EQ((Unit().GetFailureFlags() & 0x100) != 0, failed);
    EXPECT_EQ(Unit().GetErrorViewsPending(), failed);
    // Put back as SetUp left them, so that the next case sees only what its own run sets.
    Unit().SetFailureFlags(1);
    Unit().SetErrorViewsPending(false);
    // The result file is read once: it never stays for the next unit.
    EXPECT_FALSE(std::filesystem::exists(ResultPath()));
  }
}

// A program that aborts or crashes is an error (2), while one that ends well but leaves no file is
// a failure (1).
TEST_F(DisplayOffsetTest, TheProgramsOutcomesWithoutAResult) {
  struct Case {
    const char *plan;
    int result;
    const char *line;
  } cases[] = {
      {"abort", 2, "ERROR: Display Offset Test Aborted"},
      {"crash", 2, "ERROR: Calibration (execution error)"},
      {"later", 2, "ERROR: Calibration (execution error)"},
      {"nofile", 1, "FAIL: No display offset Test result available"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(Run(c.plan), c.result);
    EXPECT_EQ(RunLog(), std::vector<std::string>{c.line});
    EXPECT_TRUE(Unit().IsOffsetTestRun());
    EXPECT_FALSE(Unit().IsOffsetTestPassed());
    EXPECT_TRUE(std::isnan(Unit().GetOffsetResults()[0]));
    // Even the "nofile" case, with its result of 1, leaves this flag clear: no offset was judged,
    // so there is none to show in a view.
    EXPECT_EQ(Unit().GetFailureFlags() & 0x100, 0);
    if (c.result == 2) {
      ASSERT_NE(Unit().GetFirstError(), nullptr);
      EXPECT_EQ(Unit().GetFirstError()->GetType(), 15);
    }
  }
}

TEST_F(DisplayOffsetTest, AResultLeftByAnEarlierUnitIsNotTaken) {
  // A passing result from before: the program now ends well without writing one.
  folder.write("alignrunner/temp.calib", std::string(kVersionLine) + "\n0,0,0,0,0,0,0,0,0,0,0,0\n");
  // The old file holds twelve zeros, which would pass with the result 0. Getting 1 shows that it
  // was removed before the program started.
  EXPECT_EQ(Run("nofile"), 1);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"FAIL: No display offset Test result available"});

  // One that cannot be removed stops the test before the program starts.
  std::filesystem::create_directories(folder.path("alignrunner/temp.calib/inside"));
  // The "pass" plan would give 0 if the program ran. A folder with something in it stands where
  // the result file belongs, and the check after this shows that its contents are not deleted to
  // make room.
  EXPECT_EQ(Run("pass"), 2);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"ERROR: Calibration (execution error)"});
  EXPECT_TRUE(std::filesystem::exists(folder.path("alignrunner/temp.calib/inside")));
}

TEST_F(DisplayOffsetTest, TheProgramGetsTheUnitsFactsOneArgumentEach) {
  // The blank in this folder name and those in the serial number would show an argument being
  // split: each argument appears in brackets of its own in the expected text.
  const std::string results = folder.path("my results") + "/";
  Unit().SetResultFolder(results);
  ASSERT_TRUE(Unit().StampRun("unit 7 A"));
  Unit().SetDisplayOffset(0.25f, -0.5f);
  setenv("ALIGNRUNNER_PLAN", "args", 1);
  // Called directly and not through Run, which would reset the run state after the serial number
  // has been stamped.
  EXPECT_EQ(Unit().RunRealOffsetTest(), 0);
  float width = 0, height = 0;
  Unit().GetGeometry().GetDisplaySize(&width, &height);
  // FromCDouble writes a decimal point whatever the locale is, here with six digits, so the offset
  // 0.25 is expected as 0.250000.
  const std::string expected = "[--] [--display_size] [" + wxString::FromCDouble(width, 6).utf8_string() + "] [" +
                               wxString::FromCDouble(height, 6).utf8_string() +
                               "] [--serial_number] [unit 7 A] [--current_offset] [0.250000] [-0.500000] "
                               "[--result_folder] [" + results + "]";
  EXPECT_EQ(Unit().GetOffsetText().utf8_string(), expected);
  // Without this check a geometry without a size would pass too, since the expected text is built
  // from the same numbers.
  EXPECT_GT(width, 0);
}

TEST_F(DisplayOffsetTest, StopsWithoutADeviceOrAGeometryOrAProgram) {
  StartUnit({{"start", "none"}});
  EXPECT_EQ(Run("pass"), 2);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"ERROR: Offset test (Touch device not found)"});
  EXPECT_TRUE(Unit().IsOffsetTestRun());

  // Each part first restores what the part before took away, so only one thing is missing at a
  // time and the logged line can have only that cause.
  StartUnit();
  Unit().ForgetGeometry();
  EXPECT_EQ(Run("pass"), 2);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"ERROR: Offset test (geometry not initialized)"});

  ASSERT_TRUE(Unit().LoadGeometry("small_four_sided.geometry"));
  Unit().SetCalibrationProgramPath(folder.path("nowhere/alignrunner"));
  EXPECT_EQ(Run("pass"), 2);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"ERROR: Calibration (execution error)"});
}

// A station laid out with alignrunner/alignrunner in its working folder runs
// that one, named relative to the folder; without it, the one the build puts
// beside the executable.
TEST_F(DisplayOffsetTest, TheProgramIsTakenFromTheWorkingFolderFirstThenBesideTheExecutable) {
  Unit().SetCalibrationProgramPath(wxString());
  const std::filesystem::path executable = wxStandardPaths::Get().GetExecutablePath().utf8_string();
  const std::string beside = (executable.parent_path() / "alignrunner" / "alignrunner").string();
  TempDir station;
  // The working folder belongs to the whole process. The destructor puts it back even when an
  // ASSERT leaves the test early, and since this object is declared after the station folder, it
  // does so before that folder is removed.
  struct BackToCwd {
    wxString before = wxGetCwd();
    ~BackToCwd() { wxSetWorkingDirectory(before); }
  } back;
  ASSERT_TRUE(wxSetWorkingDirectory(station.dir()));
  // The station folder is still empty here, so the look-up falls through to the program beside the
  // executable.
  EXPECT_EQ(Unit().GetCalibrationProgramPath().utf8_string(), beside);
  CopyAlignrunner(station);
  EXPECT_EQ(Unit().GetCalibrationProgramPath().utf8_string(), "./alignrunner/alignrunner");
  Unit().SetOffsetLimits(0.5, 0.5);
  EXPECT_EQ(Run("pass"), 0);
  EXPECT_TRUE(RunLog().empty());
  EXPECT_FALSE(std::filesystem::exists(station.path("alignrunner/temp.calib"))) << "its result was read";
}

// From a working folder deeper than any full path the system opens, the
// program in it runs and its result is read, and nothing needs the folder's
// full path (the toolkit's look-up of it fails there, with a message box).
TEST_F(DisplayOffsetTest, TheProgramRunsFromAWorkingFolderOfAnyDepth) {
  Unit().SetCalibrationProgramPath(wxString());
  Unit().SetOffsetLimits(0.5, 0.5);
  TempDir station;
  // 5000 characters more than the station folder's own path goes beyond PATH_MAX, which is 4096 on
  // Linux.
  DeepFolder deep(station.dir(), station.dir().size() + 5000);
  ASSERT_TRUE(deep.ok());
  ASSERT_TRUE(deep.MakeFolder("alignrunner"));
  // The program is read into memory and written through the deep folder's own helper, because a
  // copy to a full path of this length could not be opened. Mode 0755 makes the copy executable.
  std::ifstream built(ALIGNRUNNER_PROGRAM, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE(deep.Write("alignrunner/alignrunner", program, 0755));
  const InWorkingFolder inside(deep.fd());
  ASSERT_TRUE(inside.entered());
  guitest::ModalRecorder boxes;
  EXPECT_EQ(Run("pass"), 0);
  EXPECT_TRUE(RunLog().empty());
  wxLog::FlushActive();  // a message logged meanwhile shows its box now
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].title << ": " << boxes.seen[0].message;
  // Shows that the folder can be reached through the descriptor, so the -1 in the next check means
  // a missing file and not a failed look-up.
  EXPECT_NE(faccessat(deep.fd(), "alignrunner", F_OK, 0), -1);
  EXPECT_EQ(faccessat(deep.fd(), "alignrunner/temp.calib", F_OK, 0), -1) << "its result was read";
}

TEST_F(DisplayOffsetTest, APassedTestWritesTheCalibrationThatOutlivesTheRestart) {
  Unit().SetOffsetCalibration(true);
  Unit().SetOffsetLimits(0.5, 0.5);
  EXPECT_EQ(Run(ValuesPlan("0,0,0,0,0,0,0,0,0,0,0.12,-0.34")), 0);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"PASS: Display calibration test"});
  EXPECT_EQ(Numbered().commits, 1);
  EXPECT_EQ(Numbered().restarts, 1);

  // Moves the virtual clock on by five seconds, without real waiting, so that the restarted device
  // is back before it is opened.
  clock->advance_to_us(clock->now_us() + 5'000'000);
  PdsConfigDevice device;
  ASSERT_TRUE(device.Open(nullptr, nullptr, 0));
  device.SetQueryGuard(qvprotocol::kQueryGuardWord);
  ASSERT_TRUE(device.QuerySupportedConfigs());
  ASSERT_TRUE(device.ReadAll(nullptr, nullptr));
  wxString text;
  // The stored text holds the two averages, the last fields of the values line, in the order x and
  // y. It can be asked for only after the supported configs have been queried and read.
  ASSERT_TRUE(device.GetConfigText(1, text));
  EXPECT_EQ(text.utf8_string(), "0.12 -0.34");
}

TEST_F(DisplayOffsetTest, ACalibrationThatIsNotCommittedRestartsNothing) {
  StartUnit({{"numbered.commit_error", "1"}});
  Unit().SetOffsetCalibration(true);
  Unit().SetOffsetLimits(0.5, 0.5);
  // The same values as in the test before, which passed, so the result 2 comes from the refused
  // commit alone.
  EXPECT_EQ(Run(ValuesPlan("0,0,0,0,0,0,0,0,0,0,0.12,-0.34")), 2);
  EXPECT_EQ(RunLog(), std::vector<std::string>{"ERROR: Calibration (Write config file failed)"});
  EXPECT_EQ(Numbered().restarts, 0);
  // The judgement stands: the unit passed, only its calibration failed.
  EXPECT_TRUE(Unit().IsOffsetTestPassed());
}

TEST_F(DisplayOffsetTest, AFailedTestWritesNoCalibration) {
  Unit().SetOffsetCalibration(true);
  // The x average 0.3 is over the limit of 0.25 that SetUp sets. With the calibration switched on,
  // only the failed judgement keeps it from being written.
  EXPECT_EQ(Run(ValuesPlan("0,0,0,0,0,0,0,0,0,0,0.3,0")), 1);
  EXPECT_EQ(Numbered().commits, 0);
  EXPECT_EQ(Numbered().restarts, 0);
}

}  // namespace

