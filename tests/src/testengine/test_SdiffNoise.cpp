/*
 * Runs the Sdiff step against measurement records made by hand and checks the state, values,
 * limits and saved group it leaves. A test puts three Sdiff values in the wrapper and calls Run
 * with its last argument false, so the step judges what is held and does not measure. The states
 * are 1 for pass, 2 for a result that cannot be judged and 3 for fail. ReadSetup has to come
 * before Run, because a step without it judges against a limit of 0.
 */
#include "testengine/SdiffNoise.h"

#include <cmath>

#include "step_fixture.h"

using namespace step_test;

namespace {

// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest owns the pointer from here on and deletes it.
const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

class SdiffNoiseTest : public StepTest {
 protected:
  // A done measurement with these Sdiff values.
  // The analysis marks a value it could not compute with -1.
  void HoldSdiff(float mean, float bottom, float other, uint32_t flags = 0) {
    Measured(
        [=](qvsignalquality_data_t &r) {
          // The case tables write a value that was not computed as NaN. It goes into the record as
          // -1, and the step has to turn it back into NaN, which GetValues then shows.
          r.sdiff_mean = std::isnan(mean) ? -1.0f : mean;
          r.sdiff_side0 = std::isnan(bottom) ? -1.0f : bottom;
          r.sdiff_other = std::isnan(other) ? -1.0f : other;
        },
        flags);
  }
  ConfigFile setup;
};

// With split off only the mean is judged, with split on only bottom and other. The passing cases
// give 9999 to the values outside the mode, far over the limits, to prove that they are ignored;
// the failing cases give them 0, so the failure can come only from the judged value.
TEST_F(SdiffNoiseTest, JudgesTheValuesOfItsMode) {
  struct Case {
    const char *what;
    bool split;
    float mean, bottom, other;
    int state;
  } cases[] = {
      {"mean equal to the limit passes", false, 5.0f, 9999, 9999, 1},
      {"mean above the limit fails", false, 5.01f, 0, 0, 3},
      {"mean not computed cannot be judged", false, kNaN, 0, 0, 2},
      {"split: both at their limits pass", true, 9999, 1000, 1000, 1},
      {"split: other above its limit", true, 0, 10, 1000.5f, 3},
      {"split: bottom above its limit", true, 0, 1000.5f, 10, 3},
      {"split: other not computed", true, 0, 10, kNaN, 2},
      {"split: bottom not computed", true, 0, kNaN, 10, 2},
  };
  // Only the mean limit comes from this text. The split cases are judged against 1000, a limit the
  // step sets by itself when ReadSetup succeeds.
  ParseSetup(setup, "sdiffMeanLimit=5\nsdiffPercentile=0.25\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SdiffNoise step(&wrapper, c.split);
    ASSERT_TRUE(step.ReadSetup(setup, nullptr));
    HoldSdiff(c.mean, c.bottom, c.other);
    // A failed verdict is still a completed run: Run returns true for states 1 and 3, and false
    // only for state 2.
    EXPECT_EQ(step.Run(nullptr, nullptr, false), c.state != 2);
    EXPECT_EQ(step.GetState(), c.state);
    float mean, bottom, other;
    bool split;
    step.GetValues(&mean, &bottom, &other, &split);
    EXPECT_EQ(split, c.split);
    // The mode's values are kept (also when NaN), the others stay NaN.
    EXPECT_EQ(std::isnan(mean), c.split || std::isnan(c.mean));
    // In the first case the record holds 9999 for bottom, yet NaN is expected here because split
    // is off.
    EXPECT_EQ(std::isnan(bottom), !c.split || std::isnan(c.bottom));
    EXPECT_EQ(std::isnan(other), !c.split || std::isnan(c.other));
  }
}

TEST_F(SdiffNoiseTest, AMeasurementThatIsNotDoneIsAnError) {
  SdiffNoise step(&wrapper, false);
  TimedOut();
  EXPECT_FALSE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 2);
  float mean, bottom, other;
  bool split;
  step.GetValues(&mean, &bottom, &other, &split);
  EXPECT_TRUE(std::isnan(mean));
  // Without a setup file the limit is 0: any positive mean fails.
  HoldSdiff(1, 1, 1);
  // The same step runs again with no Reset in between, so the error of the first run must not
  // stick.
  EXPECT_TRUE(step.Run(nullptr, nullptr, false));
  EXPECT_EQ(step.GetState(), 3);
}

