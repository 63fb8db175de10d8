// Closing a recording's reader that decodes ahead on worker threads, after
// one frame of a long recording of raw frames.
//
// The workers look for compressed records item by item; a recording of raw
// frames holds none, so they walk towards the end of the file while the
// reader is closed. The time is that of qvdata_destroy_reader alone, beside
// the same reader without workers. Goal: within 50 ms whatever the file.
//
// Args: raw frames of 150 bytes in the recording (40,000 or 400,000: about
// 6 or 60 MB), workers (0 or 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_temp_file.h"
#include "tests/support/recorded_frames.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "base/qvipc.h"
#include "base/qvlog.h"
#include "touchctl/types/qvtypes_geometry_models.h"

namespace {

constexpr uint32_t kSamplesPerFrame = 63;  // 24 + 2 * 63 = 150 bytes a frame

// A recording of `frames` raw frames, written once per process into a
// temporary file with the library's writer; empty when a step failed.
std::string raw_recording(int64_t frames) {
  static std::map<int64_t, std::string> paths;
  auto at = paths.find(frames);
  if (at != paths.end()) return at->second;
  qvlog_set_sink([](const char *, void *) {}, nullptr);
  const std::string name = bench::make_temp_file("touch-bench-raw-recording");
  if (name.empty()) return paths[frames] = std::string();
  const int gfd = open(TOUCH_SOURCE_DIR "/etc/geometry_descriptions/default.geometry", O_RDONLY);
  qvtypes_geometry_t *geometry = gfd >= 0 ? qvtypes_geometry_load_textual(gfd) : nullptr;
  if (gfd >= 0) close(gfd);
  qvdata_writer_t *w = geometry ? qvdata_create_writer(name.c_str(), QVIPC_TYPE_FILE) : nullptr;
  bool ok = w != nullptr;
  if (ok) {
    qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
        "bench", "lib", "bench_read_ahead", 1700000000, 0, 0, 0.0f, 5, 0, false, geometry, 1, 0, 0, nullptr);
    geometry = nullptr;  // the header took it over
    ok = qvdata_write_sequence_header(w, h);
    qvdata_destroy_sequence_header(h);
    std::vector<uint16_t> samples(kSamplesPerFrame);
    for (int64_t n = 0; ok && n < frames; n++) {
      for (uint32_t i = 0; i < kSamplesPerFrame; i++) samples[i] = (uint16_t)(3000 + (i * 31 + n) % 500);
      const std::vector<uint8_t> bytes = raw_scan_frame(samples, 2, 0, (uint32_t)n);
      qvframe_scan_ic_t *raw = qvframe_scan_ic_create((uint32_t)bytes.size());
      memcpy(raw->bytes, bytes.data(), bytes.size());
      qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw);
      ok = qvdata_scan_ic_write_frame(w, f, 0);
      qvdata_destroy_frame(f);
      qvframe_scan_ic_destroy(raw);
    }
    ok = qvdata_destroy_writer(w) && ok;
  }
  if (geometry) qvtypes_geometry_free(geometry);
  return paths[frames] = ok ? name : std::string();
}

void BM_DestroyReaderAfterOneFrame(benchmark::State &state) {
  const int64_t frames = state.range(0);
  const int workers = (int)state.range(1);
  const std::string path = raw_recording(frames);
  if (path.empty()) {
    state.SkipWithError("recording not written");
    return;
  }
  for (auto _ : state) {
    qvdata_reader_t *r = qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE);
    void *header = r ? qvdata_read_sequence_header(r) : nullptr;
    if (header == nullptr || (workers > 0 && !qvdata_reader_read_ahead(r, workers))) {
      state.SkipWithError("recording not opened");
      if (header) qvdata_destroy_sequence_header(header);
      if (r) qvdata_destroy_reader(r);
      return;
    }
    void *frame = qvdata_read_frame(r);
    if (frame == nullptr) state.SkipWithError("first frame not read");
    if (frame) qvdata_destroy_frame(frame);
    qvdata_destroy_sequence_header(header);
    const auto start = std::chrono::steady_clock::now();
    qvdata_destroy_reader(r);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel(workers > 0 ? "read ahead" : "plain");
}
BENCHMARK(BM_DestroyReaderAfterOneFrame)
    ->ArgsProduct({{40000, 400000}, {0, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
