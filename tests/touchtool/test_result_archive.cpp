// The result archive: the proposed name, the entries and their order, and
// what a failed packing leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"
#include "tests/touchtool/archive_readback.h"
#include "touchtool/ResultArchive.h"

namespace {

namespace fs = std::filesystem;

struct tm At(int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  std::mktime(&when);  // fills the weekday
  return when;
}

std::vector<std::string> InstalledLocales() {
  std::string out;
  const std::string program = FindProgram("locale");
  if (program.empty() || RunProgram({program, "-a"}, &out) != 0) return {};
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

TEST(ProposedResultName, CtimeLayoutInEnglishWhateverTheLocale) {
  const struct {
    struct tm when;
    const char *expected;
  } cases[] = {
      {At(2020, 6, 24, 14, 3, 12), "Korvalen_Test_Tool_2.0_Result_Wed_Jun_24_14-03-12_2020.qvtt"},
      {At(2020, 6, 4, 14, 3, 12), "Korvalen_Test_Tool_2.0_Result_Thu_Jun__4_14-03-12_2020.qvtt"},
      {At(2021, 1, 3, 0, 0, 5), "Korvalen_Test_Tool_2.0_Result_Sun_Jan__3_00-00-05_2021.qvtt"},
      {At(2019, 12, 31, 23, 59, 59), "Korvalen_Test_Tool_2.0_Result_Tue_Dec_31_23-59-59_2019.qvtt"},
  };
  std::vector<std::string> locales = {"C"};
  for (const std::string &name : InstalledLocales())
    if (name.rfind("en", 0) != 0 && name != "C" && name != "POSIX") locales.push_back(name);
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const std::string &locale : locales) {
    if (!std::setlocale(LC_ALL, locale.c_str())) continue;
    SCOPED_TRACE(locale);
    for (const auto &c : cases) EXPECT_EQ(ProposedResultName(c.when).utf8_string(), c.expected);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(MakeWorkFolder, APrivateNewFolderEachTime) {
  TempDir dir;
  const wxString a = MakeWorkFolder(dir.dir(), "qv20200624140312");
  const wxString b = MakeWorkFolder(dir.dir(), "qv20200624140312");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a.utf8_string()).parent_path(), fs::path(dir.dir()));
  EXPECT_EQ(fs::path(a.utf8_string()).filename().string().rfind("qv20200624140312", 0), 0u);
  EXPECT_EQ(fs::status(a.utf8_string()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(MakeWorkFolder(dir.path("missing"), "qv").empty());
}

// Work files as a save leaves them before packing, and an attachment.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path("work"));
    fs::create_directory(dir.path("out"));
    fs::create_directory(dir.path("docs"));
    dir.write("work/qv20200624140312.1", "result file");
    dir.write("work/qv20200624140312.2", std::string(100000, '\x02'));  // several copy blocks
    dir.write("work/qv20200624140312.3", "second capture");
    dir.write("docs/photo of the unit.jpg", "\xff\xd8 a picture");
    dir.write("docs/file.1", "an operator's file");
  }
  wxString Work(int n) const { return wxString::FromUTF8(dir.path("work/qv20200624140312." + std::to_string(n))); }
  std::vector<std::string> FolderNames(const std::string &name) const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path(name))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(ArchiveTest, EntriesInOrderWithTheirBytesAndTimes) {
  const struct {
    const char *what;
    int captures;
    const char *attachment;  // in docs/, empty: none
    std::vector<std::string> names;
  } cases[] = {
      {"no capture", 0, "", {"file.1"}},
      {"one capture", 1, "", {"file.1", "file.2"}},
      {"two captures", 2, "", {"file.1", "file.2", "file.3"}},
      {"no capture, attachment", 0, "photo of the unit.jpg", {"file.1", "photo of the unit.jpg"}},
      {"two captures, attachment", 2, "photo of the unit.jpg",
       {"file.1", "file.2", "file.3", "photo of the unit.jpg"}},
      {"attachment named like a work file", 1, "file.1", {"file.1", "file.2", "file.1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    wxArrayString files;
    for (int n = 1; n <= 1 + c.captures; ++n) files.Add(Work(n));
    const std::string attachment = *c.attachment ? dir.path(std::string("docs/") + c.attachment) : "";
    const std::string target = dir.path("out/result.qvtt");

    const wxDateTime before = wxDateTime::Now();
    ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(target)), files, wxString::FromUTF8(attachment)));
    const wxDateTime after = wxDateTime::Now();

    std::vector<ArchiveEntry> entries;
    ASSERT_TRUE(ReadArchive(target, &entries));
    EXPECT_EQ(EntryNames(entries), c.names);
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string expected =
          i < files.size() ? std::string(i == 0 ? "result file" : i == 1 ? std::string(100000, '\x02') : "second capture")
                           : dir.read(std::string("docs/") + c.attachment);
      EXPECT_EQ(entries[i].bytes, expected) << entries[i].name;
      // ZIP keeps local time to two seconds.
      EXPECT_TRUE(entries[i].time.IsBetween(before - wxTimeSpan::Seconds(2), after + wxTimeSpan::Seconds(2)))
          << entries[i].name << " at " << entries[i].time.FormatISOCombined();
    }
    // Packed work files go, the attachment stays, nothing else is left.
    EXPECT_TRUE(FolderNames("work").size() == static_cast<size_t>(2 - c.captures));
    EXPECT_EQ(FolderNames("docs").size(), 2u);
    EXPECT_EQ(FolderNames("out"), std::vector<std::string>{"result.qvtt"});
    fs::remove(target);
  }
}

