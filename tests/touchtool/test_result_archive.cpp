// The result archive: the proposed name, the entries and their order, and
// what a failed packing leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"
#include "tests/touchtool/archive_readback.h"
#include "touchtool/ResultArchive.h"

namespace {

namespace fs = std::filesystem;

// Takes the date as people write it and converts it to the C layout: years count from 1900 and
// months from 0, so June 2020 is stored as 120 and 5.
struct tm At(int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // Lets mktime find out whether summer time applies. With 0, a summer date in a zone that has it
  // would be moved on by an hour, and 14:03 would appear as 15:03 in the name.
  when.tm_isdst = -1;
  std::mktime(&when);  // fills the weekday
  return when;
}

// Gives an empty list when the locale program is missing or fails. The test then still runs in the
// "C" locale, just with less coverage.
std::vector<std::string> InstalledLocales() {
  std::string out;
  const std::string program = FindProgram("locale");
  if (program.empty() || RunProgram({program, "-a"}, &out) != 0) return {};
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// The name follows the layout of ctime with spaces as underscores and colons as hyphens. A day of
// one digit is padded in that layout, so "Jun  4" becomes "Jun__4" with two underscores, and names
// keep one length.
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
  // English locales are left out, because they would give the expected day and month names even if
  // the code followed the locale.
  for (const std::string &name : InstalledLocales())
    if (name.rfind("en", 0) != 0 && name != "C" && name != "POSIX") locales.push_back(name);
  // Copied into a string, because the pointer setlocale returns may refer to storage that the next
  // call overwrites.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const std::string &locale : locales) {
    // A listed locale may still refuse to load. It is passed over, as the checks would then run in
    // the previous locale under a wrong name.
    if (!std::setlocale(LC_ALL, locale.c_str())) continue;
    SCOPED_TRACE(locale);
    for (const auto &c : cases) EXPECT_EQ(ProposedResultName(c.when).utf8_string(), c.expected);
  }
  // The locale belongs to the whole process, so later tests would otherwise run in the last one
  // tried.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(MakeWorkFolder, APrivateNewFolderEachTime) {
  TempDir dir;
  const wxString a = MakeWorkFolder(dir.dir(), "qv20200624140312");
  // The same prefix in the same parent, as two saves within one second would ask for. The second
  // call must not return the first folder.
  const wxString b = MakeWorkFolder(dir.dir(), "qv20200624140312");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a.utf8_string()).parent_path(), fs::path(dir.dir()));
  // The given prefix starts the folder's name; what makes it unique has to come after it.
  EXPECT_EQ(fs::path(a.utf8_string()).filename().string().rfind("qv20200624140312", 0), 0u);
  // Exactly mode 0700: the owner has full access, while group and others have none.
  EXPECT_EQ(fs::status(a.utf8_string()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A missing parent folder is not created. The failure is reported as an empty path.
  EXPECT_TRUE(MakeWorkFolder(dir.path("missing"), "qv").empty());
}

// Work files as a save leaves them before packing, and an attachment.
class ArchiveTest : public ::testing::Test {
 protected:
  // Must be repeatable within one test, as the entries test calls it again for each case.
  // create_directory accepts a folder that exists, and the files are simply written anew.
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
  // The number counts from 1, like the suffix of the work files: 1 is the result file, 2 and 3 are
  // captures.
  wxString Work(int n) const { return wxString::FromUTF8(dir.path("work/qv20200624140312." + std::to_string(n))); }
  wxArrayString AllWork() const {
    wxArrayString files;
    for (int n = 1; n <= 3; ++n) files.Add(Work(n));
    return files;
  }
  // The work files' contents, in order.
  std::vector<std::string> WorkContents() const {
    // Taken before a packing, since a successful one deletes the files. It serves both to write
    // them again and to tell whether a failed packing changed them.
    std::vector<std::string> contents;
    for (int n = 1; n <= 3; ++n) contents.push_back(dir.read("work/qv20200624140312." + std::to_string(n)));
    return contents;
  }
  // Writes the work files again with the contents WorkContents gave.
  void RestoreWork(const std::vector<std::string> &contents) {
    // File n gets element n - 1, so the vector needs at least three elements.
    for (int n = 1; n <= 3; ++n) dir.write("work/qv20200624140312." + std::to_string(n), contents[n - 1]);
  }
  // Sorted, because a directory is listed in no fixed order and the names are compared as a whole
  // vector.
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
    // Captures besides the result file, which is always packed. Two captures therefore mean three
    // work files.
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
    // The previous case's packing deleted the work files it took, so the full set is laid out
    // again.
    SetUp();
    wxArrayString files;
    // Work file 1 is the result file, so the loop runs from 1 to 1 + captures.
    for (int n = 1; n <= 1 + c.captures; ++n) files.Add(Work(n));
    const std::string attachment = *c.attachment ? dir.path(std::string("docs/") + c.attachment) : "";
    const std::string target = dir.path("out/result.qvtt");

    // The two times enclose the packing, so each entry's time can be checked without knowing it
    // exactly.
    const wxDateTime before = wxDateTime::Now();
    ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(target)), files, wxString::FromUTF8(attachment)));
    const wxDateTime after = wxDateTime::Now();

    std::vector<ArchiveEntry> entries;
    ASSERT_TRUE(ReadArchive(target, &entries));
    // Entry names are numbered by position and do not repeat the work files' names. The attachment
    // keeps its own name even if that repeats an entry, as with the two "file.1" of the last case.
    EXPECT_EQ(EntryNames(entries), c.names);
    // Entries up to the number of work files are compared with the fixture's contents; the one
    // after them can only be the attachment.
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
    // Nothing but the archive may be in the target folder, so a temporary file used while packing
    // has to be gone as well.
    EXPECT_EQ(FolderNames("out"), std::vector<std::string>{"result.qvtt"});
    // The next case must start without an archive at the target, or it would test a replacement.
    fs::remove(target);
  }
}

