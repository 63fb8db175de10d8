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

enum class WriteLimit { FullDisk, ReadOnlyFolder };

struct LimitedRun {
  bool ran = false;     // the child ran the operation and reported back
  std::string skipped;  // why the condition could not be made, when it could not
  bool ok = false;      // what the operation returned
  std::string text;     // and the text it gave
};

// Runs `op` in a child under `limit`. For ReadOnlyFolder the caller has made
// the folder read-only (mode 0555) with the files and folders the operation
// reads readable by others. Under FullDisk a file takes `fullDiskBytes`
// before its writes fail.
inline LimitedRun RunLimited(WriteLimit limit, const std::function<bool(std::string *text)> &op,
                             rlim_t fullDiskBytes = 8) {
  LimitedRun result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    char verdict = '0';
    if (limit == WriteLimit::FullDisk) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit small = {fullDiskBytes, fullDiskBytes};
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        verdict = 's';
        out = std::string("cannot limit the file size: ") + std::strerror(errno);
      }
    } else if (geteuid() == 0) {
      const gid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        verdict = 's';
        out = std::string("running as root, and cannot become an unprivileged user: ") + std::strerror(errno);
      }
    }
    if (verdict != 's') verdict = op(&out) ? '1' : '0';
    const std::string message = verdict + out;
    size_t done = 0;
    while (done < message.size()) {
      const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) message.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (message.empty() || !WIFEXITED(status)) return result;
  if (message[0] == 's') {
    result.skipped = message.substr(1);
    return result;
  }
  result.ran = true;
  result.ok = message[0] == '1';
  result.text = message.substr(1);
  return result;
}

// A child run whose conditions the caller sets up: `setup` runs first in the
// child and returns why the condition cannot be made (empty when it was);
// `op` then runs and returns its report. A child that crashes or exits
// without reporting is told apart from one that reported, so a crash on a
// write error shows as such.
struct ChildRun {
  bool reported = false;  // the child ran `op` and sent its report
  std::string skipped;    // why `setup` could not make the condition
  std::string report;     // what `op` returned
  std::string ending;     // how a child that did not report ended
};

inline ChildRun RunInChild(const std::function<std::string()> &setup, const std::function<std::string()> &op) {
  ChildRun result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.ending = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.ending = std::string("no child: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string reason = setup();
    const std::string message = reason.empty() ? "r" + op() : "s" + reason;
    size_t done = 0;
    while (done < message.size()) {
      const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) message.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) {
    result.ending = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                        : "exit status " + std::to_string(WEXITSTATUS(status));
    return result;
  }
  if (message[0] == 's') {
    result.skipped = message.substr(1);
  } else {
    result.reported = true;
    result.report = message.substr(1);
  }
  return result;
}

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
  const gid_t nobody = 65534;
  if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
    return std::string("running as root, and cannot become an unprivileged user: ") + std::strerror(errno);
  return "";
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
