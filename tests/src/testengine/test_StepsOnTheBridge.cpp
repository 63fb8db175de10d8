// The steps judging real measurements: the library's tester on the
// simulated bridge, and on a recording written from the same frame picture,
// for each device condition the steps must tell apart.
//
// The tester waits on the process clock for its worker, so this runs on the
// real clock with an unpaced controller and a few frames.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_frame_picture.h"
#include "testengine/ActivePenTest.h"
#include "testengine/ConfigFile.h"
#include "testengine/DetectorNoiseTest.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/SameSideNeighbour.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"
#include "tests/src/testengine/testengine_support.h"
#include "tests/support/capture_log.h"
#include "tests/support/sim_bed.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace {

::testing::Environment *const wx_env = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line that frames_weak_line weakens: one between the long sides
// (emitter 20 on side 0, detector 111 straight across on side 2).
const int kWeakLineDetector = 111;

// The limits of the station's setup file for this frame.
const char kSetup[] =
    "sdiffMeanLimit=10\nsdiffPercentile=0.4\n"
    "PenRSSILimit=100\nPenMinFrameCount=2\n"
    "SignalLevelThreshold=500\nInvalidScanlinePerc=0.05\n"
    "SignalLimitLL=500\nSignalLimitSS=500\n"
    "DetectorNoiseAdcCounts=10\nDetectorNoiseNthLimit=20\n"
    "SameSideNeighbour=0.8\n";

// What every step made of one measurement.
struct Verdicts {
  int sdiff = -1, pen = -1, levels = -1, sides = -1, noise = -1, neighbour = -1;
  wxString penError, levelText;
  bool noisePassed = false;
  std::vector<int> noisyDetectors;    // failing entries of the noise table
  std::vector<int> weakEmitters;      // failing emitter merits
  std::vector<ScanlineFailure> weakLL;
};

