// Replacing a file through a new one beside it: the contents, the permission
// bits, owner, group and access ACL, symbolic links, the failures that must
// leave the old file as it was with no new file lying about, the one failure
// after which the new contents are already in place, and the new files an
// interrupted replacement left behind.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/qvsafe.h"
#include "tests/support/capture_log.h"
#include "tests/support/deep_folder.h"
#include "tests/support/failing_flush.h"
#include "tests/support/run_as_user.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t Mode(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Replace(const std::string &path, const std::string &bytes, std::string *error = nullptr) {
  return safe_replace_file(path.c_str(), bytes.data(), bytes.size(), error);
}

TEST(SafeReplaceFile, ANewFileGetsTheUmaskAndAnOldOneKeepsItsMode) {
  TempDir dir;
  const mode_t mask = umask(022);
  std::string error;
  ASSERT_TRUE(Replace(dir.path("new"), "first", &error)) << error;
  umask(mask);
  EXPECT_EQ(dir.read("new"), "first");
  EXPECT_EQ(Mode(dir.path("new")), 0644u);

  for (const mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
    SCOPED_TRACE(mode);
    dir.write("old", "older contents, longer than the new");
    ASSERT_EQ(chmod(dir.path("old").c_str(), mode), 0);
    ASSERT_TRUE(Replace(dir.path("old"), "new", &error)) << error;
    EXPECT_EQ(dir.read("old"), "new");
    EXPECT_EQ(Mode(dir.path("old")), mode);
  }
  EXPECT_EQ(Names(dir.dir()), (std::vector<std::string>{"new", "old"})) << "no new file is left beside them";
}

// A link stays a link, whatever it points at, and what it points at gets the
// new contents in its own folder.
TEST(SafeReplaceFile, ALinkIsWrittenThrough) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // link -> its text, made in order
    const char *target;                                      // the file that must get the contents
    bool targetExists;
  } cases[] = {
      {"relative link", {{"settings", "real/file"}}, "real/file", true},
      {"absolute link", {{"settings", "<dir>/real/file"}}, "real/file", true},
      {"link to a link", {{"step", "real/file"}, {"settings", "step"}}, "real/file", true},
      {"link from another folder", {{"other/settings", "../real/file"}}, "real/file", true},
      {"link to nothing yet", {{"settings", "real/new"}}, "real/new", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.path("real"));
    fs::create_directories(dir.path("other"));
    dir.write("real/file", "old");
    ASSERT_EQ(chmod(dir.path("real/file").c_str(), 0640), 0);
    std::string linkPath;
    for (const auto &[link, text] : c.links) {
      std::string to = text;
      if (to.rfind("<dir>", 0) == 0) to = dir.dir() + to.substr(5);
      fs::create_symlink(to, dir.path(link));
      linkPath = dir.path(link);
    }
    std::string error;
    ASSERT_TRUE(Replace(linkPath, "new contents", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(linkPath));
    EXPECT_EQ(dir.read(c.target), "new contents");
    if (c.targetExists) {
      EXPECT_EQ(Mode(dir.path(c.target)), 0640u);
    }
    const std::vector<std::string> expected =
        c.targetExists ? std::vector<std::string>{"file"} : std::vector<std::string>{"file", "new"};
    EXPECT_EQ(Names(dir.path("real")), expected) << "no new file is left beside the target";
  }
}

