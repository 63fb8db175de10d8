// Runs an operation in a forked child, so that the conditions a test makes
// for it (limits, another user, mounts of its own) leave the test program as
// it was, and a crash of the operation shows as such instead of ending the
// test program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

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

// What a child run of an operation that answers yes or no with a text gave.
struct VerdictRun {
  bool ran = false;     // the child ran the operation and reported back
  std::string skipped;  // why the condition could not be made, when it could not
  bool ok = false;      // what the operation returned
  std::string text;     // and the text it gave
};

// An `op` for RunInChild that runs a yes-or-no operation and reports both.
inline std::string VerdictReport(const std::function<bool(std::string *text)> &op) {
  std::string text;
  const bool ok = op(&text);
  return (ok ? "1" : "0") + text;
}

inline VerdictRun ChildVerdict(const ChildRun &run) {
  VerdictRun result;
  result.skipped = run.skipped;
  if (!run.reported || run.report.empty()) return result;
  result.ran = true;
  result.ok = run.report[0] == '1';
  result.text = run.report.substr(1);
  return result;
}
