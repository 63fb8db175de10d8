/*
 * Checks how ConfigFile turns setup text into kept lines and looks values up in them as text,
 * whole numbers and decimals. One sample text, kSetup, is parsed from a buffer, from a disk file
 * and under a locale with a decimal comma, and CheckLookups compares each result with the same
 * table, so the three ways have to agree. The other tests cover missing files, encodings, line
 * ends and the cursor behind NextLine. A new parse replaces the kept lines and sets the cursor
 * back to the first one.
 */
#include "testengine/ConfigFile.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testengine_support.h"

namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// to make the registration run during static initialization, before the tests start.
const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// A setup file as operators write them, including the mistakes they make.
const char kSetup[] =
    "// station setup\n"
    "//Twice=9\n"
    "Twice=5\n"
    "Other=x\n"
    "Twice=7\n"
    "Spaced =4\n"
    "lower=1\n"
    "Padded=  7  \n"
    "Eq=a=b\n"
    "Empty=\n"
    "Half=3.5\n"
    "Trail=12abc\n"
    "Neg=-42\n"
    "Plus=+8\n"
    "PlusMinus=+-8\n"
    "Max=2147483647\n"
    "AboveMax=2147483648\n"
    "Min=-2147483648\n"
    "BelowMin=-2147483649\n"
    "Huge=99999999999999999999999\n"
    "Exp=1.5e3\n"
    "Point=.25\n"
    "NegPoint=-.5\n"
    "Comma=3,5\n"
    "NotANumber=nan\n"
    "Infinite=inf\n"
    "DblOverflow=1e999\n"
    "Word=abc\n"
    "Tabbed=\t6\t\v\f\n"
    "Umlaut=Gr\xc3\xbcn \n"
    "NoEquals\n"
    "\n"
    "Last=end";

// What the getters must give for one key. The values count even where the flag is false, because
// the getters write their output on failure too: Trail=12abc is refused as a whole number and
// still gives 12.
struct Lookup {
  const char *key;
  const char *text;  // GetString, UTF-8
  // True when the text, apart from blanks around it, is one integer that fits 32 bits: 2147483647
  // is accepted, 2147483648 is refused.
  bool intOk;
  // On refusal this is the number read before the text broke off, 3 for "3.5" and 1 for "1.5e3",
  // or 0 when the number is out of range or no digits come first.
  long intValue;
  // An exponent and a bare leading point are accepted, so "1.5e3" gives 1500 and ".25" gives 0.25.
  // "nan", "inf" and the overflowing "1e999" are refused with 0, while "3,5" is refused with the 3
  // before the comma.
  bool doubleOk;
  double doubleValue;
};

// Missing, Empty and NoEquals give the same empty text, so GetString alone does not tell an absent
// key from one without a value. Min is written as a subtraction because 2147483648 need not fit a
// long before the minus sign is applied.
const Lookup kLookups[] = {
    {"Twice", "5", true, 5, true, 5.0},  // first line wins; commented line is gone
    {"Other", "x", false, 0, false, 0.0},
    {"Spaced", "", false, 0, false, 0.0},  // blank before '=' matches nothing
    {"Spaced ", "4", true, 4, true, 4.0},
    {"Lower", "", false, 0, false, 0.0},  // case matters
    {"Padded", "  7", true, 7, true, 7.0},  // leading blanks kept, trailing cut
    {"Eq", "a=b", false, 0, false, 0.0},
    {"Empty", "", false, 0, false, 0.0},
    {"Missing", "", false, 0, false, 0.0},
    {"Half", "3.5", false, 3, true, 3.5},
    {"Trail", "12abc", false, 12, false, 12.0},
    {"Neg", "-42", true, -42, true, -42.0},
    {"Plus", "+8", true, 8, true, 8.0},
    {"PlusMinus", "+-8", false, 0, false, 0.0},
    {"Max", "2147483647", true, 2147483647L, true, 2147483647.0},
    {"AboveMax", "2147483648", false, 0, true, 2147483648.0},
    {"Min", "-2147483648", true, -2147483647L - 1, true, -2147483648.0},
    {"BelowMin", "-2147483649", false, 0, true, -2147483649.0},
    {"Huge", "99999999999999999999999", false, 0, true, 1e23},
    {"Exp", "1.5e3", false, 1, true, 1500.0},
    {"Point", ".25", false, 0, true, 0.25},
    {"NegPoint", "-.5", false, 0, true, -0.5},
    {"Comma", "3,5", false, 3, false, 3.0},
    {"NotANumber", "nan", false, 0, false, 0.0},
    {"Infinite", "inf", false, 0, false, 0.0},
    {"DblOverflow", "1e999", false, 1, false, 0.0},
    {"Word", "abc", false, 0, false, 0.0},
    {"Tabbed", "\t6", true, 6, true, 6.0},
    {"Umlaut", "Gr\xc3\xbcn", false, 0, false, 0.0},
    {"NoEquals", "", false, 0, false, 0.0},
    {"Last", "end", false, 0, false, 0.0},
    {"", "", false, 0, false, 0.0},
};

