// The whole frame path on one thread, as a live measurement and a recording
// replay pay for it, for the built-in default geometry and the largest
// fixture geometry (168 emitters and 168 detectors each).
//
// Frame intake: version-5 frames from the frame builder (one progressive, two
// interlaced halves in turn, gain phases in the footers), through the stages
// of the analysis input:
//   decode   qvframe_scan_ic_decoded_v5_unpack (which verifies the frame
//            against its scheme first)
//   convert  decode, then qvframe_scan_ic_decoded_v5_convert
//   full     qvsignalquality_add on the raw frame: verification, decoding,
//            conversion and accumulation, as the tester hands frames on
// Goal: at least 10,000 frames per second for "full" on the default
// geometry (50 times a device's 200 frames per second).
//
// Recording replay: a Huffman-compressed recording of 2,000 such frames,
// written by the project's writer, read by the frame source from the file and
// every frame added to the analysis; beside it the plain buffered read of the
// same file, the disk's pace (goal: replay within a factor of 3 of it), and
// the decoding of its records alone, on one thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp_file.h"
#include "sim/frame_builder.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "base/qvipc.h"
#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kGeometries[] = {TOUCH_SOURCE_DIR "/etc/geometry_descriptions/default.geometry",
                                   TOUCH_SOURCE_DIR "/tests/data/geometry/sides_48_36_48_36.geometry"};
const char *const kGeometryNames[] = {"default", "sides_48_36_48_36"};

qvsignalquality_config_t analysis_config() {
  return {-1.0f, 1.0f, 10.0f, 0.6f, 0.0f, 60.0f, 150.0f, 250.0f, 0.0f, 2.0f, 0.02f,
          150.0f, 0.0f, 0.75f, 0.2f, 0.1f, 10.0f, 100.0f, 0.7f, 6.0f, 5.0f};
}

void quiet() { qvlog_set_sink([](const char *, void *) {}, nullptr); }

// One geometry with its version-5 scheme and a set of builder frames.
struct Setup {
  qvtypes_geometry_t *geometry = nullptr;
  qvtypes_fixpoint_geometry_t *fixpoint = nullptr;
  qvtypes_scan_ic_scheme_v5_t *scheme = nullptr;
  std::vector<Bytes> frames;

  Setup(int which, int count) {
    quiet();
    const int fd = open(kGeometries[which], O_RDONLY);
    geometry = fd >= 0 ? qvtypes_geometry_load_textual(fd) : nullptr;
    if (fd >= 0) close(fd);
    if (!geometry) return;
    fixpoint = qvtypes_fixpoint_geometry_create(geometry);
    scheme = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
    if (!fixpoint || !scheme) return;
    qvtypes_scan_ic_scheme_v5_create_conversion_info(scheme);
    std::unique_ptr<sim::FrameBuilder> b = sim::make_v5_frame_builder(geometry, scheme);
    const int ne = scheme->nbr_emitters;
    std::array<uint8_t, 24> phases{};  // two gain phases: first half of the scans, then the rest
    phases[0] = static_cast<uint8_t>(ne / 2 - 1);
    phases[1] = static_cast<uint8_t>(ne - 1);
    b->set_gain_phase_bytes(phases);
    b->set_block_gain(1 << 5);
    b->set_detector_fn([](int d) {
      sim::DetectorValues v;
      v.dcdac = static_cast<uint8_t>(d);
      v.dsvcoef = static_cast<uint32_t>(1 + d % 6) << 8;  // gain codes 0 to 5
      return v;
    });
    b->set_sample_fn([](int d, int e) { return static_cast<uint16_t>(3000 + (d * 31 + e * 17) % 500); });
    for (int i = 0; i < count; i++)
      frames.push_back(i % 3 == 0 ? b->next() : b->next(sim::FrameForm::Interlaced, i % 3 - 1));
  }
  ~Setup() {
    if (scheme) qvtypes_scan_ic_scheme_v5_destroy(scheme);
    if (fixpoint) qvtypes_fixpoint_geometry_free(fixpoint);
    if (geometry) qvtypes_geometry_free(geometry);
  }
  bool ok() const { return !frames.empty(); }
};