TEST_F(ArchiveTest, UnzipAcceptsTheArchive) {
  const std::string unzip = FindProgram("unzip");
  ASSERT_FALSE(unzip.empty()) << "unzip is one of the project's packages";
  wxArrayString files;
  for (int n = 1; n <= 3; ++n) files.Add(Work(n));
  const std::string target = dir.path("out/Korvalen_Test_Tool_2.0_Result_Wed_Jun_24_14-03-12_2020.qvtt");
  ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(target)), files,
                                 wxString::FromUTF8(dir.path("docs/photo of the unit.jpg"))));
  std::string out;
  EXPECT_EQ(RunProgram({unzip, "-t", target}, &out, true), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(RunProgram({unzip, "-Z1", target}, &out, true), 0) << out;
  EXPECT_EQ(out, "file.1\nfile.2\nfile.3\nphoto of the unit.jpg\n");
}

TEST_F(ArchiveTest, AFailedPackingLeavesNothingAndKeepsTheWorkFiles) {
  const std::string target = dir.path("out/result.qvtt");
  const wxFileName archive(wxString::FromUTF8(target));
  wxArrayString files;
  files.Add(Work(1));
  files.Add(Work(2));
  const struct {
    const char *what;
    std::string older;  // an archive already at the target, empty: none
    wxArrayString files;
    std::string attachment;
  } cases[] = {
      {"attachment removed after it was chosen", "", files, dir.path("docs/gone.txt")},
      {"the same over an older archive", "older archive", files, dir.path("docs/gone.txt")},
      {"a listed work file vanished", "older archive", [&] {
         wxArrayString f = files;
         f.Add(wxString::FromUTF8(dir.path("work/qv20200624140312.9")));
         return f;
       }(), ""},
      {"no entry at all", "older archive", wxArrayString(), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.older.empty()) dir.write("out/result.qvtt", c.older);
    EXPECT_FALSE(WriteResultArchive(archive, c.files, wxString::FromUTF8(c.attachment)));
    if (c.older.empty()) {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(FolderNames("out").empty());
    } else {
      EXPECT_EQ(dir.read("out/result.qvtt"), c.older);
      EXPECT_EQ(FolderNames("out"), std::vector<std::string>{"result.qvtt"});
    }
    EXPECT_EQ(FolderNames("work").size(), 3u);
  }
}

TEST_F(ArchiveTest, AFolderThatTakesNoFileFails) {
  dir.block_folder("out", "out.moved");
  wxArrayString files;
  files.Add(Work(1));
  EXPECT_FALSE(WriteResultArchive(wxFileName(wxString::FromUTF8(dir.path("out/result.qvtt"))), files, ""));
  EXPECT_EQ(FolderNames("work").size(), 3u);
}

TEST_F(ArchiveTest, AReplacedArchiveKeepsItsPermissions) {
  dir.write("out/result.qvtt", "older archive");
  fs::permissions(dir.path("out/result.qvtt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  wxArrayString files;
  files.Add(Work(1));
  ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(dir.path("out/result.qvtt"))), files, ""));
  EXPECT_EQ(fs::status(dir.path("out/result.qvtt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(ReadArchive(dir.path("out/result.qvtt"), &entries));
  EXPECT_EQ(EntryNames(entries), std::vector<std::string>{"file.1"});
}

}  // namespace