TEST(SafeReplaceFile, WhatCannotBeReplacedIsLeftAsItWas) {
  TempDir dir;
  fs::create_directories(dir.path("folder"));
  fs::create_symlink("loop-b", dir.path("loop-a"));
  fs::create_symlink("loop-a", dir.path("loop-b"));
  dir.write("file", "old");
  struct Case {
    const char *what;
    std::string path;
    bool fills;
    const char *error;  // a part of the error text
  } cases[] = {
      {"a folder in the file's place", dir.path("folder"), true, "is not a regular file"},
      {"links in a circle", dir.path("loop-a"), true, "cannot follow the link"},
      {"a folder that is not there", dir.path("gone/file"), true, "cannot create a new file in"},
      {"contents that fail", dir.path("file"), false, "Input/output error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(safe_replace_file(
        c.path.c_str(),
        [&c](int fd) {
          if (c.fills) return write(fd, "x", 1) == 1;
          errno = EIO;
          return false;
        },
        &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(dir.read("file"), "old");
    EXPECT_EQ(Names(dir.dir()), (std::vector<std::string>{"file", "folder", "loop-a", "loop-b"}));
    EXPECT_TRUE(fs::is_empty(dir.path("folder")));
  }
}

// An exception from the contents (running out of memory, say) goes on to
// the caller and takes the new copy with it.
TEST(SafeReplaceFile, AnExceptionFromTheContentsLeavesTheOldFileAlone) {
  TempDir dir;
  dir.write("file", "old");
  EXPECT_THROW(safe_replace_file(
                   dir.path("file").c_str(),
                   [](int fd) -> bool {
                     if (write(fd, "part", 4) != 4) return false;
                     throw std::bad_alloc();
                   },
                   nullptr),
               std::bad_alloc);
  EXPECT_EQ(dir.read("file"), "old");
  EXPECT_EQ(Names(dir.dir()), std::vector<std::string>{"file"});
}

// A full disk (a small file-size limit) and a folder that takes no new file:
// the write fails and says why, the old file keeps every byte, and no new
// file is left.
TEST(SafeReplaceFile, AFullDiskOrAReadOnlyFolderLeavesTheOldFile) {
  struct Case {
    const char *what;
    WriteLimit limit;
    const char *error;
  } cases[] = {
      {"full disk", WriteLimit::FullDisk, "File too large"},
      {"read-only folder", WriteLimit::ReadOnlyFolder, "Permission denied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.path("folder"));
    const std::string old = "the old contents\n";
    dir.write("folder/file", old);
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path("folder/file").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path("folder").c_str(), c.limit == WriteLimit::ReadOnlyFolder ? 0555 : 0755), 0);
    const std::string path = dir.path("folder/file");
    const LimitedRun run = RunLimited(c.limit, [&path](std::string *text) {
      return Replace(path, std::string(4096, 'n'), text);
    });
    ASSERT_EQ(chmod(dir.path("folder").c_str(), 0755), 0);
    if (!run.skipped.empty()) {
      GTEST_SKIP() << c.what << ": " << run.skipped;
    }
    ASSERT_TRUE(run.ran);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.text.find(c.error), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(dir.path("folder/file")), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("/.file."), std::string::npos) << "names the hidden new file: " << run.text;
    EXPECT_EQ(dir.read("folder/file"), old);
    EXPECT_EQ(Names(dir.path("folder")), std::vector<std::string>{"file"});
  }
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner OwnerOf(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? Owner{st.st_uid, st.st_gid} : Owner{0, 0};
}

// A folder everyone may write a file into, holding "file" owned by 1000:2000
// with mode 0660, as a file shared by a group of operators.
class SafeReplaceFileShared : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    if (const std::string closed = TemporaryFolderClosedToOthers(); !closed.empty()) GTEST_SKIP() << closed;
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    fs::create_directories(dir.path("shared"));
    ASSERT_EQ(chmod(dir.path("shared").c_str(), 0777), 0);
    fs::remove(path);  // a fresh file for each case, without what a case before gave it
    dir.write("shared/file", "old");
    ASSERT_EQ(chown(path.c_str(), 1000, 2000), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  }
  // Replaces the file as `writer`, or as this process when there is none.
  void ReplaceAs(const std::optional<TestUser> &writer, const std::string &bytes) {
    const std::string file = path;
    if (!writer) {
      std::string error;
      EXPECT_TRUE(Replace(file, bytes, &error)) << error;
      return;
    }
    const UserRun run = RunAsUser(*writer, [&file, &bytes](std::string *text) { return Replace(file, bytes, text); });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.ran);
    EXPECT_TRUE(run.ok) << run.text;
  }

  TempDir dir;
  std::string path = dir.path("shared/file");
};