// A second opinion from an independent program, which would notice a format error that the tests'
// own reader tolerates.
TEST_F(ArchiveTest, UnzipAcceptsTheArchive) {
  const std::string unzip = FindProgram("unzip");
  ASSERT_FALSE(unzip.empty()) << "unzip is one of the project's packages";
  wxArrayString files;
  for (int n = 1; n <= 3; ++n) files.Add(Work(n));
  const std::string target = dir.path("out/Korvalen_Test_Tool_2.0_Result_Wed_Jun_24_14-03-12_2020.qvtt");
  ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(target)), files,
                                 wxString::FromUTF8(dir.path("docs/photo of the unit.jpg"))));
  std::string out;
  // With -t unzip extracts each entry in memory and checks its checksum. The text is looked at as
  // well as the exit status.
  EXPECT_EQ(RunProgram({unzip, "-t", target}, &out, true), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  out.clear();
  // With -Z1 it prints bare names, one to a line, in the order of the archive's directory, so this
  // also fixes the order of the entries.
  ASSERT_EQ(RunProgram({unzip, "-Z1", target}, &out, true), 0) << out;
  EXPECT_EQ(out, "file.1\nfile.2\nfile.3\nphoto of the unit.jpg\n");
}

TEST_F(ArchiveTest, AFailedPackingLeavesNothingAndKeepsTheWorkFiles) {
  const std::string target = dir.path("out/result.qvtt");
  const wxFileName archive(wxString::FromUTF8(target));
  // Work file 3 exists but is not listed, so it must survive in every case along with the two that
  // are.
  wxArrayString files;
  files.Add(Work(1));
  files.Add(Work(2));
  const struct {
    const char *what;
    // With an older archive the failed packing must leave its bytes in place; without one, no file
    // may appear.
    std::string older;  // an archive already at the target, empty: none
    wxArrayString files;
    std::string attachment;
  } cases[] = {
      {"attachment removed after it was chosen", "", files, dir.path("docs/gone.txt")},
      {"the same over an older archive", "older archive", files, dir.path("docs/gone.txt")},
      {"a listed work file vanished", "older archive", [&] {
         // The missing file is added last, so two entries can already be packed when the failure
         // comes. That is the point where a half-written archive could be left.
         wxArrayString f = files;
         f.Add(wxString::FromUTF8(dir.path("work/qv20200624140312.9")));
         return f;
       }(), ""},
      {"no entry at all", "older archive", wxArrayString(), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases with an older archive come after the one without, so the first still finds the
    // target folder empty.
    if (!c.older.empty()) dir.write("out/result.qvtt", c.older);
    EXPECT_FALSE(WriteResultArchive(archive, c.files, wxString::FromUTF8(c.attachment)));
    if (c.older.empty()) {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(FolderNames("out").empty());
    } else {
      EXPECT_EQ(dir.read("out/result.qvtt"), c.older);
      // The older archive has to be alone there: a part-written new one beside it counts as a
      // failure too.
      EXPECT_EQ(FolderNames("out"), std::vector<std::string>{"result.qvtt"});
    }
    // Two listed files and the unlisted third. A failed save keeps them because they are the
    // measurement's remaining copy.
    EXPECT_EQ(FolderNames("work").size(), 3u);
  }
}

TEST_F(ArchiveTest, AFolderThatTakesNoFileFails) {
  // From here on "out" no longer takes a new file, so the packing must already fail on creating
  // the archive.
  dir.block_folder("out", "out.moved");
  wxArrayString files;
  files.Add(Work(1));
  EXPECT_FALSE(WriteResultArchive(wxFileName(wxString::FromUTF8(dir.path("out/result.qvtt"))), files, ""));
  // The work files are in another folder that still works, so they could be deleted; the failure
  // must prevent that.
  EXPECT_EQ(FolderNames("work").size(), 3u);
}

TEST_F(ArchiveTest, AReplacedArchiveKeepsItsPermissions) {
  dir.write("out/result.qvtt", "older archive");
  // Mode 0640, set explicitly so that the expectation does not depend on the mode of the file as
  // first written.
  fs::permissions(dir.path("out/result.qvtt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  wxArrayString files;
  files.Add(Work(1));
  ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(dir.path("out/result.qvtt"))), files, ""));
  EXPECT_EQ(fs::status(dir.path("out/result.qvtt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<ArchiveEntry> entries;
  // Keeping the old mode would prove little if the old file had been kept, so the content is read
  // to show that it is the new archive.
  ASSERT_TRUE(ReadArchive(dir.path("out/result.qvtt"), &entries));
  EXPECT_EQ(EntryNames(entries), std::vector<std::string>{"file.1"});
}

// Leaves out the entries' times, since two packings of the same files take place at different
// moments and would not compare equal.
std::vector<std::pair<std::string, std::string>> NamesAndBytes(const std::vector<ArchiveEntry> &entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ArchiveEntry &e : entries) out.emplace_back(e.name, e.bytes);
  return out;
}

// A file-size limit at each of the archive's first and last bytes and at
// steps between (a write that takes only part of its bytes, then none):
// either the whole archive is there and the work files are gone, or the
// older archive (or nothing) is as it was, every work file is kept and no
// new file lies beside it. One child runs every limit and tells what each
// left behind; a crash at any of them ends it.
TEST_F(ArchiveTest, AFileSizeLimitAnywhereLeavesAWholeArchiveOrTheOldOne) {
  // Large enough to go through the compressor as it is written, with its
  // header among the first bytes; smaller than the fixture's, to keep the
  // many packings quick.
  dir.write("work/qv20200624140312.2", std::string(10000, '\x02'));
  dir.write("work/qv20200624140312.3", Noise(20000));  // several writes in the middle
  // The contents for this test's smaller files, needed because each successful packing deletes
  // them.
  const std::vector<std::string> work = WorkContents();
  const std::string target = dir.path("out/result.qvtt");
  const wxFileName archive(wxString::FromUTF8(target));
  const wxString attachment = wxString::FromUTF8(dir.path("docs/photo of the unit.jpg"));
  // A packing without a limit gives the reference: its size determines the limits to try, and its
  // entries are what a whole archive must hold.
  ASSERT_TRUE(WriteResultArchive(archive, AllWork(), attachment));
  std::vector<ArchiveEntry> whole;
  ASSERT_TRUE(ReadArchive(target, &whole));
  const rlim_t size = static_cast<rlim_t>(fs::file_size(target));
  // Makes sure that the three ranges below do not overlap. It also keeps the unsigned size - 64
  // from wrapping.
  ASSERT_GT(size, 20000u);

  std::vector<rlim_t> limits;
  // Each single byte of the first 64, where the header of the first entry is written.
  for (rlim_t limit = 0; limit < 64; ++limit) limits.push_back(limit);
  // The step is odd, so the limits alternate between even and odd (64, 573, 1082), and the middle
  // range meets both kinds of start situation.
  for (rlim_t limit = 64; limit < size - 64; limit += 509) limits.push_back(limit);
  // Each of the last 64 bytes, then the exact size and one more. A limit of size - 1 must still
  // fail, while size itself is enough.
  for (rlim_t limit = size - 64; limit <= size + 1; ++limit) limits.push_back(limit);
  // Even limits start with an older archive at the target and odd ones with none. Both the child
  // and the check below use this rule, so they agree without passing it along.
  const auto older = [](rlim_t limit) { return limit % 2 == 0; };

  // What a packing left: its answer, the archive, the work files, and any
  // other file beside the archive.
  const auto outcome = [&](bool saved) {
    // The answer comes first, so a save that claims success but left a damaged archive gives a
    // line that matches no expectation.
    std::string text = saved ? "saved" : "failed";
    std::vector<ArchiveEntry> entries;
    // The order of the tests matters: the content can be read only if the file exists, and the
    // older archive is not a ZIP file, so it is ruled out before ReadArchive is tried.
    if (!fs::exists(target)) {
      text += "; no archive";
    } else if (dir.read("out/result.qvtt") == "older archive") {
      text += "; older archive as it was";
    } else {
      text += ReadArchive(target, &entries) && NamesAndBytes(entries) == NamesAndBytes(whole) ? "; whole archive"
                                                                                            : "; damaged archive";
    }
    // Three results, because files that are present but altered are a loss as well and must not
    // count as kept.
    text += FolderNames("work").empty() ? "; work files gone"
            : WorkContents() == work    ? "; work files kept"
                                        : "; work files changed";
    for (const std::string &name : FolderNames("out"))
      if (name != "result.qvtt") text += "; left behind: " + name;
    return text;
  };
  // The first function prepares the child and gives a reason for skipping; the empty text means
  // there is none. The second returns the report. Running in a child keeps the limits away from
  // the test program itself.
  const ChildRun run = RunInChild([] { return std::string(); }, [&] {
    std::string report;
    for (const rlim_t limit : limits) {
      // Each limit starts from the same state, whatever the previous packing deleted or left at
      // the target.
      RestoreWork(work);
      fs::remove(target);
      if (older(limit)) dir.write("out/result.qvtt", "older archive");
      bool saved = false;
      {
        // The inner block ends the limit before outcome reads the result and before the next round
        // writes the work files again.
        const ScopedFileSizeLimit limited(limit);
        if (!limited.set()) return std::string("cannot limit the file size");
        saved = WriteResultArchive(archive, AllWork(), attachment);
      }
      // One line per limit, in the order of the vector; the check below relies on this to pair
      // them.
      report += outcome(saved) + "\n";
    }
    return report;
  });
  // A child that crashed gives no report, and its ending is then the useful thing to print.
  ASSERT_TRUE(run.reported) << "the packing child ended with " << run.ending;
  std::istringstream lines(run.report);
  for (const rlim_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size) + " bytes");
    std::string line;
    // A missing line means that the report stopped early. The whole report is printed, as it may
    // hold the message about the limit that could not be set.
    ASSERT_TRUE(std::getline(lines, line)) << run.report;
    // From the full size on, the save must succeed. Below it, the older archive or its absence
    // decides which of the two failure lines is right.
    EXPECT_EQ(line, limit >= size            ? "saved; whole archive; work files gone"
                    : older(limit) ? "failed; older archive as it was; work files kept"
                                   : "failed; no archive; work files kept");
  }
}

