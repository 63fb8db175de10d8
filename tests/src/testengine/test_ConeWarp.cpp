// The cone-warp measurement of the wrapper on a scripted tester and the
// virtual clock, and the cone-warp step: its states and texts, its warp
// checks against the limits, and the group it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testengine/ConeWarp.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/src/testengine/fake_tester.h"
#include "tests/src/testengine/h5_compound.h"
#include "tests/src/testengine/h5_readback.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/support/sim_bed.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Every ordered comparison with NaN is false, which is how the cases below tell a check that asks
// for "within the limit" from one that asks for "beyond the limit".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts the calls, so a test can tell a run refused at the door (started 0) from one that began
// but never got its background (started 1, warmedUp 0). The figures of OnUpdate are ignored.
struct Listener : ConeWarpListener {
  int started = 0;
  int warmedUp = 0;
  std::function<void()> onWarmedUp;
  void OnStarted() override { started++; }
  void OnWarmedUp() override {
    warmedUp++;
    if (onWarmedUp) onWarmedUp();
  }
  void OnUpdate(int32_t, int32_t, int32_t) override {}
};

// ---- The measurement ---------------------------------------------------------------

TEST(MeasureConeWarp, ScriptedRunsEndInTheirCodeTextAndCalls) {
  // One scripted run with what it must leave behind: the return value, the wrapper's code and
  // text, the listener's counts, the requests that reached the tester and the frame limit used for
  // detection.
  struct Case {
    const char *name;
    bool keep;
    std::function<void(FakeScript &)> script;
    bool result;
    int code;
    const char *text;
    int started;
    int warmedUp;
    std::vector<std::string> calls;
    int detectFrames;
    // Stands last with a default, so that rows may leave it out and get 5 mm; the rows about radii
    // differing by 1.0 and 1.5 set it to 1.0.
    float maxRadiusDiff = 5.0f;
  };
  // Makes a run that succeeds, with the background in after the given time and the cone on target.
  // Its record is created only when the script is applied.
  auto background = [](uint64_t ms) {
    return [ms](FakeScript &s) {
      s.coneStartCodes = {{ms, -11}};
      s.coneDetectCodes = {{300, -12}};
      s.coneRecord = ConeRecord(50, 30, -20, 21, 0.4f, -20, 20, 0.5f);
    };
  };
  // Here the record is created while the table is built, and the lambda carries the bare pointer.
  // A row's script should therefore be applied to one bed only, or two beds would share the same
  // record.
  auto detected = [](qvsignalquality_cone_warp_data_t *record) {
    return [record](FakeScript &s) {
      s.coneStartCodes = {{1000, -11}};
      s.coneDetectCodes = {{300, -12}};
      s.coneRecord = record;
    };
  };
  // The second number of "detect" is the 7000 ms timeout in frames, at the pace seen while the
  // background's 100 frames came in. 1000 ms means 10 ms a frame and 700 frames; 2000 ms gives 20
  // ms and 350; 500 ms gives 5 ms and 1400. The displacement is judged before the radii, so a jig
  // that fails both ends in code 4. Radii are compared by magnitude: -3 and 4 differ by 1.0, which
  // equals the limit and passes.
  const std::vector<Case> cases = {
      {"tester not kept", false, [](FakeScript &) {}, false, 3, "Cone warp not warmed up", 0, 0, {}, 0},
      {"worker ends", true, [](FakeScript &s) { s.diesAtMs = 600; }, false, 3, "Cone warp measure error", 1, 0,
       {"warp 100"}, 0},
      {"never a background", true, [](FakeScript &) {}, false, 3, "Cone warp timeout error", 1, 0, {"warp 100"}, 0},
      // Armed once; the listener hears every poll that finds the background in.
      {"never detected", true, [](FakeScript &s) { s.coneStartCodes = {{500, -11}}; }, false, 3,
       "Cone warp timeout error", 1, 196, {"warp 100", "detect 50 1400"}, 1400},
      {"detected without a result", true,
       [](FakeScript &s) {
         // No coneRecord is set, so detection is reported but there is nothing to fetch. That ends
         // in code 3, like the timeouts, and differs from them in the text.
         s.coneStartCodes = {{1000, -11}};
         s.coneDetectCodes = {{300, -12}};
       },
       false, 3, "Failed to get cone warp result", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"gave up", true,
       [](FakeScript &s) {
         s.coneStartCodes = {{1000, -11}};
         // -13 is the tester's own report that it gave up and gives code 2, whereas a wait that
         // runs out in the wrapper gives code 3.
         s.coneDetectCodes = {{250, -13}};
       },
       false, 2, "Cone detect timeout", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"background in 2000 ms", true, background(2000), true, 1, "", 1, 3, {"warp 100", "detect 50 350"}, 350},
      {"background in 1000 ms", true, background(1000), true, 1, "", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"jig 25.0 mm off", true, detected(ConeRecord(75, 30, -20, 20, 0.4f, -20, 20, 0.5f)), true, 1, "", 1, 3,
       {"warp 100", "detect 50 700"}, 700},
      {"jig 25.01 mm off, radii bad too", true, detected(ConeRecord(75.012f, 30, -20, 40, 0.4f, -20, 20, 0.5f)),
       false, 4, "Cone displacement too large", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"no position", true,
       [](FakeScript &s) {
         s.coneStartCodes = {{1000, -11}};
         s.coneDetectCodes = {{300, -12}};
         s.coneRecord = ConeRecord(50, 30, -20, 20, 0.4f, -20, 20, 0.5f);
         // The coordinates are exactly on target, so the cleared flag alone must cause the
         // failure.
         s.coneRecord->position_valid = 0;
       },
       false, 4, "Cone displacement too large", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"position off the display", true, detected(ConeRecord(-1, 30, -20, 20, 0.4f, -20, 20, 0.5f)), false, 4,
       "Cone displacement too large", 1, 3, {"warp 100", "detect 50 700"}, 700},
      {"radii -3 and 4 differ by 1.0", true, detected(ConeRecord(50, 30, -20, 20, 0.4f, -3, 4, 0.5f)), true, 1, "",
       1, 3, {"warp 100", "detect 50 700"}, 700, 1.0f},
      {"long-side radii differ by 1.5", true, detected(ConeRecord(50, 30, -20, 20, 0.4f, -3, 4.5f, 0.5f)), false,
       5, "Cone radius diff too large", 1, 3, {"warp 100", "detect 50 700"}, 700, 1.0f},
      {"a NaN radius", true, detected(ConeRecord(50, 30, kNaN, 20, 0.4f, -20, 20, 0.5f)), false, 5,
       "Cone radius diff too large", 1, 3, {"warp 100", "detect 50 700"}, 700},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IntegrationTestParameters p = ConeBed::DefaultSet();
    // The limit goes in with the parameter set the bed is built from, so it has to be changed
    // before the next line.
    p.maxConeRadiusDiffMm = c.maxRadiusDiff;
    ConeBed bed(c.keep, p);
    // The script must be complete before MeasureConeWarp, which plays the whole run on the virtual
    // clock within that one call.
    c.script(bed.fake.script());
    Listener listener;
    EXPECT_EQ(bed.wrapper.MeasureConeWarp(50, 30, &listener), c.result);
    EXPECT_EQ(bed.wrapper.GetConeWarpCode(), c.code);
    EXPECT_EQ(bed.wrapper.GetErrorText(), c.text);
    EXPECT_EQ(listener.started, c.started);
    EXPECT_EQ(listener.warmedUp, c.warmedUp);
    EXPECT_EQ(bed.fake.coneCalls(), c.calls);
    EXPECT_EQ(bed.wrapper.GetConeDetectFrames(), c.detectFrames);
    // The tester runs on until Close, whatever the outcome.
    EXPECT_EQ(bed.wrapper.HasTester(), c.keep);
  }
}

