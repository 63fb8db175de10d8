// Limits given directly (a product's built-in ones) instead of from a setup
// file, and the second default parameter set.
#include <gtest/gtest.h>

#include <cstring>

#include "testengine/IntegrationTestParameters.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"

namespace {

// With split on, the bottom limit is twice the given one (3.9 gives 7.8), the other limit is the
// given one and the mean limit stands at 1000. With split off, the mean takes 3.9 and the other
// two stand at 1000. A limit of 0 is used as it is, giving 0 and 0, and is not taken as no limit.
TEST(ProductLimits, SdiffLimitsFollowTheStepsMode) {
  struct Case {
    bool split;
    float limit;
    float mean, bottom, other;
  } cases[] = {
      {true, 3.9f, 1000.0f, 7.8f, 3.9f},
      {false, 3.9f, 3.9f, 1000.0f, 1000.0f},
      {true, 0.0f, 1000.0f, 0.0f, 0.0f},
  };
  QVIntegrationTestWrapper wrapper;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.split ? "split" : "mean");
    SdiffNoise step(&wrapper, c.split);
    step.SetLimits(0.4f, c.limit, nullptr);
    // The first two rows expect no zero, so an output that GetLimits left unwritten would fail
    // there.
    float mean = 0, bottom = 0, other = 0;
    step.GetLimits(&mean, &bottom, &other);
    EXPECT_FLOAT_EQ(mean, c.mean);
    EXPECT_FLOAT_EQ(bottom, c.bottom);
    EXPECT_FLOAT_EQ(other, c.other);
  }
}

TEST(ProductLimits, SdiffPercentileGoesIntoAParameterSetOnlyWhenGiven) {
  QVIntegrationTestWrapper wrapper;
  SdiffNoise step(&wrapper, true);
  IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters2();
  // A value unlike both percentiles given below, so that a write into the set can be told from
  // none.
  parameters.sdiffPercentile = 0.9f;

  // With a null set only the step takes the percentile, and the set keeps its 0.9.
  step.SetLimits(0.25f, 3.9f, nullptr);
  EXPECT_FLOAT_EQ(step.GetPercentile(), 0.25f);
  EXPECT_FLOAT_EQ(parameters.sdiffPercentile, 0.9f);

  step.SetLimits(0.3f, 3.9f, &parameters);
  EXPECT_FLOAT_EQ(step.GetPercentile(), 0.3f);
  EXPECT_FLOAT_EQ(parameters.sdiffPercentile, 0.3f);
  // The analysis of the next measurement takes it.
  EXPECT_FLOAT_EQ(parameters.ToAnalysisConfig().sdiff_percentile, 0.3f);
}

TEST(ProductLimits, SignalStepsTakeTheirLimits) {
  QVIntegrationTestWrapper wrapper;
  SignalLevelED levels(&wrapper);
  levels.SetLimits(70, 0.3f, 3, true);
  EXPECT_EQ(levels.GetSignalThreshold(), 70);

  SignalLevelSSLL sides(&wrapper);
  // Two different numbers, so limits stored the wrong way round would fail.
  sides.SetLimits(189, 469);
  EXPECT_EQ(sides.GetLimitSS(), 189);
  EXPECT_EQ(sides.GetLimitLL(), 469);
}

TEST(ProductLimits, SecondDefaultSetDiffersOnlyInTheMeritLimit) {
  const IntegrationTestParameters first = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
  IntegrationTestParameters second = QVIntegrationTestWrapper::DefaultIntegrationTestParameters2();
  EXPECT_FLOAT_EQ(first.neighbourMeritLimit, 0.6f);
  EXPECT_FLOAT_EQ(second.neighbourMeritLimit, 0.0f);
  // The 0 must reach the analysis as 0, not be replaced by the library's default of 0.6.
  EXPECT_FLOAT_EQ(second.ToAnalysisConfig().neighbour_min_ratio, 0.0f);

  // With the one differing field made equal, the derived configurations must match byte for byte.
  second.neighbourMeritLimit = first.neighbourMeritLimit;
  const qvsignalquality_config_t a = first.ToAnalysisConfig();
  const qvsignalquality_config_t b = second.ToAnalysisConfig();
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // The byte comparison sees only what goes into the analysis configuration, so the fields that
  // stay outside it are compared one by one from here on. A field added to the set needs its own
  // line here if the derivation does not copy it.
  EXPECT_EQ(second.sectionName, wxString("_IntegrationTest"));
  EXPECT_EQ(second.analyses, first.analyses);
  EXPECT_EQ(second.saveMeasures, first.saveMeasures);
  EXPECT_EQ(second.saveGeometry, first.saveGeometry);
  EXPECT_EQ(second.warmupFrames, first.warmupFrames);
  EXPECT_EQ(second.analyzeFrames, first.analyzeFrames);
  EXPECT_EQ(second.backgroundFrames, first.backgroundFrames);
  EXPECT_EQ(second.maxConeFrames, first.maxConeFrames);
  EXPECT_EQ(second.timeout, first.timeout);
  EXPECT_FLOAT_EQ(second.maxConeDisplacementMm, first.maxConeDisplacementMm);
  EXPECT_FLOAT_EQ(second.maxConeRadiusDiffMm, first.maxConeRadiusDiffMm);
}

}  // namespace
