// Opening handles (interface text, flags, settings), the host lock between
// threads and processes, and the log file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "wp_fixture.h"

namespace {

// Drives the exported open calls and the log writer against the fixture's private folder, then
// reads the outcome back from the handle's fields or the log text. start() comes first in each
// test, since it writes any settings given and starts the library on that folder. The lock tests
// hold one handle while another thread or process tries the same host, with OpenTimeout setting
// how long that attempt may wait. The log tests call write_log directly and inspect the resulting
// files.
class WpltOpen : public WireTest {};

// Relies on the handle being the address of the PanelControl itself, so it is usable only on a
// non-null handle that is not yet closed.
wplt::PanelControl *panel(WPLT_HANDLE h) { return static_cast<wplt::PanelControl *>(h); }

TEST_F(WpltOpen, InvalidInterfaceIsLogged) {
  start();
  EXPECT_EQ(WPLT_Open("COM1", 0), nullptr);
  EXPECT_EQ(WPLT_OpenIF("com2", nullptr, nullptr, 1, 1, 1, 0, 0, nullptr), nullptr);
  EXPECT_EQ(WPLT_OpenEx(nullptr, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_TRUE(log_has("ERROR: [Open] Invalid Interface(COM1)\r\n"));
  EXPECT_TRUE(log_has("ERROR: [OpenIF] Invalid Interface(com2)\r\n"));
}

// Without bit 29 the low byte is the ID, the next the retry and the next the timeout: 0x00030A05
// gives 5, 10 and 3. Bit 29 sets second_flag and forces the ID to 0. A zero retry or timeout falls
// back to the settings, then to 3 and 10. In the last row the flags' retry 1 beats the file's 2,
// while timeout 9 comes from [lan], which beats [Common] and matches in any letter case.
TEST_F(WpltOpen, FlagsAndSettingsGiveTheHandleFields) {
  struct Case {
    const char *ini;
    uint32_t flags;
    int id, retry, timeout;
    bool first, second, third;
  } cases[] = {
      {"", 0x00030A05, 5, 10, 3, true, false, false},
      {"", 0x20030A05, 0, 10, 3, true, true, false},
      {"", 0, 0, 3, 10, true, false, false},
      {"", 0x50000000, 0, 3, 10, false, false, true},
      {"[Common]\nRetry=4\nTimeout=6\n", 0, 0, 4, 6, true, false, false},
      {"[Common]\nRetry=4\nTimeout=6\n[lan]\nretry=2\nTIMEOUT=9\n", 0x00000100, 0, 1, 9, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    // start("") writes no file and removes none, so a row without settings would otherwise inherit
    // an earlier row's.
    unlink((dir_ + "/Octetwire.ini").c_str());
    start(c.ini);
    WPLT_HANDLE h = WPLT_Open("lan10.1.2.3:5000", c.flags);
    ASSERT_NE(h, nullptr);
    wplt::PanelControl *p = panel(h);
    EXPECT_EQ(p->host, "10.1.2.3");
    EXPECT_EQ(p->tcp_port, 5000);
    EXPECT_EQ(p->display_id, c.id);
    EXPECT_EQ(p->retry, c.retry);
    EXPECT_EQ(p->timeout, c.timeout);
    EXPECT_EQ(p->first_flag, c.first);
    EXPECT_EQ(p->second_flag, c.second);
    EXPECT_EQ(p->third_flag, c.third);
    EXPECT_FALSE(p->connected);
    EXPECT_EQ(WPLT_Close(h), 1);
  }
  // OpenIF: ID, timeout and retry from the arguments, only bits 28-30 of the flags.
  start();
  // The last row's settings file is still in the folder, so retry 2 and timeout 4 must win over
  // both it and the set low flag bits. ID 7 still becomes 0 because bit 29 is set.
  WPLT_HANDLE h = WPLT_OpenIF("LANdisplay", "user", "pw", 7, 4, 2, 99, 0x20FFFFFF, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(panel(h)->display_id, 0);
  EXPECT_EQ(panel(h)->retry, 2);
  EXPECT_EQ(panel(h)->timeout, 4);
  EXPECT_EQ(panel(h)->tcp_port, 10008);
  EXPECT_EQ(panel(h)->account, "user");
  EXPECT_EQ(WPLT_Close(h), 1);
}

// The lock belongs to a thread and is keyed by host text. Both handles are closed before the
// second thread tries again, because each successful open needs its own close.
TEST_F(WpltOpen, HostLockReentersOnOneThreadAndExcludesOthers) {
  start("[LAN]\nOpenTimeout=1\n");
  WPLT_HANDLE a = WPLT_Open("LAN10.9.9.9", 0);
  ASSERT_NE(a, nullptr);
  WPLT_HANDLE b = WPLT_Open("LAN10.9.9.9", 0);  // same thread: obtained again
  ASSERT_NE(b, nullptr);
  WPLT_HANDLE other = nullptr;
  std::thread t([&] { other = WPLT_Open("lan10.9.9.9", 0); });
  t.join();
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(log_has("ERROR: 10.9.9.9 's LAN Port is locked\r\n"));
  WPLT_HANDLE elsewhere = WPLT_Open("LAN10.9.9.8", 0);  // another host text, another lock
  EXPECT_NE(elsewhere, nullptr);
  EXPECT_EQ(WPLT_Close(elsewhere), 1);
  EXPECT_EQ(WPLT_Close(a), 1);
  EXPECT_EQ(WPLT_Close(b), 1);
  t = std::thread([&] { other = WPLT_Open("LAN10.9.9.9", 0); });
  t.join();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(WPLT_Close(other), 1);
}

TEST_F(WpltOpen, CancelEndsTheLockWait) {
  // A wait far longer than any test: only the cancel can end it, however
  // late the waiting thread or the cancel comes on a loaded machine.
  start("[LAN]\nOpenTimeout=600000\n");
  WPLT_HANDLE a = WPLT_Open("LANbusy", 0);
  ASSERT_NE(a, nullptr);
  int cancel = 0;
  // Starts non-null, so the null check below proves that the call returned null.
  WPLT_HANDLE other = reinterpret_cast<WPLT_HANDLE>(1);
  std::thread t([&] { other = WPLT_OpenEx("LANbusy", nullptr, nullptr, 0, &cancel); });
  usleep(100000);
  // The waiting thread reads this plain int while it runs, hence the atomic store.
  __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
  t.join();
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(log_has("ERROR: Opening BUSY 's LAN Port is canceled\r\n"));
  EXPECT_EQ(WPLT_Close(a), 1);
}

// No handle in this test holds FREE, yet a zero timeout gives the same "locked" failure as a held
// lock.
TEST_F(WpltOpen, OpenTimeoutZeroFailsAtOnce) {
  start("[Common]\nOpenTimeout=0\n");
  EXPECT_EQ(WPLT_Open("LANfree", 0), nullptr);
  EXPECT_TRUE(log_has("ERROR: FREE 's LAN Port is locked\r\n"));
}

// The child opens with port 9 and the parent with no port, so the refusal shows that the port is
// not part of the lock. The pipes fix the order: the child reports its lock before the parent
// tries, and keeps it until told to end.
TEST_F(WpltOpen, HostLockExcludesAnotherProcessUntilItEnds) {
  start("[LAN]\nOpenTimeout=1\n");
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = WPLT_Open("LAN10.0.0.1:9", 0) ? 'y' : 'n';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);  // ends holding the lock
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(WPLT_Open("LAN10.0.0.1", 0), nullptr);
  EXPECT_TRUE(log_has("ERROR: 10.0.0.1 's LAN Port is locked\r\n"));
  (void)!write(to_child[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child never closed its handle; after waitpid its end alone must have freed the lock.
  WPLT_HANDLE h = WPLT_Open("LAN10.0.0.1", 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WPLT_Close(h), 1);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

class WpltLog : public WireTest {};

// True when `line` begins with a "yyyy/mm/dd hh:mm:ss: " time stamp.
bool stamped(const std::string &line) {
  // The shape is 21 characters long, which is where the offset 21 in the log tests comes from.
  const std::string shape = "dddd/dd/dd dd:dd:dd: ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative char values.
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

TEST_F(WpltLog, LineFormat) {
  start();
  wplt::write_log(false, "hello");
  wplt::write_log(true, std::string(1000, 'x'));  // no length limit
  std::string text = log();
  std::size_t second = text.find("\r\n") + 2;
  EXPECT_TRUE(stamped(text) && stamped(text.substr(second))) << text;
  EXPECT_EQ(text.substr(21, second - 21), "Trace: hello\r\n");
  EXPECT_EQ(text.substr(second + 21), "ERROR: " + std::string(1000, 'x') + "\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/Log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);  // not writable by others
}

TEST_F(WpltLog, FolderSetting) {
  struct Case {
    const char *ini;
    const char *folder;
  } cases[] = {
      {"[Log]\nFolder=Logs\\Lan\n", "Logs/Lan"},
      {"[Log]\nFolder=\n", "Log"},
      {"", "Log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini);
    // Without this the last row would run with the empty Folder key of the row before, not with no
    // key at all.
    unlink((dir_ + "/Octetwire.ini").c_str());
    start(c.ini);
    wplt::write_log(false, "line");
    struct stat st;
    EXPECT_EQ(stat((dir_ + "/" + c.folder + "/OctetwireLan.log").c_str(), &st), 0);
  }
}

// The link's target does not exist, so a write that followed the link would create it. start()
// must run first, as symlink needs the Log folder to be there.
TEST_F(WpltLog, LinkIsNotFollowed) {
  start();
  std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), log_path().c_str()), 0);
  wplt::write_log(false, "line");
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
}

// The size is checked before the write: a file of exactly 524288 bytes still takes the line and
// grows past the limit, while one of 524289 is moved to ".old" first.
TEST_F(WpltLog, RotatesAboveTheSizeLimit) {
  start();
  auto fill = [&](const std::string &path, std::size_t size, char c) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << std::string(size, c);
  };
  std::string old = log_path() + ".old";
  fill(log_path(), 524288, 'a');
  wplt::write_log(false, "appended");
  EXPECT_EQ(log().substr(0, 524288), std::string(524288, 'a'));
  EXPECT_NE(log().find("Trace: appended\r\n", 524288), std::string::npos);
  EXPECT_NE(access(old.c_str(), F_OK), 0);

  fill(old, 10, 'o');
  fill(log_path(), 524289, 'b');
  wplt::write_log(false, "fresh");
  // Offset 21 puts the message right after the first time stamp, so nothing of the full file
  // remains in the new one.
  EXPECT_EQ(log().find("Trace: fresh\r\n"), 21u);
  struct stat st;
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 524289);  // the older generation was replaced
}

// Each writer repeats its own letter in bodies of 200 to 349 characters, so a torn or mixed line
// shows up as a foreign letter or a broken start. All 300 lines come to about 94 KB, well below
// the rotation limit, so none may be missing.
TEST_F(WpltLog, TwoProcessesWriteWholeLines) {
  start();
  const int kLines = 150;
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      for (int i = 0; i < kLines; ++i)
        wplt::write_log(false, "writer" + std::to_string(p) + " " + std::string(200 + i, char('A' + p)));
      // Leaves without running the fixture's teardown, which would remove the folder the other
      // processes still use.
      _exit(0);
    }
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  std::string text = log();
  int count[2] = {0, 0};
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    ASSERT_TRUE(stamped(line)) << line;
    ASSERT_EQ(line.compare(21, 13, "Trace: writer"), 0) << line;
    // The stamp takes 21 characters and "Trace: writer" 13, so the digit is at 34, the blank at 35
    // and the body at 36.
    int w = line[34] - '0';
    ASSERT_TRUE(w == 0 || w == 1) << line;
    ASSERT_EQ(line[35], ' ');
    std::string body = line.substr(36);
    EXPECT_GE(body.size(), 200u);
    EXPECT_EQ(body.find_first_not_of(char('A' + w)), std::string::npos) << line;
    ++count[w];
    pos = end + 2;
  }
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}

}  // namespace
