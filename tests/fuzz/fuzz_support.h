// Shared pieces of the fuzz harnesses (one LLVMFuzzerTestOneInput per
// parser of outside data; replay_main.cpp runs a corpus through one, and with
// TOUCH_FUZZ the same file becomes a libFuzzer fuzzer).
//
// A harness drives its parser the way the callers do, then uses what came
// back. A broken property (a round trip that does not give the same bytes)
// is reported with fuzz::fail, which aborts: to the fuzzer a finding like a
// crash. So is an assertion of the library reached from the input bytes:
// outside data must be refused, never asserted.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef FUZZ_WITHOUT_TOUCHCTL
#include "base/qvlog.h"
#endif

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The library's log lines, and whatever else the code under test prints on
// standard output (some device replies are reported there with printf), are
// silenced for the whole run, unless FUZZ_LOG is set in the environment: they
// would drown the fuzzer's own output (on standard error) and cost most of its
// time. (Harnesses of the display link libraries, which do not link the
// touch-controller library, define FUZZ_WITHOUT_TOUCHCTL.)
inline void quiet() {
  static const bool done = [] {
    if (getenv("FUZZ_LOG")) return false;  // FUZZ_LOG=1 shows them, to follow a finding
#ifndef FUZZ_WITHOUT_TOUCHCTL
    qvlog_set_sink([](const char *, void *) {}, nullptr);
#endif
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    return true;
  }();
  (void)done;
}

// The input bytes as a file, for parsers that read a path: an anonymous file
// in memory, reached through /proc, closed with the object. ok() is false when
// it could not be made.
class MemoryFile {
 public:
  MemoryFile(const char *name, const uint8_t *data, size_t size) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    for (size_t done = 0; fd_ >= 0 && done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

[[noreturn]] inline void fail(const char *what) {
  fprintf(stderr, "fuzz property broken: %s\n", what);
  abort();
}

inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

// The block a library writer puts into memory: size(obj) bytes filled by
// save(obj, &cursor), which must use exactly that many.
template <class T, class SizeFn, class SaveFn>
Bytes saved(const T *obj, SizeFn size, SaveFn save) {
  Bytes out(size(obj));
  uint8_t *cursor = out.data();
  save(obj, &cursor);
  check(cursor == out.data() + out.size(), "a block takes the size its writer states");
  return out;
}

// Takes the input apart: a few leading bytes choose what the harness does,
// the rest is what the parser reads.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  // Up to n bytes (fewer at the end).
  Bytes take(size_t n) {
    n = std::min(n, size_ - at_);
    Bytes b(data_ + at_, data_ + at_ + n);
    at_ += n;
    return b;
  }
  // A chunk announced by a 16-bit length.
  Bytes chunk() { return take(u16()); }
  Bytes rest() { return take(size_ - at_); }
  bool empty() const { return at_ >= size_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
