// Station settings: built-in defaults per variant, the file on disk, failed
// writes, the shared pattern compiler and the PIN check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include "station/ConfigurationPin.h"
#include "station/IntegrationTestUserConfig.h"
#include "station/StationRegex.h"
#include "station/TouchModuleTestUserConfig.h"
#include "tests/support/gui_test.h"
#include "tests/support/failing_flush.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"
#include "base/qvsafe.h"

namespace {

namespace Key = UserConfigKey;

// Turns the toolkit's array into UTF-8 std::string values, which the test framework can compare as
// a whole vector and print when they differ. The order is kept, so a comparison also checks the
// order.
std::vector<std::string> Strings(const wxArrayString &array) {
  std::vector<std::string> out;
  for (const wxString &s : array) out.push_back(s.utf8_string());
  return out;
}

// One row per way to build a station's settings. `make` takes the path, so a test can point each
// variant at its own temporary folder.
struct Variant {
  const char *name;
  std::function<std::unique_ptr<UserConfig>(const std::string &)> make;
  std::vector<std::string> known;  // in GetKnownKeys order
};

// The list is built at the first call and kept for the rest of the run, so the returned reference
// stays valid. The first two rows build the same class: with false as its second argument it knows
// five keys, with true only the serial number pattern.
const std::vector<Variant> &Variants() {
  static const std::vector<Variant> variants = {
      {"integration",
       [](const std::string &p) { return std::make_unique<IntegrationTestUserConfig>(p, false); },
       {Key::ForceRunOffsetTest, Key::NeighbourTestEnabled, Key::OffsetCalibrationEnabled, Key::OffsetTestEnabled,
        Key::SerialNumberPattern}},
      {"service centre",
       [](const std::string &p) { return std::make_unique<IntegrationTestUserConfig>(p, true); },
       {Key::SerialNumberPattern}},
      {"touch module", [](const std::string &p) { return std::make_unique<TouchModuleTestUserConfig>(p); },
       {Key::NeighbourTestEnabled, Key::SerialNumberPattern}},
  };
  return variants;
}

// The framework builds a new fixture for each test, so no settings file carries over from one test
// to the next. `dir` must stay declared before `path`, because members are initialised in that
// order and `path` is computed from `dir`.
class UserConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.path("user.config");
};

