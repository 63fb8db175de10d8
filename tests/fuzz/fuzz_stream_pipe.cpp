// A recorded-frame stream arriving over a pipe (a recorder feeding the frame
// source through /dev/stdin, say): the writer hands the bytes over in small
// pieces of changing size, so every read of the reader may end inside a
// header, a record or a frame. A stream the reader takes as a file must give
// the same frames over the pipe: the same count, numbers, time stamps and
// samples.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "stream_frames.h"
#include "touchctl/streams/qvdata.h"
#include "base/qvipc.h"

namespace {

// What a reader gave: per frame its number, time stamp and sample sum.
struct Frame {
  int64_t number;
  uint32_t seconds, micros;
  int32_t count;
  int64_t sum;
  bool operator==(const Frame &) const = default;
};
struct Read {
  bool opened = false;
  bool header = false;
  std::vector<Frame> frames;
};

// Reads the stream at the path; `opened` runs once the reader has its own
// descriptor.
template <class Opened>
Read read_stream(const std::string &path, size_t size, Opened opened) {
  Read out;
  qvdata_reader_t *r = qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE);
  opened();
  if (!r) return out;
  out.opened = true;
  if (void *header = qvdata_read_sequence_header(r)) {
    out.header = true;
    const bool scan_ic = qvdata_sequence_header_is_scan_ic(header);
    for (size_t frames = 0; frames <= size; frames++) {
      void *frame = qvdata_read_frame(r);
      if (!frame) break;
      Frame f{qvdata_get_frame_number(frame), 0, 0, -1, 0};
      qvdata_get_timestamp(frame, &f.seconds, &f.micros);
      if (!scan_ic || fuzz::samples_ready(static_cast<qvdata_scan_ic_frame_t *>(frame))) {
        int32_t *samples = nullptr;
        qvdata_get_samples(frame, &samples, &f.count);
        for (int32_t i = 0; samples && i < f.count; i++) f.sum += samples[i];
      }
      out.frames.push_back(f);
      qvdata_destroy_frame(frame);
    }
    qvdata_destroy_sequence_header(header);
  }
  qvdata_destroy_reader(r);
  return out;
}

// Pieces of 1 to 509 bytes in a fixed, uneven order: frame boundaries fall
// at every place within a piece.
constexpr size_t kPieces[] = {1, 3, 7, 64, 2, 509, 5, 17, 1, 128};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  // A reader that stops early closes the pipe: the writer must see EPIPE,
  // not die of the signal.
  static const bool no_sigpipe = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)no_sigpipe;

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  std::thread writer([fd = ends[1], data, size] {
    size_t done = 0;
    for (size_t piece = 0; done < size; piece++) {
      const size_t n = std::min(kPieces[piece % (sizeof kPieces / sizeof kPieces[0])], size - done);
      const ssize_t written = write(fd, data + done, n);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // the reader has gone
      done += static_cast<size_t>(written);
    }
    close(fd);
  });
  // The reader opens the pipe by its name, as it opens /dev/stdin; then only
  // its own descriptor keeps the read end open.
  const Read piped = read_stream("/proc/self/fd/" + std::to_string(ends[0]), size, [&] { close(ends[0]); });
  writer.join();

  const fuzz::MemoryFile file("fuzz-stream-pipe", data, size);
  if (!file.ok()) return 0;
  const Read whole = read_stream(file.path(), size, [] {});
  if (whole.header) {
    fuzz::check(piped.header, "a stream whose header reads from a file reads from a pipe");
    fuzz::check(piped.frames == whole.frames, "a stream gives the same frames over a pipe as from a file");
  }
  return 0;
}