std::vector<qvframe_scan_ic_t *> raw_frames(const std::vector<Bytes> &frames) {
  std::vector<qvframe_scan_ic_t *> out;
  for (const Bytes &f : frames) {
    qvframe_scan_ic_t *r = qvframe_scan_ic_create(static_cast<uint32_t>(f.size()));
    memcpy(r->bytes, f.data(), f.size());
    out.push_back(r);
  }
  return out;
}

enum Stage { kDecode = 0, kConvert = 1, kFull = 2 };
const char *const kStageNames[] = {"decode", "convert", "full"};

// Args: geometry (0 default, 1 largest fixture), stage.
void BM_FrameIntake(benchmark::State &state) {
  const int which = static_cast<int>(state.range(0));
  const Stage stage = static_cast<Stage>(state.range(1));
  Setup s(which, 48);
  if (!s.ok()) {
    state.SkipWithError("geometry or scheme not made");
    return;
  }
  std::vector<qvframe_scan_ic_t *> frames = raw_frames(s.frames);
  qvsignalquality_config_t config = analysis_config();
  qvsignalquality_t *sq = qvsignalquality_create(s.fixpoint, &config);
  qvframe_scan_ic_decoded_v5_t *decoded = qvframe_scan_ic_decoded_v5_create(s.scheme);
  size_t i = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    const qvframe_scan_ic_t *f = frames[i++ % frames.size()];
    if (stage == kFull) {
      qvsignalquality_add(sq, f);
    } else {
      bool ok = qvframe_scan_ic_decoded_v5_unpack(f, decoded);
      if (ok && stage == kConvert) ok = qvframe_scan_ic_decoded_v5_convert(decoded);
      failed += !ok;
    }
  }
  if (failed || (stage == kFull && qvsignalquality_get_nbr_frames(sq) == 0)) state.SkipWithError("frames refused");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(std::string(kGeometryNames[which]) + " " + kStageNames[stage]);
  qvframe_scan_ic_decoded_v5_destroy(decoded);
  qvsignalquality_free(sq);
  for (qvframe_scan_ic_t *f : frames) qvframe_scan_ic_destroy(f);
}
BENCHMARK(BM_FrameIntake)->ArgsProduct({{0, 1}, {kDecode, kConvert, kFull}})->Unit(benchmark::kMicrosecond);

// ---- Recording replay

constexpr int kRecordedFrames = 2000;

// The recording, written once per process into a temporary file.
const std::string &recording_path() {
  static const std::string path = [] {
    Setup s(0, kRecordedFrames);
    const std::string name = s.ok() ? bench::make_temp_file("touch-bench-recording") : std::string();
    if (name.empty()) return std::string();
    qvdata_writer_t *w = qvdata_create_writer(name.c_str(), QVIPC_TYPE_FILE);
    qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
        "bench", "lib", "bench_frame_path", 1700000000, 0, 0, 0.0f, 5, 0, false, qvtypes_geometry_clone(s.geometry),
        1, 0, 0, nullptr);
    bool ok = w && qvdata_write_sequence_header(w, h);
    for (qvframe_scan_ic_t *f : raw_frames(s.frames)) {
      qvdata_scan_ic_frame_t *df = qvdata_scan_ic_create_frame(f);
      ok = ok && qvdata_scan_ic_write_frame(w, df, 1);
      qvdata_destroy_frame(df);
      qvframe_scan_ic_destroy(f);
    }
    qvdata_destroy_sequence_header(h);
    if (w) ok = qvdata_destroy_writer(w) && ok;
    return ok ? name : std::string();
  }();
  return path;
}

int64_t file_size(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  const int64_t n = ftell(f);
  fclose(f);
  return n;
}