// A file system that fills up under the archive: a small one of this
// test's own, holding a filler and maybe an older archive. The archive is
// made to end one byte into a page, so that with one page less room than it
// needs only its very last write comes up short.
TEST_F(ArchiveTest, AFullFileSystemLeavesTheOldArchiveAndKeepsTheWorkFiles) {
  const std::vector<std::string> work = WorkContents();
  const std::string scratch = dir.path("out/scratch.qvtt");
  const wxString attachment = wxString::FromUTF8(dir.path("docs/noise.bin"));
  constexpr uintmax_t kPage = 4096;
  size_t noise = 40000;
  uintmax_t size = 0;
  // Repeated because the archive need not grow by exactly the bytes added to the attachment. Size
  // 0 at the start makes the loop run at least once.
  for (int tries = 0; tries < 8 && size % kPage != 1; ++tries) {
    dir.write("docs/noise.bin", Noise(noise));
    RestoreWork(work);
    ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(scratch)), AllWork(), attachment));
    size = fs::file_size(scratch);
    // Adds what is missing up to one byte past the next page border. For 41000 bytes, 10 whole
    // pages fit, so the aim is 11 * 4096 + 1 = 45057 and 4057 bytes are added. The sum is positive
    // for any size, so the unsigned value cannot wrap.
    noise += (size / kPage + 1) * kPage + 1 - size;
  }
  ASSERT_EQ(size % kPage, 1u) << "an archive of " << size << " bytes";
  fs::remove(scratch);

  const std::string folder = dir.path("full");
  fs::create_directory(folder);
  const wxFileName archive(wxString::FromUTF8(folder + "/result.qvtt"));
  const struct {
    const char *what;
    bool older;
    // Whole pages left free. An archive of 45057 bytes divides to 11 pages, which hold 45056 bytes
    // and so lack one; the last case adds a page and everything fits.
    uintmax_t freePages;
    const char *report;
  } cases[] = {
      {"one byte short, over an older archive", true, size / kPage, "failed; older archive as it was"},
      {"one byte short, a new archive", false, size / kPage, "failed; no archive"},
      {"room for it, over an older archive", true, size / kPage + 1, "saved; a whole archive"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RestoreWork(work);
    // The small file system is mounted in the child, and what is found on it comes back as text.
    const ChildRun run = RunInChild([&] { return MountSmallFileSystem(folder, 256 * 1024); }, [&] {
      // Written before the filler, so the older archive occupies its own space and does not take
      // from the room given back later.
      if (c.older) std::ofstream(folder + "/result.qvtt", std::ios::binary) << "older archive";
      // Fill it to the last page, then give back the room the case leaves.
      const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(kPage, 'f');
      off_t filled = 0;
      // Writes until the system refuses. A last write may be partial, so the bytes really taken
      // are added up and not the blocks.
      for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) filled += n;
      // Shortening the filler by whole pages frees exactly the room the case asks for, provided
      // the filler is at least that long.
      const bool gaveBack = ftruncate(fd, filled - static_cast<off_t>(c.freePages * kPage)) == 0;
      close(fd);
      if (!gaveBack) return std::string("cannot give room back");

      std::string report = WriteResultArchive(archive, AllWork(), attachment) ? "saved" : "failed";
      std::vector<ArchiveEntry> entries;
      // Looked at inside the child, in the same order as in the test before: missing, older, then
      // new.
      if (!fs::exists(folder + "/result.qvtt")) {
        report += "; no archive";
      } else if (std::ifstream in(folder + "/result.qvtt", std::ios::binary);
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == "older archive") {
        report += "; older archive as it was";
      } else {
        // Four entries: the three work files and the noise attachment.
        report += ReadArchive(folder + "/result.qvtt", &entries) && entries.size() == 4 ? "; a whole archive"
                                                                                       : "; a damaged archive";
      }
      // The filler and the target belong there. Any other name is a remnant of the packing and is
      // added to the report, which then no longer matches.
      for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename() != "filler" && e.path().filename() != "result.qvtt")
          report += "; left behind: " + e.path().filename().string();
      return report;
    });
    // Mounting needs rights that a test machine may not grant. That says nothing about the
    // archive, so the test is skipped and not failed.
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.reported) << "the packing child ended with " << run.ending;
    EXPECT_EQ(run.report, c.report);
    // The expected report also decides what must have become of the work files, which lie outside
    // the small file system.
    if (std::string(c.report).rfind("saved", 0) == 0) {
      EXPECT_TRUE(FolderNames("work").empty());
    } else {
      EXPECT_TRUE(WorkContents() == work) << "the work files changed";
    }
  }
}