TEST_F(UserConfigTest, EachVariantOffersItsKeysWithTheirDefaultsWhenNoFileExists) {
  // One table serves all three variants, since a key has the same default wherever it is known.
  // For the service centre the table still holds "true" for OffsetTestEnabled, but the key is not
  // known there, so the test expects "untouched" instead.
  const std::map<std::string, std::string> integrationDefaults = {
      {Key::SerialNumberPattern, "^.+$"}, {Key::OffsetTestEnabled, "true"},  {Key::OffsetCalibrationEnabled, "false"},
      {Key::ForceRunOffsetTest, "false"}, {Key::NeighbourTestEnabled, "true"}};
  // The last three keys are in no variant's list. They check that a key without a default is
  // refused by HasDefault and ReadString in every variant.
  const std::vector<std::string> allKeys = {Key::SerialNumberPattern, Key::OffsetTestEnabled,
                                            Key::OffsetCalibrationEnabled, Key::ForceRunOffsetTest,
                                            Key::NeighbourTestEnabled, Key::SerialNumberEnabled,
                                            Key::AutoStartEnabled, Key::ConfigurationPinHash};
  for (const Variant &variant : Variants()) {
    SCOPED_TRACE(variant.name);
    auto settings = variant.make(path);
    EXPECT_EQ(Strings(settings->GetKnownKeys()), variant.known);
    for (const std::string &key : allKeys) {
      SCOPED_TRACE(key);
      const bool known = std::find(variant.known.begin(), variant.known.end(), key) != variant.known.end();
      EXPECT_EQ(settings->HasDefault(key), known);
      // A marker no default equals: if it is still there after the read, a failed read left the
      // caller's variable alone.
      wxString value = "untouched";
      EXPECT_EQ(settings->ReadString(key, &value), known);
      EXPECT_EQ(value.utf8_string(), known ? integrationDefaults.at(key) : "untouched");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "reading never creates the file";
}

TEST_F(UserConfigTest, BooleansAreTrueOnlyForTheExactTextTrue) {
  // OffsetTestEnabled and NeighbourTestEnabled default to true, so reading false for "TRUE" and
  // "yes" shows that the text in the file counts and the default does not step in. The empty value
  // at the end is also a successful read, giving false.
  dir.write("user.config",
            "OffsetTestEnabled=TRUE\n"
            "NeighbourTestEnabled=yes\n"
            "ForceRunOffsetTest=true\n"
            "OffsetCalibrationEnabled=\n");
  IntegrationTestUserConfig settings(path, false);
  struct Case {
    const char *key;
    bool expected;
  } cases[] = {{Key::OffsetTestEnabled, false},
               {Key::NeighbourTestEnabled, false},
               {Key::ForceRunOffsetTest, true},
               {Key::OffsetCalibrationEnabled, false}};
  for (const Case &c : cases) {
    // Starts from the opposite of the expected value, so a ReadBool that returned true without
    // assigning anything would be caught.
    bool value = !c.expected;
    EXPECT_TRUE(settings.ReadBool(c.key, &value)) << c.key;
    EXPECT_EQ(value, c.expected) << c.key;
  }
}

TEST_F(UserConfigTest, KeysWithoutDefaultAreReadOnlyFromTheFile) {
  // The touch module does not list OffsetTestEnabled, yet the read succeeds because the file holds
  // it. ForceRunOffsetTest is neither in its list nor in the file, so that read must fail.
  dir.write("user.config", "OffsetTestEnabled=true\n");
  TouchModuleTestUserConfig settings(path);
  bool value = false;
  EXPECT_TRUE(settings.ReadBool(Key::OffsetTestEnabled, &value));
  EXPECT_TRUE(value);
  // Set to true so that a failing read that stored false would show.
  value = true;
  EXPECT_FALSE(settings.ReadBool(Key::ForceRunOffsetTest, &value));
  EXPECT_TRUE(value) << "untouched when the read fails";
}

TEST_F(UserConfigTest, WritesReachTheFileAtOnceAndReadBack) {
  {
    // The block ends this object's life before the file is opened again. The check of the file's
    // text comes while the object is still alive, so a save put off until the destructor would
    // fail the test.
    IntegrationTestUserConfig settings(path, false);
    EXPECT_TRUE(settings.WriteBool(Key::NeighbourTestEnabled, false));
    EXPECT_NE(dir.read("user.config").find("NeighbourTestEnabled=false"), std::string::npos) << dir.read("user.config");
    // The value is ^\d{10}$ with one backslash. The file format eats a single one, so it reads
    // back whole only if the write escapes it.
    EXPECT_TRUE(settings.WriteString(Key::SerialNumberPattern, "^\\d{10}$"));
    // Written as text and read back below with ReadBool: booleans are stored as the plain words
    // true and false, and either kind of write will do.
    EXPECT_TRUE(settings.WriteString(Key::ForceRunOffsetTest, "true"));
  }
  IntegrationTestUserConfig reread(path, false);
  wxString pattern;
  EXPECT_TRUE(reread.ReadString(Key::SerialNumberPattern, &pattern));
  EXPECT_EQ(pattern.utf8_string(), "^\\d{10}$");
  // Both start at the opposite of what was written, so each read has to change its variable.
  bool neighbour = true, force = false;
  EXPECT_TRUE(reread.ReadBool(Key::NeighbourTestEnabled, &neighbour));
  EXPECT_TRUE(reread.ReadBool(Key::ForceRunOffsetTest, &force));
  EXPECT_FALSE(neighbour);
  EXPECT_TRUE(force);
}

// What the README tells a supervisor who edits the file by hand.
TEST_F(UserConfigTest, HandEditedValuesNeedDoubledBackslashesAndKeepDollarSigns) {
  // Four backslashes in this literal are two in the file and one in the value read. The dollar
  // signs are there because the toolkit's settings classes can replace $NAME by an environment
  // variable, which would ruin a password hash and turn $HOME into a folder name.
  dir.write("user.config",
            "SerialNumberPattern=^\\\\d{10}$\n"
            "ConfigurationPinHash=$6$salt$abc/def.ghi\n"
            "NeighbourTestEnabled=$HOME\n");
  IntegrationTestUserConfig settings(path, false);
  wxString value;
  EXPECT_TRUE(settings.ReadString(Key::SerialNumberPattern, &value));
  EXPECT_EQ(value.utf8_string(), "^\\d{10}$");
  EXPECT_TRUE(settings.ReadString(Key::ConfigurationPinHash, &value));
  EXPECT_EQ(value.utf8_string(), "$6$salt$abc/def.ghi");
  EXPECT_TRUE(settings.ReadString(Key::NeighbourTestEnabled, &value));
  EXPECT_EQ(value.utf8_string(), "$HOME");

  // Here the file holds one backslash. The letter after it is lost as well: ^\d{10}$ becomes
  // ^{10}$, not ^d{10}$. A new object is built to load the rewritten file.
  dir.write("user.config", "SerialNumberPattern=^\\d{10}$\n");
  IntegrationTestUserConfig single(path, false);
  EXPECT_TRUE(single.ReadString(Key::SerialNumberPattern, &value));
  EXPECT_EQ(value.utf8_string(), "^{10}$") << "a single hand-typed backslash is eaten by the file format";
}

// Lines the toolkit's file reader asserts on (a value without a name, a group
// heading that comes twice), which in the station's window is a dialog whose
// Stop ends the program: reading the file reaches no assertion handler and
// warns about them instead; the other lines read as written, and an assertion
// after the file was read still reaches the handler.
namespace {
// Kept outside the test because the toolkit's assertion handler is a plain function pointer and
// cannot carry an object along. It outlives a test, so a test clears it before counting.
std::vector<std::string> assertions;
// Returns normally, so the code after a failed assertion runs on and the test can look at the
// result. Only the condition's text is kept.
void RecordAssertion(const wxString &, int, const wxString &, const wxString &cond, const wxString &) {
  assertions.push_back(cond.utf8_string());
}
// A log target that keeps warnings and drops messages of other levels. The text arrives here after
// the toolkit's formatting, which may put a time or a level name in front, so tests search these
// lines for a phrase and do not compare them whole.
struct Warnings : wxLog {
  std::vector<std::string> lines;
  void DoLogTextAtLevel(wxLogLevel level, const wxString &msg) override {
    if (level == wxLOG_Warning) lines.push_back(msg.utf8_string());
  }
};
}  // namespace

TEST_F(UserConfigTest, LinesTheToolkitAssertsOnAreAWarning) {
  // Two kinds of bad line, a value without a name and the group Other given twice, are expected to
  // yield one warning for the file, not one for each line.
  dir.write("user.config", "NeighbourTestEnabled=true\n  = x\n[Other]\nA=1\n[Other]\nB=2\n");
  assertions.clear();
  // The recorder must be in place before the settings object is built, so that assertions raised
  // while the file is read are counted. The former handler is kept and put back at the end.
  const wxAssertHandler_t before = wxSetAssertHandler(RecordAssertion);
  // SetActiveTarget returns the former target and deletes neither, so the test owns this object.
  // It may be deleted only after the former target is active again.
  auto *warnings = new Warnings;
  wxLog *logBefore = wxLog::SetActiveTarget(warnings);
  {
    IntegrationTestUserConfig settings(path, false);
    bool neighbour = false;
    EXPECT_TRUE(settings.ReadBool(Key::NeighbourTestEnabled, &neighbour));
    EXPECT_TRUE(neighbour);
    // Makes the log hand over anything it still holds before the warnings are counted.
    wxLog::FlushActive();
    EXPECT_TRUE(assertions.empty());
    ASSERT_EQ(warnings->lines.size(), 1u);
    EXPECT_NE(warnings->lines[0].find("has lines that cannot be read"), std::string::npos) << warnings->lines[0];
    // Raises an assertion on purpose. The list was empty until now, so exactly one entry shows
    // that RecordAssertion is active again and was only set aside during the read.
    wxFAIL_MSG("after reading");
    EXPECT_EQ(assertions.size(), 1u) << "the handler is back once the file is read";
  }
  wxLog::SetActiveTarget(logBefore);
  delete warnings;
  wxSetAssertHandler(before);
}

// "!" before a name makes the toolkit keep the file's value and ignore a write
// while still reporting it done: the write fails, and the file is unchanged.
TEST_F(UserConfigTest, ASettingTheFileMarksUnchangeableIsNotReportedAsWritten) {
  dir.write("user.config", "!SerialNumberPattern=^x$\n");
  IntegrationTestUserConfig settings(path, false);
  EXPECT_FALSE(settings.WriteString(Key::SerialNumberPattern, "^y$"));
  wxString value;
  // The same object is asked, not a new one: after the refused write it must still give ^x$ and
  // not the ^y$ it was handed.
  EXPECT_TRUE(settings.ReadString(Key::SerialNumberPattern, &value));
  EXPECT_EQ(value.utf8_string(), "^x$");
  // Compared before the next write, which succeeds and changes the file.
  EXPECT_EQ(dir.read("user.config"), "!SerialNumberPattern=^x$\n");
  EXPECT_TRUE(settings.WriteBool(Key::NeighbourTestEnabled, true)) << "other settings are written";
}

// The settings folder stops taking files after the settings were read.
TEST_F(UserConfigTest, AFailedWriteReportsFalseAndKeepsThePreviousValue) {
  // The settings get a folder of their own, so that it can be blocked while the rest of the
  // temporary folder stays usable.
  std::filesystem::create_directory(dir.path("station"));
  dir.write("station/user.config", "NeighbourTestEnabled=true\n");
  IntegrationTestUserConfig settings(dir.path("station/user.config"), false);
  // Comes after the object has loaded the file, so the read succeeds and only the saves fail. The
  // original file is afterwards found under "moved", where the last check reads it.
  dir.block_folder("station", "moved");

  EXPECT_FALSE(settings.WriteBool(Key::NeighbourTestEnabled, false));
  EXPECT_FALSE(settings.WriteString(Key::SerialNumberPattern, "^[0-9]+$"));
  bool neighbour = false;
  EXPECT_TRUE(settings.ReadBool(Key::NeighbourTestEnabled, &neighbour));
  EXPECT_TRUE(neighbour) << "the object keeps what the file holds";
  // The pattern was never in the file, so after the failed write it must fall back to the default
  // ^.+$ and not show the rejected ^[0-9]+$.
  wxString pattern;
  EXPECT_TRUE(settings.ReadString(Key::SerialNumberPattern, &pattern));
  EXPECT_EQ(pattern.utf8_string(), "^.+$");
  EXPECT_EQ(dir.read("moved/user.config"), "NeighbourTestEnabled=true\n");
}

// A file saved by an editor in another encoding, with or without its mark:
// one setting written, every other setting reads as before after a restart,
// and the file keeps its encoding.
TEST_F(UserConfigTest, AWriteKeepsEverySettingReadableWhateverTheFileEncoding) {
  // Both accented letters exist in Latin-1 too, so one text can be encoded in all seven ways
  // below. "Line" is not a setting the station knows; it checks that a write also preserves
  // foreign entries with letters outside ASCII. Each hex escape ends where it should because the
  // character after it is not a hex digit.
  const wxString text = wxString::FromUTF8(
      "; station settings\n"
      "SerialNumberPattern=^\\\\d{4}$\n"
      "OffsetTestEnabled=false\n"
      "OffsetCalibrationEnabled=true\n"
      "ForceRunOffsetTest=true\n"
      "NeighbourTestEnabled=false\n"
      "Line=V\xC3\xA4xj\xC3\xB6 2\n");
  const std::map<std::string, std::string> before = {
      {Key::SerialNumberPattern, "^\\d{4}$"}, {Key::OffsetTestEnabled, "false"},
      {Key::OffsetCalibrationEnabled, "true"},  {Key::ForceRunOffsetTest, "true"},
      {Key::NeighbourTestEnabled, "false"},     {"Line", "V\xC3\xA4xj\xC3\xB6 2"}};
  // The converter is made by a function because the rows need different classes behind one base
  // type. Rows with wxBOM_None write no mark, so a reader has only the bytes to judge by.
  struct Encoding {
    const char *name;
    wxBOM mark;
    std::function<std::unique_ptr<wxMBConv>()> conv;
  } encodings[] = {
      {"UTF-8", wxBOM_None, [] { return std::make_unique<wxMBConvUTF8>(); }},
      {"UTF-8 with mark", wxBOM_UTF8, [] { return std::make_unique<wxMBConvUTF8>(); }},
      {"UTF-16LE with mark", wxBOM_UTF16LE, [] { return std::make_unique<wxMBConvUTF16LE>(); }},
      {"UTF-16BE with mark", wxBOM_UTF16BE, [] { return std::make_unique<wxMBConvUTF16BE>(); }},
      {"UTF-32LE with mark", wxBOM_UTF32LE, [] { return std::make_unique<wxMBConvUTF32LE>(); }},
      {"UTF-32BE with mark", wxBOM_UTF32BE, [] { return std::make_unique<wxMBConvUTF32BE>(); }},
      // Not UTF-8: read as Latin-1, written back as UTF-8.
      {"Latin-1", wxBOM_None, [] { return std::make_unique<wxCSConv>(wxFONTENCODING_ISO8859_1); }},
  };
  // Stands in for a restart: each call loads the file with a new object. A setting that cannot be
  // read is left out of the map, so a lost one shows up as a missing entry and not as an empty
  // value.
  auto everySetting = [&before](const std::string &file) {
    IntegrationTestUserConfig settings(file, false);
    std::map<std::string, std::string> now;
    for (const auto &entry : before) {
      wxString value;
      if (settings.ReadString(entry.first, &value)) now[entry.first] = value.utf8_string();
    }
    return now;
  };
  for (const Encoding &e : encodings) {
    SCOPED_TRACE(e.name);
    // Stays 0 for rows without a mark, which makes the comparison of the marks below one of two
    // empty strings.
    size_t markLength = 0;
    std::string bytes;
    if (e.mark != wxBOM_None) {
      const char *mark = wxConvAuto::GetBOMChars(e.mark, &markLength);
      bytes.assign(mark, markLength);
    }
    size_t length = 0;
    const wxCharBuffer encoded = e.conv()->cWC2MB(text.wc_str(), text.length(), &length);
    ASSERT_NE(length, wxCONV_FAILED);
    // Appended with its length, not as a C string: in UTF-16 and UTF-32 an ASCII letter contains
    // zero bytes, so "N" in UTF-16LE is 4E 00 and the text would stop after its first byte.
    bytes.append(encoded.data(), length);
    dir.write("user.config", bytes);
    // Stops the test here if the file was not understood in the first place, so that a failure
    // after the write points at the write.
    ASSERT_EQ(everySetting(path), before) << "as the editor saved it";
    {
      IntegrationTestUserConfig settings(path, false);
      ASSERT_TRUE(settings.WriteBool(Key::NeighbourTestEnabled, true));
    }
    std::map<std::string, std::string> expected = before;
    expected[Key::NeighbourTestEnabled] = "true";
    EXPECT_EQ(everySetting(path), expected) << "after the restart";
    const std::string written = dir.read("user.config");
    EXPECT_EQ(written.substr(0, markLength), bytes.substr(0, markLength)) << "the file keeps its mark";
    // Looks just behind the expected mark. For "UTF-8 with mark" these are bytes 3 to 5, which
    // would hold a doubled mark; for the rows without a mark they are bytes 0 to 2, which would
    // hold a mark that was added.
    EXPECT_NE(written.substr(markLength, 3), "\xEF\xBB\xBF") << "and gets no second one";
  }
}

// A file holding a code point no encoding carries (beyond U+10FFFF, as a
// damaged file may): it reads, but a write is refused with a warning that
// says why, instead of the toolkit's assertion, and the file stays as it was.
TEST_F(UserConfigTest, AWriteThatCannotBeEncodedIsRefusedAndLeavesTheFile) {
  // The four bytes after "Line=" follow the UTF-8 bit pattern but give 0x13944D, above the highest
  // code point 0x10FFFF. The entry stands between two normal settings, so both the one before it
  // and the one after it are seen to read.
  const std::string bytes = "NeighbourTestEnabled=false\nLine=\xF4\xB9\x91\x8D\nSerialNumberPattern=^x$\n";
  dir.write("user.config", bytes);
  auto *warnings = new Warnings;
  wxLog *logBefore = wxLog::SetActiveTarget(warnings);
  {
    IntegrationTestUserConfig settings(path, false);
    EXPECT_FALSE(settings.WriteBool(Key::NeighbourTestEnabled, true));
    bool neighbour = true;
    EXPECT_TRUE(settings.ReadBool(Key::NeighbourTestEnabled, &neighbour));
    EXPECT_FALSE(neighbour) << "the setting keeps the file's value";
    wxString pattern;
    EXPECT_TRUE(settings.ReadString(Key::SerialNumberPattern, &pattern));
    EXPECT_EQ(pattern, "^x$");
  }
  // Flushed while the recorder is still the active target; after the switch, waiting messages
  // would go to the former one. The recorder is deleted only after its last line has been used in
  // the checks.
  wxLog::FlushActive();
  wxLog::SetActiveTarget(logBefore);
  ASSERT_EQ(warnings->lines.size(), 1u);
  EXPECT_NE(warnings->lines[0].find("holds a character that cannot be written"), std::string::npos)
      << warnings->lines[0];
  EXPECT_NE(warnings->lines[0].find("user.config in the folder " + dir.dir()), std::string::npos)
      << warnings->lines[0];
  delete warnings;
  EXPECT_EQ(dir.read("user.config"), bytes);
}

// The log's warnings while the object lives (the station's window would show
// each as a message box).
class CapturedWarnings {
 public:
  // `before_` is initialised by a call that uses `warnings_`, so `warnings_` has to be declared
  // first.
  CapturedWarnings() : warnings_(new Warnings), before_(wxLog::SetActiveTarget(warnings_)) {}
  ~CapturedWarnings() {
    // The former target goes back first; deleting the recorder while it was still active would
    // leave the log pointing at freed memory.
    wxLog::SetActiveTarget(before_);
    delete warnings_;
  }
  // Copying is ruled out because two copies would both delete the recorder and both reset the log
  // target.
  CapturedWarnings(const CapturedWarnings &) = delete;
  CapturedWarnings &operator=(const CapturedWarnings &) = delete;
  // Flushes before each look, so a caller can count, do something more and count again. The
  // reference shows later warnings too and is valid only while this object lives.
  const std::vector<std::string> &lines() {
    wxLog::FlushActive();
    return warnings_->lines;
  }

 private:
  Warnings *warnings_;
  wxLog *before_;
};

// Works for ASCII only, where each character is one 16-bit unit with a zero byte: "A" becomes 41
// 00, or 00 41 for big-endian. The braces build a string of two characters, so the zero byte is
// kept and does not end it.
std::string Utf16(const std::string &ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// temporary file starting with a dot would be noticed.
std::vector<std::string> FolderNames(const std::string &folder) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether `lines` are whole lines of `text`, in this order.
bool HoldsInOrder(const std::string &text, const std::vector<std::string> &lines) {
  // The search goes on behind the last match, so a line asked for twice must be there twice. With
  // the text "b\na\n" and the lines a, b, the a is found second, nothing is left for b, and the
  // result is false. A last line without a line feed does not count.
  size_t at = 0;
  for (const std::string &line : lines) {
    for (;;) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) return false;
      // Compares the whole line, so "x=a" is not found inside "x=ab" or "!x=a".
      const bool found = text.compare(at, end - at, line) == 0;
      at = end + 1;
      if (found) break;
    }
  }
  return true;
}

// A file that is there but does not read as a whole: the log says which file
// and why, every setting reads its default, and no write touches the file.
TEST_F(UserConfigTest, AFileThatCannotBeReadIsNeverWritten) {
  // Good lines stand ahead of the damage in each text case. If the reader kept what it understood
  // up to there, the pattern would read ^A$ and not the default.
  const std::string settings = "SerialNumberPattern=^A$\nkeep=1\n";
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *why;
  } cases[] = {
      {"UTF-8 with its mark and one invalid byte",
       [&] { dir.write("user.config", "\xEF\xBB\xBF" + settings + "\xFF\n"); },
       "not valid UTF-8 text"},
      {"UTF-16 with its mark and an unpaired surrogate",
       [&] {
         // The length is given because the first byte is zero and would end a C string. In
         // little-endian order the bytes are the unit D800, the first half of a pair, and a line
         // feed follows where the second half should be.
         const std::string unpaired("\x00\xD8", 2);
         dir.write("user.config", "\xFF\xFE" + Utf16(settings, false) + unpaired + Utf16("\n", false));
       },
       "not valid UTF-16 (little-endian) text"},
      {"UTF-16 big-endian with a lone second half of a pair",
       [&] { dir.write("user.config", "\xFE\xFF" + Utf16(settings, true) + std::string("\xDC\x00", 2)); },
       "not valid UTF-16 (big-endian) text"},
      {"larger than a settings file can be",
       [&] { dir.write("user.config", settings + "; " + std::string(1 << 20, 'x') + "\n"); },
       "larger than 1048576 bytes"},
      {"a folder in its place", [&] { std::filesystem::create_directory(path); }, "it is a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a file or a folder alike, so each case starts with nothing at the path.
    std::filesystem::remove_all(path);
    c.make();
    // A folder has no text to compare, so a marker stands for it; the check after the writes then
    // also shows that it is still a folder.
    const std::string before = std::filesystem::is_directory(path) ? "<folder>" : dir.read("user.config");
    // Set up before the settings object, so that the warning about the failed read lands here.
    CapturedWarnings log;
    IntegrationTestUserConfig config(path, false);
    const std::string readError = config.GetReadError().utf8_string();
    EXPECT_NE(readError.find(path), std::string::npos) << readError;
    EXPECT_NE(readError.find(c.why), std::string::npos) << readError;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(readError), std::string::npos) << log.lines()[0];

    wxString pattern;
    EXPECT_TRUE(config.ReadString(Key::SerialNumberPattern, &pattern));
    EXPECT_EQ(pattern.utf8_string(), "^.+$") << "the built-in default";
    EXPECT_FALSE(config.WriteBool(Key::NeighbourTestEnabled, false));
    EXPECT_FALSE(config.WriteString(Key::SerialNumberPattern, "^B$"));
    // The refused write gives the read error as its reason, so whoever tries to save is told what
    // is wrong with the file.
    EXPECT_NE(config.GetWriteError().utf8_string().find(readError), std::string::npos)
        << config.GetWriteError().utf8_string();
    EXPECT_EQ(std::filesystem::is_directory(path) ? "<folder>" : dir.read("user.config"), before);
    EXPECT_EQ(FolderNames(dir.dir()), std::vector<std::string>{"user.config"}) << "and no new file beside it";
    EXPECT_EQ(log.lines().size(), 1u) << "said once";
  }
}