void CheckLookups(const ConfigFile &config) {
  for (const Lookup &c : kLookups) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(config.GetString(wxString::FromUTF8(c.key)), wxString::FromUTF8(c.text));
    // No row expects -99, so a getter that left its output untouched would be noticed, also in the
    // rows where it returns false.
    long i = -99;
    EXPECT_EQ(config.GetInt(wxString::FromUTF8(c.key), &i), c.intOk);
    EXPECT_EQ(i, c.intValue);
    double d = -99.0;
    EXPECT_EQ(config.GetDouble(wxString::FromUTF8(c.key), &d), c.doubleOk);
    // Allows for rounding in the last places, since a value such as the one of Huge has no exact
    // double.
    EXPECT_DOUBLE_EQ(d, c.doubleValue);
  }
}

// Drains the cursor from where it stands, so a second call without a new parse gives an empty
// list. The lines are copied out and stay usable after the next parse.
std::vector<wxString> AllLines(ConfigFile &config) {
  std::vector<wxString> lines;
  while (const wxString *line = config.NextLine()) lines.push_back(*line);
  return lines;
}

TEST(ConfigFileLookup, FromBuffer) {
  ConfigFile config;
  // sizeof counts the terminating zero of the array, which is not part of the text.
  ASSERT_TRUE(config.ParseText(kSetup, sizeof kSetup - 1));
  EXPECT_EQ(config.GetCount(), 31);  // every line but the two comments
  CheckLookups(config);
}

TEST(ConfigFileLookup, FromFile) {
  TempDir dir;
  // The constructor reads the file itself; no call of ParseFile is needed before the look-ups.
  ConfigFile config(wxString::FromUTF8(dir.write("setup.txt", kSetup)));
  EXPECT_EQ(config.GetCount(), 31);
  CheckLookups(config);
}

// Decimal points and commas must not follow the process locale.
TEST(ConfigFileLookup, NumbersIgnoreTheLocale) {
  const char *const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"};
  // Copied into a string because the buffer setlocale returns may be overwritten by the later
  // calls.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  TempDir dir;
  bool set = false;
  // The first name that setlocale accepts stays in force, as set then short-circuits the remaining
  // calls. A refused name leaves the locale unchanged.
  for (const char *name : names) set = set || std::setlocale(LC_NUMERIC, name) != nullptr;
  if (!set) {
    // No such locale installed: build a private one when the tools are there.
    const std::string localedef = FindProgram("localedef");
    std::string ignored;
    if (!localedef.empty() &&
        RunProgram({localedef, "-i", "de_DE", "-f", "UTF-8", dir.path("de_DE.UTF-8")}, &ignored) == 0) {
      // LOCPATH leads the C library to the locale just built in the temporary folder. It is
      // removed again right after the load, so later locale calls search the usual places.
      setenv("LOCPATH", dir.path("").c_str(), 1);
      set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
      unsetenv("LOCPATH");
    }
  }
  if (!set) GTEST_SKIP() << "no locale with a decimal comma available";
  // Guards the point of the test: under a locale with a decimal point the look-ups would succeed
  // without proving anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  ConfigFile config;
  config.ParseText(kSetup, sizeof kSetup - 1);
  CheckLookups(config);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ConfigFileRead, MissingAndCommentOnlyFilesAreEmpty) {
  TempDir dir;
  ConfigFile missing(wxString::FromUTF8(dir.path("nothing.txt")));
  EXPECT_EQ(missing.GetCount(), 0);
  EXPECT_FALSE(missing.ParseFile(wxString::FromUTF8(dir.path("nothing.txt"))));
  EXPECT_FALSE(missing.ParseFile(wxString::FromUTF8(dir.path(""))));  // a folder

  ConfigFile comments(wxString::FromUTF8(dir.write("c.txt", "//A=1\r\n// B=2\r\n")));
  EXPECT_EQ(comments.GetCount(), 0);
  // A file that holds nothing but comments is read successfully. Only the return value separates
  // it from a missing file, as GetCount gives 0 for both.
  EXPECT_TRUE(comments.ParseFile(wxString::FromUTF8(dir.path("c.txt"))));

  // A second parse replaces the lines of the first.
  ConfigFile config(wxString::FromUTF8(dir.write("a.txt", "A=1\n")));
  EXPECT_EQ(config.GetString("A"), "1");
  // A failed read drops the old lines as well, so A=1 cannot be mistaken for a value of the file
  // that was not found.
  EXPECT_FALSE(config.ParseFile(wxString::FromUTF8(dir.path("nothing.txt"))));
  EXPECT_EQ(config.GetCount(), 0);
  EXPECT_EQ(config.GetString("A"), "");
}

