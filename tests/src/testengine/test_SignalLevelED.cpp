/*
 * Checks the step that judges the level and the share of saturated lines of each emitter and
 * detector. Two answers come out of a run: the state, which is 3 as soon as one row fails, and the
 * component test behind GetErrorText and the saved verdict, which tolerates some weak components
 * depending on their number and place. The step needs its geometry and its limits before Run, and
 * a held record for the same frame. The fixture sets the geometry, Limits reads the setup and
 * HoldLevels supplies the record.
 */
#include "testengine/SignalLevelED.h"

#include <cmath>
#include <vector>

#include "step_fixture.h"

using namespace step_test;

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

class SignalLevelEDTest : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    // 18 emitters and detectors, 5/3/7/3 a side; see the file for distances.
    ASSERT_TRUE(LoadGeometry(geometry, "component_spacing.geometry"));
    step.SetGeometry(&geometry);
  }
  // A done measurement of this frame: every level 100 and 1 of 10 lines
  // saturated, except the levels given.
  void HoldLevels(const std::vector<std::pair<int, float>> &emitters,
                  const std::vector<std::pair<int, float>> &detectors, int sides = 4) {
    // Only 4 gives the frame of the geometry, 5 + 3 + 7 + 3 = 18 places. Another value puts a
    // fourth place on side 3, 19 in all, which the step must refuse.
    SignalQualityDataPtr record = sq_record::Record({5, 3, 7, sides == 4 ? 3 : 4});
    for (qvsignalquality_component_test_t *t : {record->emitter_test, record->detector_test})
      for (int i = 0; i < t->nbr_components; ++i) {
        t->value[i] = 100;
        // One line of ten is a saturated share of 0.1: it passes a limit of 0.5 and fails one of
        // 0.1 or 0.
        t->nbr_zero_lines[i] = 1;
        t->nbr_lines[i] = 10;
      }
    // The given levels go in after the fill, which would otherwise overwrite them with 100.
    for (const auto &[i, v] : emitters) record->emitter_test->value[i] = v;
    for (const auto &[i, v] : detectors) record->detector_test->value[i] = v;
    record->sample_divisor = 17;  // the integration time
    Hold(std::move(record));
  }
  // The return type has to be void because ASSERT_TRUE leaves by a plain return. It leaves this
  // helper only, not the calling test.
  void Limits(const std::string &text, int tolerance, bool serviceCentre) {
    ParseSetup(setup, text);
    ASSERT_TRUE(step.ReadSetup(setup, tolerance, serviceCentre));
  }

  SystemGeometry geometry;
  ConfigFile setup;
  // Declared after the geometry, so it is destroyed before the geometry it was pointed at.
  SignalLevelED step{&wrapper};
};

