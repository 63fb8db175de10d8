// Peak memory of reading a recording whose records promise more than they
// hold: the default geometry's sequence header, then twelve compressed
// records made by the project's writer from builder frames, each changed to
// declare a frame of 4 MiB (the largest a reader takes) over the first 64
// bytes of its stream. No such record can be rebuilt; a reader must refuse
// them without growing its memory with the frames they declare.
//
// Each run reads the file in a fresh process (this program, started again
// with --read-recording) and reports the process's peak resident size
// (getrusage), so one reading's peak does not hide another's:
//   source     the frame source, as the emulator replays a file (two workers
//              decoding ahead on a machine of more than two cores); it stops
//              at the first refused record, its workers having gone ahead
//   reader/0   the recording reader without workers, asked for every record
//   reader/2   the same with two workers decoding ahead
// Goal: at most 64 MB in every way of reading. (getrusage gives the peak in
// KiB; the counters are MiB.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/qvipc.h"
#include "bench/bench_temp_file.h"
#include "base/qvlog.h"
#include "sim/frame_builder.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRecords = 12;
constexpr uint32_t kDeclaredFrameSize = QVDATA_SCAN_IC_MAX_FRAME_SIZE;  // 4 MiB
constexpr uint32_t kStreamBytes = 64;

const char *const kGeometry = TOUCH_SOURCE_DIR "/etc/geometry_descriptions/default.geometry";

void quiet() { qvlog_set_sink([](const char *, void *) {}, nullptr); }

long peak_kb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- The file

// Builder frames of the default geometry, compressed by the writer's
// compressor; the compressed records among them, changed as the file's
// header comment says.
std::vector<Bytes> refused_records(const qvtypes_geometry_t *geometry) {
  qvtypes_scan_ic_scheme_v5_t *scheme = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
  if (scheme == nullptr) return {};
  std::unique_ptr<sim::FrameBuilder> builder = sim::make_v5_frame_builder(geometry, scheme);
  int frame_number = 0;
  builder->set_sample_fn([&frame_number](int d, int e) {
    return static_cast<uint16_t>(3000 + (d * 31 + e * 17 + frame_number * 7) % 500);
  });
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  std::vector<Bytes> records;
  while (records.size() < kRecords && frame_number < 4 * kRecords) {
    const Bytes frame = builder->next();
    frame_number++;
    const uint8_t *out = nullptr;
    const uint32_t n = qvdata_scan_ic_compressor_encode(c, frame.data(), 1, &out);
    if (n < QVDATA_SCAN_IC_RECORD_HEADER_SIZE + kStreamBytes || out[SCAN_IC_FRAME_HEADER_SIZE] != COMPRESSION_VERSION) {
      continue;
    }
    Bytes r(out, out + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + kStreamBytes);
    r[4] = static_cast<uint8_t>(kDeclaredFrameSize);
    r[5] = static_cast<uint8_t>(kDeclaredFrameSize >> 8);
    r[6] = static_cast<uint8_t>(kDeclaredFrameSize >> 16);
    r[25] = static_cast<uint8_t>(kStreamBytes);
    r[26] = 0;
    r[27] = 0;
    records.push_back(std::move(r));
  }
  qvdata_scan_ic_compressor_destroy(c);
  builder.reset();
  qvtypes_scan_ic_scheme_v5_destroy(scheme);
  return records;
}

// The recording, written once per process into a temporary file.
const std::string &recording_path() {
  static const std::string path = [] {
    quiet();
    const int gfd = open(kGeometry, O_RDONLY);
    qvtypes_geometry_t *geometry = gfd >= 0 ? qvtypes_geometry_load_textual(gfd) : nullptr;
    if (gfd >= 0) close(gfd);
    if (geometry == nullptr) return std::string();
    const std::vector<Bytes> records = refused_records(geometry);
    const std::string name =
        records.size() == kRecords ? bench::make_temp_file("touch-bench-refused-records") : std::string();
    if (name.empty()) {
      qvtypes_geometry_free(geometry);
      return std::string();
    }
    qvdata_writer_t *w = qvdata_create_writer(name.c_str(), QVIPC_TYPE_FILE);
    qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
        "bench", "lib", "bench_recording_memory", 1700000000, 0, 0, 0.0f, 5, 0, false, geometry, 1, 0, 0, nullptr);
    bool ok = w && qvdata_write_sequence_header(w, h);
    qvdata_destroy_sequence_header(h);
    if (w) ok = qvdata_destroy_writer(w) && ok;
    FILE *f = ok ? fopen(name.c_str(), "ab") : nullptr;
    for (const Bytes &r : records) ok = ok && f && fwrite(r.data(), 1, r.size(), f) == r.size();
    if (f) ok = fclose(f) == 0 && ok;
    return ok ? name : std::string();
  }();
  return path;
}