// Puts the little-endian byte order mark in front and a zero byte after each character: "A"
// becomes FF FE 41 00. This is right for ASCII input alone, so callers add other characters by
// hand.
std::string Utf16Le(const std::string &ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The big-endian counterpart, with the zero byte before each character: "A" becomes FE FF 00 41.
std::string Utf16Be(const std::string &ascii) {
  std::string out = "\xfe\xff";
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

// The same lines in every encoding and line end a hand-edited file may have.
TEST(ConfigFileRead, EncodingsAndLineEnds) {
  struct Case {
    const char *name;
    std::string bytes;
  };
  const std::string text = "A=1\r\n//B=2\r\nName=Gr\xc3\xbcn\r\nC=3.5";
  // The u-umlaut is U+00FC, in this byte order FC 00. It is appended between two converted pieces,
  // and substr(2) cuts the byte order mark off the second piece so that it does not end up in the
  // middle of the text.
  std::string utf16le = Utf16Le("A=1\r\n//B=2\r\nName=Gr");
  utf16le += "\xfc";
  utf16le += '\0';
  utf16le += Utf16Le("n\r\nC=3.5").substr(2);
  std::string utf16be = Utf16Be("A=1\r\n//B=2\r\nName=Gr");
  utf16be += '\0';
  utf16be += "\xfc";
  utf16be += Utf16Be("n\r\nC=3.5").substr(2);
  // In a disk file a lone CR ends a line, unlike in a buffer given to ParseText, where
  // BufferLineEnds expects it to be dropped.
  const Case cases[] = {
      {"utf8", text},
      {"utf8 bom", "\xef\xbb\xbf" + text},
      {"utf16le bom", utf16le},
      {"utf16be bom", utf16be},
      {"latin1", "A=1\r\n//B=2\r\nName=Gr\xfcn\r\nC=3.5"},
      {"lf", "A=1\n//B=2\nName=Gr\xc3\xbcn\nC=3.5\n"},
      {"lone cr", "A=1\r//B=2\rName=Gr\xc3\xbcn\rC=3.5\r"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFile config(wxString::FromUTF8(dir.write("setup.txt", c.bytes)));
    const std::vector<wxString> expected = {"A=1", wxString::FromUTF8("Name=Gr\xc3\xbcn"), "C=3.5"};
    EXPECT_EQ(AllLines(config), expected);
    double d = 0;
    EXPECT_TRUE(config.GetDouble("C", &d));
    EXPECT_EQ(d, 3.5);
  }
}

// The four bytes decode to 0x100000 + 0x2B000 + 0xF80 + 0x33 = 0x12BFB3. Read as Latin-1 instead,
// each byte becomes one character, which the expected line spells as four two-byte UTF-8
// sequences. Buffer and file must take the same way out.
TEST(ConfigFileRead, TextBeyondUnicodeIsReadAsLatin1) {
  // F4 AB BE B3 has the form of UTF-8 but codes a point beyond U+10FFFF,
  // which could not be converted back when a value is read.
  const std::string bytes = "A=1\nX=\xf4\xab\xbe\xb3";
  const std::vector<wxString> expected = {"A=1", wxString::FromUTF8("X=\xc3\xb4\xc2\xab\xc2\xbe\xc2\xb3")};
  ConfigFile from_text;
  ASSERT_TRUE(from_text.ParseText(bytes.data(), static_cast<unsigned>(bytes.size())));
  TempDir dir;
  ConfigFile from_file(wxString::FromUTF8(dir.write("setup.txt", bytes)));
  for (ConfigFile *config : {&from_text, &from_file}) {
    EXPECT_EQ(AllLines(*config), expected);
    long l = 0;
    double d = 0;
    EXPECT_FALSE(config->GetInt("X", &l));
    EXPECT_FALSE(config->GetDouble("X", &d));
  }
}

TEST(ConfigFileRead, BufferLineEnds) {
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<wxString> lines;
  };
  // A line feed ends a line rather than separating two, so "A=1\n" is one line and a single "\n"
  // is one empty line. The zero-byte case passes its length of 11 explicitly, because a plain
  // literal would end at the zero.
  const Case cases[] = {
      {"cr lf", "A=1\r\nB=2", {"A=1", "B=2"}},
      {"lone cr joins", "A=1\rB=2", {"A=1B=2"}},
      {"final lf adds nothing", "A=1\n", {"A=1"}},
      {"two lf add an empty line", "A=1\n\nB=2", {"A=1", "", "B=2"}},
      {"only lf", "\n", {""}},
      {"comment", "//A=1\nB=2", {"B=2"}},
      {"ends at zero byte", std::string("A=1\nB=2\0C=3", 11), {"A=1", "B=2"}},
      {"latin1 fallback", "N=Gr\xfcn", {wxString::FromUTF8("N=Gr\xc3\xbcn")}},
      {"empty", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy without a terminator: reading past it is caught by ASan.
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    ConfigFile config;
    // Parsing succeeds for the empty buffer too; having no lines is not a failure here.
    EXPECT_TRUE(config.ParseText(buffer.data(), static_cast<unsigned>(buffer.size())));
    EXPECT_EQ(AllLines(config), c.lines);
    EXPECT_EQ(config.GetCount(), static_cast<int>(c.lines.size()));
  }
}

TEST(ConfigFileRead, LongBufferKeepsEveryLine) {
  // 100,000 lines: walked once, this takes milliseconds; copying the rest of
  // the text per line took minutes under the sanitizers.
  std::string text;
  // Values differ from their key numbers by the factor 7, so the last key must give 699993 and a
  // line lost or shifted on the way would show.
  for (int i = 0; i < 100000; i++) text += "Key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
  ConfigFile config;
  ASSERT_TRUE(config.ParseText(text.data(), static_cast<unsigned>(text.size())));
  ASSERT_EQ(config.GetCount(), 100000);
  EXPECT_EQ(config.GetString("Key0"), "0");
  long last = 0;
  ASSERT_TRUE(config.GetInt("Key99999", &last));
  EXPECT_EQ(last, 99999 * 7);
}

TEST(ConfigFileCursor, ReadsKeptLinesOnceAndRestartsOnParse) {
  ConfigFile config;
  // Before the first parse there is nothing to read, and the cursor answers with null.
  EXPECT_EQ(config.NextLine(), nullptr);

  const char text[] = "//skip\nA=1\n  B = 2  \n";
  config.ParseText(text, sizeof text - 1);
  const wxString *first = config.NextLine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, "A=1");
  const wxString *second = config.NextLine();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, "  B = 2  ");  // kept unchanged
  EXPECT_EQ(config.NextLine(), nullptr);
  EXPECT_EQ(config.NextLine(), nullptr);  // stays at the end
  EXPECT_EQ(config.GetString("A"), "1");  // look-ups do not use the cursor

  // The same text again: two lines, not four, show that the old ones were replaced, and getting
  // any at all shows that the cursor left the end.
  config.ParseText(text, sizeof text - 1);
  EXPECT_EQ(AllLines(config).size(), 2u);
}

}  // namespace
