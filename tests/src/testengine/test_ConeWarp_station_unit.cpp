// The cone-warp test on the station's simulated unit
// (tests/data/scenarios/station_run.scenario): its frame, the jig its
// controller shows and the station's shipped limits. No operator puts the
// jig exactly on the mark: wherever it stands within the offset limit it is
// found and passes, farther off it is found and refused, and a jig with
// unequal flanks is found and judged by its radii. The frames go straight
// into the analysis as the station's tester feeds it (the background, then
// detection until the jig is found or the time-out's frames are used up);
// the step then judges the result on a scripted tester and the virtual
// clock, as it judges a station run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_scenario.h"
#include "testengine/ConeWarp.h"
#include "testengine/ConfigFile.h"
#include "tests/src/testengine/fake_tester.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/analysis/qvsignalquality_cone_warp.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

const std::string kScenario = std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/station_run.scenario";
const std::string kShippedSetup = std::string(TOUCH_TEST_DATA_DIR) + "/../../etc/teststation/test-setup.txt";

struct NoOperator : ConeWarpListener {
  void OnStarted() override {}
  void OnWarmedUp() override {}
  void OnUpdate(int32_t, int32_t, int32_t) override {}
};

// The unit as its scenario describes it, with the background frames of its
// empty glass (made once: every run records the same).
class StationUnit {
 public:
  static const StationUnit &Get() {
    static const StationUnit unit;
    return unit;
  }

  sim::Scenario scenario;
  GeometryPtr geometry;
  SchemeV5Ptr scheme;
  FixpointPtr fixpoint;
  IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
  int rejectedLimit = 0;  // detection frames the station's time-out allows
  std::vector<sim::FramePtr> background;

  float CentreX() const { return geometry->display_width / 2; }
  float CentreY() const { return geometry->display_height / 2; }
  // The picture of the unit's controller with the jig's flank skewed by `skew` mm.
  sim::FramePicture Picture(double skew) const {
    sim::Scenario s = scenario;
    s.set("controller.frames.cone.skew_mm", std::to_string(skew));
    sim::FramePicture picture = sim::FramePicture::from_scenario(s);
    picture.bind(geometry.get());
    return picture;
  }

 private:
  StationUnit() {
    std::string error;
    EXPECT_TRUE(sim::Scenario::load_file(kScenario, &scenario, &error)) << error;
    geometry = load_geometry_file(scenario.get("bridge.geometry_file"));
    if (!geometry) return;
    scheme.reset(qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry.get()));
    fixpoint.reset(qvtypes_fixpoint_geometry_create(geometry.get()));
    EXPECT_TRUE(scheme && fixpoint);
    if (!scheme || !fixpoint) return;
    // The station arms detection for the frames its background rate allows in the time-out.
    rejectedLimit = static_cast<int>(parameters.timeout * scenario.get_int("controller.frame_rate_hz", 0) / 1000);
    EXPECT_GT(rejectedLimit, 0);
    const sim::FramePicture picture = Picture(0);
    std::unique_ptr<sim::FrameBuilder> builder = sim::make_v5_frame_builder(geometry.get(), scheme.get());
    uint64_t n = 0;
    picture.dress(*builder, [&n] { return n; });
    for (n = 1; n <= static_cast<uint64_t>(parameters.backgroundFrames); n++)
      background.push_back(sim::to_frame(builder->next()));
  }
};

struct Outcome {
  bool detected = false;
  int state = 0;  // the step's
  std::string text;
  float offset = -1;  // of the measured position from the target, mm
  float radiusDiff[2] = {-1, -1};  // SS, LL
  bool warpWithinLimits = false;
};