// A setting the file holds more than once reads the copy that counts (the
// last, or the first marked unchangeable) whatever else the file holds and
// whatever else is written; writes change that copy or are refused when it is
// marked, and the other copies stay as they are.
TEST_F(UserConfigTest, ASettingHeldTwiceReadsTheCopyThatCountsWhateverElseIsWritten) {
  // Six sets of copies. Names match whatever their letter case, so SERIALNUMBERPATTERN is a copy
  // too. In a, !b, c the marked b counts although c comes last; in !a, !b the first marked one, a,
  // counts. In the first row the copy that counts is empty, and an empty text is what must be
  // read.
  struct Case {
    std::vector<std::string> copies;  // the pattern's lines, in order
    const char *reads;
    bool writable;
  } cases[] = {
      {{"SerialnumberPaTtern=e", "!SerialnumberPaTtern="}, "", false},
      {{"SerialNumberPattern=a", "SerialNumberPattern=b"}, "b", true},
      {{"!SerialNumberPattern=a", "SerialNumberPattern=b"}, "a", false},
      {{"!SerialNumberPattern=a", "!serialnumberpattern=b"}, "a", false},
      {{"SerialNumberPattern=a", "!SerialNumberPattern=b", "SERIALNUMBERPATTERN=c"}, "b", false},
      {{"serialNumberPattern=a", "SerialNumberPattern=b", "!SerialNumberPattern=c"}, "c", false},
  };
  // Other settings before the copies change where the toolkit keeps them.
  const std::vector<std::string> others = {"AutoStartEnabled=true", "ConfigurationPinHash=x",
                                           "NeighbourTestEnabled=true", "OffsetCalibrationEnabled=false"};
  auto readPattern = [this] {
    IntegrationTestUserConfig config(path, false);
    wxString value = "<none>";
    config.ReadString(Key::SerialNumberPattern, &value);
    return value.utf8_string();
  };
  for (const Case &c : cases) {
    // Runs from no setting before the copies up to all four, so each of the six cases is tried in
    // five layouts.
    for (size_t before = 0; before <= others.size(); ++before) {
      SCOPED_TRACE(c.copies.front() + " ... " + c.copies.back() + ", settings before them: " + std::to_string(before));
      std::string text;
      for (size_t i = 0; i < before; ++i) text += others[i] + "\n";
      for (const std::string &copy : c.copies) text += copy + "\n";
      dir.write("user.config", text);
      CapturedWarnings log;
      EXPECT_EQ(readPattern(), c.reads);
      {
        IntegrationTestUserConfig config(path, false);
        // Saves a different setting. The pattern must then read the same in this object and, after
        // the block, in a newly loaded one, so neither the memory nor the file may switch to
        // another copy.
        EXPECT_TRUE(config.WriteBool(Key::ForceRunOffsetTest, true));
        wxString value;
        EXPECT_TRUE(config.ReadString(Key::SerialNumberPattern, &value));
        EXPECT_EQ(value.utf8_string(), c.reads);
      }
      EXPECT_EQ(readPattern(), c.reads) << dir.read("user.config");
      EXPECT_TRUE(HoldsInOrder(dir.read("user.config"), c.copies))
          << "the copies stay in the file as they were:\n" << dir.read("user.config");

      {
        IntegrationTestUserConfig config(path, false);
        EXPECT_EQ(config.WriteString(Key::SerialNumberPattern, "^new$"), c.writable);
      }
      EXPECT_EQ(readPattern(), c.writable ? "^new$" : c.reads);
      const std::string now = dir.read("user.config");
      // Leaves out the last copy: in the writable case a, b that is the one that counts, and it
      // has just become ^new$, while a must still be there.
      for (size_t i = 0; i + 1 < c.copies.size(); ++i)
        EXPECT_NE(now.find(c.copies[i] + "\n"), std::string::npos) << "a copy that does not count stays:\n" << now;
      // Several objects load the file in each round and may each warn, so the number is left open;
      // what is fixed is that there is at least one warning and that each is about the repeated
      // setting in this file.
      for (const std::string &line : log.lines()) {
        EXPECT_NE(line.find("holds settings more than once"), std::string::npos) << line;
        EXPECT_NE(line.find(path), std::string::npos) << line;
      }
      EXPECT_FALSE(log.lines().empty());
    }
  }
}