class StepsOnTheBridge : public ::testing::Test, protected SimBed {
 protected:
  void SetUp() override {
    qvprotocol_param_reset();
    setup.ParseText(kSetup, sizeof kSetup - 1);
  }
  void TearDown() override {
    backend.reset();
    bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // The bridge serving kSidesGeometry with the frames of a condition's
  // scenario file (tests/data/scenarios/frames_<condition>.scenario).
  sim::Scenario StartBridge(const std::string &condition) {
    sim::Scenario scenario;
    std::string error;
    const std::string path = std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/frames_" + condition + ".scenario";
    EXPECT_TRUE(sim::Scenario::load_file(path, &scenario, &error)) << error;
    std::map<std::string, std::string> values = scenario.values();
    values["bridge.geometry_file"] = kSidesGeometry;
    start_bus("bridge", values);
    EXPECT_TRUE(wait_for_device());
    return scenario;
  }

  // One measurement (live, or from a recording of the same picture when
  // `recorded`), judged by every step.
  Verdicts Judge(const std::string &condition, bool recorded) {
    Verdicts v;
    const sim::Scenario scenario = StartBridge(condition);
    QVIntegrationTestWrapper wrapper;
    IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
    parameters.warmupFrames = 3;
    parameters.analyzeFrames = 8;
    if (recorded) {
      const std::string path = dir.path("frames.qvd");
      std::string error;
      EXPECT_TRUE(sim::write_frame_recording(path, FileText(kSidesGeometry), sim::FramePicture::from_scenario(scenario),
                                             parameters.warmupFrames + parameters.analyzeFrames + 4, &error))
          << error;
      wrapper.SetInputFilePath(wxString::FromUTF8(path.c_str()));
    }
    CaptureLog log;
    EXPECT_TRUE(wrapper.Setup(parameters, wxEmptyString)) << log.text();
    EXPECT_TRUE(wrapper.Measure(nullptr, nullptr, false)) << wrapper.GetErrorText() << log.text();

    SystemGeometry &geometry = wrapper.GetGeometry();
    SdiffNoise sdiff(&wrapper, false);
    ActivePenTest pen(&wrapper);
    SignalLevelED levels(&wrapper);
    SignalLevelSSLL sides(&wrapper);
    DetectorNoiseTest noise(&wrapper);
    SameSideNeighbour neighbour(&wrapper);
    EXPECT_TRUE(sdiff.ReadSetup(setup, nullptr));
    EXPECT_TRUE(pen.ReadSetup(setup));
    EXPECT_TRUE(levels.ReadSetup(setup, 1, false));
    EXPECT_TRUE(sides.ReadSetup(setup));
    EXPECT_TRUE(noise.ReadSetup(setup));
    EXPECT_TRUE(neighbour.ReadSetup(setup));
    levels.SetGeometry(&geometry);
    sides.SetGeometry(&geometry);
    noise.SetGeometry(&geometry);
    neighbour.SetGeometry(&geometry);

    sdiff.Run(nullptr, nullptr, false);
    v.sdiff = sdiff.GetState();
    pen.Run(nullptr, nullptr, false);
    v.pen = pen.GetState();
    v.penError = pen.GetErrorText();
    levels.Run(nullptr, nullptr, false);
    v.levels = levels.GetState();
    levels.GetErrorText(&v.levelText);
    sides.Run(nullptr, nullptr, false);
    v.sides = sides.GetState();
    v.weakLL = *sides.GetSignalData(0);
    noise.Run(nullptr, nullptr, false);
    v.noise = noise.GetState();
    v.noisePassed = noise.IsPassed();
    for (int d = 0; d < geometry.GetNumDetectors(); d++)
      if (!noise.IsChannelPassed(static_cast<unsigned>(d)) || !noise.IsNthChannelPassed(static_cast<unsigned>(d)))
        v.noisyDetectors.push_back(d);
    neighbour.Run(nullptr, nullptr, false, true);
    v.neighbour = neighbour.GetState();
    std::vector<NeighbourResult> rows(static_cast<size_t>(geometry.GetNumEmitters()));
    rows.resize(static_cast<size_t>(neighbour.GetEmitterResults(rows.data(), static_cast<int>(rows.size()))));
    for (const NeighbourResult &r : rows)
      if (r.result == 0) v.weakEmitters.push_back(r.index);
    return v;
  }

  ConfigFile setup;
  TempDir dir;
};

class StepsOnTheBridgeCase : public StepsOnTheBridge,
                             public ::testing::WithParamInterface<std::tuple<const char *, bool>> {};

TEST_P(StepsOnTheBridgeCase, StepsTellTheConditionApart) {
  const std::string name = std::get<0>(GetParam());
  const bool recorded = std::get<1>(GetParam());
  const Verdicts v = Judge(name, recorded);
  // Unless the condition says otherwise every step passes and no pen is seen.
  int sdiff = 1, pen = 4, levels = 1, sides = 1, noise = 1, neighbour = 1;
  wxString penError = "No pen detected", levelText;
  std::vector<int> noisy, weak;
  if (name == "noisy") sdiff = 3, noise = 3;
  if (name == "pen") pen = 1, penError = "";
  if (name == "two_pens") pen = 3, penError = "Multiple pens detected";
  if (name == "noisy_detector") noise = 3, noisy = {5};
  if (name == "weak_emitter") neighbour = 3, weak = {10}, levels = 3, levelText = "Component Test Failed (emitter, bottom)";
  if (name == "dark_emitter") {
    levels = 3, levelText = "Component Test Failed (emitter, bottom)";
    neighbour = 3, weak = {7};
  }
  if (name == "saturated_detector") levels = 3, levelText = "Component Test Failed (detector, saturation)";
  if (name == "weak_long_side") sides = 4;
  EXPECT_EQ(v.sdiff, sdiff);
  EXPECT_EQ(v.pen, pen);
  EXPECT_EQ(v.penError, penError);
  EXPECT_EQ(v.levels, levels);
  EXPECT_EQ(v.levelText, levelText);
  EXPECT_EQ(v.sides, sides);
  EXPECT_EQ(v.noise, noise);
  EXPECT_EQ(v.neighbour, neighbour);
  EXPECT_EQ(v.weakEmitters, weak);
  if (name != "noisy") {  // there every detector is noisy
    EXPECT_EQ(v.noisyDetectors, noisy);
  }
  // Weak lines between the long sides: the one weakened, or those of a weak
  // bottom emitter, or all of them.
  if (name == "weak_line") {
    ASSERT_EQ(v.weakLL.size(), 1u);
    EXPECT_EQ(v.weakLL[0].emitter, 20);
    EXPECT_EQ(v.weakLL[0].detector, kWeakLineDetector);
  } else if (name == "weak_emitter" || name == "dark_emitter") {
    EXPECT_FALSE(v.weakLL.empty());
    for (const ScanlineFailure &f : v.weakLL) EXPECT_EQ(f.emitter, weak.at(0));
  } else if (name == "weak_long_side") {
    EXPECT_GT(v.weakLL.size(), 100u);
  } else {
    EXPECT_TRUE(v.weakLL.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, StepsOnTheBridgeCase,
                         ::testing::Combine(::testing::Values("steady", "noisy", "pen", "two_pens", "noisy_detector",
                                                              "weak_emitter", "dark_emitter", "saturated_detector",
                                                              "weak_long_side", "weak_line"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, bool>> &info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_recorded" : "_live");
                         });

}  // namespace