// A writer that may not give the file its owner back still gives it its
// group when it is a member: the owner and the rest of the group keep their
// access through the group bits.
TEST_F(SafeReplaceFileShared, KeepsItsGroupWheneverTheWriterMaySetIt) {
  struct Case {
    const char *what;
    std::optional<TestUser> writer;
    Owner expected;
  } cases[] = {
      {"a member of the group", TestUser{1001, 1001, {2000}}, {1001, 2000}},
      {"no member of the group", TestUser{1001, 1001, {}}, {1001, 1001}},
      {"root", std::nullopt, {1000, 2000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ReplaceAs(c.writer, "new");
    EXPECT_EQ(dir.read("shared/file"), "new");
    EXPECT_EQ(OwnerOf(path).uid, c.expected.uid);
    EXPECT_EQ(OwnerOf(path).gid, c.expected.gid);
    EXPECT_EQ(Mode(path), 0660u);
  }
}

// The bytes of a POSIX ACL as Linux keeps it in an extended attribute:
// version 2, then per entry its tag, permissions and id, little-endian,
// sorted by tag and id.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = 0xFFFFFFFF;

std::string AclBytes(const std::vector<AclEntry> &entries) {
  std::string out;
  auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry &e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// The extended attribute `name` of the file; nullopt when it has none.
std::optional<std::string> Attribute(const std::string &path, const char *name) {
  char buffer[1024];
  const ssize_t n = getxattr(path.c_str(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// With an ACL the group bits are its mask. A replacement that dropped it
// would leave the user the ACL names without access and give the owning
// group the mask's rights; one that kept an ACL the new file took from its
// folder would change the rights of a file that had none.
TEST_F(SafeReplaceFileShared, KeepsItsAccessAclAndGetsNoneWhenItHadNone) {
  // user::rw- user:1002:rw- group::r-- mask::rw- other::---
  const std::string acl = AclBytes(
      {{kUserObj, 6, kNoId}, {kUser, 6, 1002}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  // user::rwx user:1003:rwx group::rwx mask::rwx other::r-x
  const std::string folderDefault = AclBytes(
      {{kUserObj, 7, kNoId}, {kUser, 7, 1003}, {kGroupObj, 7, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  struct Case {
    const char *what;
    std::optional<TestUser> writer;
    bool withAcl;  // else no ACL, in a folder whose default ACL a new file takes
  } cases[] = {
      {"a member of the group", TestUser{1001, 1001, {2000}}, true},
      {"root", std::nullopt, true},
      {"no ACL, a member of the group", TestUser{1001, 1001, {2000}}, false},
      {"no ACL, root", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string &set = c.withAcl ? acl : folderDefault;
    const std::string where = c.withAcl ? path : dir.path("shared");
    const char *name = c.withAcl ? "system.posix_acl_access" : "system.posix_acl_default";
    if (setxattr(where.c_str(), name, set.data(), set.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "the file system of " << dir.dir() << " keeps no ACLs";
      FAIL() << "cannot set the ACL: " << std::strerror(errno);
    }
    const mode_t mode = Mode(path);
    ReplaceAs(c.writer, "new");
    EXPECT_EQ(dir.read("shared/file"), "new");
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), c.withAcl ? std::optional<std::string>(acl) : std::nullopt);
    EXPECT_EQ(Mode(path), mode);
    EXPECT_EQ(OwnerOf(path).gid, 2000u);
    EXPECT_TRUE(removexattr(dir.path("shared").c_str(), "system.posix_acl_default") == 0 || errno == ENODATA);
  }
}

// A file made by a replacement has the rights of one made directly in its
// place (open with 0666): the umask, or where the folder has a default ACL,
// that ACL with its mask as the mode gives it, the umask not applying.
TEST(SafeReplaceFile, ANewFileGetsWhatMakingItDirectlyGives) {
  // user::rwx user:1003:rwx group::r-x mask::rwx other::r-x
  const std::string folderDefault = AclBytes(
      {{kUserObj, 7, kNoId}, {kUser, 7, 1003}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  for (const bool withDefault : {false, true}) {
    SCOPED_TRACE(withDefault ? "a folder with a default ACL" : "a folder without one");
    TempDir dir;
    if (withDefault &&
        setxattr(dir.dir().c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "the file system of " << dir.dir() << " keeps no ACLs";
      FAIL() << "cannot set the folder's default ACL: " << std::strerror(errno);
    }
    const mode_t mask = umask(022);
    const int direct = open(dir.path("direct").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::string error;
    const bool replaced = Replace(dir.path("replaced"), "new", &error);
    umask(mask);
    ASSERT_GE(direct, 0);
    close(direct);
    ASSERT_TRUE(replaced) << error;
    EXPECT_EQ(Mode(dir.path("replaced")), Mode(dir.path("direct")));
    EXPECT_EQ(Attribute(dir.path("replaced"), "system.posix_acl_access"),
              Attribute(dir.path("direct"), "system.posix_acl_access"));
    if (withDefault) {
      EXPECT_EQ(Mode(dir.path("replaced")), 0664u) << "the mask the user the ACL names needs to write";
    }
  }
}

// A file whose path just fits the system's limit is replaced although the
// path of its new copy, a longer name beside it, would not fit.
TEST(SafeReplaceFile, OnlyTheFilesOwnPathHasToFit) {
  TempDir dir;
  const DeepFolder deep(dir.dir(), PATH_MAX - 150);
  ASSERT_TRUE(deep.ok());
  const std::string name(PATH_MAX - 2 - deep.path().size() - 1, 'f');
  const std::string path = deep.path() + "/" + name;
  ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 2));
  for (const char *contents : {"first", "second"}) {
    SCOPED_TRACE(contents);
    std::string error;
    EXPECT_TRUE(Replace(path, contents, &error)) << error;
    std::string stored(16, '\0');
    const int fd = openat(deep.fd(), name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    stored.resize(static_cast<size_t>(std::max<ssize_t>(0, read(fd, stored.data(), stored.size()))));
    close(fd);
    EXPECT_EQ(stored, contents);
  }
}

// A failed write says which file and why; for the new copy of a replacement,
// the file it replaces.
TEST(SafeWrite, AFailedWriteNamesTheFileAndTheReason) {
  {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    CaptureLog log;
    EXPECT_FALSE(safe_write(full, "x", 1));
    close(full);
    EXPECT_TRUE(log.contains("SYSERROR        at qvsafe.cpp:")) << log.text();
    EXPECT_TRUE(log.contains(" cannot write /dev/full: No space left on device\n")) << log.text();
  }
  TempDir dir;
  const std::string path = dir.path("results.h5");
  const LimitedRun run = RunLimited(WriteLimit::FullDisk, [&path](std::string *text) {
    CaptureLog log;
    const bool ok = safe_replace_file(path.c_str(), [](int fd) { return safe_write(fd, "0123456789abcdef", 16); }, nullptr);
    *text = log.text();
    return ok;
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.ran);
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.text.find(" cannot write " + path + " (its new copy): File too large\n"), std::string::npos) << run.text;
}

// A flush that fails: the new file's leaves the old contents; the folder's,
// after the rename, leaves the new ones in place, and the caller is told
// which.

TEST(SafeReplaceFile, SaysWhetherTheNewContentsAreInPlaceWhenAFlushFails) {
  struct Case {
    const char *what;
    SafeReplaceFlush flush;
    bool inPlace;
    const char *contents;
    const char *failure;
  } cases[] = {
      {"the new file's flush fails", FailFileFlush, false, "old",
       "cannot flush its new copy to disk: Input/output error"},
      {"the folder's flush fails", FailFolderFlush, true, "new",
       "it was replaced, but its folder could not be flushed to disk: Input/output error"},
      {"no flush fails", nullptr, true, "new", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("file", "old");
    std::string error;
    ReplaceResult result;
    bool ok = false;
    {
      const ScopedReplaceFlush failing(c.flush);
      ok = safe_replace_file(dir.path("file").c_str(), "new", 3, &error, &result);
    }
    EXPECT_EQ(ok, c.failure[0] == 0);
    EXPECT_EQ(result.inPlace, c.inPlace);
    EXPECT_EQ(result.file, dir.path("file"));
    EXPECT_EQ(result.failure, c.failure);
    if (!ok) {
      EXPECT_EQ(error, dir.path("file") + ": " + c.failure);
    }
    EXPECT_EQ(dir.read("file"), c.contents);
    EXPECT_EQ(Names(dir.dir()), std::vector<std::string>{"file"});
  }
}

// The name of a new file a replacement of "file" makes, with `letters` as
// its random part.
std::string NewFileName(const std::string &letters) { return ".file.qvsafe~" + letters; }

// Names in the folder that are new files of a replacement of "file".
std::vector<std::string> NewFilesOfFile(const std::string &folder) {
  std::vector<std::string> out;
  for (const std::string &name : Names(folder))
    if (name.rfind(NewFileName(""), 0) == 0) out.push_back(name);
  return out;
}

// The new file of a replacement killed between its write and its rename goes
// with the next replacement of the same file. Nothing else beside the file
// goes, whatever its name: not what a person keeps there, not another user's
// file, not a file another name still reaches, not one held open or locked.
TEST(SafeReplaceFile, RemovesOnlyWhatAnInterruptedReplacementLeft) {
  TempDir dir;
  dir.write("file", "old");
  dir.write("victim", "kept");
  const std::string path = dir.path("file");

  // A replacement killed after writing its new file, before its rename.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    safe_replace_file(
        path.c_str(),
        [&](int fd) {
          if (write(fd, "partial", 7) != 7 || write(ready[1], "w", 1) != 1) return false;
          pause();
          return false;
        },
        nullptr);
    _exit(1);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::vector<std::string> leftOver = NewFilesOfFile(dir.dir());
  ASSERT_EQ(leftOver.size(), 1u) << "the killed replacement left its new file";

  enum Kind { kFile, kOtherUsers, kHardLinked, kHeldOpen, kLocked, kFolder, kLink };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {leftOver[0], kFile, true},
      {NewFileName("Ab12Cd34Ef"), kFile, true},
      // What a person or another program may keep beside the file.
      {".file.backup", kFile, false},
      {".file.before", kFile, false},
      {".file.orig01", kFile, false},
      {".file.Ab12Cd", kFile, false},
      {".file.held01", kHeldOpen, false},
      {".file.Lk34Ef", kLocked, false},
      {"file.qvsafe~Ab12Cd34Ef", kFile, false},
      {".files.qvsafe~Ab12Cd34Ef", kFile, false},
      {NewFileName("Ab12Cd34E"), kFile, false},
      {NewFileName("Ab12Cd34Efg"), kFile, false},
      {NewFileName("Ab12-d34Ef"), kFile, false},
      // Marked, but not ours to remove.
      {NewFileName("Other0User"), kOtherUsers, false},
      {NewFileName("Hard0Link0"), kHardLinked, false},
      {NewFileName("Still0Lock"), kLocked, false},
      {NewFileName("Fo1der0000"), kFolder, false},
      {NewFileName("L1nk000000"), kLink, false},
  };
  std::vector<int> held;
  for (const Case &item : cases) {
    switch (item.kind) {
      case kFile:
        if (!fs::exists(dir.path(item.name))) dir.write(item.name, "kept");
        break;
      case kOtherUsers:
        dir.write(item.name, "kept");
        if (geteuid() == 0) {
          ASSERT_EQ(chown(dir.path(item.name).c_str(), 1002, 1002), 0);
        }
        break;
      case kHardLinked:
        dir.write(item.name, "kept");
        fs::create_hard_link(dir.path(item.name), dir.path("second name"));
        break;
      case kHeldOpen:
      case kLocked: {
        dir.write(item.name, "kept");
        const int fd = open(dir.path(item.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (item.kind == kLocked) {
          ASSERT_EQ(flock(fd, LOCK_EX), 0);
        }
        held.push_back(fd);
        break;
      }
      case kFolder: fs::create_directory(dir.path(item.name)); break;
      case kLink: fs::create_symlink("victim", dir.path(item.name)); break;
    }
  }
  std::string error;
  EXPECT_TRUE(Replace(path, "new", &error)) << error;
  for (int fd : held) close(fd);
  EXPECT_EQ(dir.read("file"), "new");
  EXPECT_EQ(dir.read("victim"), "kept");
  for (const Case &item : cases) {
    if (item.kind == kOtherUsers && geteuid() != 0) continue;  // then it is this user's own
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path(item.name))), item.removed) << item.name;
    if (!item.removed && item.kind != kFolder && item.kind != kLink) {
      EXPECT_EQ(dir.read(item.name), "kept") << item.name;
    }
  }
}

// Another user's left-over in a folder both may write, as the replacement
// of a shared settings file finds it: the writer removes its own only.
TEST(SafeReplaceFile, LeavesAnotherUsersLeftOverInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a replacement as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.dir().c_str(), 0777), 0);
  dir.write("file", "old");
  ASSERT_EQ(chmod(dir.path("file").c_str(), 0666), 0);
  for (const auto &[name, owner] : {std::pair{NewFileName("User1001ab"), 1001u}, {NewFileName("User1002ab"), 1002u}}) {
    dir.write(name, "left");
    ASSERT_EQ(chown(dir.path(name).c_str(), owner, owner), 0);
  }
  const std::string file = dir.path("file");
  const UserRun run = RunAsUser(TestUser{1001, 1001, {}}, [&file](std::string *text) {
    return safe_replace_file(file.c_str(), "new", 3, text);
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.ok) << run.text;
  EXPECT_EQ(dir.read("file"), "new");
  EXPECT_EQ(NewFilesOfFile(dir.dir()), std::vector<std::string>{NewFileName("User1002ab")});
}

// Two processes replacing the same file: the one that starts second, while
// the first is still writing, leaves the first one's new file alone, and
// both replacements succeed, the later rename winning.
TEST(SafeReplaceFile, LeavesTheNewFileOfAReplacementStillWriting) {
  TempDir dir;
  dir.write("file", "old");
  const std::string path = dir.path("file");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    const bool ok = safe_replace_file(
        path.c_str(),
        [&](int fd) {
          if (write(fd, "first", 5) != 5) return false;
          char c = 'r';
          if (write(ready[1], &c, 1) != 1) return false;
          return read(go[0], &c, 1) == 1;  // the second replacement is done
        },
        nullptr);
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  close(go[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string error;
  EXPECT_TRUE(Replace(path, "second", &error)) << error;
  EXPECT_EQ(dir.read("file"), "second");
  EXPECT_EQ(Names(dir.dir()).size(), 2u) << "the first replacement's new file is still there";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(ready[0]);
  close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the first replacement failed";
  EXPECT_EQ(dir.read("file"), "first");
  EXPECT_EQ(Names(dir.dir()), std::vector<std::string>{"file"});
}

}  // namespace