TEST(MeasureConeWarp, ResultKeepsBothSidesAndTheJigPosition) {
  ConeBed bed;
  bed.fake.script().coneStartCodes = {{1000, -11}};
  bed.fake.script().coneDetectCodes = {{300, -12}};
  // The jig stands 3 mm and 4 mm away from the target (50, 30), which makes the distance exactly 5
  // mm. The radii differ from side to side and from left to right, so a mixed-up field would show.
  bed.fake.script().coneRecord = ConeRecord(53, 34, -20, 21, 0.4f, -19, 18, 0.5f);
  Listener listener;
  ASSERT_TRUE(bed.wrapper.MeasureConeWarp(50, 30, &listener));
  // Held by reference: the checks after Reset at the end look at the same object and must find it
  // emptied.
  const ConeWarpResult &r = bed.wrapper.GetConeWarpResult();
  EXPECT_FLOAT_EQ(r.DistanceTo(50, 30), 5.0f);
  float x = 0, y = 0;
  r.GetPosition(x, y);
  EXPECT_FLOAT_EQ(x, 53.0f);
  EXPECT_FLOAT_EQ(y, 34.0f);
  const ConeWarpSide ss = r.GetSideSS(), ll = r.GetSideLL();
  EXPECT_STREQ(ss.Side, "SS");
  EXPECT_STREQ(ll.Side, "LL");
  EXPECT_FLOAT_EQ(ss.Radii_right_mm, 21.0f);
  EXPECT_FLOAT_EQ(ll.Radii_left_mm, -19.0f);
  EXPECT_FLOAT_EQ(ll.warp_test_mm, 0.5f);
  EXPECT_FLOAT_EQ(ss.Transmission_threshold, 0.5f);
  EXPECT_EQ(ss.nbr_cone_frames, 50);
  EXPECT_EQ(ll.nbr_background_frames, 100);
  int cone = 0, back = 0;
  EXPECT_TRUE(r.GetFrameCounts(cone, back));
  EXPECT_EQ(cone, 50);
  // The counts start at 9, so a sum of 0 further down proves that the call wrote both of them.
  int rows = 0, columns = 0, dataCount = 9, distCount = 9;
  const float *values = nullptr, *data = nullptr, *dist = nullptr;
  ASSERT_TRUE(r.GetMatrixSize(rows, columns, values));
  // The matrix in memory has one row per emitter, and a cell holds emitter + detector / 100: row
  // 3, column 4 gives 3.04.
  EXPECT_FLOAT_EQ(values[3 * columns + 4], 3.04f);
  EXPECT_TRUE(r.GetTransmissionData(0, dataCount, data, distCount, dist));  // no lines in this record
  EXPECT_EQ(dataCount + distCount, 0);
  // There are two sides, 0 and 1, so index 2 is refused.
  EXPECT_FALSE(r.GetTransmissionData(2, dataCount, data, distCount, dist));
  EXPECT_EQ(data, nullptr);

  // A new measurement starts from an empty result.
  bed.wrapper.Reset();
  // -1 stands for "no value" in the distance, the warp and the frame counts. A distance of 0 would
  // read as a jig exactly on target.
  EXPECT_EQ(r.DistanceTo(50, 30), -1.0f);
  EXPECT_FALSE(r.GetFrameCounts(cone, back));
  EXPECT_EQ(r.GetSideSS().warp_test_mm, -1.0f);
  EXPECT_EQ(r.GetSideSS().nbr_cone_frames, -1);
}

