// The twist dialog's worker on the simulated device: a failed RAM boot, a
// forced close in the middle of a run and a measurement that throws; and the
// product limits every successful RAM boot applies.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_scenario.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/TesterPort.h"
#include "tests/support/fast_clock.h"
#include "tests/support/sim_bed.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/TwistDialog.h"
#include "touchtool/wxImagePanel.h"

namespace {

const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

std::map<std::string, std::string> TwistedGlass() {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::Scenario::load_file(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/twisted_glass.scenario",
                                       &scenario, &error))
      << error;
  std::map<std::string, std::string> values = scenario.values();
  values["bridge.geometry_file"] = kSidesGeometry;
  return values;
}

void Click(wxButton *button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

bool Idle(TwistDialog &d) { return d.mayClose && d.runButton->IsEnabled() && d.exitButton->IsEnabled(); }

// Polls the open dialog every 10 ms and hands it to `step` until that
// returns false (done); a watchdog ends the modal loop.
bool ShowPolling(TwistAnalyzer &analyzer, int productId, const std::function<bool(TwistDialog &)> &step,
                 std::chrono::seconds watchdog = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  bool more = true, acting = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    TwistDialog *dialog = analyzer.GetDialog();
    if (!dialog || !dialog->IsModal() || acting || !more) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "twist dialog still open after the watchdog";
      dialog->EndModal(-1);
      return;
    }
    acting = true;
    more = step(*dialog);
    acting = false;
  });
  timer.Start(10);
  const bool result = analyzer.ShowDialog(productId, &Window());
  timer.Stop();
  EXPECT_FALSE(more) << "the steps did not end";
  return result;
}