// The mean limit is read first and the percentile second, and reading stops at the first key that
// fails. With "sdiffPercentile=0.5" alone the missing mean limit ends it, so the percentile stays
// at 0.4. The split limits become 1000 only when both keys are good.
TEST_F(SdiffNoiseTest, SetupKeysAreReadInOrder) {
  struct Case {
    const char *text;
    bool ok;
    float mean, split, percentile;
  } cases[] = {
      {"sdiffMeanLimit=7.5\nsdiffPercentile=0.5\n", true, 7.5f, 1000, 0.5f},
      {"sdiffPercentile=0.5\n", false, 0, 0, 0.4f},
      {"sdiffMeanLimit=x\nsdiffPercentile=0.5\n", false, 0, 0, 0.4f},
      {"sdiffMeanLimit=7.5\n", false, 7.5f, 0, 0.4f},
      // The percentile is the analysis's quantile: only 0 to 1 means anything.
      {"sdiffMeanLimit=7.5\nsdiffPercentile=1.5\n", false, 7.5f, 0, 0.4f},
      {"sdiffMeanLimit=7.5\nsdiffPercentile=-0.1\n", false, 7.5f, 0, 0.4f},
      {"sdiffMeanLimit=7.5\nsdiffPercentile=1\n", true, 7.5f, 1000, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    SdiffNoise step(&wrapper, true);
    // Fresh defaults for each case: their percentile of 0.4 is how a failed read shows that it
    // left the parameters alone.
    IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
    ParseSetup(setup, c.text);
    EXPECT_EQ(step.ReadSetup(setup, &parameters), c.ok);
    float mean, bottom, other;
    step.GetLimits(&mean, &bottom, &other);
    EXPECT_EQ(mean, c.mean);
    EXPECT_EQ(bottom, c.split);
    EXPECT_EQ(other, c.split);
    EXPECT_EQ(parameters.sdiffPercentile, c.percentile);
  }
}

TEST_F(SdiffNoiseTest, GroupOfEachState) {
  ParseSetup(setup, "sdiffMeanLimit=5\nsdiffPercentile=0.25\n");
  SdiffNoise step(&wrapper, false);
  ASSERT_TRUE(step.ReadSetup(setup, nullptr));

  // Never run: only the verdict.
  Save([&](H5Results &r) { step.SaveResult(r); });
  EXPECT_EQ(back->Members("_SdiffNoise"), (std::vector<std::string>{"Test Result"}));
  EXPECT_EQ(Text("_SdiffNoise/Test Result"), "NOTRUN");

  struct Case {
    int measureState;
    float mean;
    const char *verdict;
  } cases[] = {{2, 1.0f, "ERROR"}, {1, 4.5f, "PASS"}, {1, 6.0f, "FAIL"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    // The flag 0x4 puts the wrapper in measure state 2 although the record is filled. A mean of
    // 1.0 would pass the limit of 5, so ERROR can come only from the measure state.
    HoldSdiff(c.mean, 3.0f, kNaN, c.measureState == 2 ? 0x4u : 0u);
    ASSERT_EQ(wrapper.GetMeasureState(), c.measureState);
    step.Reset();
    step.Run(nullptr, nullptr, false);
    Save([&](H5Results &r) { step.SaveResult(r); });
    EXPECT_EQ(Text("_SdiffNoise/Test Result"), c.verdict);
    EXPECT_EQ(Text("_SdiffNoise/SDIFF Percentile"), "0.250000");
    const CompoundTable table = Table("_SdiffNoise/Table");
    // Ten bytes of name, two of padding so that the floats start at 12, then six floats of 4
    // bytes: 12 + 24 = 36.
    EXPECT_EQ(table.rowSize, 36u);
    EXPECT_EQ(table.rows, 1u);
    EXPECT_EQ(table.layout,
              "Name@0:s10, Value@12:f4, ValueBottom@16:f4, ValueOther@20:f4, Limit@24:f4, LimitBottom@28:f4, "
              "LimitOther@32:f4");
    EXPECT_EQ(table.Text(0, "Name", 10), "Sdiff");
    // All three values in either mode, NaN without a done measurement.
    if (c.measureState == 1) {
      EXPECT_EQ(table.Float(0, "Value"), c.mean);
      // GetValues would answer NaN for bottom with split off, but the table takes it from the
      // measurement.
      EXPECT_EQ(table.Float(0, "ValueBottom"), 3.0f);
    } else {
      EXPECT_TRUE(std::isnan(table.Float(0, "Value")));
      EXPECT_TRUE(std::isnan(table.Float(0, "ValueBottom")));
    }
    EXPECT_TRUE(std::isnan(table.Float(0, "ValueOther")));
    EXPECT_EQ(table.Float(0, "Limit"), 5.0f);
    EXPECT_EQ(table.Float(0, "LimitBottom"), 1000.0f);
    EXPECT_EQ(table.Float(0, "LimitOther"), 1000.0f);
  }
}

}  // namespace