// ---- The step -----------------------------------------------------------------------

struct StepBed : ConeBed {
  // The wrapper lives in the base class and is therefore built before the step that keeps its
  // address, and destroyed after it.
  ConeWarp step{&wrapper};
  explicit StepBed(bool keep = true) : ConeBed(keep) {
    ConfigFile setup;
    // The warp limits used by the step tests below, in mm. The expected verdicts and the scaled
    // values there (45, 60, -20, -30) follow from this text, so a change here has to be carried
    // into them.
    const char text[] = "WarpLimitLL=0.6\nWarpLimitSS=0.45\nWarpLimitLowSS=-0.2\nWarpLimitLowLL=-0.3\nConeRadiusDiffMax=5\n";
    setup.ParseText(text, sizeof text - 1);
    // A copy: ConeRadiusDiffMax from the text goes into p and is not handed back, so changing it
    // here does not change the limit the wrapper measures with.
    IntegrationTestParameters p = wrapper.GetParameters();
    EXPECT_TRUE(step.ReadSetup(setup, &p));
    // Resetting after the read must leave the limits in place, as the limit checks of the later
    // tests depend on them.
    step.Reset();
  }
  // A run whose tester reports the given record (or the given code).
  bool RunWith(qvsignalquality_cone_warp_data_t *record, int32_t detectCode = -12) {
    fake.script().coneStartCodes = {{1000, -11}};
    fake.script().coneDetectCodes = {{300, detectCode}};
    // The script holds one record at a time and the old one is freed before it is replaced, so a
    // caller gives its record away and must not free it. A null record plays a detection without a
    // result.
    if (fake.script().coneRecord) qvsignalquality_cone_warp_data_free(fake.script().coneRecord);
    fake.script().coneRecord = record;
    // Lives for this call only, so the step must be done with it when Run returns.
    Listener listener;
    return step.Run(50, 30, &listener);
  }
};

