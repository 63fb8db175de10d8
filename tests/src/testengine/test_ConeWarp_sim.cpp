// The cone-warp step with the library's tester on the simulated bridge: a
// measurement keeps its tester, then the step runs the cone-warp measurement
// while a test operator places the jig once the background is recorded. A
// recording is no source here: it would be read at full speed while the
// stages are armed by 100 ms polls.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "sim/sim_frame_producer.h"
#include "testengine/ConeWarp.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/src/testengine/wrapper_on_bridge.h"
#include "tests/support/capture_log.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

const std::string kConeGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/cone_360x280.geometry";
constexpr float kCentreX = 180.0f, kCentreY = 140.0f;

// Places the jig where it is told when the measurement says the background is in.
struct Operator : ConeWarpListener {
  sim::FrameProducer *producer = nullptr;
  bool place = true;
  float x = kCentreX, y = kCentreY;
  std::atomic<int> warmedUp{0};
  void OnStarted() override {}
  void OnWarmedUp() override {
    if (warmedUp++ == 0 && place) producer->place_cone(x, y);
  }
  void OnUpdate(int32_t, int32_t, int32_t) override {}
};

class ConeWarpOnBridge : public WrapperOnBridge {
 protected:
  // The bridge at 1000 frames a second (a 100-frame background takes 0.1 s)
  // serving the cone frame, and a wrapper whose measurement kept its tester.
  void Start(const IntegrationTestParameters &p, std::map<std::string, std::string> values = {}) {
    values.insert({{"controller.frame_rate_hz", "1000"},
                   {"bridge.geometry_file", kConeGeometry},
                   {"controller.frames.signal", "800"},
                   {"controller.frames.noise", "4"}});
    StartBridge(values);
    ASSERT_TRUE(wrapper.Setup(p, wxEmptyString));
    ASSERT_TRUE(wrapper.Measure(nullptr, nullptr, true)) << wrapper.GetErrorText() << log.text();
    op.producer = sim::FrameProducer::of(*bus->devices().at(0)).get();
  }
  void TearDown() override {
    wrapper.Close();
    WrapperOnBridge::TearDown();
  }

  CaptureLog log;
  QVIntegrationTestWrapper wrapper;
  ConeWarp step{&wrapper};
  Operator op;
};

TEST_F(ConeWarpOnBridge, JigAtTheCentreIsMeasured) {
  Start(FewFrames());
  EXPECT_TRUE(step.Run(kCentreX, kCentreY, &op)) << wrapper.GetErrorText() << log.text();
  EXPECT_EQ(step.GetState(), 1);
  EXPECT_LT(wrapper.GetConeWarpResult().DistanceTo(kCentreX, kCentreY), 3.0f);
  EXPECT_GE(op.warmedUp.load(), 1);
  int cone = 0, background = 0;
  ASSERT_TRUE(wrapper.GetConeWarpResult().GetFrameCounts(cone, background));
  EXPECT_GE(background, 100);
  EXPECT_TRUE(wrapper.HasTester());
}

// Unattended, as in the station's end-to-end run: nobody places the jig, the
// scenario puts it on from a frame of the acquisition that must come after
// the background (7 measured frames, then 100 background frames) and before
// detection gives up (the time-out, 7 s, in frames at the pace the background
// came in). The frames keep coming while the host goes on from the
// measurement to the background, which on a loaded machine takes a good part
// of a second: at 40 frames a second the jig comes on 2 s of frames after the
// earliest end of the background.
TEST_F(ConeWarpOnBridge, JigPutOnByTheFrameCountIsMeasured) {
  Start(FewFrames(), {{"controller.frame_rate_hz", "40"},
                      {"controller.frames.cone.x", "180"},
                      {"controller.frames.cone.y", "140"},
                      {"controller.frames.cone.from_frame", "187"}});
  op.place = false;
  EXPECT_TRUE(step.Run(kCentreX, kCentreY, &op)) << wrapper.GetErrorText() << log.text();
  EXPECT_EQ(step.GetState(), 1);
  EXPECT_LT(wrapper.GetConeWarpResult().DistanceTo(kCentreX, kCentreY), 25.0f);
}

TEST_F(ConeWarpOnBridge, JigFortyMillimetresOffIsDisplaced) {
  Start(FewFrames());
  op.x = kCentreX + 40.0f;
  EXPECT_FALSE(step.Run(kCentreX, kCentreY, &op)) << log.text();
  EXPECT_EQ(step.GetState(), 4);
  EXPECT_EQ(step.GetErrorText(), "Cone offset too large");
  EXPECT_NEAR(wrapper.GetConeWarpResult().DistanceTo(kCentreX, kCentreY), 40.0f, 3.0f);
}

// A jig whose flank one half of the lines sees flatter casts unequal left
// and right radii.
TEST_F(ConeWarpOnBridge, SkewedShadowGivesUnequalRadii) {
  IntegrationTestParameters p = FewFrames();
  p.maxConeRadiusDiffMm = 2.0f;
  Start(p, {{"controller.frames.cone.skew_mm", "8"}});
  EXPECT_FALSE(step.Run(kCentreX, kCentreY, &op)) << log.text();
  EXPECT_EQ(step.GetState(), 5);
  EXPECT_EQ(step.GetErrorText(), "Cone radius diff too large");
  const ConeWarpSide ll = wrapper.GetConeWarpResult().GetSideLL();
  EXPECT_GT(std::fabs(std::fabs(ll.Radii_left_mm) - std::fabs(ll.Radii_right_mm)), 2.0f);
}

TEST_F(ConeWarpOnBridge, NoJigWithinAShortTimeOutIsNotDetected) {
  IntegrationTestParameters p = FewFrames();
  p.timeout = 300;
  Start(p);
  op.place = false;
  EXPECT_FALSE(step.Run(kCentreX, kCentreY, &op)) << log.text();
  EXPECT_EQ(step.GetState(), 2);
  EXPECT_EQ(step.GetErrorText(), "Cone detect timeout");
}

}  // namespace