// Indices run on from side to side: 0 to 4 on side 0 (the bottom), 5 to 7 on side 1, 8 to 14 on
// side 2 and 15 to 17 on side 3. Tolerance is the number of weak components still accepted, so
// emitter 9 and detector 9 make two and fail a tolerance of 1. A bad place fails even within the
// tolerance; the service centre accepts the bottom side but wants 100 mm between weak components.
TEST_F(SignalLevelEDTest, VerdictFollowsWhereTheWeakComponentsSit) {
  const char *const limits = "SignalLevelThreshold=50\nInvalidScanlinePerc=0.5\n";
  struct Case {
    const char *what;
    const char *setup;
    int tolerance;
    bool serviceCentre;
    std::vector<std::pair<int, float>> emitters, detectors;
    const char *text;  // empty: the component test passes
    // This differs from the text for a tolerated failure: detector 9 at level 10 gives state 3 and
    // no error text.
    int state;
  } cases[] = {
      {"detector 100 mm from the side end", limits, 1, false, {}, {{9, 10}}, "", 3},
      {"detector 99.9 mm from the side end", limits, 1, false, {}, {{13, 10}},
       "Component Test Failed (detector, corner)", 3},
      {"emitter and detector of one index count twice", limits, 1, false, {{9, 10}}, {{9, 10}},
       "Component Test Failed", 3},
      {"emitter on the bottom side", limits, 1, false, {{2, 10}}, {}, "Component Test Failed (emitter, bottom)", 3},
      {"emitter near a corner", limits, 1, false, {{13, 10}}, {}, "Component Test Failed (emitter, corner)", 3},
      {"service centre: bottom side allowed", limits, 3, true, {{2, 10}}, {}, "", 3},
      {"service centre: three 100 mm apart", limits, 3, true, {{9, 10}, {10, 10}}, {{11, 10}}, "", 3},
      {"service centre: 99.9 mm apart", limits, 3, true, {{10, 10}, {11, 10}}, {{12, 10}},
       "Component Test Failed (components at close proximity)", 3},
      {"a level equal to the threshold fails", limits, 0, false, {{9, 50}}, {}, "Component Test Failed", 3},
      {"no level is a failing row", limits, 0, false, {{9, std::nanf("")}}, {}, "Component Test Failed", 3},
      {"threshold 0 skips the level part", "SignalLevelThreshold=0\nInvalidScanlinePerc=0.5\n", 0, false,
       {{9, std::nanf("")}}, {}, "", 3},
      {"fraction 0 fails every saturation row", "SignalLevelThreshold=50\nInvalidScanlinePerc=0\n", 1, false, {}, {},
       "Component Test Failed (detector, saturation)", 3},
      {"all good", limits, 1, false, {}, {}, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One step serves all the cases, so the limits are read again and the last result is cleared
    // before the next record is judged.
    Limits(c.setup, c.tolerance, c.serviceCentre);
    step.Reset();
    HoldLevels(c.emitters, c.detectors);
    EXPECT_TRUE(step.Run(nullptr, nullptr, false));
    EXPECT_EQ(step.GetState(), c.state);
    // A marker that shows whether GetErrorText wrote anything: on a pass it returns true and
    // leaves the string alone, on a failure it returns false and fills it.
    wxString text = "unchanged";
    EXPECT_EQ(step.GetErrorText(&text), *c.text == '\0');
    EXPECT_EQ(text, *c.text ? wxString(c.text) : wxString("unchanged"));
  }
}

TEST_F(SignalLevelEDTest, RowsAndTheirAccessors) {
  Limits("SignalLevelThreshold=50\nInvalidScanlinePerc=0.1\n", 1, false);
  // Three levels that do not fit an int as they are: 49.9 is cut to 49, NaN becomes -1, and 1e12
  // is held at the largest int.
  HoldLevels({{3, 49.9f}, {4, std::nanf("")}}, {{17, 1e12f}});
  ASSERT_TRUE(step.Run(nullptr, nullptr, false));
  int measurement = 0, limit = 0;
  step.GetEmitterEntry(3, &measurement, &limit);
  EXPECT_EQ(measurement, 49);
  EXPECT_EQ(limit, 50);
  step.GetEmitterEntry(4, &measurement, &limit);
  EXPECT_EQ(measurement, -1);  // not measured
  EXPECT_FALSE(step.IsEmitterPassed(4));
  step.GetDetectorEntry(17, &measurement, &limit);
  EXPECT_EQ(measurement, 2147483647);  // held at the end of the range
  // The components are 0 to 17, so 18 is the first index past the end. Such an index answers zeros
  // and counts as not passed.
  step.GetEmitterEntry(18, &measurement, &limit);
  EXPECT_EQ(measurement, 0);
  EXPECT_EQ(limit, 0);
  EXPECT_FALSE(step.IsDetectorPassed(18));
  float value = 1, fraction = 1;
  // The return value is the number of rows, not a property of the entry, so index 99 below gets 18
  // as well.
  EXPECT_EQ(step.GetEmitterSaturationEntry(0, &value, &fraction), 18);
  EXPECT_FLOAT_EQ(value, 0.1f);
  EXPECT_FLOAT_EQ(fraction, 0.1f);
  EXPECT_FALSE(step.IsEmitterSaturationPassed(0));  // equal to the fraction fails
  EXPECT_EQ(step.GetEmitterSaturationEntry(99, &value, &fraction), 18);
  EXPECT_EQ(value, 0.0f);
  step.GetDetectorSaturationEntry(99, &value, &fraction);
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_FALSE(step.IsDetectorSaturationPassed(99));
}

TEST_F(SignalLevelEDTest, ResultsThatCannotBeJudgedOnThisFrame) {
  Limits("SignalLevelThreshold=50\nInvalidScanlinePerc=0.5\n", 1, false);
  // A result of another frame (one detector more on side 3).
  HoldLevels({}, {}, 5);
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
  // The record gives emitter 0 a level of 100, well over the limit, but a refused record leaves no
  // passing row behind.
  EXPECT_FALSE(step.IsEmitterPassed(0));
  // A matching record again, so that the missing geometry is the only reason left for the next run
  // to fail.
  HoldLevels({}, {});
  step.SetGeometry(nullptr);
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  // The geometry is put back first, so the last failure comes from the measurement alone.
  step.SetGeometry(&geometry);
  TimedOut();
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
}

TEST_F(SignalLevelEDTest, GroupOfEachState) {
  Limits("SignalLevelThreshold=50\nInvalidScanlinePerc=0.5\n", 1, false);
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SignalLevelED"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_SignalLevelED/Test Result"), "NOTRUN");

  // An error has no rows and is not a pass.
  step.Reset();
  TimedOut();
  step.Run(nullptr, nullptr, false);
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SignalLevelED"),
            (std::vector<std::string>{"Detector Percentile", "Emitter Percentile", "Integration Time", "Test Result"}));
  EXPECT_EQ(Text("_SignalLevelED/Test Result"), "ERROR");
  EXPECT_EQ(Text("_SignalLevelED/Integration Time"), "NAN");
  EXPECT_EQ(Text("_SignalLevelED/Emitter Percentile"), "1.000000");

  // A tolerated failure passes.
  struct Case {
    std::vector<std::pair<int, float>> detectors;
    const char *verdict;
  } cases[] = {{{{9, 10}}, "PASS"}, {{{13, 10}}, "FAIL"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    step.Reset();
    HoldLevels({}, c.detectors);
    ASSERT_TRUE(step.Run(nullptr, nullptr, false));
    // Both cases end in state 3, so the saved verdict cannot follow the state. It follows the
    // component test: detector 9 is tolerated, detector 13 sits too near a corner.
    EXPECT_EQ(step.GetState(), 3);
    Save([&](H5Results &r) { step.SaveResult(r); });
    EXPECT_EQ(Text("_SignalLevelED/Test Result"), c.verdict);
    EXPECT_EQ(Text("_SignalLevelED/Integration Time"), "17");
  }
  const CompoundTable levels = Table("_SignalLevelED/Detector Result");
  // Four 4-byte numbers and five characters make 21 bytes, rounded up to 24 to keep the next row
  // aligned. The tables read from here on are those of the last case, where detector 13 has level
  // 10.
  EXPECT_EQ(levels.rowSize, 24u);
  EXPECT_EQ(levels.rows, 18u);
  EXPECT_EQ(levels.layout, "Component@0:u4, ED Board@4:i4, Measurement@8:i4, TestLimit@12:i4, Result@16:s5");
  EXPECT_EQ(levels.Unsigned(13, "Component"), 13u);
  EXPECT_EQ(levels.Int(13, "ED Board"), geometry.GetDetectorBoard(13));
  EXPECT_EQ(levels.Int(13, "Measurement"), 10);
  EXPECT_EQ(levels.Int(13, "TestLimit"), 50);
  EXPECT_EQ(levels.Text(13, "Result", 5), "FAIL");
  EXPECT_EQ(levels.Text(12, "Result", 5), "PASS");
  EXPECT_EQ(Table("_SignalLevelED/Emitter Result").rows, 18u);
  const CompoundTable saturation = Table("_SignalLevelED/EmitterSaturation Result");
  // Six 4-byte fields and five characters make 29 bytes, rounded up to 32.
  EXPECT_EQ(saturation.rowSize, 32u);
  EXPECT_EQ(saturation.layout,
            "Component@0:u4, ED Board@4:i4, Saturation count@8:i4, Visible count@12:i4, Measurement@16:f4, "
            "TestLimit@20:f4, Result@24:s5");
  EXPECT_EQ(saturation.Int(2, "Saturation count"), 1);
  EXPECT_EQ(saturation.Int(2, "Visible count"), 10);
  EXPECT_FLOAT_EQ(saturation.Float(2, "Measurement"), 0.1f);
  EXPECT_FLOAT_EQ(saturation.Float(2, "TestLimit"), 0.5f);
  EXPECT_EQ(saturation.Text(2, "Result", 5), "PASS");
  EXPECT_EQ(Table("_SignalLevelED/DetectorSaturation Result").rows, 18u);
}

}  // namespace