TEST(ConeWarpStep, StateAndTextFollowTheMeasurement) {
  struct Case {
    const char *name;
    std::function<qvsignalquality_cone_warp_data_t *()> record;
    int32_t detectCode;
    bool result;
    int state;
    const char *text;
  };
  // The states 1 to 5 equal the wrapper's codes, but the texts are the step's own: "Cone offset
  // too large" where the wrapper says "Cone displacement too large", and an empty text for a
  // missing result. Off target means 40 mm against the 25 mm allowed; the unequal radii, -20 and
  // 30, differ by 10 mm against 5 mm.
  const Case cases[] = {
      {"measured", [] { return ConeRecord(50, 30, -20, 20, 0.4f, -20, 20, 0.5f); }, -12, true, 1, ""},
      {"not detected", [] { return nullptr; }, -13, false, 2, "Cone detect timeout"},
      {"no result", [] { return nullptr; }, -12, false, 3, ""},
      {"off target", [] { return ConeRecord(90, 30, -20, 20, 0.4f, -20, 20, 0.5f); }, -12, false, 4,
       "Cone offset too large"},
      {"unequal radii", [] { return ConeRecord(50, 30, -20, 30, 0.4f, -20, 20, 0.5f); }, -12, false, 5,
       "Cone radius diff too large"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StepBed bed;
    EXPECT_EQ(bed.RunWith(c.record(), c.detectCode), c.result);
    EXPECT_EQ(bed.step.GetState(), c.state);
    EXPECT_EQ(bed.step.GetErrorText(), c.text);
    EXPECT_EQ(bed.step.IsMeasured(), c.result);
    // Values no run produces, so a GetWarp that fails can be seen to leave its output alone.
    float ss = 7, ll = 8;
    EXPECT_EQ(bed.step.GetWarp(ss, ll), c.result);
    if (!c.result) {
      EXPECT_EQ(ss, 7);
      // Without a measurement all four checks are false. A false "below limit" therefore does not
      // mean that the warp is too high; IsMeasured has to be asked first.
      EXPECT_FALSE(bed.step.IsWarpSSBelowLimit() || bed.step.IsWarpSSAboveLow() || bed.step.IsWarpLLBelowLimit() ||
                   bed.step.IsWarpLLAboveLow());
    }
  }
}

// A run that cannot begin returns false with a text but leaves the state at 0, unlike a
// measurement that fails, which moves it to 2 or higher.
TEST(ConeWarpStep, RefusedRunsKeepTheState) {
  ConeWarp orphan(nullptr);
  Listener listener;
  EXPECT_FALSE(orphan.Run(1, 2, &listener));
  EXPECT_EQ(orphan.GetErrorText(), "Cone warp not initialized");
  EXPECT_EQ(orphan.GetState(), 0);

  // The wrapper alone reports code 3 for this case, yet the step keeps state 0. Neither the
  // listener nor the tester hears of the attempt.
  StepBed bed(false);  // the measurement let its tester go
  EXPECT_FALSE(bed.step.Run(1, 2, &listener));
  EXPECT_EQ(bed.step.GetErrorText(), "Cone warp not warmed up");
  EXPECT_EQ(bed.step.GetState(), 0);
  EXPECT_EQ(listener.started, 0);
  EXPECT_TRUE(bed.fake.coneCalls().empty());
}

// Equality holds only if limit and warp are compared in the same precision. 0.6f is slightly above
// the decimal 0.6, so a limit kept as a double would reject a warp that is meant to equal it.
TEST(ConeWarpStep, WarpsEqualToALimitPassAndNaNFailsAll) {
  struct Case {
    float ss, ll;
    bool ssBelow, ssAbove, llBelow, llAbove;
  };
  const Case cases[] = {
      {0.45f, 0.6f, true, true, true, true},     // both upper limits exactly
      {-0.2f, -0.3f, true, true, true, true},    // both lower limits exactly
      {0.46f, -0.31f, false, true, true, false},
      {kNaN, kNaN, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ss);
    StepBed bed;
    // The run succeeds even with NaN warps: the measurement judges position and radii, and the
    // warps are left to the four checks below.
    ASSERT_TRUE(bed.RunWith(ConeRecord(50, 30, -20, 20, c.ss, -20, 20, c.ll)));
    EXPECT_EQ(bed.step.IsWarpSSBelowLimit(), c.ssBelow);
    EXPECT_EQ(bed.step.IsWarpSSAboveLow(), c.ssAbove);
    EXPECT_EQ(bed.step.IsWarpLLBelowLimit(), c.llBelow);
    EXPECT_EQ(bed.step.IsWarpLLAboveLow(), c.llAbove);
  }
  // Indices are the warps times 100.
  StepBed bed;
  ASSERT_TRUE(bed.RunWith(ConeRecord(50, 30, -20, 20, 0.45f, -20, 20, -0.25f)));
  float ss = 0, ll = 0;
  ASSERT_TRUE(bed.step.GetWarp(ss, ll));
  EXPECT_FLOAT_EQ(ss, 45.0f);
  EXPECT_FLOAT_EQ(ll, -25.0f);
  // The limits come scaled by 100 like the warps, so the two can be shown side by side: 0.45 mm
  // becomes 45. The cone diameter further down is not scaled.
  ASSERT_TRUE(bed.step.GetLimits(ss, ll));
  EXPECT_FLOAT_EQ(ss, 45.0f);
  EXPECT_FLOAT_EQ(ll, 60.0f);
  ASSERT_TRUE(bed.step.GetLowLimits(ss, ll));
  EXPECT_FLOAT_EQ(ss, -20.0f);
  EXPECT_FLOAT_EQ(ll, -30.0f);
  EXPECT_FLOAT_EQ(bed.step.GetConeDiameter(), 100.0f);
}

// An unset limit is NaN rather than 0, so it cannot be mistaken for a real one.
TEST(ConeWarpStep, LimitsAreUnsetUntilReadAndAPartialSetupKeepsWhatItRead) {
  VirtualClockBed clock;
  FakeTesterPort fake(clock.clock);
  QVIntegrationTestWrapper w(fake.port());
  // Clock, tester, wrapper and step each use the one declared before, so this order also takes
  // them down safely in reverse.
  ConeWarp step(&w);
  float a = 0, b = 0;
  step.GetLimits(a, b);
  EXPECT_TRUE(std::isnan(a) && std::isnan(b));

  ConfigFile setup;
  // The "0.5x" is not a number and ends the read. The long-side limit has been taken by then and
  // stays at 0.7; the low limits and the radius limit are valid in this text but are no longer
  // reached, so they remain NaN and 5.
  const char text[] = "WarpLimitLL=0.7\nWarpLimitSS=0.5x\nWarpLimitLowSS=-0.1\nWarpLimitLowLL=-0.1\nConeRadiusDiffMax=3\n";
  setup.ParseText(text, sizeof text - 1);
  IntegrationTestParameters p;
  EXPECT_FALSE(step.ReadSetup(setup, &p));
  step.GetLimits(a, b);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_FLOAT_EQ(b, 70.0f);
  step.GetLowLimits(a, b);
  EXPECT_TRUE(std::isnan(a) && std::isnan(b));
  EXPECT_FLOAT_EQ(p.maxConeRadiusDiffMm, 5.0f);

  const char good[] = "WarpLimitLL=0.7\nWarpLimitSS=0.5\nWarpLimitLowSS=-0.1\nWarpLimitLowLL=-0.15\nConeRadiusDiffMax=3\n";
  // Parsing again must replace the earlier text. The low long-side limit was -0.1 there and is
  // -0.15 here, so the -15 below can only come from this one.
  setup.ParseText(good, sizeof good - 1);
  EXPECT_TRUE(step.ReadSetup(setup, &p));
  EXPECT_FLOAT_EQ(p.maxConeRadiusDiffMm, 3.0f);
  step.GetLowLimits(a, b);
  EXPECT_FLOAT_EQ(b, -15.0f);
}

// ---- The group ------------------------------------------------------------------------

struct SavedGroup {
  // Declared before path, whose initializer asks it for the file name.
  TempDir dir;
  std::string path = dir.path("unit.h5");
  void Save(ConeWarp &step) {
    H5Results results(wxString::FromUTF8(path.c_str()));
    // A failed ASSERT leaves only this function, not the test that called it; the read-back there
    // then fails on its own.
    ASSERT_TRUE(results.Open());
    step.SaveResult(results);
    // The file must be closed before the test opens it again for reading.
    results.Close();
  }
};

std::string Text(const H5Readback &h5, const std::string &path) {
  std::string s;
  // A missing data set fails here but still yields an empty string. The message is what separates
  // it from an error text that is present and empty.
  EXPECT_TRUE(h5.ScalarString(path, &s)) << path;
  return s;
}

// Reading the setup does not count as running: the list of members is compared whole, so no
// settings, count or error may appear beside the verdict.
TEST(ConeWarpStep, GroupOfAStepThatNeverRanSaysNotRun) {
  StepBed bed;
  SavedGroup saved;
  saved.Save(bed.step);
  H5Readback h5(saved.path);
  EXPECT_EQ(h5.Members("/_ConeWarp"), std::vector<std::string>{"Test Result"});
  EXPECT_EQ(Text(h5, "/_ConeWarp/Test Result"), "NOTRUN");
}

TEST(ConeWarpStep, FailedDetectionWritesSettingsCountVerdictAndErrorOnly) {
  for (int32_t code : {-13, -12}) {  // gave up: state 2; detected without a result: state 3
    StepBed bed;
    // The return value is not looked at, since both codes make the run fail; what matters is the
    // file written afterwards.
    bed.RunWith(nullptr, code);
    bed.step.SetMeasureCount(3);
    SavedGroup saved;
    saved.Save(bed.step);
    H5Readback h5(saved.path);
    EXPECT_EQ(h5.Members("/_ConeWarp"),
              (std::vector<std::string>{"ConeMeasureCount", "Cone_warp_settings", "Error", "Test Result"}));
    EXPECT_EQ(Text(h5, "/_ConeWarp/ConeMeasureCount"), "3");
    EXPECT_EQ(Text(h5, "/_ConeWarp/Test Result"), "FAIL");
    // The error entry is written even when the step has no text for the failure, as for a missing
    // result.
    EXPECT_EQ(Text(h5, "/_ConeWarp/Error"), code == -13 ? "Cone detect timeout" : "");

    CompoundTable t;
    ASSERT_TRUE(ReadCompound(saved.path, "/_ConeWarp/Cone_warp_settings", &t));
    // The 50-byte name is followed by two bytes of padding, so the float lies at 52 and the row
    // ends at 56.
    EXPECT_EQ(t.rowSize, 56u);
    EXPECT_EQ(t.layout, "Name@0:s50, Value@52:f4");
    ASSERT_EQ(t.rows, 10u);
    const char *names[] = {"Warmup_frames", "Background_frames", "Max_cone_frames", "Timeout_frames",
                           "Timeout", "Max_cone_displacement_mm", "Max_cone_radius_diff_mm", "Cone_diameter_mm",
                           "Cone_edge_height_mm", "Cone_center_height_mm"};
    // Timeout_frames is derived rather than set: RunWith brings the 100 background frames in
    // within 1000 ms, so 7000 ms makes 700 frames. With 2000 ms it would be 350.
    const float values[] = {400, 100, 50, 700, 7000, 25, 5, 100, 0.7f, 6};
    for (size_t i = 0; i < 10; i++) {
      // Rows are read as raw bytes, because the last byte of the name field is checked as well.
      // The name ends at its own terminator before that byte, so the string comparison does not
      // see it.
      const unsigned char *name = t.bytes.data() + i * 56;
      EXPECT_STREQ(reinterpret_cast<const char *>(name), names[i]);
      EXPECT_EQ(name[49], 0x0A);
      EXPECT_FLOAT_EQ(t.Float(i, "Value"), values[i]) << names[i];
    }
  }
}

// A measured run: sides with the step's limits, indices, the position and
// the transposed matrix; transmission lines as a 2 x n set, or the warning
// when their lengths differ.
TEST(ConeWarpStep, MeasuredGroupHoldsSidesIndicesPositionMatrixAndLines) {
  StepBed bed;
  // The first warp, 0.3, lies within its limits and the second, 0.7, is above 0.6, so a single
  // side is enough for the FAIL below.
  qvsignalquality_cone_warp_data_t *record = ConeRecord(53, 34, -20, 21, 0.3f, -19, 18, 0.7f);
  record->nbr_emitters = 12;
  record->ll_averaged_ratio = qvsignalquality_line_data_alloc(3);
  record->ll_distance = qvsignalquality_line_data_alloc(3);
  record->ss_averaged_ratio = qvsignalquality_line_data_alloc(2);
  // One distance for two ratios: the unequal pair that has to be stored as a warning, next to the
  // complete pair of three.
  record->ss_distance = qvsignalquality_line_data_alloc(1);
  for (auto *f : {record->ll_averaged_ratio, record->ll_distance, record->ss_averaged_ratio, record->ss_distance}) {
    // The length must not exceed what was allocated above: 3, 3, 2 and 1.
    f->nbr_lines = f == record->ss_distance ? 1 : f == record->ss_averaged_ratio ? 2 : 3;
    for (int i = 0; i < f->nbr_lines; i++) f->values[i] = (f == record->ll_distance ? -10.0f : 0.1f) * (i + 1);
  }
  ASSERT_TRUE(bed.RunWith(record));
  bed.step.SetMeasureCount(2);
  SavedGroup saved;
  saved.Save(bed.step);
  H5Readback h5(saved.path);
  // The names come back in byte order, not in the order of writing; a capital M sorts before an
  // underscore, which puts ConeMeasureCount first.
  EXPECT_EQ(h5.Members("/_ConeWarp"),
            (std::vector<std::string>{"ConeMeasureCount", "Cone_position", "Cone_transmission_matrix",
                                      "Cone_warp_data", "Cone_warp_settings", "Error", "Test Result",
                                      "Transmission_data_LL", "Transmission_data_SS", "Warp_index"}));
  EXPECT_EQ(Text(h5, "/_ConeWarp/Test Result"), "FAIL");  // long-side warp 0.7 above 0.6
  EXPECT_EQ(Text(h5, "/_ConeWarp/Transmission_data_SS"), "Warning: data and dist lines not equal");

  CompoundTable sides;
  ASSERT_TRUE(ReadCompound(saved.path, "/_ConeWarp/Cone_warp_data", &sides));
  // Three bytes of text and one of padding, then eight fields of four bytes: 4 + 32 = 36.
  EXPECT_EQ(sides.rowSize, 36u);
  EXPECT_EQ(sides.layout,
            "Side@0:s3, Transmission_threshold@4:f4, Radii_left_mm@8:f4, Radii_right_mm@12:f4, "
            "warp_test_mm@16:f4, nbr_cone_frames@20:i4, nbr_background_frames@24:i4, Test_limit_upper_mm@28:f4, "
            "Test_limit_lower_mm@32:f4");
  ASSERT_EQ(sides.rows, 2u);
  EXPECT_EQ(sides.Text(0, "Side", 3), "SS");
  EXPECT_EQ(sides.Text(1, "Side", 3), "LL");
  EXPECT_FLOAT_EQ(sides.Float(0, "Radii_right_mm"), 21.0f);
  EXPECT_FLOAT_EQ(sides.Float(1, "warp_test_mm"), 0.7f);
  EXPECT_EQ(sides.Int(1, "nbr_cone_frames"), 50);
  // This table keeps the limits in mm as they were read, while Warp_index below holds warps and
  // limits times 100, such as 30 for 0.3.
  EXPECT_FLOAT_EQ(sides.Float(0, "Test_limit_upper_mm"), 0.45f);
  EXPECT_FLOAT_EQ(sides.Float(1, "Test_limit_lower_mm"), -0.3f);

  CompoundTable index;
  ASSERT_TRUE(ReadCompound(saved.path, "/_ConeWarp/Warp_index", &index));
  EXPECT_EQ(index.rowSize, 16u);
  EXPECT_EQ(index.layout, "Side@0:s3, Warp_index@4:f4, Warp_limit_upper@8:f4, Warp_limit_lower@12:f4");
  EXPECT_FLOAT_EQ(index.Float(0, "Warp_index"), 30.0f);
  EXPECT_FLOAT_EQ(index.Float(1, "Warp_limit_upper"), 60.0f);
  std::string attr;
  EXPECT_TRUE(h5.Attribute("/_ConeWarp/Warp_index", "Warp_index_factor", &attr));
  EXPECT_EQ(attr, "100");

  hsize_t rows = 0, columns = 0;
  std::vector<float> values;
  ASSERT_TRUE(h5.Matrix("/_ConeWarp/Cone_position", true, &rows, &columns, &values));
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(columns, 2u);
  EXPECT_EQ(values, (std::vector<float>{50, 30, 53, 34, 5, 50}));
  // The rows' captions, the same in every file; the numbers are in the data set only.
  const std::pair<const char *, const char *> captions[] = {{"0 = Target_position_mm", "(x, y)"},
                                                            {"1 = Estimated_position_mm", "(x, y)"},
                                                            {"2 = Offset_mm", "(measured, limit)"}};
  for (const auto &[name, caption] : captions) {
    EXPECT_TRUE(h5.Attribute("/_ConeWarp/Cone_position", name, &attr)) << name;
    EXPECT_EQ(attr, caption) << name;
  }
  EXPECT_EQ(h5.AttributeCount("/_ConeWarp/Cone_position"), 3);

  ASSERT_TRUE(h5.Matrix("/_ConeWarp/Cone_transmission_matrix", true, &rows, &columns, &values));
  EXPECT_EQ(rows, 12u);
  EXPECT_EQ(columns, 12u);
  // The stored matrix is turned: in memory this cell is row 3, column 4. With 12 by 12 cells,
  // swapped dimensions would go unnoticed here, which is why the next test uses unequal ones.
  EXPECT_FLOAT_EQ(values[4 * 12 + 3], 3.04f);  // detector 4, emitter 3
  EXPECT_TRUE(h5.Attribute("/_ConeWarp/Cone_transmission_matrix", "Frames", &attr));
  EXPECT_EQ(attr, "100");
  EXPECT_TRUE(h5.Attribute("/_ConeWarp/Cone_transmission_matrix", "Scale", &attr));
  EXPECT_EQ(attr, "1.000000");

  ASSERT_TRUE(h5.Matrix("/_ConeWarp/Transmission_data_LL", true, &rows, &columns, &values));
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(columns, 3u);
  // Row 0 holds the ratios and row 1 the distances. The comparison is exact and works because 0.1f
  // * 3 rounds to the same float as 0.3f.
  EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f, -10, -20, -30}));
  EXPECT_EQ(Text(h5, "/_ConeWarp/ConeMeasureCount"), "2");
}

