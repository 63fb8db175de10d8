// Named locks shared between processes and threads.
//
// A lock of a given name is held by one thread of one process at a time. The
// holding thread may take it again (each take needs its own release); other
// threads of the same process and other processes wait. Between processes the
// lock is an flock() on a lock file in a per-user runtime folder, so a lock
// held by a process that ends is free again at once.
#pragma once

#include <memory>
#include <string>

namespace dlink {

// The per-user folder of the lock files: $XDG_RUNTIME_DIR/displaylink, or
// /tmp/displaylink-<uid> when that is not usable. Created with mode 0700; an
// existing folder must be a real folder of this user that nobody else may
// enter. "" when no such folder can be had.
std::string runtime_folder();

// Lock-file name for a lock name. The name is encoded (hexadecimal bytes), so
// no text of the name reaches the file system as it is.
std::string lock_file_name(const std::string &name);

class NamedLock {
 public:
  explicit NamedLock(const std::string &name);
  // Gives back whatever this object still holds.
  ~NamedLock();
  NamedLock(const NamedLock &) = delete;
  NamedLock &operator=(const NamedLock &) = delete;

  // Takes the lock for the calling thread, waiting at most timeout_ms
  // milliseconds (0: no wait, negative: no limit). True when held.
  bool acquire(int timeout_ms);
  // Gives back one take of the calling thread; false when it holds none.
  bool release();
  const std::string &name() const { return name_; }

  struct Entry;

 private:
  std::string name_;
  std::shared_ptr<Entry> entry_;
  int held_ = 0;
};

}  // namespace dlink
