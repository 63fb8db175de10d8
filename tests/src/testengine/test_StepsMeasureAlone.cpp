// Steps that measure by themselves: which parameter set they measure with,
// and whether a failed set-up still measures.
#include <functional>
#include <string>
#include <vector>

#include "step_fixture.h"
#include "testengine/ActivePenTest.h"
#include "testengine/DetectorNoiseTest.h"
#include "testengine/SameSideNeighbour.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"

using namespace step_test;

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

class StepsMeasureAlone : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    bed.start_bus("normal");
    ASSERT_TRUE(LoadGeometry(geometry, "small_four_sided.geometry"));
    ParseSetup(setup, "sdiffMeanLimit=5\nsdiffPercentile=0.25\n");
  }
  SimBed bed;
  SystemGeometry geometry;
  ConfigFile setup;
};

TEST_F(StepsMeasureAlone, EachStepMeasuresWithItsOwnSet) {
  SdiffNoise sdiff(&wrapper, false);
  ASSERT_TRUE(sdiff.ReadSetup(setup, nullptr));
  ActivePenTest pen(&wrapper);
  SignalLevelED levels(&wrapper);
  levels.SetGeometry(&geometry);
  SignalLevelSSLL sides(&wrapper);
  sides.SetGeometry(&geometry);
  DetectorNoiseTest noise(&wrapper);
  noise.SetGeometry(&geometry);
  SameSideNeighbour neighbour(&wrapper);
  neighbour.SetGeometry(&geometry);

  struct Case {
    const char *step;
    std::function<bool()> run;
    const char *section;       // the set the wrapper was set up with
    bool measuresAfterFailedSetup;
  } cases[] = {
      {"Sdiff", [&] { return sdiff.Run(nullptr, nullptr, true); }, "_IntegrationTest", true},
      {"active pen", [&] { return pen.Run(nullptr, nullptr, true); }, "_IntegrationTest", true},
      {"component level", [&] { return levels.Run(nullptr, nullptr, true); }, "_TspTest", false},
      {"SS/LL", [&] { return sides.Run(nullptr, nullptr, true); }, "_IntegrationTest", false},
      {"detector noise", [&] { return noise.Run(nullptr, nullptr, true); }, "_TspTest", false},
      {"neighbour", [&] { return neighbour.Run(nullptr, nullptr, true, true); }, "_IntegrationTest", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    // No geometry for the wrapper and no bridge to download one (only the
    // normal firmware on the bus): Setup fails.
    const int before = fake.creates();
    fake.script().codes = {{50, -10}};
    EXPECT_FALSE(c.run());
    EXPECT_EQ(fake.creates() - before, c.measuresAfterFailedSetup ? 1 : 0);
  }
  // With a geometry held Setup succeeds and each measures once with its set.
  ASSERT_TRUE(LoadGeometry(wrapper.GetGeometry(), "small_four_sided.geometry"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    const int before = fake.creates();
    c.run();
    EXPECT_EQ(fake.creates() - before, 1);
    EXPECT_EQ(wrapper.GetMeasureState(), 1);
    EXPECT_EQ(wrapper.GetParameters().sectionName, c.section);
  }
  // The Sdiff step hands its percentile to the analysis.
  sdiff.Run(nullptr, nullptr, true);
  EXPECT_FLOAT_EQ(fake.created().back().config.sdiff_percentile, 0.25f);
  EXPECT_FLOAT_EQ(wrapper.GetParameters().sdiffPercentile, 0.25f);
}

}  // namespace
