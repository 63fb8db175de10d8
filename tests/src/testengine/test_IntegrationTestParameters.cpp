// The two default parameter sets and the analysis configuration derived from
// a set.
#include <gtest/gtest.h>

#include <cstring>

#include "testengine/IntegrationTestParameters.h"
#include "testengine/QVIntegrationTestWrapper.h"

namespace {

// Analysis values as an array, by number.
float Value(const qvsignalquality_config_t &c, int i) {
  // The configuration is read as 21 floats in memory order, so i must lie in 0 to 20. The size
  // check stops the build when a field is added or removed, but two fields that trade places would
  // pass it, and the tables below would then be read against the wrong fields.
  float v[21];
  static_assert(sizeof v == sizeof c);
  std::memcpy(v, &c, sizeof v);
  return v[i];
}

TEST(IntegrationTestParameters, DefaultSetsDifferInNameMatrixTwoAndTheTwoFlags) {
  const IntegrationTestParameters it = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
  const IntegrationTestParameters tsp = QVIntegrationTestWrapper::DefaultTspTestParameters();
  EXPECT_EQ(it.sectionName, "_IntegrationTest");
  EXPECT_EQ(tsp.sectionName, "_TspTest");
  // Map equality compares keys as well as flags, so the second set must hold key 2 with false.
  // Leaving the key out would fail here, although IsAnalysisRequested answers false for both.
  EXPECT_EQ(it.analyses, (std::map<int32_t, bool>{{0, true}, {1, true}, {2, true}}));
  EXPECT_EQ(tsp.analyses, (std::map<int32_t, bool>{{0, true}, {1, true}, {2, false}}));
  EXPECT_TRUE(it.saveMeasures && it.saveGeometry);
  EXPECT_FALSE(tsp.saveMeasures || tsp.saveGeometry);

  // Everything else equal: bring the four fields together and compare the derivation and counts.
  IntegrationTestParameters same = tsp;
  same.sectionName = it.sectionName;
  same.analyses = it.analyses;
  same.saveMeasures = it.saveMeasures;
  same.saveGeometry = it.saveGeometry;
  const qvsignalquality_config_t a = it.ToAnalysisConfig(), b = same.ToAnalysisConfig();
  // The bytes are compared, not the values within a tolerance, so the smallest difference in any
  // derived float fails.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(same.backgroundFrames, it.backgroundFrames);
  EXPECT_EQ(same.maxConeFrames, it.maxConeFrames);
  EXPECT_EQ(same.timeout, it.timeout);
  EXPECT_EQ(same.maxConeDisplacementMm, it.maxConeDisplacementMm);
  EXPECT_EQ(same.maxConeRadiusDiffMm, it.maxConeRadiusDiffMm);
  EXPECT_EQ(same.warmupFrames, 400);
  EXPECT_EQ(same.analyzeFrames, 100);
  EXPECT_EQ(it.backgroundFrames, 100);
  EXPECT_EQ(it.maxConeFrames, 50);
  EXPECT_EQ(it.timeout, 7000);
}

TEST(IntegrationTestParameters, WrapperBeforeSetupHoldsTheNumbersWithNoNameNoMatricesBothFlags) {
  QVIntegrationTestWrapper w;
  const IntegrationTestParameters p = w.GetParameters();
  EXPECT_TRUE(p.sectionName.empty());
  EXPECT_TRUE(p.analyses.empty());
  EXPECT_TRUE(p.saveMeasures && p.saveGeometry);
  EXPECT_EQ(p.warmupFrames, 400);
  EXPECT_FLOAT_EQ(p.sdiffPercentile, 0.4f);
}

TEST(IntegrationTestParameters, MissingOrForeignAnalysisKeysCountAsFalse) {
  IntegrationTestParameters p;
  // With an empty map each of the three keys is missing, and the answer must still be false.
  for (int k : {0, 1, 2}) EXPECT_FALSE(p.IsAnalysisRequested(k));
  // Key 0 is missing, key 1 is stored as true and key 2 as false. The missing one and the false
  // one must read alike, and the entry for 7 must not disturb the others.
  p.analyses = {{1, true}, {7, true}, {2, false}};
  EXPECT_FALSE(p.IsAnalysisRequested(0));
  EXPECT_TRUE(p.IsAnalysisRequested(1));
  EXPECT_FALSE(p.IsAnalysisRequested(2));
}

// Every value the set hands on is taken from its own field; the rest keep
// the library's defaults.
TEST(IntegrationTestParameters, DerivationCopiesThirteenFieldsAndKeepsTheDefaults) {
  IntegrationTestParameters p;
  // These thirteen values differ from each other and from the library's defaults, so a field that
  // is not copied, or is copied into another's place, shows up in the table below.
  p.levelPercentile = 0.91f;
  p.neighbourMaxAngle = 12.5f;
  p.neighbourMeritLimit = 0.55f;
  p.cornerLineMinLength = 140.0f;
  p.cornerLineMaxLength = 260.0f;
  p.sideLineMaxAngle = 3.0f;
  p.sideLinePercentile = 0.05f;
  p.sdiffPercentile = 0.5f;
  p.coneSetting16 = 11.0f;
  p.coneDiameterMm = 90.0f;
  p.coneEdgeHeightMm = 0.8f;
  p.coneCenterHeightMm = 6.5f;
  p.coneSetting20 = 4.0f;
  // Fields that never reach the library.
  p.maxConeDisplacementMm = 99.0f;
  p.maxConeRadiusDiffMm = 98.0f;
  p.warmupFrames = 3;

  const qvsignalquality_config_t c = p.ToAnalysisConfig();
  const qvsignalquality_config_t lib = IntegrationTestParameters::LibraryDefaultConfig();
  const struct {
    // The position in the configuration, as Value counts it. Positions 0, 4, 5, 8, 11, 12, 14 and
    // 15 have no field in the set and expect the library's number, for instance 60 at 5.
    int value;
    float expected;
  } cases[] = {
      {0, -1.0f},  {1, 0.91f},  {2, 12.5f},  {3, 0.55f},   {4, 0.0f},   {5, 60.0f}, {6, 140.0f},
      {7, 260.0f}, {8, 0.0f},   {9, 3.0f},   {10, 0.05f},  {11, 150.0f}, {12, 0.0f}, {13, 0.5f},
      {14, 0.2f},  {15, 0.1f},  {16, 11.0f}, {17, 90.0f},  {18, 0.8f},  {19, 6.5f}, {20, 4.0f},
  };
  for (const auto &k : cases) EXPECT_FLOAT_EQ(Value(c, k.value), k.expected) << "value " << k.value;
  // In the same order as the positions above. If the library's defaults change, this list fails
  // along with the eight untouched rows.
  const float defaults[21] = {-1, 1, 10, 0.6f, 0, 60, 150, 250, 0, 2, 0.02f, 150, 0, 0.75f, 0.2f, 0.1f, 10, 100, 0.7f, 6, 5};
  for (int i = 0; i < 21; i++) EXPECT_FLOAT_EQ(Value(lib, i), defaults[i]) << "library default " << i;
}

TEST(IntegrationTestParameters, DiagonalRadiusIsAFifthOfTheDisplayHeight) {
  // 750 / 5 = 150 and 500 / 5 = 100. The second height rules out a fixed radius that happens to
  // fit the first.
  EXPECT_FLOAT_EQ(IntegrationTestParameters::DiagonalCornerRadius(750.0f), 150.0f);
  EXPECT_FLOAT_EQ(IntegrationTestParameters::DiagonalCornerRadius(500.0f), 100.0f);
}

}  // namespace