// An archive that was written but cannot be read back (its owner keeps it
// write-only, and the new one keeps its mode): nothing shows that it holds
// the measurement, so the save fails and the work files stay.
TEST_F(ArchiveTest, AnArchiveThatCannotBeReadBackKeepsTheWorkFiles) {
  const std::vector<std::string> work = WorkContents();
  dir.write("out/result.qvtt", "older archive");
  // Mode 0200 lets the owner write but not read. A replacement that keeps the mode can be written
  // in full and still not be opened for checking.
  ASSERT_EQ(chmod(dir.path("out/result.qvtt").c_str(), 0200), 0);
  // Root may read a file whatever its mode, so the packing runs as an ordinary user. That user
  // must own the files to work with them.
  if (geteuid() == 0) {
    for (const auto &e : fs::recursive_directory_iterator(dir.dir())) ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
    // The recursive walk visits what is in the folder but not the folder itself, so its owner is
    // changed separately.
    ASSERT_EQ(chown(dir.dir().c_str(), 65534, 65534), 0);
  }
  const wxFileName archive(wxString::FromUTF8(dir.path("out/result.qvtt")));
  // The preparing function gives up the child's rights before the packing starts; the test program
  // keeps its own and can still read the folders afterwards.
  const ChildRun run = RunInChild(BecomeUnprivileged, [&] {
    return WriteResultArchive(archive, AllWork(), "") ? "saved" : "failed";
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.reported) << "the packing child ended with " << run.ending;
  EXPECT_EQ(run.report, "failed");
  EXPECT_TRUE(WorkContents() == work) << "the work files changed";
  // The test looks at names alone here: the archive may be the new one, but no temporary file may
  // lie beside it.
  EXPECT_EQ(FolderNames("out"), std::vector<std::string>{"result.qvtt"});
}

// The read-back check against what packing recorded: every way an archive
// on disk can differ from it is found.
TEST_F(ArchiveTest, TheReadBackFindsEveryDifference) {
  const std::string target = dir.path("out/result.qvtt");
  const std::vector<std::string> work = WorkContents();
  ASSERT_TRUE(WriteResultArchive(wxFileName(wxString::FromUTF8(target)), AllWork(), ""));
  const std::string whole = dir.read("out/result.qvtt");
  // Built from the work files' contents and not from the archive, so the check has an independent
  // record to be compared with.
  std::vector<PackedEntry> packed;
  for (size_t i = 0; i < work.size(); ++i) {
    const auto *bytes = reinterpret_cast<const Bytef *>(work[i].data());
    // Name, size and checksum of each entry. The inner crc32 call with a null pointer gives zlib's
    // starting value.
    packed.push_back({"file." + std::to_string(i + 1), static_cast<wxFileOffset>(work[i].size()),
                      static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(work[i].size())))});
  }
  // Where the stored bytes of the last entry are ("second capture" is too
  // short to be compressed).
  const size_t stored = whole.find("second capture");
  // The cases below change bytes relative to this position, so it must be a real one.
  ASSERT_NE(stored, std::string::npos);

  const struct {
    const char *what;
    // Changes the archive's bytes on disk; null leaves them as written. The cut before the
    // directory keeps 14 bytes from this position, the length of "second capture", so the entries
    // are complete and only the directory is missing.
    std::function<void(std::string &bytes)> damage;
    // Changes the record and leaves the archive whole. Removing an element makes the archive hold
    // one entry too many, and adding one makes it hold one too few.
    std::function<void(std::vector<PackedEntry> &entries)> expect;
    // True for the first case alone. Without it, a check that refused everything would pass the
    // others.
    bool holds;
  } cases[] = {
      {"the archive as written", nullptr, nullptr, true},
      {"a byte of an entry changed", [&](std::string &b) { b[stored + 3] ^= 0x20; }, nullptr, false},
      {"the last byte missing", [](std::string &b) { b.pop_back(); }, nullptr, false},
      {"cut after the entries, before their directory", [&](std::string &b) { b.resize(stored + 14); }, nullptr, false},
      {"cut in the first entry", [](std::string &b) { b.resize(100); }, nullptr, false},
      {"empty", [](std::string &b) { b.clear(); }, nullptr, false},
      {"an entry more than packed", nullptr, [](std::vector<PackedEntry> &e) { e.pop_back(); }, false},
      {"an entry fewer than packed", nullptr, [&](std::vector<PackedEntry> &e) { e.push_back(e[0]); }, false},
      {"another size packed", nullptr, [](std::vector<PackedEntry> &e) { e[1].size += 1; }, false},
      {"another checksum packed", nullptr, [](std::vector<PackedEntry> &e) { e[2].crc ^= 1; }, false},
      {"another name packed", nullptr, [](std::vector<PackedEntry> &e) { e[0].name = "file.9"; }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Archive and record are copied afresh for each case, so each one has a single difference and
    // no damage adds up.
    std::string bytes = whole;
    if (c.damage) c.damage(bytes);
    dir.write("out/result.qvtt", bytes);
    std::vector<PackedEntry> entries = packed;
    if (c.expect) c.expect(entries);
    EXPECT_EQ(ArchiveHoldsEntries(wxString::FromUTF8(target), entries), c.holds);
  }
  // A file that does not exist gives the same answer as a damaged one.
  EXPECT_FALSE(ArchiveHoldsEntries(wxString::FromUTF8(dir.path("out/missing.qvtt")), packed));
}

}  // namespace
