// The simulated device's cost per frame of the station's unit
// (tests/data/scenarios/station_run.scenario: 254 emitters and 254 detectors
// as the scenario names them, a sound level, noise 8, the warp jig from a
// frame number on). A real device streams at its own pace whatever the
// host's load; the simulated one makes every frame on the station's reading
// thread, inside the station's process, so its CPU per frame decides whether
// it keeps 200 frames a second on a starved host (5 ms a frame in all, the
// station's own work included).
//
//   make    the controller's frame producer making one frame, as it does
//           when the host reads and the pipe is empty
//   read    one frame read whole through the USB seam from the simulated
//           bridge (the producer and the pipe), as the station's tester
//           reads it
// each without the jig (the frames before it is put down) and with it.
// Reported: CPU time per frame (the "CPU" column) and frames per CPU second.
// Build it in the sanitizer tree of ./test.sh for the figure that counts
// (the end-to-end runs use that build), and in Release for comparison:
//   cmake -S . -B build-bench-asan -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1"
//     -DCMAKE_C_FLAGS="-O1 -g1" -DTOUCH_SANITIZE=ON -DTOUCH_BUILD_BENCH=ON
//   cmake --build build-bench-asan --target touch_bench_sim_frames
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/qvlog.h"
#include "platform/usb.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_frame_producer.h"
#include "sim/sim_scenario.h"
#include "tests/support/sim_bed.h"

namespace {

const char *const kScenario = TOUCH_SOURCE_DIR "/tests/data/scenarios/station_run.scenario";

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The station's unit as a simulated bridge on the virtual clock, streaming
// version-5 frames whenever they are read; jig: whether it stands on the
// glass from the first frame on.
struct StationUnit {
  VirtualSimBed bed;
  std::shared_ptr<sim::SimDevice> device;
  std::shared_ptr<sim::FrameProducer> producer;
  std::string error;

  explicit StationUnit(bool jig) {
    qvlog_set_sink([](const char *, void *) {}, nullptr);
    sim::Scenario scenario;
    if (!sim::Scenario::load_file(kScenario, &scenario, &error)) return;
    scenario.set("start", "bridge");
    scenario.set("controller.frame_rate_hz", "0");
    scenario.set("controller.frames.cone.from_frame", jig ? "1" : "-1");
    bed.start_scenario(scenario);
    // As in a program, whose bus keeps no transfer log (touchsim_install_from_env).
    bed.bus->set_log_limit(0);
    bed.clock->advance_to_us(bed.clock->now_us() + 1000);
    if (bed.bus->devices().empty()) {
      error = "no simulated bridge";
      return;
    }
    device = bed.bus->devices()[0];
    producer = sim::FrameProducer::of(*device);
    if (!producer) {
      error = "the bridge has no frame producer";
      return;
    }
    sim::FrameProducer::Options options;
    options.version = 5;
    options.frame_period_us = 0;
    options.picture = sim::FramePicture::from_scenario(scenario);
    producer->start(*device, "ATFR", file_text(scenario.get("bridge.geometry_file")), options);
    if (!producer->streaming()) error = "no acquisition: " + producer->record().error;
  }
};

void report(benchmark::State &state) {
  state.counters["frames_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StationUnitMake(benchmark::State &state) {
  StationUnit unit(state.range(0) != 0);
  if (!unit.error.empty()) {
    state.SkipWithError(unit.error.c_str());
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> frame = unit.producer->produce();
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
  report(state);
}
BENCHMARK(BM_StationUnitMake)->ArgName("jig")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StationUnitRead(benchmark::State &state) {
  StationUnit unit(state.range(0) != 0);
  if (!unit.error.empty()) {
    state.SkipWithError(unit.error.c_str());
    return;
  }
  std::unique_ptr<usb::Handle> handle = unit.bed.bus->backend()->open(unit.device->info(), 0);
  if (!handle) {
    state.SkipWithError("cannot open the bridge");
    return;
  }
  std::vector<uint8_t> frame(24);
  for (auto _ : state) {
    if (handle->bulk_read(0x81, frame.data(), 24, 1000) != 24) {
      state.SkipWithError("no frame header");
      break;
    }
    const size_t size = (frame[4] | frame[5] << 8 | frame[6] << 16);
    frame.resize(size);
    if (handle->bulk_read(0x81, frame.data() + 24, size - 24, 1000) != static_cast<int>(size - 24)) {
      state.SkipWithError("frame cut short");
      break;
    }
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  report(state);
}
BENCHMARK(BM_StationUnitRead)->ArgName("jig")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