// Arg: 1 adds every frame to the analysis, 0 only takes it from the source
// (reading, decompression and the source's verification).
void BM_RecordingReplay(benchmark::State &state) {
  const bool analyse = state.range(0) != 0;
  const std::string &path = recording_path();
  if (path.empty()) {
    state.SkipWithError("recording not written");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    qvasic_emulator_config_t c;
    qvasic_emulator_config_init(&c, 1, path.c_str());
    c.install_dir = TOUCH_SOURCE_DIR;
    qvasic_emulator_t *e = qvasic_emulator_create(&c);
    if (!e || qvasic_emulator_start(e) != 0) {
      state.SkipWithError("frame source not started");
      if (e) qvasic_emulator_destroy(e);
      return;
    }
    qvsignalquality_config_t config = analysis_config();
    qvsignalquality_t *sq = qvsignalquality_create(qvasic_emulator_get_fixpoint_geometry(e), &config);
    qvframe_scan_ic_t *mine = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
    while (qvasic_emulator_wait_for_irq(e) == 0) {
      qvframe_scan_ic_t *got = qvasic_emulator_receive_next_frame(e, mine, 0);
      if (!got) break;
      mine = got;
      if (analyse) qvsignalquality_add(sq, got);
      frames++;
    }
    qvasic_emulator_stop(e);
    qvframe_scan_ic_destroy(mine);
    qvsignalquality_free(sq);
    qvasic_emulator_destroy(e);
  }
  if (frames != kRecordedFrames * static_cast<int64_t>(state.iterations())) state.SkipWithError("frames lost");
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(file_size(path) * static_cast<int64_t>(state.iterations()));
  state.counters["file_MB"] = static_cast<double>(file_size(path)) / 1e6;
  state.SetLabel(analyse ? "source and analysis" : "source only");
}
// The source reads on a thread of its own: the time is the process's CPU
// time (both threads) and the wall time beside it.
BENCHMARK(BM_RecordingReplay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The recording's records decoded from memory with one decompressor on one
// thread: the frame source's decoding without the file, the threads and the
// copies. sample_time is the time a sample.
void BM_RecordingDecode(benchmark::State &state) {
  static const std::vector<Bytes> records = [] {
    std::vector<Bytes> out;
    Setup s(0, kRecordedFrames);
    qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
    for (const Bytes &f : s.frames) {
      const uint8_t *rec = nullptr;
      const uint32_t n = qvdata_scan_ic_compressor_encode(c, f.data(), 1, &rec);
      out.emplace_back(rec, rec + n);
    }
    qvdata_scan_ic_compressor_destroy(c);
    return out;
  }();
  Bytes frame(1 << 20);
  int64_t samples = 0;
  for (auto _ : state) {
    qvdata_scan_ic_decompressor_t *d = qvdata_scan_ic_decompressor_create();
    for (const Bytes &r : records) {
      const long used = qvdata_scan_ic_decompressor_decode(d, r.data(), r.size(), frame.data(), (uint32_t)frame.size());
      if (used < 0) state.SkipWithError("decode failed");
      samples += (qvdata_scan_ic_compression_fsize(frame.data()) - SCAN_IC_FRAME_HEADER_SIZE) / 2;
      benchmark::DoNotOptimize(frame.data());
    }
    qvdata_scan_ic_decompressor_destroy(d);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(records.size()));
  state.counters["sample_time"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordingDecode)->Unit(benchmark::kMillisecond);

// The same file read with buffered reads of 64 KiB, as cat reads it.
void BM_PlainRead(benchmark::State &state) {
  const std::string &path = recording_path();
  if (path.empty()) {
    state.SkipWithError("recording not written");
    return;
  }
  std::vector<char> buffer(64 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
      state.SkipWithError("recording not readable");
      return;
    }
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), f)) > 0) bytes += static_cast<int64_t>(n);
    fclose(f);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(kRecordedFrames * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
