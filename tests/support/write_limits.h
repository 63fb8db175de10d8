// Conditions under which writing a file fails, each made in a forked child so
// that the test program itself keeps its limits and privileges: a full disk
// (a small file-size limit, SIGXFSZ ignored so a write fails with EFBIG) and a
// folder that takes no new file (its permission bits; root, whom they do not
// stop, runs the operation as the unprivileged user "nobody").
#pragma once

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/child_run.h"
#include "tests/support/temp_file.h"

enum class WriteLimit { FullDisk, ReadOnlyFolder };

using LimitedRun = VerdictRun;

// A setup for RunInChild: a file system of `bytes` at `folder`, seen only by
// this child (a mount namespace of its own) and gone with it. Needs root.
inline std::string MountSmallFileSystem(const std::string &folder, size_t bytes) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("cannot have mounts of its own: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot keep its mounts to itself: ") + std::strerror(errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("touch-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("cannot mount a small file system: ") + std::strerror(errno);
  return "";
}

// A setup for RunInChild: the child goes on as the unprivileged user
// "nobody" when it runs as root (whom permission bits do not stop), and as
// itself otherwise.
inline std::string BecomeUnprivileged() {
  if (geteuid() != 0) return "";
  // The test's folder lies in the temporary folder, which "nobody" must reach.
  if (std::string closed = TemporaryFolderClosedToOthers(); !closed.empty()) return closed;
  const gid_t nobody = 65534;
  if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
    return std::string("running as root, and cannot become an unprivileged user: ") + std::strerror(errno);
  return "";
}

// Runs `op` in a child under `limit`. For ReadOnlyFolder the caller has made
// the folder read-only (mode 0555) with the files and folders the operation
// reads readable by others. Under FullDisk a file takes `fullDiskBytes`
// before its writes fail.
inline LimitedRun RunLimited(WriteLimit limit, const std::function<bool(std::string *text)> &op,
                             rlim_t fullDiskBytes = 8) {
  const auto setup = [&]() -> std::string {
    if (limit == WriteLimit::ReadOnlyFolder) return BecomeUnprivileged();
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {fullDiskBytes, fullDiskBytes};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("cannot limit the file size: ") + std::strerror(errno);
    return "";
  };
  return ChildVerdict(RunInChild(setup, [&] { return VerdictReport(op); }));
}

// While it lives, files this process writes can grow to `bytes` and no
// further, and a write past that fails with EFBIG instead of a signal. Meant
// for a RunInChild child, which can then run many limits one after another
// (the limit holds for its error output too: a crash report may not show).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
    limit = previous_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
  ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;
  bool set() const { return set_; }

 private:
  struct rlimit previous_ {};
  sighandler_t previousHandler_ = SIG_DFL;
  bool set_ = false;
};
