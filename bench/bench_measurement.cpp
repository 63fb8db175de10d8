// One measurement of the integration test (QVIntegrationTestWrapper::Measure
// with the default "_IntegrationTest" parameter set: 400 warm-up and 100
// analysed frames) on the simulated bridge, whose controller sends a frame
// whenever the host reads one: the wall time is the host's own share.
//
// Reported beside it: the same measurement's duration on the device's clock
// at a device's 200 frames per second. Goal: the host's share below a tenth
// of that.
//
// The tester waits for its worker on the process clock, so this runs on the
// real clock (an unpaced device costs no waiting on it). The time is the
// measurement up to its result; the tester's end afterwards (STOP and a
// drain of the pipe until four reads time out: about four seconds) is shown
// apart as stop_s.
#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <chrono>
#include <thread>

#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/support/sim_bed.h"
#include "touchctl/qvlog.h"
#include "touchctl/qvprotocol_config.h"

namespace {

constexpr double kDeviceFramesPerSecond = 200.0;

void BM_Measurement(benchmark::State &state) {
  wxInitializer wx;
  qvlog_set_sink([](const char *, void *) {}, nullptr);
  qvprotocol_param_reset();
  SimBed bed;
  // A frame with every line family the analysis looks for, as in the station.
  bed.start_bus("bridge", {{"controller.frame_rate_hz", "0"},
                           {"bridge.geometry_file", TOUCH_SOURCE_DIR "/tests/data/geometry/sides_48_36_48_36.geometry"}});
  for (int i = 0; i < 5000 && bed.bus->devices().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QVIntegrationTestWrapper w;
  const IntegrationTestParameters p = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
  if (!w.Setup(p, wxEmptyString)) {
    state.SkipWithError("setup failed");
    return;
  }
  const int frames = p.warmupFrames + p.analyzeFrames;
  // The measurement up to its result (the tester kept), and apart from it the
  // end of the tester, whose stop drains the pipe until four reads time out.
  double stop_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = w.Measure(nullptr, nullptr, true);
    const auto t1 = std::chrono::steady_clock::now();
    w.Close();
    const auto t2 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(w.GetErrorText().utf8_string().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    stop_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(n) * frames);
  state.counters["frames"] = frames;
  state.counters["device_s"] = frames / kDeviceFramesPerSecond;
  // Wall seconds per measurement over its duration on the device's clock.
  state.counters["host_share"] =
      benchmark::Counter(n * frames / kDeviceFramesPerSecond, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["stop_s"] = n > 0 ? stop_s / n : 0;
  bed.backend.reset();
  bed.bus.reset();
  qvprotocol_param_reset();
}
BENCHMARK(BM_Measurement)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