// The jig put down (dx, dy) mm from the display's centre, measured and judged
// with the shipped limits.
Outcome Measure(float dx, float dy, double skew = 0) {
  const StationUnit &unit = StationUnit::Get();
  Outcome out;
  if (!unit.scheme || !unit.fixpoint) {
    ADD_FAILURE() << "no station unit";
    return out;
  }
  ConfigFile setup;
  EXPECT_TRUE(setup.ParseFile(wxString::FromUTF8(kShippedSetup)));
  IntegrationTestParameters p = unit.parameters;
  {
    ConeWarp limits(nullptr);
    EXPECT_TRUE(limits.ReadSetup(setup, &p));
  }

  sim::FramePicture picture = unit.Picture(skew);
  picture.place_cone(unit.CentreX() + dx, unit.CentreY() + dy);
  std::unique_ptr<sim::FrameBuilder> builder = sim::make_v5_frame_builder(unit.geometry.get(), unit.scheme.get());
  uint64_t n = unit.background.size();
  picture.dress(*builder, [&n] { return n; });
  const qvsignalquality_config_t config = p.ToAnalysisConfig();
  SignalQualityPtr sq(qvsignalquality_create(unit.fixpoint.get(), &config));
  for (const sim::FramePtr &frame : unit.background) qvsignalquality_cone_warp_add_background(sq.get(), frame.get());
  // As the tester decides after each detection frame.
  for (bool ended = false; !ended;) {
    n++;
    qvsignalquality_cone_warp_add_detect(sq.get(), sim::to_frame(builder->next()).get());
    if (qvsignalquality_cone_is_detected(sq.get())) {
      out.detected = ended = true;
    } else if (qvsignalquality_cone_warp_is_complete(sq.get()) &&
               static_cast<int>(qvsignalquality_cone_warp_get_nbr_accepted_frames(sq.get())) >= p.maxConeFrames) {
      qvsignalquality_cone_set_detected(sq.get());
      out.detected = ended = true;
    } else {
      ended = static_cast<int>(qvsignalquality_cone_warp_get_nbr_rejected_frames(sq.get())) >= unit.rejectedLimit;
    }
  }

  CaptureLog log;  // what the scripted bed's own frame makes the library say
  ConeBed bed(true, p);
  ConeWarp step(&bed.wrapper);
  EXPECT_TRUE(step.ReadSetup(setup, &p));
  bed.fake.script().coneStartCodes = {{500, -11}};
  bed.fake.script().coneDetectCodes = {{300, out.detected ? -12 : -13}};
  bed.fake.script().coneRecord = qvsignalquality_cone_warp_data_clone(qvsignalquality_get_cone_warp_data(sq.get()));
  NoOperator op;
  step.Run(unit.CentreX(), unit.CentreY(), &op);
  out.state = step.GetState();
  out.text = step.GetErrorText().ToStdString();
  const ConeWarpResult &r = bed.wrapper.GetConeWarpResult();
  out.offset = r.DistanceTo(unit.CentreX(), unit.CentreY());
  const ConeWarpSide sides[2] = {r.GetSideSS(), r.GetSideLL()};
  for (int i = 0; i < 2; i++)
    out.radiusDiff[i] = std::fabs(std::fabs(sides[i].Radii_left_mm) - std::fabs(sides[i].Radii_right_mm));
  out.warpWithinLimits = step.IsWarpSSBelowLimit() && step.IsWarpSSAboveLow() && step.IsWarpLLBelowLimit() &&
                         step.IsWarpLLAboveLow();
  return out;
}

struct Direction {
  const char *name;
  float x, y;  // unit vector
};
void PrintTo(const Direction &d, std::ostream *os) { *os << d.name; }

class JigOffTheMarkOnStationUnit : public ::testing::TestWithParam<Direction> {};

// Offsets along x, y and the diagonal: found wherever the jig stands, and
// passed within the shipped offset limit (25 mm), refused beyond it. At the
// limit itself the measured position decides.
TEST_P(JigOffTheMarkOnStationUnit, IsFoundAndJudgedByTheOffsetLimit) {
  constexpr int kAtTheLimit = -1;
  const struct Row {
    float offset;
    int state;
  } rows[] = {{0, 1}, {5, 1}, {10, 1}, {15, 1}, {20, 1}, {25, kAtTheLimit}, {30, 4}, {40, 4}};
  const float limit = StationUnit::Get().parameters.maxConeDisplacementMm;
  ASSERT_EQ(limit, 25.0f);
  const Direction &d = GetParam();
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.offset << " mm along " << d.name);
    const Outcome o = Measure(row.offset * d.x, row.offset * d.y);
    EXPECT_TRUE(o.detected);
    EXPECT_NEAR(o.offset, row.offset, 1.0f);
    const int state = row.state != kAtTheLimit ? row.state : o.offset <= limit ? 1 : 4;
    EXPECT_EQ(o.state, state) << o.text;
    if (state == 1) {
      EXPECT_EQ(o.text, "");
      EXPECT_TRUE(o.warpWithinLimits);
    } else {
      EXPECT_EQ(o.text, "Cone offset too large");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Along, JigOffTheMarkOnStationUnit,
                         ::testing::Values(Direction{"x", 1, 0}, Direction{"y", 0, 1},
                                           Direction{"diagonal", 0.70710678f, 0.70710678f}),
                         [](const ::testing::TestParamInfo<Direction> &info) { return std::string(info.param.name); });

// A flatter flank on one side shifts the fitted edges apart: up to the
// shipped radius-difference limit the jig passes, beyond it is found and
// refused for its radii.
TEST(ConeWarpOnStationUnit, SkewedJigIsFoundAndJudgedByItsRadii) {
  struct Case {
    double skew;
    int state;
    const char *text;
  };
  const Case cases[] = {{2, 1, ""}, {4, 1, ""}, {6, 5, "Cone radius diff too large"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "skew " << c.skew << " mm");
    const Outcome o = Measure(0, 0, c.skew);
    EXPECT_TRUE(o.detected);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.text, c.text);
    EXPECT_GT(std::max(o.radiusDiff[0], o.radiusDiff[1]), 0.2 * c.skew);
  }
}

}  // namespace
