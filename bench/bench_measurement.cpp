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
// short drain of the pipe) is shown apart as stop_s.
//
// The simulated device makes each frame when the host reads it, on the
// host's reading thread; a device does that itself. Its time (device_make_s)
// is measured around the device's frame source and taken out of the host's
// share: host_share is (wall time - device_make_s) over the device time,
// wall_share the wall time over it with the simulator in. host_cpu_share is
// the process's CPU time in the measurement less the simulator's, over the
// device time: the host's work, whatever else the machine is doing.
#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testengine/QVIntegrationTestWrapper.h"
#include "sim/sim_bus.h"
#include "tests/support/sim_bed.h"
#include "base/qvlog.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace {

constexpr double kDeviceFramesPerSecond = 200.0;

int64_t cpu_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_Measurement(benchmark::State &state) {
  wxInitializer wx;
  qvlog_set_sink([](const char *, void *) {}, nullptr);
  qvprotocol_param_reset();
  SimBed bed;
  // A frame with every line family the analysis looks for, as in the station.
  bed.start_bus("bridge", {{"controller.frame_rate_hz", "0"},
                           {"bridge.geometry_file", TOUCH_SOURCE_DIR "/tests/data/geometry/sides_48_36_48_36.geometry"}});
  for (int i = 0; i < 5000 && bed.bus->devices().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (bed.bus->devices().empty()) {
    state.SkipWithError("no simulated bridge");
    return;
  }
  // The simulator's own time making frames, summed over the run.
  std::atomic<int64_t> device_make_ns{0};
  std::atomic<int64_t> device_make_cpu_ns{0};
  const std::shared_ptr<sim::SimDevice> device = bed.bus->devices()[0];
  const sim::SimDevice::InSource frames_in = device->in_source(0x81);
  if (frames_in) {
    device->set_in_source(0x81, [frames_in, &device_make_ns, &device_make_cpu_ns] {
      const auto t0 = std::chrono::steady_clock::now();
      const int64_t c0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
      std::vector<uint8_t> bytes = frames_in();
      device_make_cpu_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - c0;
      device_make_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                            .count();
      return bytes;
    });
  }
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
  double wall_s = 0;
  double made_s = 0;
  double host_cpu_s = 0;
  for (auto _ : state) {
    const int64_t made0 = device_make_ns.load();
    const int64_t made_cpu0 = device_make_cpu_ns.load();
    const int64_t cpu0 = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = w.Measure(nullptr, nullptr, true);
    const auto t1 = std::chrono::steady_clock::now();
    made_s += static_cast<double>(device_make_ns.load() - made0) * 1e-9;
    host_cpu_s += static_cast<double>(cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0 -
                                      (device_make_cpu_ns.load() - made_cpu0)) * 1e-9;
    w.Close();
    const auto t2 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(w.GetErrorText().utf8_string().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    wall_s += std::chrono::duration<double>(t1 - t0).count();
    stop_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(n) * frames);
  state.counters["frames"] = frames;
  state.counters["device_s"] = frames / kDeviceFramesPerSecond;
  // Seconds per measurement over its duration on the device's clock.
  const double device_s = n * frames / kDeviceFramesPerSecond;
  state.counters["wall_share"] = device_s > 0 ? wall_s / device_s : 0;
  state.counters["host_share"] = device_s > 0 ? (wall_s - made_s) / device_s : 0;
  state.counters["host_cpu_share"] = device_s > 0 ? host_cpu_s / device_s : 0;
  state.counters["device_make_s"] = n > 0 ? made_s / n : 0;
  state.counters["stop_s"] = n > 0 ? stop_s / n : 0;
  device->set_in_source(0x81, frames_in);
  bed.backend.reset();
  bed.bus.reset();
  qvprotocol_param_reset();
}
BENCHMARK(BM_Measurement)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
