// Replacing a file through a new one beside it: the contents, the permission
// bits, symbolic links, and the failures that must leave the old file as it
// was with no new file lying about.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qvsafe.h"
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
    EXPECT_NE(run.text.find(dir.path("folder")), std::string::npos) << run.text;
    EXPECT_EQ(dir.read("folder/file"), old);
    EXPECT_EQ(Names(dir.path("folder")), std::vector<std::string>{"file"});
  }
}

}  // namespace
