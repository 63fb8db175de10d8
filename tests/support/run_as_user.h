// Runs an operation in a forked child as another user, so that the test
// program itself keeps its privileges: how a file is kept when someone other
// than its owner replaces it. Only root can become another user; other
// callers get the reason to skip, and so does a run whose temporary folder
// (where the test's own folder lies) other users cannot reach.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/temp_file.h"

using UserRun = VerdictRun;

struct TestUser {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary groups
};

// Runs `op` in a child as `user`.
inline UserRun RunAsUser(const TestUser &user, const std::function<bool(std::string *text)> &op) {
  if (geteuid() != 0) {
    UserRun result;
    result.skipped = "only root can run an operation as another user";
    return result;
  }
  if (std::string closed = TemporaryFolderClosedToOthers(); !closed.empty()) {
    UserRun result;
    result.skipped = std::move(closed);
    return result;
  }
  const auto become = [&]() -> std::string {
    if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
      return std::string("cannot become the user: ") + std::strerror(errno);
    return "";
  };
  return ChildVerdict(RunInChild(become, [&] { return VerdictReport(op); }));
}