// 96 emitters and 72 detectors must come out as 72 rows of 96.
TEST(ConeWarpStep, NonSquareMatrixIsStoredOneRowPerDetector) {
  StepBed bed;
  ASSERT_TRUE(bed.RunWith(ConeRecord(50, 30, -20, 20, 0.3f, -20, 20, 0.3f, 96, 72)));
  SavedGroup saved;
  saved.Save(bed.step);
  H5Readback h5(saved.path);
  EXPECT_EQ(Text(h5, "/_ConeWarp/Test Result"), "PASS");
  hsize_t rows = 0, columns = 0;
  std::vector<float> values;
  ASSERT_TRUE(h5.Matrix("/_ConeWarp/Cone_transmission_matrix", true, &rows, &columns, &values));
  EXPECT_EQ(rows, 72u);
  EXPECT_EQ(columns, 96u);
  EXPECT_FLOAT_EQ(values[71 * 96 + 95], 95.71f);
  // This cell proves the turn. The last cell, checked above, has index 6911 in either layout, but
  // index 186 would hold 2.42 if the matrix were stored as it lies in memory.
  EXPECT_FLOAT_EQ(values[1 * 96 + 90], 90.01f);
  // A record without any lines leaves the data set out altogether; the warning text is for lines
  // whose lengths differ.
  EXPECT_FALSE(h5.Exists("/_ConeWarp/Transmission_data_LL"));
}

}  // namespace