class TwistOnTheDevice : public ::testing::Test, protected SimBed {
 protected:
  void SetUp() override {
    qvprotocol_param_reset();
    App().runLog.Clear();
    // No verdict of an earlier case: the dialog would show it as the last
    // one, and its "finished" event could arrive after this case's Run.
    App().twistAnalyzer.state = TwistState::NotRun;
    App().twistAnalyzer.SetLimit(20);
    guitest::Drain();
  }
  void TearDown() override {
    backend.reset();
    bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
  void Start(std::map<std::string, std::string> values) {
    start_bus("", values);
    ASSERT_TRUE(wait_for_device());
  }
};

TEST_F(TwistOnTheDevice, AFailedRamBootShowsErrorNotTheLastVerdict) {
  std::map<std::string, std::string> values = TwistedGlass();
  values["numbered.ready_after"] = "-1";
  Start(values);
  TwistAnalyzer &analyzer = App().twistAnalyzer;
  analyzer.state = TwistState::Pass;
  bool clicked = false;
  const bool passed = ShowPolling(analyzer, 0xB1, [&](TwistDialog &d) {
    if (!clicked) {
      // The last verdict shows first.
      if (d.topVerdict->GetLabel() != "PASS") return true;
      Click(d.runButton);
      clicked = true;
      return true;
    }
    if (!Idle(d)) return true;
    EXPECT_EQ(d.topVerdict->GetLabel(), "ERROR");
    EXPECT_EQ(d.cornerLabels[3]->GetLabel(), "ERROR");
    EXPECT_EQ(d.statusLine->GetLabel(), "Twist Analyzer failed");
    Click(d.exitButton);
    return false;
  });
  EXPECT_FALSE(passed);
  EXPECT_EQ(analyzer.state, TwistState::Error);
}

TEST_F(TwistOnTheDevice, AForcedCloseMidRunLeavesNothingBehind) {
  Start(TwistedGlass());
  TwistAnalyzer &analyzer = App().twistAnalyzer;
  bool clicked = false;
  const bool passed = ShowPolling(analyzer, 0xB1, [&](TwistDialog &d) {
    if (!clicked) {
      Click(d.runButton);
      clicked = true;
      return true;
    }
    // Once the worker reports progress, a close that cannot be vetoed ends
    // the dialog at once.
    if (d.gauge->GetValue() == 0 && d.statusLine->GetLabel() == "Info") return true;
    EXPECT_TRUE(d.Close(true));
    return false;
  });
  EXPECT_FALSE(passed);
  EXPECT_EQ(analyzer.GetDialog(), nullptr);
  // The worker ends on its own, within ShowDialog's wait or after it.
  EXPECT_TRUE(guitest::RunUntil([&] { return !analyzer.WorkerRunning(); }, std::chrono::seconds(120)));
  guitest::Drain();
}

// A tester that cannot be started: its creation throws, as a library out of
// memory would.
class ThrowingTesterPort : public TesterPort {
 public:
  qvsigproc_tester_t *Create(qvsigproc_tester_callback_t, const char *, int32_t, int32_t,
                             const qvsignalquality_config_t *, const char *) override {
    throw std::runtime_error("tester refused to start");
  }
  void Free(qvsigproc_tester_t *) override {}
  bool IsAlive(const qvsigproc_tester_t *) override { return false; }
  qvsignalquality_data_t *GetSignalQuality(qvsigproc_tester_t *) override { return nullptr; }
  qvsignalquality_cone_warp_data_t *GetConeWarp(qvsigproc_tester_t *) override { return nullptr; }
  void ConeWarpStart(qvsigproc_tester_t *, int32_t) override {}
  void ConeDetectStart(qvsigproc_tester_t *, int32_t, int32_t) override {}
};

// What escapes the measurement ends the run as an error, and the unit is
// still reset from the RAM-booted bridge back to its touch firmware, as
// after any other measurement.
TEST_F(TwistOnTheDevice, AMeasurementThatThrowsStillReturnsTheUnitToTouchMode) {
  Start(TwistedGlass());
  QVIntegrationTestWrapper wrapper(std::make_shared<ThrowingTesterPort>());
  TwistAnalyzer analyzer(&wrapper);
  analyzer.SetLimit(20);
  bool clicked = false;
  testing::internal::CaptureStdout();
  const bool passed = ShowPolling(analyzer, 0xB1, [&](TwistDialog &d) {
    if (!clicked) {
      Click(d.runButton);
      clicked = true;
      return true;
    }
    if (!Idle(d)) return true;
    EXPECT_EQ(d.topVerdict->GetLabel(), "ERROR");
    EXPECT_EQ(d.statusLine->GetLabel(), "Twist Analyzer failed");
    Click(d.exitButton);
    return false;
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(passed);
  EXPECT_EQ(analyzer.state, TwistState::Error);
  EXPECT_NE(out.find("Twist analyzer stopped by an unexpected error (tester refused to start)"), std::string::npos)
      << out;
  int resets = 0;
  for (const sim::LogEntry &entry : bus->log())
    if (entry.kind == sim::LogEntry::BulkOut && entry.product_id == 0x800E &&
        std::string(entry.data.begin(), entry.data.end()).find("RST!") != std::string::npos)
      ++resets;
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(bus->devices().size(), 1u);
  EXPECT_EQ(bus->devices().at(0)->kind(), sim::DeviceKind::Normal);
}

// The whole run on the simulated device, on a clock run faster as the check
// run's tests do: the twisted glass ends in "Attention"; straightened, the
// next run in "PASS", and the dialog then closes with true.
class TwistRun : public TwistOnTheDevice {
 protected:
  static void SetUpTestSuite() {
    // A moderate factor: the device's restarts between the runs keep their
    // time-outs long enough for a busy machine.
    install_suite_fast_clock(5, [] { return App().wrapper.HasTester(); });
  }
  static void TearDownTestSuite() { platform::clock_install(nullptr); }
};

TEST_F(TwistRun, TwistedThenStraightenedGlass) {
  std::map<std::string, std::string> values = TwistedGlass();
  values["bridge.scan_ics"] = "15";
  Start(values);
  TwistAnalyzer &analyzer = App().twistAnalyzer;
  int runs = 0;
  std::vector<TwistState> verdicts;
  const bool passed = ShowPolling(analyzer, 0xB1, [&](TwistDialog &d) {
    if (runs == 0 || (runs == 1 && Idle(d))) {
      if (runs == 1) {
        verdicts.push_back(analyzer.state);
        EXPECT_EQ(d.topVerdict->GetLabel(), "Attention") << d.statusLine->GetLabel();
        bus->set_value("controller.frames.lines.BLTR.gain", "1");
      }
      Click(d.runButton);
      runs++;
      return true;
    }
    if (!Idle(d)) return true;
    verdicts.push_back(analyzer.state);
    EXPECT_EQ(d.topVerdict->GetLabel(), "PASS") << d.statusLine->GetLabel();
    Click(d.exitButton);
    return false;
  }, std::chrono::seconds(240));
  EXPECT_EQ(verdicts, (std::vector<TwistState>{TwistState::TwistedBltr, TwistState::Pass}));
  EXPECT_TRUE(passed);
}

// ------------------------------------------------------- product limits

class ProductLimits : public ::testing::Test {
 protected:
  void SetUp() override { App().runLog.Clear(); }
  bool Boot(int product) {
    wxCommandEvent progress(touchtool::EVT_TEST_PROGRESS, 0);
    const bool ok = App().RamBootBridge(product, &App(), &progress);
    guitest::Drain();
    return ok;
  }
  VirtualSimBed bed;
};

TEST_F(ProductLimits, ASuccessfulRamBootAppliesTheProductsLimits) {
  App().parameters.sdiffPercentile = 0.9f;
  bed.start_bus("normal", {{"normal.product_id", "0x00B1"}});
  ASSERT_TRUE(Boot(0xB1));
  EXPECT_EQ(App().signalLevelED.GetSignalThreshold(), 70);
  EXPECT_EQ(App().twistAnalyzer.GetLimit(), 20);
  EXPECT_EQ(App().signalLevelSSLL.GetLimitSS(), 189);
  EXPECT_EQ(App().signalLevelSSLL.GetLimitLL(), 469);
  float mean = 0, bottom = 0, other = 0;
  App().sdiffNoise.GetLimits(&mean, &bottom, &other);
  EXPECT_FLOAT_EQ(mean, 1000.0f);
  EXPECT_FLOAT_EQ(bottom, 7.8f);
  EXPECT_FLOAT_EQ(other, 3.9f);
  EXPECT_FLOAT_EQ(App().sdiffNoise.GetPercentile(), 0.4f);
  EXPECT_FLOAT_EQ(App().parameters.sdiffPercentile, 0.4f);

  // A boot that fails leaves them as they are.
  bed.start_bus("normal", {{"normal.product_id", "0x0025"}, {"numbered.ready_after", "-1"}});
  EXPECT_FALSE(Boot(0x25));
  EXPECT_EQ(App().signalLevelED.GetSignalThreshold(), 70);
  EXPECT_EQ(App().signalLevelSSLL.GetLimitSS(), 189);

  // The next product's own.
  bed.start_bus("normal", {{"normal.product_id", "0x0025"}});
  ASSERT_TRUE(Boot(0x25));
  EXPECT_EQ(App().signalLevelED.GetSignalThreshold(), 150);
  EXPECT_EQ(App().signalLevelSSLL.GetLimitSS(), 56);
  EXPECT_EQ(App().signalLevelSSLL.GetLimitLL(), 455);
  App().sdiffNoise.GetLimits(&mean, &bottom, &other);
  EXPECT_FLOAT_EQ(other, 4.55f);
}

}  // namespace