// ---- Reading it (in the child)

// The frame source as the emulator replays a file; the frames it handed out.
int read_with_frame_source(const char *path) {
  qvasic_emulator_config_t c;
  qvasic_emulator_config_init(&c, 1, path);
  c.install_dir = TOUCH_SOURCE_DIR;
  qvasic_emulator_t *e = qvasic_emulator_create(&c);
  if (e == nullptr || qvasic_emulator_start(e) != 0) {
    if (e) qvasic_emulator_destroy(e);
    return -1;
  }
  int frames = 0;
  qvframe_scan_ic_t *mine = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
  while (qvasic_emulator_wait_for_irq(e) == 0) {
    qvframe_scan_ic_t *got = qvasic_emulator_receive_next_frame(e, mine, 0);
    if (got == nullptr) break;
    mine = got;
    frames++;
  }
  qvasic_emulator_stop(e);
  qvframe_scan_ic_destroy(mine);
  qvasic_emulator_destroy(e);
  return frames;
}

// The recording reader asked for every record in turn (a refused record
// has been read past); the frames it rebuilt.
int read_with_reader(const char *path, int workers) {
  qvdata_reader_t *r = qvdata_create_reader(path, QVIPC_TYPE_FILE);
  if (r == nullptr) return -1;
  void *header = qvdata_read_sequence_header(r);
  if (header == nullptr) {
    qvdata_destroy_reader(r);
    return -1;
  }
  if (workers > 0 && !qvdata_reader_read_ahead(r, workers)) {
    qvdata_destroy_sequence_header(header);
    qvdata_destroy_reader(r);
    return -1;
  }
  int frames = 0;
  for (int k = 0; k < kRecords; k++) {
    void *f = qvdata_read_frame(r);
    if (f == nullptr) continue;
    frames++;
    qvdata_destroy_frame(f);
  }
  qvdata_destroy_sequence_header(header);
  qvdata_destroy_reader(r);
  return frames;
}

// Prints "<peak KiB before reading> <peak KiB after> <frames>".
int child_main(const char *path, const char *mode) {
  quiet();
  const long before = peak_kb();
  int frames;
  if (strcmp(mode, "source") == 0) {
    frames = read_with_frame_source(path);
  } else if (strncmp(mode, "reader", 6) == 0) {
    frames = read_with_reader(path, atoi(mode + 6));
  } else {
    return 2;
  }
  printf("%ld %ld %d\n", before, peak_kb(), frames);
  return 0;
}

// ---- The benchmark (in the parent)

struct ChildPeak {
  long before_kb = 0;
  long peak_kb = 0;
  int frames = -1;
};

bool run_child(const std::string &path, const std::string &mode, ChildPeak *out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::string self = "/proc/self/exe", flag = "--read-recording";
  char *argv[] = {self.data(), flag.data(), const_cast<char *>(path.c_str()), const_cast<char *>(mode.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while (spawned == 0 && (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(pipe_fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return sscanf(text.c_str(), "%ld %ld %d", &out->before_kb, &out->peak_kb, &out->frames) == 3;
}

const char *const kModes[] = {"source", "reader0", "reader2"};
const char *const kModeNames[] = {"frame source, two workers", "reader, no workers", "reader, two workers"};

void BM_RefusedRecordsPeakMemory(benchmark::State &state) {
  const std::string &path = recording_path();
  if (path.empty()) {
    state.SkipWithError("recording not written");
    return;
  }
  ChildPeak worst;
  for (auto _ : state) {
    ChildPeak run;
    if (!run_child(path, kModes[state.range(0)], &run)) {
      state.SkipWithError("reading process failed");
      return;
    }
    if (run.frames != 0) {
      state.SkipWithError("a record was rebuilt");
      return;
    }
    worst.before_kb = std::max(worst.before_kb, run.before_kb);
    worst.peak_kb = std::max(worst.peak_kb, run.peak_kb);
  }
  FILE *f = fopen(path.c_str(), "rb");
  long file_bytes = 0;
  if (f) {
    fseek(f, 0, SEEK_END);
    file_bytes = ftell(f);
    fclose(f);
  }
  state.counters["peak_MiB"] = static_cast<double>(worst.peak_kb) / 1024.0;
  state.counters["start_MiB"] = static_cast<double>(worst.before_kb) / 1024.0;
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.SetLabel(kModeNames[state.range(0)]);
}
BENCHMARK(BM_RefusedRecordsPeakMemory)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--read-recording") == 0) return child_main(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