// A settings file that is a link to one kept elsewhere: the write reaches
// the file the link points at, the link stays, and the file keeps its mode.
TEST_F(UserConfigTest, ALinkedSettingsFileIsWrittenThroughAndKeepsItsMode) {
  std::filesystem::create_directory(dir.path("shared"));
  dir.write("shared/station.config", "NeighbourTestEnabled=true\n");
  // 0640 differs from the 0644 a new file gets under a common umask, so a replacement file that
  // did not take over the old mode would be noticed.
  ASSERT_EQ(chmod(dir.path("shared/station.config").c_str(), 0640), 0);
  // The link's target is a relative path, which counts from the folder the link is in. A save that
  // resolved it from the working directory would miss the file.
  std::filesystem::create_symlink("shared/station.config", path);
  {
    IntegrationTestUserConfig config(path, false);
    EXPECT_TRUE(config.WriteBool(Key::NeighbourTestEnabled, false)) << config.GetWriteError().utf8_string();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), "shared/station.config");
  EXPECT_EQ(dir.read("shared/station.config"), "NeighbourTestEnabled=false\n");
  EXPECT_EQ(std::filesystem::status(dir.path("shared/station.config")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // Looks in the folder of the real file for anything a save might have left beside it.
  EXPECT_EQ(FolderNames(dir.path("shared")), std::vector<std::string>{"station.config"});
}

// A full disk (a small file-size limit) or a folder that takes no new file:
// the write fails, says why, and the file keeps every byte.
TEST_F(UserConfigTest, AFullDiskOrAReadOnlyFolderLeavesTheFileAndSaysWhy) {
  // `why` is the system's own wording for the error, so the test asks that the message pass on the
  // real cause and not just say that saving failed.
  struct Case {
    const char *what;
    WriteLimit limit;
    const char *why;
  } cases[] = {
      {"full disk", WriteLimit::FullDisk, "File too large"},
      {"read-only folder", WriteLimit::ReadOnlyFolder, "Permission denied"},
  };
  std::filesystem::create_directory(dir.path("station"));
  const std::string file = dir.path("station/user.config");
  const std::string text = "NeighbourTestEnabled=true\nSerialNumberPattern=^A$\n";
  ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("station/user.config", text);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    IntegrationTestUserConfig config(file, false);
    // With 0555 no file can be created or renamed in the folder, though the settings file itself
    // is still writable. The mode changes only after the object has loaded the file.
    ASSERT_EQ(chmod(dir.path("station").c_str(), c.limit == WriteLimit::ReadOnlyFolder ? 0555 : 0755), 0);
    // The action reports success through its return value and the reason through `why`; the checks
    // below read them as run.ok and run.text.
    const LimitedRun run = RunLimited(c.limit, [&config](std::string *why) {
      const bool written = config.WriteBool(Key::NeighbourTestEnabled, false);
      *why = config.GetWriteError().utf8_string();
      return written;
    });
    // Restored before the result is looked at, so that a skipped test, the next case and the
    // clean-up of the temporary folder all find a writable folder.
    ASSERT_EQ(chmod(dir.path("station").c_str(), 0755), 0);
    if (!run.skipped.empty()) {
      GTEST_SKIP() << c.what << ": " << run.skipped;
    }
    ASSERT_TRUE(run.ran);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.text.find("user.config in the folder " + dir.path("station")), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(c.why), std::string::npos) << run.text;
    // A save goes through a hidden new file beside the real one. Its name means nothing to the
    // user, so the message must name only the settings file.
    EXPECT_EQ(run.text.find("/.user.config."), std::string::npos) << "names the hidden new file: " << run.text;
    EXPECT_EQ(dir.read("station/user.config"), text);
    EXPECT_EQ(FolderNames(dir.path("station")), std::vector<std::string>{"user.config"});
  }
}

