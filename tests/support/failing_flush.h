// A disk whose flush fails, for the file replacement's flushes: of the new
// file (before it takes the old one's place) or of its folder (after).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/qvsafe.h"

namespace failing_flush {
inline int FailOn(int fd, bool folder) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) == folder) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}
}  // namespace failing_flush

inline int FailFileFlush(int fd) { return failing_flush::FailOn(fd, false); }
inline int FailFolderFlush(int fd) { return failing_flush::FailOn(fd, true); }

// While it lives, the file replacement flushes with `flush`.
class ScopedReplaceFlush {
 public:
  explicit ScopedReplaceFlush(SafeReplaceFlush flush) : before_(set_safe_replace_flush_for_tests(flush)) {}
  ~ScopedReplaceFlush() { set_safe_replace_flush_for_tests(before_); }
  ScopedReplaceFlush(const ScopedReplaceFlush &) = delete;
  ScopedReplaceFlush &operator=(const ScopedReplaceFlush &) = delete;

 private:
  SafeReplaceFlush before_;
};
