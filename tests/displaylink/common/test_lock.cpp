/*
 * Exercises the named lock within one thread, between threads and between processes, and the
 * folder and file names behind it. The DlLock fixture points XDG_RUNTIME_DIR at a temporary
 * folder, so its tests do not meet locks of the real session. Thread tests pass their result back
 * through an atomic that starts at -1 and is read after join; the process test keeps parent and
 * child in step over two pipes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "displaylink/common/dl_lock.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"

namespace {

class DlLock : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1); }
  TempDir folder_;
  // Must stay below folder_, because members are initialised in the order of their declaration.
  std::string dir_ = folder_.dir();
};

TEST_F(DlLock, FolderIsPrivateAndNameIsEncoded) {
  std::string folder = dlink::runtime_folder();
  ASSERT_EQ(folder, dir_ + "/displaylink");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Each byte becomes two hex digits (2e 2e 2f 41 20 62), so dots and slashes in a name cannot
  // lead out of the folder.
  EXPECT_EQ(dlink::lock_file_name("../A b"), "lock-2e2e2f412062");
  std::string longname = dlink::lock_file_name(std::string(500, 'x'));
  // At two digits a byte, 500 characters would need 1000, too long for a file name; the shortened
  // form must still tell 500 from 501 characters.
  EXPECT_LT(longname.size(), 200u);
  EXPECT_NE(longname, dlink::lock_file_name(std::string(501, 'x')));
}

// A runtime folder others may enter is not used; the user's own folder in
// /tmp is. The look-up makes that one, so the test runs with a /tmp of its
// own and leaves nothing in the shared one.
TEST(DlLockFallback, ForeignFolderIsRefused) {
  const ChildRun run = RunInChild([] { return MountSmallFileSystem("/tmp", 1 << 16); },
                                  [] {
                                    const char *folder = "/tmp/runtime/displaylink";
                                    // mkdir's mode is cut by the umask (0777 becomes 0755 under
                                    // 022), so chmod sets it again.
                                    if (mkdir("/tmp/runtime", 0700) != 0 || mkdir(folder, 0777) != 0 ||
                                        chmod(folder, 0777) != 0)
                                      return std::string("cannot make ") + folder + ": " + std::strerror(errno);
                                    setenv("XDG_RUNTIME_DIR", "/tmp/runtime", 1);
                                    return dlink::runtime_folder();
                                  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.reported) << run.ending;
  EXPECT_EQ(run.report, "/tmp/displaylink-" + std::to_string(geteuid()));
}

TEST_F(DlLock, SameThreadReentersOtherThreadWaits) {
  dlink::NamedLock a("host one");
  dlink::NamedLock b("host one");
  ASSERT_TRUE(a.acquire(0));
  EXPECT_TRUE(b.acquire(0));  // same thread, second object: re-entry
  std::atomic<int> got{-1};
  std::thread t([&] {
    dlink::NamedLock c("host one");
    got = c.acquire(50) ? 1 : 0;
  });
  t.join();
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(b.release());
  // b has no hold left, and this refused release must not use up the one of a, which t2 checks
  // next.
  EXPECT_FALSE(b.release());
  std::thread t2([&] {
    dlink::NamedLock c("host one");
    got = c.acquire(50) ? 1 : 0;
  });
  t2.join();
  EXPECT_EQ(got, 0);  // still held once by `a`
  EXPECT_TRUE(a.release());
  std::thread t3([&] {
    dlink::NamedLock c("host one");
    got = c.acquire(50) ? 1 : 0;
    if (got) c.release();
  });
  t3.join();
  EXPECT_EQ(got, 1);
}

TEST_F(DlLock, WaitingThreadGetsLockOnRelease) {
  dlink::NamedLock a("shared");
  ASSERT_TRUE(a.acquire(0));
  std::atomic<int> got{-1};
  std::thread t([&] {
    dlink::NamedLock c("shared");
    got = c.acquire(5000) ? 1 : 0;
  });
  // Gives the thread time to be waiting inside acquire, so that the release has to wake it.
  usleep(20000);
  a.release();
  t.join();
  EXPECT_EQ(got, 1);  // `c` went out of scope and gave it back
  EXPECT_TRUE(a.acquire(0));
  a.release();
}

TEST_F(DlLock, ExcludesOtherProcessUntilItEnds) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dlink::NamedLock l("between processes");
    // The byte tells the parent that the lock is taken; the child then blocks in read and keeps it
    // until the parent writes.
    char c = l.acquire(0) ? 'y' : 'n';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    // _exit runs no destructors, so l cannot hand the lock back on the way out.
    _exit(0);  // ends without releasing
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  dlink::NamedLock l("between processes");
  EXPECT_FALSE(l.acquire(30));
  EXPECT_TRUE(dlink::NamedLock("another name").acquire(0));
  (void)!write(to_child[1], "x", 1);
  int status = 0;
  // The child must be gone before the next acquire, which allows no waiting time.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(l.acquire(0));
  l.release();
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
