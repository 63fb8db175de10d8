// The result file of a save, read back with h5py: every object with its
// value, and nothing else.
#include <gtest/gtest.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testengine/H5Results.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"
#include "tests/touchtool/archive_readback.h"
#include "tests/touchtool/result_file_dump.h"
#include "touchtool/SaveResult.h"

namespace {

// A text as json.dumps writes it without escaping beyond ASCII.
std::string J(const std::string &text) {
  // Only a quote or a backslash gets a backslash in front, so a"b comes out as "a\"b". Other bytes
  // are copied as they are, which keeps UTF-8 text readable but means the expected texts must hold
  // no newline or other control character, since json.dumps would escape those.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
// Joins with a comma and a space, the default separator of json.dumps, so a and b give ["a", "b"]
// and an empty list gives [].
std::string J(const std::vector<std::string> &texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + J(texts[i]);
  return out + "]";
}

// Baseline that the tests copy and then vary. Expected() repeats its product name, versions and
// time as literals, so a change to one of those values here has to be made there as well.
ResultFileContent Content() {
  ResultFileContent c;
  c.when.tm_year = 2020 - 1900;
  // tm_mon counts from 0, so 5 is June and the date row reads 2020-06-24.
  c.when.tm_mon = 5;
  c.when.tm_mday = 24;
  c.when.tm_hour = 14;
  c.when.tm_min = 3;
  c.when.tm_sec = 12;
  c.productNameText = "Frame 55";
  c.firmwareVersionText = "4.12.7";
  c.productIdText = "0x0029";
  c.highSpeed = true;
  c.outcome = SystemOk;
  c.resultText = "PASS";
  c.bridgeVersionText = "B 2.3";
  c.commtestRetryCount = 2;
  c.brokenConnectionText = "Broken between board 3 and 4";
  c.information.attachmentPath = "/home/op/photo.jpg";
  c.information.freeTextLines.Add("first line");
  // The literal is split before the e because a hex escape takes in every hex digit that follows,
  // and e is one; joined, it would be read as the single escape \x9fe.
  c.information.freeTextLines.Add(wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f"
                                                     "e"));
  c.runLog.Add("Start");
  c.runLog.Add("Analyze Finished [PASS]");
  return c;
}

// Builds the whole list a dump has to equal, with the rows of the group writers passed in by the
// caller. Outcome, retries, broken connection, attachment, speed, free text and log are read from
// `c`, so tests may change those freely.
ResultObjects Expected(const ResultFileContent &c, const ResultObjects &groups) {
  ResultObjects rows = {
      {"Hostname", J(wxGetHostName().utf8_string())},
      {"Test Station Type", J("Korvalen Test Tool 2.0")},
      {"Test Station SW Revision", J("20200624C")},
      {"Product Name", J("Frame 55 [4.12.7] 0x0029")},
      {"Date", J("2020-06-24")},
      {"Time", J("14:03:12")},
      {"Serial Number", J("N/A")},
      {"Execution Time", J("N/A")},
      {"Test Result", J(c.outcome == SystemOk ? "PASS" : "FAIL")},
      {"Result Code", J(c.resultText.utf8_string())},
      {"Production Packet Version", J("B 2.3")},
      {"Touch Firmware Version", J("4.12.7")},
      {"ServiceCenterMode", J("N/A")},
      {"_Setup", J("group")},
      {"_Setup/Communication Test", J("N/A")},
      {"_Setup/Communication Test retries", J(std::to_string(c.commtestRetryCount))},
  };
  // An empty text means no row at all, not a row with an empty value.
  if (!c.brokenConnectionText.empty())
    rows.push_back({"_Setup/BrokenConnect results", J(c.brokenConnectionText.utf8_string())});
  ResultObjects rest = {
      {"_Device", J("group")},
      {"_Device/USB ProductString", J("Frame 55")},
      {"_Device/USB PID", J("0x0029")},
      {"_Device/USB VersionString", J("4.12.7")},
      {"_Device/USB VersionString Before Upgrade", J("N/A")},
  };
  rows.insert(rows.end(), rest.begin(), rest.end());
  rows.insert(rows.end(), groups.begin(), groups.end());
  std::vector<std::string> free;
  for (const wxString &line : c.information.freeTextLines) free.push_back(line.utf8_string());
  std::vector<std::string> log;
  for (const wxString &line : c.runLog) log.push_back(line.utf8_string());
  ResultObjects tail = {
      {"_Information", J("group")},
      {"_Information/Attachment", J(c.information.attachmentPath.utf8_string())},
      {"_Information/Free text", J(free)},
      {"USB High Speed", J(c.highSpeed ? "True" : "False")},
      {"Log", J(log)},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  // Sorting makes the place where a row was added above irrelevant, so `groups` can come in
  // whatever order. The tests compare whole vectors, which relies on the dump being in this same
  // order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string FreeTextJson(const ResultObjects &objects) { return ValueOf(objects, "_Information/Free text"); }

TEST(ResultFile, EveryRowInOrderWithItsValue) {
  TempDir dir;
  ResultFileContent c = Content();
  // The run's groups, as the steps write them; the third throws half-way.
  c.groupWriters.push_back([](H5Results &r) { r.WriteStringArray("_AsicID", wxArrayString(1, "id 0")); });
  c.groupWriters.push_back([](H5Results &r) {
    r.CreateGroup("_IntegrationTest");
    r.WriteString("_IntegrationTest/Analyze frames", "100");
  });
  // The group is made before the throw, so it is expected in the file as an empty group. The
  // exception must neither fail the write nor keep the later writers from running.
  c.groupWriters.push_back([](H5Results &r) {
    r.CreateGroup("_SdiffNoise");
    throw std::runtime_error("the library gave up");
  });
  c.groupWriters.push_back({});  // a step this run does not have
  // Comes after both the throwing writer and the empty one, so its group in the file shows that
  // neither ended the loop.
  c.groupWriters.push_back([](H5Results &r) { r.CreateGroup("_TwistAnalyzer"); });
  const ResultObjects groups = {{"_AsicID", J(std::vector<std::string>{"id 0"})},
                                {"_IntegrationTest", J("group")},
                                {"_IntegrationTest/Analyze frames", J("100")},
                                {"_SdiffNoise", J("group")},
                                {"_TwistAnalyzer", J("group")}};

  // ASSERT rather than EXPECT, because without a written file the dump and the comparisons below
  // have nothing to say.
  ASSERT_TRUE(WriteResultFile(wxString::FromUTF8(dir.path("r.1")), c));
  ResultObjects objects;
  std::string error;
  ASSERT_TRUE(DumpResultFile(dir.path("r.1"), &objects, &error)) << error;
  EXPECT_EQ(objects, Expected(c, groups));
  // Compared with a literal as well, because Expected() builds this row through J(). The non-ASCII
  // letters are thus held to their exact UTF-8 bytes without that helper.
  EXPECT_EQ(FreeTextJson(objects), "[\"first line\", \"Gr\xc3\xbc\xc3\x9f" "e\"]");
}

// The result text stays PASS in every case while the outcome changes. ShortCircuit, for example,
// must give the test result FAIL beside the result code PASS, so the two rows cannot be derived
// from one another.
TEST(ResultFile, OutcomeRetriesAndBrokenConnection) {
  TempDir dir;
  const struct {
    TestOutcome outcome;
    int retries;
    const char *broken;
  } cases[] = {
      {SystemOk, 0, ""},          {NotAnalyzed, 0, ""}, {UnknownSystem, 1, ""},
      {TwistedSystem, 4, ""},     {ShortCircuit, 5, "Short at board 2"},
      {ExternalConnectionFailure, 12, "Broken between board 1 and 2"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(static_cast<int>(k.outcome));
    ResultFileContent c = Content();
    c.outcome = k.outcome;
    c.commtestRetryCount = k.retries;
    c.brokenConnectionText = k.broken;
    // Ties the speed to the outcome so that the first case covers "True" and the others "False".
    c.highSpeed = k.outcome == SystemOk;
    // Each case writes to the same path, so from the second one on the write also has to replace
    // an existing file completely.
    ASSERT_TRUE(WriteResultFile(wxString::FromUTF8(dir.path("r.1")), c));
    ResultObjects objects;
    std::string error;
    ASSERT_TRUE(DumpResultFile(dir.path("r.1"), &objects, &error)) << error;
    EXPECT_EQ(objects, Expected(c, {}));
  }
}

TEST(ResultFile, AFileThatCannotBeCreatedIsReported) {
  TempDir dir;
  // The folder "missing" is not made, so creating the file fails, and that has to come back as
  // false rather than as an exception.
  EXPECT_FALSE(WriteResultFile(wxString::FromUTF8(dir.path("missing/r.1")), Content()));
}

// A disk that fills up while the result file is written: the file is
// reported as not written and nothing of it stays, so the save as a whole
// fails with no archive and no work folder left; the process goes on.
TEST(ResultFile, ADiskThatFillsUpLeavesNothing) {
  TempDir dir;
  ResultSave save;
  save.content = Content();
  // The added lines come to 7,090 characters (10 of 16, 90 of 17 and 300 of 18), well above the
  // 4096 passed to RunLimited below.
  for (int i = 0; i < 400; ++i) save.content.runLog.Add(wxString::Format("Frame %d analysed", i));
  save.tempFolder = wxString::FromUTF8(dir.path("tmp"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("tmp")));
  // Both callbacks return true for success. SaveResultArchive hands back a text that is empty on
  // failure, hence the negation.
  const struct {
    const char *what;
    std::function<bool()> write;
  } cases[] = {
      {"result file", [&] { return WriteResultFile(wxString::FromUTF8(dir.path("tmp/r.1")), save.content); }},
      {"whole save", [&] { return !SaveResultArchive(wxString::FromUTF8(dir.path("run.qvtt")), save).empty(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const LimitedRun run = RunLimited(WriteLimit::FullDisk, [&c](std::string *) { return c.write(); }, 4096);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    // `ran` is checked apart from `ok`, so a process that died in the library is not mistaken for
    // a save that properly reported its failure.
    ASSERT_TRUE(run.ran) << "the save ended the process";
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("tmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("run.qvtt")));
  }
}

// A save that the disk cannot take reports the file that failed and the
// system's reason, whichever of its files it is: the result file, or the
// archive under a file-size limit (File too large) or on a full file system
// (No space left on device).
TEST(ResultFile, ASaveTheDiskCannotTakeNamesTheFileAndWhy) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("tmp")));
  ASSERT_TRUE(std::filesystem::create_directory(dir.path("out")));
  // Larger than both the 64 KiB file limit and the 256 KiB file system below, so the archive is
  // what runs out of room. It lies outside out/ and is written before a limit applies.
  dir.write("photo.bin", Noise(400 * 1024));
  const struct {
    const char *what;
    rlim_t fileSize;    // what a file takes before its writes fail; 0: no limit
    size_t diskBytes;   // the size of a file system of its own at out/; 0: none
    int logLines;       // more lines make a result file too large for the limit
    bool attach;
    std::string report;  // a pattern: * stands for the work folder's own part
  } cases[] = {
      {"the result file over a file-size limit", 4096, 0, 400, false,
       "failed\n" + dir.path("tmp") + "/qv*/qv*.1: cannot write its new copy: File too large"},
      {"the archive over a file-size limit", 64 * 1024, 0, 0, true,
       "failed\n" + dir.path("out/run.qvtt") + ": cannot write its new copy: File too large"},
      {"the archive on a full file system", 0, 256 * 1024, 0, true,
       "failed\n" + dir.path("out/run.qvtt") + ": cannot write its new copy: No space left on device"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ResultSave save;
    save.content = Content();
    for (int i = 0; i < c.logLines; ++i) save.content.runLog.Add(wxString::Format("Frame %d analysed", i));
    // The path set by Content() names a file this test does not make, so it is replaced or cleared
    // in each case.
    save.content.information.attachmentPath = c.attach ? wxString::FromUTF8(dir.path("photo.bin")) : wxString();
    save.tempFolder = wxString::FromUTF8(dir.path("tmp"));
    const ChildRun run = RunInChild(
        [&] { return c.diskBytes != 0 ? MountSmallFileSystem(dir.path("out"), c.diskBytes) : std::string(); },
        [&] {
          // Held in an optional so that the limit is set only where the case asks for one, yet
          // lasts until the lambda returns and so covers the whole save.
          std::optional<ScopedFileSizeLimit> limit;
          if (c.fileSize != 0) limit.emplace(c.fileSize);
          wxArrayString problems;
          // The outcome and the problems are folded into one text, the result that the test gets
          // back: "failed" and then one problem to a line.
          std::string report =
              SaveResultArchive(wxString::FromUTF8(dir.path("out/run.qvtt")), save, &problems).empty() ? "failed"
                                                                                                        : "saved";
          for (const wxString &problem : problems) report += "\n" + problem.utf8_string();
          return report;
        });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.reported) << "the save ended with " << run.ending;
    // Matches() compares the whole text, so a further problem line fails the test. In the two
    // archive cases the pattern has no star of its own and the report must be equal to it.
    EXPECT_TRUE(wxString::FromUTF8(run.report).Matches(wxString::FromUTF8(c.report))) << run.report;
  }
}

}  // namespace