// A file of exactly the size the station reads is read; a save that would
// make it larger is refused, since the next start could not read it, and one
// that keeps it within the size is saved.
TEST_F(UserConfigTest, ASaveThatWouldMakeTheFileTooLargeToReadIsRefused) {
  // Fills the file to exactly 1048576 bytes. The first line takes 27, and 1046 comment lines of
  // 1002 bytes (999 letters, "; " and the line feed) bring it to 1048119. The last line takes the
  // remaining 457, of which 454 are letters. That remainder must be at least 3, or the unsigned
  // subtraction would wrap around.
  std::string text = "NeighbourTestEnabled=false\n";
  const std::string comment(999, 'x');
  while (text.size() + comment.size() + 3 <= (1u << 20)) text += "; " + comment + "\n";
  text += "; " + std::string((1u << 20) - text.size() - 3, 'y') + "\n";
  ASSERT_EQ(text.size(), 1u << 20);
  dir.write("user.config", text);
  IntegrationTestUserConfig config(path, false);
  ASSERT_TRUE(config.GetReadError().empty()) << config.GetReadError().utf8_string();

  // The pattern is not in the file yet, so saving it needs another line, and there is not one byte
  // left.
  EXPECT_FALSE(config.WriteString(Key::SerialNumberPattern, "^A$")) << "a new line makes it larger";
  const std::string why = config.GetWriteError().utf8_string();
  EXPECT_NE(why.find("user.config in the folder " + dir.dir()), std::string::npos) << why;
  EXPECT_NE(why.find("larger than the 1048576 bytes the station reads"), std::string::npos) << why;
  EXPECT_EQ(dir.read("user.config"), text);
  wxString pattern;
  EXPECT_TRUE(config.ReadString(Key::SerialNumberPattern, &pattern));
  EXPECT_EQ(pattern.utf8_string(), "^.+$");

  // "true" is one byte shorter than "false", so the same object can still save, and the file
  // shrinks to 1048575 bytes.
  EXPECT_TRUE(config.WriteBool(Key::NeighbourTestEnabled, true)) << config.GetWriteError().utf8_string();
  EXPECT_EQ(dir.read("user.config").size(), (1u << 20) - 1);
  // Opens the result as the next start would: no read error and no warning.
  CapturedWarnings log;
  IntegrationTestUserConfig again(path, false);
  EXPECT_TRUE(again.GetReadError().empty()) << again.GetReadError().utf8_string();
  EXPECT_TRUE(log.lines().empty());
}

