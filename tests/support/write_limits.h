// Conditions under which writing a file fails, each made in a forked child so
// that the test program itself keeps its limits and privileges: a full disk
// (a small file-size limit, SIGXFSZ ignored so a write fails with EFBIG) and a
// folder that takes no new file (its permission bits; root, whom they do not
// stop, runs the operation as the unprivileged user "nobody").
#pragma once

#include <grp.h>
#include <signal.h>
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
