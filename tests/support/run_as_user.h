// Runs an operation in a forked child as another user, so that the test
// program itself keeps its privileges: how a file is kept when someone other
// than its owner replaces it. Only root can become another user; other
// callers get the reason to skip.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct UserRun {
  bool ran = false;     // the child ran the operation and reported back
  std::string skipped;  // why the user could not be become, when they could not
  bool ok = false;      // what the operation returned
  std::string text;     // and the text it gave
};

struct TestUser {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary groups
};

// Runs `op` in a child as `user`.
inline UserRun RunAsUser(const TestUser &user, const std::function<bool(std::string *text)> &op) {
  UserRun result;
  if (geteuid() != 0) {
    result.skipped = "only root can run an operation as another user";
    return result;
  }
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
    if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
      verdict = 's';
      out = std::string("cannot become the user: ") + std::strerror(errno);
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
