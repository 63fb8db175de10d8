#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "displaylink/common/dl_ini.h"
#include "displaylink/common/dl_path.h"
#include "tests/support/temp_file.h"

namespace {

class DlIni : public ::testing::Test {
 protected:
  void write(const std::string &text) {
    std::ofstream f(path_, std::ios::binary);
    f << text;
  }
  std::string read() {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  TempDir folder_;
  std::string dir_ = folder_.dir(), path_ = folder_.path("settings.ini");
};

const char kSample[] =
    "; settings of the display\r\n"
    "[Common]\r\n"
    "Retry = 5\r\n"
    "Timeout=\r\n"
    "Name = \"quoted value\" \r\n"
    "retry=9\r\n"
    "\r\n"
    "[lan]\r\n"
    "; the port\r\n"
    "Port=0x10\r\n"
    "Neg=-3\r\n"
    "Text=abc\r\n"
    "[LAN]\r\n"
    "Extra=1\r\n";

TEST_F(DlIni, ReadsWithProfileRules) {
  write(kSample);
  struct Case {
    const char *section, *key;
    int def;
    int want;
  } cases[] = {
      {"common", "RETRY", 1, 5},   // case-insensitive, first key wins
      {"Common", "Timeout", 7, 7}, // empty value gives the default
      {"LAN", "port", 0, 16},      // hexadecimal
      {"LAN", "Neg", 0, -3},
      {"LAN", "Text", 4, 0},       // text without digits reads 0
      {"LAN", "Extra", 2, 2},      // only the first [LAN] section is read
      {"LAN", "Missing", 11, 11},
      {"Nothing", "Retry", 12, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(dlink::ini_get_int(path_, c.section, c.key, c.def), c.want);
  }
  EXPECT_EQ(dlink::ini_get_string(path_, "COMMON", "name", "x"), "quoted value");
  EXPECT_EQ(dlink::ini_get_string(path_, "Common", "none", "dflt"), "dflt");
  EXPECT_EQ(dlink::ini_get_string(path_, "Common", "Name", "", 7), "quoted");
  EXPECT_EQ(dlink::ini_get_int(dir_ + "/missing.ini", "Common", "Retry", 3), 3);
}

TEST_F(DlIni, WritesInPlaceKeepingOtherLines) {
  write(kSample);
  ASSERT_TRUE(dlink::ini_write_string(path_, "LAN", "TEXT", "new"));
  ASSERT_TRUE(dlink::ini_write_string(path_, "common", "Added", "1"));
  ASSERT_TRUE(dlink::ini_write_string(path_, "Fresh", "Key", "v"));
  const std::string want =
      "; settings of the display\r\n"
      "[Common]\r\n"
      "Retry = 5\r\n"
      "Timeout=\r\n"
      "Name = \"quoted value\" \r\n"
      "retry=9\r\n"
      "Added=1\r\n"
      "\r\n"
      "[lan]\r\n"
      "; the port\r\n"
      "Port=0x10\r\n"
      "Neg=-3\r\n"
      "TEXT=new\r\n"
      "[LAN]\r\n"
      "Extra=1\r\n"
      "\r\n"
      "[Fresh]\r\n"
      "Key=v\r\n";
  EXPECT_EQ(read(), want);
}

TEST_F(DlIni, WritingBackKeepsWhatTheFileHad) {
  // A last line without a line end keeps its carriage returns; CRs before a
  // LF are part of the line end; a byte order mark stays. Writing back twice
  // gives the same file.
  struct Case {
    const char *file, *written;
  } cases[] = {
      {"[S]\r\nK=1\r\n; note\r\r", "[S]\r\nK=2\r\n; note\r\r"},
      {"[S]\nK=1\n; note\r\r\n", "[S]\nK=2\n; note\n"},
      // A byte order mark is written back (a second one is the first line's).
      {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\nK=1\n", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nK=1\n\n[S]\nK=2\n"},
      {"\xEF\xBB\xBF[S]\nK=1\n", "\xEF\xBB\xBF[S]\nK=2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file);
    for (int round = 0; round < 2; round++) {
      ASSERT_TRUE(dlink::ini_write_string(path_, "S", "K", "2"));
      EXPECT_EQ(read(), c.written);
    }
  }
}

TEST_F(DlIni, CreatesMissingFileAndRefusesLineBreaks) {
  ASSERT_TRUE(dlink::ini_write_string(path_, "S", "K", "1"));
  EXPECT_EQ(read(), "[S]\nK=1\n");
  EXPECT_FALSE(dlink::ini_write_string(path_, "S", "K", "a\nb"));
  EXPECT_EQ(read(), "[S]\nK=1\n");
}

TEST_F(DlIni, ReportsAFailedWrite) {
  // A folder that does not exist, and a file name taken by a folder.
  EXPECT_FALSE(dlink::ini_write_string(dir_ + "/none/x.ini", "S", "K", "1"));
  std::string taken = dir_ + "/ro";
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  EXPECT_FALSE(dlink::ini_write_string(taken, "S", "K", "1"));
  EXPECT_FALSE(dlink::IniDocument().save(taken));
}

// A settings file is written as every replacing file is: through a link to
// its target, keeping the file's rights, and a new one as the umask says.
TEST_F(DlIni, ASaveKeepsALinkAndTheFilesRights) {
  const std::string target = dir_ + "/kept.ini";
  write("[S]\nK=1\n");
  ASSERT_EQ(rename(path_.c_str(), target.c_str()), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink("kept.ini", path_.c_str()), 0);
  ASSERT_TRUE(dlink::ini_write_string(path_, "S", "K", "2"));
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read(), "[S]\nK=2\n");

  const std::string fresh = dir_ + "/fresh.ini";
  const mode_t old = umask(077);
  const bool saved = dlink::ini_write_string(fresh, "S", "K", "1");
  umask(old);
  ASSERT_TRUE(saved);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DlIniParseInt, Table) {
  struct Case {
    const char *text;
    bool ok;
    int want;
  } cases[] = {{"", false, 0},     {"  ", false, 0},   {"42", true, 42},       {" 7x", true, 7},
               {"-1", true, -1},   {"+3", true, 3},    {"0x1F", true, 31},     {"abc", true, 0},
               {"4294967295", true, -1}, {"99999999999", true, -1}};
  for (const Case &c : cases) {
    int v = 123;
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dlink::ini_parse_int(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
  }
}

TEST(DlPath, FolderOfAndJoin) {
  EXPECT_EQ(dlink::folder_of("/a/b/c"), "/a/b");
  EXPECT_EQ(dlink::folder_of("/a"), "/");
  EXPECT_EQ(dlink::folder_of("/"), "/");
  EXPECT_EQ(dlink::folder_of(""), "");
  EXPECT_EQ(dlink::folder_of("name"), "");
  EXPECT_EQ(dlink::path_join("/app", "Logs\\Lan"), "/app/Logs/Lan");
  EXPECT_EQ(dlink::path_join("/app/", "\\Log"), "/app/Log");
}

}  // namespace