// A disk that fails a flush. The new file's: nothing changed, the save is
// refused. The folder's, after the rename: the file holds the new value, so
// the setting holds it too, the save succeeds with a warning, and a later
// save of another setting does not write the old value back.
TEST_F(UserConfigTest, WhatASaveReportsAndTheSettingHoldsFollowTheFileWhenAFlushFails) {
  // `saved` and `holds` go together: a refused save leaves the old "true" in file and object, and
  // a save that went through with a doubt leaves the new "false" in both.
  struct Case {
    const char *what;
    SafeReplaceFlush flush;
    bool saved;
    const char *holds;
  } cases[] = {
      {"the new file's flush fails", FailFileFlush, false, "true"},
      {"the folder's flush fails", FailFolderFlush, true, "false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("user.config", "NeighbourTestEnabled=true\nSerialNumberPattern=^A$\n");
    IntegrationTestUserConfig config(path, false);
    bool saved = false;
    {
      // The failure lasts only for this block, so the second save below runs with working flushes.
      const ScopedReplaceFlush failing(c.flush);
      saved = config.WriteBool(Key::NeighbourTestEnabled, false);
    }
    EXPECT_EQ(saved, c.saved);
    // A refused save explains itself through GetWriteError, one that succeeded with a doubt
    // through GetWriteWarning. Both must carry the system's text for the failed flush.
    const std::string said = (saved ? config.GetWriteWarning() : config.GetWriteError()).utf8_string();
    EXPECT_NE(said.find("user.config in the folder " + dir.dir()), std::string::npos) << said;
    EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
    if (saved) {
      EXPECT_NE(said.find("may not survive a power cut"), std::string::npos) << said;
      EXPECT_TRUE(config.GetWriteError().empty());
    }
    wxString neighbour;
    EXPECT_TRUE(config.ReadString(Key::NeighbourTestEnabled, &neighbour));
    EXPECT_EQ(neighbour.utf8_string(), c.holds);

    // Saves another setting and compares the whole file: NeighbourTestEnabled must stand there
    // with the value the first save left. The warning must be gone too, since it belongs to one
    // save and not to the object.
    EXPECT_TRUE(config.WriteString(Key::SerialNumberPattern, "^B$")) << config.GetWriteError().utf8_string();
    EXPECT_TRUE(config.GetWriteWarning().empty());
    EXPECT_EQ(dir.read("user.config"), "NeighbourTestEnabled=" + std::string(c.holds) + "\nSerialNumberPattern=^B$\n");
    EXPECT_EQ(FolderNames(dir.dir()), std::vector<std::string>{"user.config"});
  }
}

// Lines the toolkit's reader ignores in whole or in part: the log names the
// settings file and the line (the toolkit, which reads the checked text in
// memory, would name that) as a warning, the other settings read as written,
// and a save keeps the line as it was.
TEST_F(UserConfigTest, LinesTheToolkitIgnoresAreNamedWithTheFileAndLine) {
  // Takes each record before the toolkit's formatting adds a time or level name, so the text can
  // be compared whole. Lower levels are more serious, so the test lets warnings and errors
  // through, and the label in front tells them apart.
  struct Messages : wxLog {
    std::vector<std::string> lines;
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override {
      if (level <= wxLOG_Warning) lines.push_back((level == wxLOG_Warning ? "warning: " : "error: ") + msg.utf8_string());
    }
  };
  struct Case {
    const char *line;
    const char *said;
  } cases[] = {
      {"[Group] trailing words", ", line 2: \"trailing words\" after the group heading is ignored."},
      {"[Group", ", line 2: the group heading has no closing \"]\"; the line is ignored."},
      {"a line without a value", ", line 2: \"=\" is missing after the setting name; the line is ignored."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = std::string("NeighbourTestEnabled=false\n") + c.line + "\n";
    dir.write("user.config", text);
    auto *messages = new Messages;
    wxLog *before = wxLog::SetActiveTarget(messages);
    {
      IntegrationTestUserConfig config(path, false);
      bool neighbour = true;
      EXPECT_TRUE(config.ReadBool(Key::NeighbourTestEnabled, &neighbour));
      EXPECT_FALSE(neighbour);
      // This save writes the file anew, and the check at the end then looks for the odd line
      // between two line feeds, whole and unchanged.
      EXPECT_TRUE(config.WriteString(Key::SerialNumberPattern, "^A$")) << config.GetWriteError().utf8_string();
    }
    wxLog::FlushActive();
    wxLog::SetActiveTarget(before);
    // Copied out because the recorder is deleted before the comparison.
    const std::vector<std::string> lines = messages->lines;
    delete messages;
    // The station runs on: a warning, whose box is captioned as one.
    EXPECT_EQ(lines, std::vector<std::string>{"warning: The settings file " + path + c.said});
    EXPECT_NE(dir.read("user.config").find(std::string("\n") + c.line + "\n"), std::string::npos)
        << dir.read("user.config");
  }
}

// A save clears the new file a crashed save left beside the settings file,
// and nothing else a user keeps there.
TEST_F(UserConfigTest, ASaveClearsWhatACrashedSaveLeftBehindAndNothingElse) {
  dir.write("user.config", "NeighbourTestEnabled=true\n");
  // The new file of a save that stopped halfway: the marker "qvsafe~", ten more characters, and
  // text cut off in the middle of a name.
  dir.write(".user.config.qvsafe~Xy12Zw34Uv", "NeighbourTestEn");
  // These start with ".user.config." as well and end in six characters, like the suffix mkstemp
  // makes up. A clean-up that went by the beginning or the length of a name would delete them.
  const std::vector<std::string> kept = {".user.config.backup", ".user.config.before", ".user.config.orig01"};
  for (const std::string &name : kept) dir.write(name, "NeighbourTestEnabled=true\n");
  IntegrationTestUserConfig config(path, false);
  EXPECT_TRUE(config.WriteBool(Key::NeighbourTestEnabled, false)) << config.GetWriteError().utf8_string();
  // Already in sorted order, since a dot sorts before "u", so it can be compared with FolderNames
  // directly.
  std::vector<std::string> expected = kept;
  expected.push_back("user.config");
  EXPECT_EQ(FolderNames(dir.dir()), expected);
}

TEST(UserConfigPath, IsTheFileBesideTheExecutable) {
  // On Linux this link names the running program, so the expected path does not depend on the
  // folder the test was started from.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(UserConfig::GetConfigPath("user.config").utf8_string(), (exe.parent_path() / "user.config").string());
}

TEST(StationRegex, CompilesThePatternsOfTheSettingsAsTheSerialCheckMeansThem) {
  // The quantified rows try one character too few and one too many, so they show that ^ and $ tie
  // the pattern to the whole serial number: ten digits match, nine and eleven do not.
  struct Case {
    const char *pattern;
    const char *text;
    bool matches;
  } cases[] = {
      {"^.+$", "A123", true},
      {"^.+$", "", false},
      {"^.+$", "12\n", true},  // engine behaviour: a line feed does not stop a match
      {"^[0-9]{10}$", "0123456789", true},
      {"^[0-9]{10}$", "012345678", false},
      {"^[0-9]{10}$", "01234567890", false},
      {"^[0-9]{10}$", "01234567a9", false},
      {"^\\d{10}$", "0123456789", true},
      {"^\\d{10}$", "012345678x", false},
      {"^(AB|CD)-[0-9]+$", "CD-42", true},
      {"^(AB|CD)-[0-9]+$", "EF-42", false},
  };
  for (const Case &c : cases) {
    wxRegEx regex;
    ASSERT_TRUE(CompileStationRegex(regex, c.pattern)) << c.pattern;
    EXPECT_EQ(regex.Matches(c.text), c.matches) << c.pattern << " on \"" << c.text << "\"";
  }
  // An unclosed group, an unclosed count, a repeat with nothing before it and a range whose lower
  // bound is above its upper one. Both functions must refuse each, so a pattern that is called
  // valid is also one that compiles.
  for (const char *bad : {"([", "^[0-9]{10$(", "*", "a{2,1}"}) {
    wxRegEx regex;
    EXPECT_FALSE(CompileStationRegex(regex, bad)) << bad;
    EXPECT_FALSE(IsValidStationRegex(bad)) << bad;
  }
}

TEST(ConfigurationPin, OnlyTheWholePinMatchesAStrongHash) {
  const char sha512[] =
      "$6$stationsalt$o7QF2GwwRX7I1ptkdtCLpIRP4NN1lFPXbq0rE0VcDMtR6gUyReEZHFfoHidWM0yIqHIpm1EgFLfCqCXgNs2yh1";
  const char yescrypt[] = "$y$j9T$k2XAnEHBqQ1Ct2aMXFKNa/$R3qI8oc.rbN887hIGV9TSf.zTERBsgaMZhJgs9dCiC9";
  // Entry and hash are toolkit strings, which carry their own length. The "embedded zero" row
  // needs that: it holds six characters, and code that stopped at the zero would see just 1234 and
  // accept it.
  struct Case {
    const char *what;
    wxString entry;
    wxString hash;
    bool matches;
  } cases[] = {
      {"SHA-512", "1234", sha512, true},
      {"yescrypt", "1234", yescrypt, true},
      {"wrong PIN", "1235", sha512, false},
      {"empty entry", "", sha512, false},
      {"trailing blank", "1234 ", sha512, false},
      {"leading blank", " 1234", yescrypt, false},
      {"longer", "12345", sha512, false},
      {"embedded zero", wxString("1234\0x", 6), sha512, false},
      {"no hash", "1234", "", false},
      {"DES hash", "1234", "abWMpd9uBwR.g", false},
      {"MD5 hash", "1234", "$1$abcdefgh$eaPgyn2A41yAxm5/hbIw5/", false},
      {"SHA-256 hash", "1234", "$5$abcdefgh$BAQylJEATll/bWbTxYtmJLX/qZpM1JPI8g9Fh9yhxA4", false},
      {"hash cut short", "1234", wxString(sha512).Left(40), false},
      {"hash with trailing blank", "1234", wxString(sha512) + " ", false},
      {"bare prefix", "1234", "$6$", false},
  };
  // Only the first two rows match, one for each kind of hash that is accepted, $6$ and $y$. The
  // other rows change either the entry or the hash: blanks are not trimmed, a hash must be
  // complete with nothing after it, and the DES, MD5 and SHA-256 forms are refused.
  for (const Case &c : cases) EXPECT_EQ(ConfigurationPinMatches(c.entry, c.hash), c.matches) << c.what;
}

}  // namespace

