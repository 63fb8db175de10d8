// The text form of parameter sets: element values as text, set lines, the
// connection's text operations and parameter files, with round trips
// through the simulated parameter store.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "pds_fixture.h"
#include "sim/qvprotocol_encoder.h"
#include "testengine/ConfigFile.h"
#include "tests/support/temp_file.h"

namespace {

using Values = std::map<std::string, std::string>;

// A descriptor built by hand: the id, the name and the type letters.
struct Descriptor {
  // The pointers in q lead into the two strings and the vector of the same object, so a Descriptor
  // has to stay where it was built and outlive each set or registration that uses &q. A copy would
  // still point into the original.
  std::string name;
  std::string types;
  std::vector<qvprotocol_sub_param_t> ranges;
  qvprotocol_query_t q{};
  // The number of values follows from the type letters: "fv" gives two sub parameters, "" gives
  // none.
  Descriptor(uint32_t id, std::string name_, std::string types_) : name(std::move(name_)), types(std::move(types_)) {
    q.id = id;
    q.name = name.data();
    q.description = name.data();
    q.types = types.data();
    q.nbr_sub_params = static_cast<uint8_t>(types.size());
    // One range more than there are types, so that sub_params points to a real element even when
    // the type string is empty, as for the set BARE.
    ranges.resize(types.size() + 1);
    q.sub_params = ranges.data();
  }
};

// Elements are in the order of the type letters. k must be below their number, since the list node
// is dereferenced without a check.
PdsConfigElement *At(PdsConfig &set, int k) { return set.elements.Item(static_cast<size_t>(k))->GetData(); }
std::string Text(const wxString &s) { return s.utf8_string(); }

// Counts the direct entries of a folder, subfolders included. The save tests use it to show that
// no temporary file stays behind.
size_t FilesIn(const std::string &dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A list set "KEYS" (one integer: the entry count) with its entries "KEY"
// (an integer and a float), both descriptors known to the protocol.
struct KeyList {
  // The descriptors come before the set because members are built in this order and the set's
  // constructor takes the address of list.q. Destruction runs the other way, so the set goes
  // first.
  Descriptor list{60, "KEYS", "i"};
  Descriptor entry{61, "KEY", "if"};
  PdsConfig set;
  // Both descriptors are registered while the argument for set is evaluated, before the set
  // exists. childQueryId then names the query from which a KEYS line creates its entries.
  KeyList() : set(Registered(list, entry), nullptr) { set.childQueryId = 61; }
  // Another set of the same list, for reading a saved text back.
  std::unique_ptr<PdsConfig> Fresh() {
    // Registers nothing again: both descriptors are already known. The returned set borrows
    // list.q, so it must not outlive this KeyList.
    auto again = std::make_unique<PdsConfig>(&list.q, nullptr);
    again->childQueryId = 61;
    return again;
  }

 private:
  static qvprotocol_query_t *Registered(Descriptor &list, Descriptor &entry) {
    // The entry has to name its list, 60, before it is registered, so that the protocol gets the
    // finished descriptor.
    entry.q.list_id = 60;
    EXPECT_EQ(qvprotocol_param_add_query(&list.q), 0);
    EXPECT_EQ(qvprotocol_param_add_query(&entry.q), 0);
    return &list.q;
  }
};

class PdsTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The protocol functions work on process-wide state, so descriptors or a product id left by an
    // earlier test would otherwise reach this one.
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
  // The test's descriptors were locals and are gone by now, so they must not stay registered.
  void TearDown() override { qvprotocol_param_reset(); }
};

// ----------------------------------------------------------------- elements

TEST_F(PdsTextTest, ElementValuesAsText) {
  struct Case {
    const char *what;
    const char *types;
    // The position matters for strings: the last one runs to the last quote of the line, while an
    // earlier one ends at a quote followed by a space. Type "ss" with element 0 tests the earlier
    // kind.
    int element;
    const char *values;  // given to the element's ParseToken
    bool parses;
    // A refused value shows as N/A here, although the text form in toText has a number in its
    // place for integers and floats.
    const char *text;    // value text afterwards ("" for a vector: the components')
    const char *rest;    // what ParseToken leaves
    // Integers are padded to three characters, and a later element has a separating space in
    // front: 7 gives two spaces and the digit as the first element, three spaces and the digit as
    // the second. A refused integer is written as 0, a refused float as 0.0.
    const char *toText;  // the element's part of the text form
  } cases[] = {
      {"integer first", "i", 0, "7", true, "7", "", "  7"},
      {"integer later", "ii", 1, "7", true, "7", "", "   7"},
      {"negative integer", "i", 0, "-12345 9", true, "-12345", "9", "-12345"},
      {"integer beyond 32 bits", "i", 0, "2147483648", false, "N/A", "", "  0"},
      {"integer with text", "i", 0, "7x", false, "N/A", "", "  0"},
      {"float rounds to two decimals", "f", 0, "1.236", true, "1.24", "", "1.24"},
      {"float in C notation only", "f", 0, "1,5", false, "N/A", "", "0.0"},
      {"float never infinite", "f", 0, "1e39", false, "N/A", "", "0.0"},
      {"float never NaN", "f", 0, "nan", false, "N/A", "", "0.0"},
      {"vector", "v", 0, "1.5 -2", true, "", "", "1.50 -2.00"},
      {"vector with one part", "v", 0, "1.5", false, "", "", "1.50 0.0"},
      {"unquoted string", "s", 0, "abc def", true, "abc", "def", "\"abc\""},
      {"quoted string with a space", "s", 0, "\"a b\" rest", true, "a b", "rest", "\"a b\""},
      {"last string runs to the last quote", "s", 0, "\"a\" \"b\"", true, "a\" \"b", "", "\"a\" \"b\""},
      {"empty quoted string", "s", 0, "\"\"", true, "", "", "\"\""},
      {"lone quote", "s", 0, "\"", false, "N/A", "\"", "\"N/A\""},
      {"earlier string ends at its own quote", "ss", 0, "\"a\" \"b\"", true, "a", "\"b\"", "\"a\""},
      // Only a space ends an earlier string after a quote, as it ends an
      // unquoted value; without such a quote it runs to the last one.
      {"earlier string goes on past a quote and a tab", "ss", 0, "\"a\"\tb\" \"c\"", true, "a\"\tb", "\"c\"",
       "\"a\"\tb\""},
      {"earlier string without a quote and a space", "ss", 0, "\"a\"\tb", true, "a", "b", "\"a\""},
      {"unquoted string with a quote and a tab", "ss", 0, "a\"\tb c", true, "a\"\tb", "c", "\"a\"\tb\""},
      {"no string at all", "s", 0, "", false, "N/A", "", "\"N/A\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own descriptor and set, so no value or state of an earlier case can hide
    // a failed parse.
    Descriptor d(5, "SET", c.types);
    PdsConfig set(&d.q, nullptr);
    PdsConfigElement *e = At(set, c.element);
    // ParseToken takes its value off the front of this string together with the separator: "abc
    // def" is left as "def". That is how the elements of a set share one line.
    wxString values = wxString::FromUTF8(c.values);
    EXPECT_EQ(e->ParseToken(values), c.parses);
    EXPECT_EQ(Text(values), c.rest);
    // A vector keeps its values in two component elements, so their texts are checked in place of
    // its own.
    if (auto *v = dynamic_cast<PdsConfigElementVector *>(e)) {
      // For a parsed vector the component texts equal the text form. With "1.5" alone the first
      // component is taken and the second stays N/A, while the text form writes 0.0 for it.
      EXPECT_EQ(Text(v->first.GetValueText() + " " + v->second.GetValueText()),
                c.parses ? c.toText : std::string(c.toText) == "1.50 0.0" ? "1.50 N/A" : "");
    } else {
      EXPECT_EQ(Text(e->GetValueText()), c.text);
    }
    EXPECT_EQ(Text(e->ToText()), c.toText);
  }
}

TEST_F(PdsTextTest, ElementsGoIntoMessagesAndComeOutOfReplies) {
  Descriptor d(5, "SET", "fv");
  ASSERT_EQ(qvprotocol_param_add_query(&d.q), 0);
  PdsConfig set(&d.q, nullptr);
  // One string feeds both elements: the float takes 1.236 and leaves "1.5 -2" for the vector. The
  // order of the calls must therefore follow the types "fv".
  wxString values = "1.236 1.5 -2";
  ASSERT_TRUE(At(set, 0)->ParseToken(values));
  ASSERT_TRUE(At(set, 1)->ParseToken(values));
  uint8_t buffer[64] = {};
  // Opens the message that the following AppendToMessage calls add to. They carry no index, so
  // they too must come in type order.
  qvprotocol_param_w_begin(&d.q, buffer, 0, 1);
  ASSERT_TRUE(At(set, 0)->AppendToMessage());
  ASSERT_TRUE(At(set, 1)->AppendToMessage());
  // The values take 12 bytes, four for the float and two times four for the vector, which leaves
  // two for the rest of the message.
  ASSERT_EQ(qvprotocol_param_w_get_size(), 14);
  qvsim::DecodedMessage sent;
  ASSERT_TRUE(qvsim::enc_parse_message(buffer, 14, "fv", &sent));
  // A typed float is rounded to two decimals before it is sent, so 1.236 goes out as 1.24.
  EXPECT_EQ(sent.values[0].f, 1.24f);
  // Vector parts travel as whole steps of 1/256: 1.5 * 256 = 384 and -2 * 256 = -512.
  EXPECT_EQ(sent.values[1].v[0], 384);
  EXPECT_EQ(sent.values[1].v[1], -512);

  // In steps of 1/256 the parts 100 and 64 are 0.390625 and 0.25, which show as 0.39 and 0.25.
  std::vector<uint8_t> reply =
      qvsim::enc_message(5, 1, {qvsim::EncValue::Float(0.123f), qvsim::EncValue::Vector(100, 64)});
  // Makes this reply the current one. Each LoadFromReply then reads the next value from it, so the
  // elements are loaded in type order.
  ASSERT_NE(qvprotocol_param_r_begin(reply.data(), static_cast<int>(reply.size()), 0), nullptr);
  At(set, 0)->LoadFromReply(true);
  At(set, 1)->LoadFromReply(true);
  auto *v = static_cast<PdsConfigElementVector *>(At(set, 1));
  EXPECT_EQ(Text(At(set, 0)->GetValueText()), "0.12");
  EXPECT_EQ(Text(v->first.GetValueText()), "0.39");
  EXPECT_EQ(Text(v->second.GetValueText()), "0.25");
  // Shown rounded, sent as read.
  float f = 0;
  // Sending the shown 0.12 would change the device's value although nobody edited it, so the value
  // read is kept beside the text.
  ASSERT_TRUE(static_cast<PdsConfigElementFloat *>(At(set, 0))->ValueToSend(&f));
  EXPECT_EQ(f, 0.123f);
  // A text that does not parse is not sent.
  v->second.SetValueText("", false);
  // Writes the text directly, past SetValueText. Since "x" is no number, the append must fail and
  // not fall back to the 0.123 read before.
  At(set, 0)->valueText = "x";
  EXPECT_FALSE(At(set, 0)->AppendToMessage());
}

// A value given again goes back as read only when the device would keep the
// same value, or when it is the value shown for it (a parameter file written
// and read again); a text that merely prints alike (1.2312 and 1.234375 both
// show as 1.23) is a change. Given as a set line, as the display-offset test
// writes its calibration, or typed into the editor.
TEST_F(PdsTextTest, ValuesGivenAgainAreSentAsReadOnlyWhenTheDeviceWouldKeepTheSame) {
  Descriptor d(5, "SET", "fv");
  ASSERT_EQ(qvprotocol_param_add_query(&d.q), 0);
  struct Case {
    const char *what;
    float readF;
    // Vector parts in steps of 1/256, as the device holds them: 316 is 1.234375 and -3 is
    // -0.01171875.
    int32_t readX, readY;
    const char *given;  // a set line; "typed:f x y" types the three values; null: nothing given
    // The result follows from the text unless the text is the one shown. 1.2312 * 256 = 315.19 is
    // sent as 315, and 1.2344 * 256 = 316.01 rounds back to the 316 read. The shown 1.23 would be
    // 314.88, thus 315, yet 316 is sent because it stands for the value read.
    float sentF;
    int32_t sentX, sentY;
  } cases[] = {
      {"nothing given", 0.123f, 316, -3, nullptr, 0.123f, 316, -3},
      {"the values read", 0.123f, 316, -3, "SET=0.123 1.234375 -0.01171875", 0.123f, 316, -3},
      {"a calibration that prints alike", 0.123f, 316, 0, "SET=0.121 1.231200 0.000000", 0.12f, 315, 0},
      {"the texts shown", 0.123f, 316, -3, "SET=0.12 1.23 -0.01", 0.123f, 316, -3},
      {"other two-decimal texts", 0.123f, 316, -3, "SET=0.13 1.24 0", 0.13f, 317, 0},
      {"within a step of 1/256", 0.123f, 316, 0, "SET=0.123 1.2344 0.001", 0.123f, 316, 0},
      {"negative, halves away from zero", 0.5f, 316, 0, "SET=0.5 -1.2312 0.5", 0.5f, -315, 128},
      {"beyond a float's 24 bits", 0.123f, (1 << 30) + 1, 7, "SET=0.123 4194304.0039 0.0273", 0.123f,
       (1 << 30) + 1, 7},
      {"typed like the read ones", 0.123f, 316, 0, "typed:0.123 1.234375 0", 0.123f, 316, 0},
      {"typed, printing alike", 0.123f, 316, 0, "typed:0.121 1.2312 0", 0.12f, 315, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PdsConfig set(&d.q, nullptr);
    // Every case starts from a value just read from the device, since the decision between the
    // read value and the given text needs both.
    std::vector<uint8_t> reply =
        qvsim::enc_message(5, 1, {qvsim::EncValue::Float(c.readF), qvsim::EncValue::Vector(c.readX, c.readY)});
    ASSERT_NE(qvprotocol_param_r_begin(reply.data(), static_cast<int>(reply.size()), 0), nullptr);
    At(set, 0)->LoadFromReply(true);
    At(set, 1)->LoadFromReply(true);
    auto *v = static_cast<PdsConfigElementVector *>(At(set, 1));
    // rfind with position 0 can only match at the start, so this tests for the prefix.
    if (c.given && std::string(c.given).rfind("typed:", 0) == 0) {
      // Drops the six characters of "typed:" and leaves the three values.
      wxString values = wxString(c.given).Mid(6);
      // Typed values go to each field separately, as in an editor, and not through the parser for
      // set lines. Both ways must lead to the same decision.
      At(set, 0)->SetValueText(TakeToken(values), false);
      v->first.SetValueText(TakeToken(values), false);
      // The first two tokens are gone from the string, so what is left is the second vector part.
      v->second.SetValueText(values, false);
    } else if (c.given) {
      ASSERT_TRUE(set.SetFromText(c.given));
    }
    // Shown again in normal form, as the editor does: the decision stays.
    for (PdsConfigElement *e : {At(set, 0), static_cast<PdsConfigElement *>(&v->first),
                                static_cast<PdsConfigElement *>(&v->second)})
      e->valueText = e->Normalize(e->valueText);
    uint8_t buffer[64] = {};
    qvprotocol_param_w_begin(&d.q, buffer, 0, 1);
    ASSERT_TRUE(At(set, 0)->AppendToMessage());
    ASSERT_TRUE(At(set, 1)->AppendToMessage());
    qvsim::DecodedMessage sent;
    // The bytes are decoded by the simulator's own parser, so the check does not rely on the
    // element code that wrote them.
    ASSERT_TRUE(qvsim::enc_parse_message(buffer, static_cast<size_t>(qvprotocol_param_w_get_size()), "fv", &sent));
    // Compared exactly on purpose: a float that merely shows the same two decimals would already
    // be a changed value.
    EXPECT_EQ(sent.values[0].f, c.sentF);
    EXPECT_EQ(sent.values[1].v[0], c.sentX);
    EXPECT_EQ(sent.values[1].v[1], c.sentY);
  }
}

// --------------------------------------------------------------------- sets

TEST_F(PdsTextTest, SetLines) {
  Descriptor d(5, "PAIR", "is");
  PdsConfig set(&d.q, nullptr);
  // A set that has taken no values yet writes its name and the equals sign, without N/A or zeros.
  EXPECT_EQ(Text(set.ToText()), "PAIR=");
  struct Case {
    const char *line;
    bool taken;
    const char *text;  // the set's text form afterwards
  } cases[] = {
      {"PAIR=1 \"one\"", true, "PAIR=  1 \"one\""},
      {"  PAIR = 2   two  ", true, "PAIR=  2 \"two\""},
      {"PAIR=3", false, "PAIR="},         // a value missing: nothing taken
      {"PAIR=x \"four\"", false, "PAIR="},
      {"PAIRS=5 \"five\"", false, "PAIR="},  // another set's line changes nothing
      {"PAIR", false, "PAIR="},
      {"PAIR=6 \"six\" left over", true, "PAIR=  6 \"six\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // All lines go to the same set, so the order of the cases counts. "PAIR=3" must clear the text
    // left by the good line before it, and "PAIRS=5" shows an empty text only because the set was
    // already invalid.
    EXPECT_EQ(set.SetFromText(c.line), c.taken);
    EXPECT_EQ(Text(set.ToText()), c.text);
    if (c.taken) {
      EXPECT_TRUE(set.used && set.valid);
    }
  }
  // A failing line leaves the earlier values as they were.
  ASSERT_TRUE(set.SetFromText("PAIR=8 \"eight\""));
  EXPECT_FALSE(set.SetFromText("PAIR=9"));
  // The failed line marks the set invalid, though its elements still hold 8 and the set still
  // counts as used.
  EXPECT_FALSE(set.valid);
  EXPECT_TRUE(set.used);
  EXPECT_EQ(Text(At(set, 0)->GetValueText()), "8");
  // A set without values takes its bare name.
  Descriptor bare(6, "BARE", "");
  PdsConfig empty(&bare.q, nullptr);
  EXPECT_TRUE(empty.SetFromText("BARE="));
  EXPECT_EQ(Text(empty.ToText()), "BARE=");
}

TEST_F(PdsTextTest, ListSetLinesGoToItsChildren) {
  KeyList keys;
  PdsConfig &set = keys.set;
  // The count line creates the entries. It has to come before the KEY lines, each of which fills
  // the next free entry.
  ASSERT_TRUE(set.SetFromText("KEYS=2"));
  EXPECT_EQ(set.childCount, 2);
  EXPECT_TRUE(set.SetFromText("KEY=1 0.5"));
  EXPECT_TRUE(set.SetFromText("KEY=2 1.5"));
  EXPECT_FALSE(set.SetFromText("KEY=3 2.5"));  // no child left
  // The entries' lines follow the list's own line, parted by single line feeds and with none at
  // the end.
  EXPECT_EQ(Text(set.ToText()), "KEYS=  2\nKEY=  1 0.50\nKEY=  2 1.50");
  // A count of 257 is refused, and the two entries already there are kept.
  EXPECT_FALSE(set.SetFromText("KEYS=257"));
  EXPECT_EQ(set.childCount, 2);
}

TEST_F(PdsTextTest, RefusedEntryLineKeepsTheFollowingEntriesInPlace) {
  KeyList keys;
  PdsConfig &set = keys.set;
  ASSERT_TRUE(set.SetFromText("KEYS=3"));
  EXPECT_TRUE(set.SetFromText("KEY=1 0.5"));
  // The refused line still uses up the second entry. Otherwise the next line would move up into
  // its place and each later entry would be one off.
  EXPECT_FALSE(set.SetFromText("KEY=two 1.5"));
  EXPECT_TRUE(set.SetFromText("KEY=3 2.5"));
  const wxString text = set.ToText();
  EXPECT_EQ(Text(text), "KEYS=  3\nKEY=  1 0.50\nKEY=\nKEY=  3 2.50");

  // The saved text, the refused entry empty, reads back to the same text.
  std::unique_ptr<PdsConfig> again = keys.Fresh();
  // The escape character '\0' turns off wxSplit's default treatment of backslashes, which would
  // alter the text. The results are not checked because the bare "KEY=" line has no values to
  // take; it still has to use up its entry.
  for (const wxString &line : wxSplit(text, '\n', '\0')) again->SetFromText(line);
  EXPECT_EQ(Text(again->ToText()), Text(text));
}

// --------------------------------------------------------------- connection

class PdsTextDeviceTest : public PdsTest {
 protected:
  // A folder for each test, so that FilesIn counts only what the test itself put there.
  TempDir dir;
};

TEST_F(PdsTextDeviceTest, ConfigTextOfSingleValues) {
  StartScenario("station", {{"params.q.42.values", "abc"}});
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // The old contents show that the text is replaced and not appended to.
  wxString text = "old";
  EXPECT_TRUE(pds->GetConfigText(6, text));
  // The set's text form pads the integer to three characters; GetConfigText returns it without the
  // name and the padding.
  EXPECT_EQ(Text(text), "0");
  EXPECT_TRUE(pds->GetConfigText(42, text));
  EXPECT_EQ(Text(text), "abc");
  EXPECT_TRUE(pds->GetConfigText(1, text));
  EXPECT_EQ(Text(text), "0.00 0.00");
  // An unknown id gives false and clears the text. A known set without valid values, as below,
  // gives true with an empty text, so only the result tells the two apart.
  EXPECT_FALSE(pds->GetConfigText(99, text));
  EXPECT_TRUE(text.empty());
  pds->FindConfig(6)->valid = false;
  EXPECT_TRUE(pds->GetConfigText(6, text));
  EXPECT_TRUE(text.empty());
}

TEST_F(PdsTextDeviceTest, ConfigTextDropsALeadingQuoteEvenWithoutItsPartner) {
  // The string comes first and the integer last, so the value text begins with a quote but does
  // not end with one.
  StartDevice({{"params.defaults", "0"}, {"params.q.70.name", "TAGGED"}, {"params.q.70.types", "si"},
               {"params.q.70.values", "abc;7"}});
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  wxString text;
  EXPECT_TRUE(pds->GetConfigText(70, text));
  // The value text is "abc" in quotes, a separator and the integer padded to three characters.
  // Only the leading quote is taken off; the one after abc stays.
  EXPECT_EQ(Text(text), "abc\"   7");
}

TEST_F(PdsTextDeviceTest, OffsetCalibrationIsStoredThroughItsText) {
  StartScenario("station");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  wxString line = "  OFFSET_CALIBRATION=1.500000 -0.250000 \n";
  EXPECT_TRUE(pds->SetConfigText(1, line));
  EXPECT_EQ(Text(line), "OFFSET_CALIBRATION=1.500000 -0.250000");  // trimmed in place
  PdsConfig *offset = pds->FindConfig(1);
  EXPECT_TRUE(offset->used && offset->valid);
  EXPECT_FALSE(pds->SetConfigText(1, wxString("ACTIVE_PEN=1")));  // another set's line
  EXPECT_FALSE(pds->SetConfigText(99, wxString("OFFSET_CALIBRATION=0 0")));
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  // The device is restarted before the store is examined, so the values must have been stored and
  // not just held by the running device.
  RestartAndReconnect();
  // The stored steps of 1/256: 1.5 * 256 = 384 and -0.25 * 256 = -64.
  EXPECT_EQ(Store().find(1)->values[0].v[0], 384);
  EXPECT_EQ(Store().find(1)->values[0].v[1], -64);
  wxString text;
  EXPECT_TRUE(pds->GetConfigText(1, text));
  EXPECT_EQ(Text(text), "1.50 -0.25");
}

TEST_F(PdsTextDeviceTest, WriteFileWritesTheUsedSetsAndReplacesTheOldFile) {
  StartScenario(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_store_lists_floats_vectors.txt");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // WriteFile passes over unused sets. Clearing those below 60 leaves the four sets whose exact
  // text is compared below.
  for (PdsConfig *c : pds->GetConfigs())
    if (c->containerId < 60) {
      c->SetUsed(false);
    }
  const std::string path = dir.path("store.txt");
  dir.write("store.txt", "old contents");
  // Lines returns what was logged since its last call, so calling it here drops the output of the
  // steps before.
  Lines();
  ASSERT_TRUE(pds->WriteFile(path, true));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"WriteFile: KEYS", "WriteFile: GAINS", "WriteFile: CORNERS",
                                               "WriteFile: LABELS"}));
  // Each set ends with a carriage return and a line feed, but the lines inside a list set are
  // parted by a line feed alone. Small negative values keep their sign as -0.00.
  EXPECT_EQ(dir.read("store.txt"),
            "KEYS=  2\nKEY= 17 0.12 1.00 -0.00\nKEY= 18 -2.50 0.00 0.01\r\n"
            "GAINS=0.12 -0.00\r\n"
            "CORNERS=0.00 -0.00 482253.09 -0.03\r\n"
            "LABELS=\"left\" \"right\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 0044 are the read bits for group and others. One of them is enough, so a umask that removes
  // just one does not fail the test.
  EXPECT_NE(st.st_mode & 0044, 0u);  // an ordinary file, not a private temporary
  EXPECT_EQ(FilesIn(dir.dir()), 1u);  // no temporary left
  Lines();
  EXPECT_FALSE(pds->WriteFile(dir.path("missing/store.txt"), false));
  EXPECT_EQ(Lines().back(), "ERROR: WriteFile: " + dir.path("missing/store.txt") +
                                ": cannot create a new file in its folder: No such file or directory");
}

TEST_F(PdsTextDeviceTest, ReadFileAppliesEveryLineItKnows) {
  StartScenario(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_store_lists_floats_vectors.txt");
  ConfigFile file;
  // The list's lines end with a bare line feed, the others with a carriage return and a line feed.
  // The comment and the blank line must be skipped without an error.
  const std::string text = "KEYS=  2\nKEY= 5 1.00 2.00 3.00\nKEY= 6 4.00 5.00 6.00\r\n// a comment\r\n\r\n"
                           "GAINS=1.5 2.5\r\nNOPE=1\r\nLABELS=\"a b\" \"c\"\r\n";
  file.ParseText(text.data(), static_cast<unsigned>(text.size()));
  Lines();
  // One unknown line makes the result false, but the lines before and after it are still applied,
  // as the sets checked below show.
  EXPECT_FALSE(pds->ReadFile(file));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ERROR: File param NOPE=1 unknown or invalid value type", "",
                                               "File param NOPE=1 unknown or invalid value type"}));
  PdsConfig *keys = pds->FindConfig(60);
  ASSERT_EQ(keys->childCount, 2);
  EXPECT_EQ(Text(keys->ToText()), "KEYS=  2\nKEY=  5 1.00 2.00 3.00\nKEY=  6 4.00 5.00 6.00");
  EXPECT_EQ(Text(pds->FindConfig(62)->ToText()), "GAINS=1.50 2.50");
  EXPECT_EQ(Text(pds->FindConfig(64)->ToText()), "LABELS=\"a b\" \"c\"");
  // The file names neither set, so both stay out of use and would not be written back by a later
  // save.
  EXPECT_FALSE(pds->FindConfig(63)->used);
  EXPECT_FALSE(pds->FindConfig(40)->used);
  // The text of a list set carries its entries' lines.
  wxString values;
  // Only the list's own name is removed from the text; the entries' lines keep theirs, so they can
  // be told apart.
  EXPECT_TRUE(pds->GetConfigText(60, values));
  EXPECT_EQ(Text(values), "2\nKEY=  5 1.00 2.00 3.00\nKEY=  6 4.00 5.00 6.00");
  // Read through already: nothing applied, every set unused.
  EXPECT_TRUE(pds->ReadFile(file));
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_FALSE(c->used);
  // A file without lines is no error and logs nothing.
  ConfigFile empty;
  EXPECT_TRUE(pds->ReadFile(empty));
  EXPECT_TRUE(Lines().empty());
}

// A parameter file read, saved and read again gives the sets it gave, also
// with values that hold quotes and white space other than the separator
// (the first two found by fuzzing the file reader).
TEST_F(PdsTextDeviceTest, SavedFileReadsBackWhatTheFileGave) {
  StartScenario(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_store_lists_floats_vectors.txt");
  struct Case {
    const char *what;
    const char *line;  // the set of two strings
    const char *first, *second;
  } cases[] = {
      {"unquoted value with a quote and a tab", "LABELS=a\"\tb c", "a\"\tb", "c"},
      {"unquoted value with a quote and a vertical tab", "LABELS=t\"\v L", "t\"\v", "L"},
      {"quoted values as written", "LABELS=\"a b\" \"c\"", "a b", "c"},
      {"unquoted values", "LABELS=left right", "left", "right"},
      {"quotes inside the last value", "LABELS=\"left \\\"x\\\"\" \"\"", "left \\\"x\\\"", ""},
      {"last value holding a quote and a space", "LABELS=\"a\" \"b\" \"c\"", "a", "b\" \"c"},
      {"a tab after the first quoted value", "LABELS=\"a\"\tb", "a", "b"},
      {"a quote at the end of the first value", "LABELS=\"x\"\" y", "x\"", "y"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = std::string(c.line) + "\r\n";
    ConfigFile file;
    file.ParseText(text.data(), static_cast<unsigned>(text.size()));
    ASSERT_TRUE(pds->ReadFile(file)) << console.text();
    PdsConfig *labels = pds->FindConfig(64);
    ASSERT_TRUE(labels->used && labels->valid);
    // For the line with "x"" y the quote after x is followed by another quote, so it belongs to
    // the value. The next quote has a space behind it and ends the value, which gives x".
    EXPECT_EQ(Text(At(*labels, 0)->GetValueText()), c.first);
    EXPECT_EQ(Text(At(*labels, 1)->GetValueText()), c.second);
    const wxString once = labels->ToText();

    ASSERT_TRUE(pds->WriteFile(dir.path("saved.txt"), true)) << console.text();
    ConfigFile saved(dir.path("saved.txt"));
    // Reads into the same set again. ReadFile first takes all sets out of use, so a used and equal
    // set has to come from the saved file.
    ASSERT_TRUE(pds->ReadFile(saved)) << console.text();
    EXPECT_EQ(Text(labels->ToText()), Text(once));
    // Equal texts do not prove equal values: "a" "b" "c" could be split after a or after b. The
    // two values are therefore compared as well.
    EXPECT_EQ(Text(At(*labels, 0)->GetValueText()), c.first);
    EXPECT_EQ(Text(At(*labels, 1)->GetValueText()), c.second);
  }
}

// Values the file cannot hold (from the device or typed) are named, and the
// save writes nothing: the old file stays.
TEST_F(PdsTextDeviceTest, SaveRefusesValuesTheFileCannotHold) {
  StartScenario(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_store_lists_floats_vectors.txt");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  struct Case {
    const char *what;
    const char *first, *second;
    // An earlier value ends at a quote followed by a space, so say " hi could not be read back
    // from the first place; in the last place the value runs to the last quote. A line break would
    // end the line itself.
    const char *error;  // null: saved, and read back the same
  } cases[] = {
      {"a quote and a space in the first value", "say \" hi", "c", "LABELS value 1 holds a quote followed by a space"},
      {"a quote and a space in the last value", "a", "say \" hi", nullptr},
      {"a line feed", "a", "b\nc", "LABELS value 2 holds a line break"},
      {"a carriage return", "a\rb", "c", "LABELS value 1 holds a line break"},
      {"a quote and a tab", "a\"\tb", "c", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("store.txt", "old contents");
    PdsConfig *labels = pds->FindConfig(64);
    // Only used sets are written, so LABELS has to be marked for its value to be examined at all.
    labels->SetUsed(true);
    // Sets the values past the line parser, which is how a value gets in that no file line could
    // have given.
    At(*labels, 0)->SetValueText(wxString::FromUTF8(c.first), true);
    At(*labels, 1)->SetValueText(wxString::FromUTF8(c.second), true);
    const wxString text = labels->ToText();
    Lines();
    const bool saved = pds->WriteFile(dir.path("store.txt"), true);
    const std::vector<std::string> lines = Lines();
    if (c.error) {
      EXPECT_FALSE(saved);
      // A refused save must leave the earlier file as it was, so the values have to be refused
      // before the old file is replaced.
      EXPECT_EQ(dir.read("store.txt"), "old contents");
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          std::string("ERROR: WriteFile: ") + c.error + ", which a parameter file cannot hold"),
                lines.end())
          << console.text();
      // The failed save leaves no temporary file beside the old one.
      EXPECT_EQ(FilesIn(dir.dir()), 1u);
      continue;
    }
    ASSERT_TRUE(saved);
    ConfigFile file(dir.path("store.txt"));
    ASSERT_TRUE(pds->ReadFile(file)) << console.text();
    EXPECT_EQ(Text(pds->FindConfig(64)->ToText()), Text(text));
  }
}

TEST_F(PdsTextDeviceTest, DefaultStoreRoundTripsThroughAFile) {
  StartDevice({});
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // A copy, since the store is written and the device restarted before the comparison.
  const auto before = Store().entries();
  const std::string first = dir.path("first.txt");
  const std::string second = dir.path("second.txt");
  ASSERT_TRUE(pds->WriteFile(first, true));
  // An empty string is written as a pair of quotes, so that reading the file finds a value and not
  // a missing one.
  EXPECT_NE(dir.read("first.txt").find("Customer text=\"\"\r\n"), std::string::npos);
  // A fresh connection that only queried takes the file whole.
  Reconnect(false);
  ConfigFile file(first);
  EXPECT_TRUE(pds->ReadFile(file)) << console.text();
  ASSERT_TRUE(pds->WriteFile(second, true));
  // The second file comes from a connection whose values were taken from the first, so any value
  // lost or altered by reading would show as a difference.
  EXPECT_EQ(dir.read("second.txt"), dir.read("first.txt"));
  ASSERT_TRUE(pds->WriteAll(true, false, nullptr, nullptr));
  RestartAndReconnect();
  for (const auto &e : before) {
    const sim::ParamEntry *now = Store().find(static_cast<uint8_t>(e.query.id));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->status, e.status) << e.query.name;
    EXPECT_EQ(sim::ParamStore::format_values(now->values), sim::ParamStore::format_values(e.values))
        << e.query.name;
  }
}

TEST_F(PdsTextDeviceTest, ValuesExportedAndImportedGoBackAsRead) {
  StartScenario(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_store_lists_floats_vectors.txt");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  const auto before = Store().entries();
  // The entries of the list are copied apart, because find returns a single entry for an id and
  // the loop below does not cover all lines of a list.
  const auto keys = Store().entries_of(61);
  const std::string path = dir.path("store.txt");
  ASSERT_TRUE(pds->WriteFile(path, true));
  Reconnect();
  ConfigFile file(path);
  // The file holds just two decimals. The values read from the device let a text such as 0.12 be
  // recognized as the one shown for 0.123, so that the full value is sent back.
  EXPECT_TRUE(pds->ReadFile(file)) << console.text();
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  RestartAndReconnect();
  for (const auto &e : before) {
    const sim::ParamEntry *now = Store().find(static_cast<uint8_t>(e.query.id));
    ASSERT_NE(now, nullptr);
    for (size_t i = 0; i < e.values.size(); ++i) {
      EXPECT_EQ(now->values[i].type, e.values[i].type);
      EXPECT_EQ(now->values[i].i, e.values[i].i) << e.query.name;
      // Compares the bits, since == would take 0.0 and -0.0 as equal and would fail for equal NaN
      // values.
      EXPECT_EQ(memcmp(&now->values[i].f, &e.values[i].f, 4), 0) << e.query.name;
      EXPECT_EQ(now->values[i].v[0], e.values[i].v[0]) << e.query.name;
      EXPECT_EQ(now->values[i].v[1], e.values[i].v[1]) << e.query.name;
      EXPECT_EQ(now->values[i].s, e.values[i].s) << e.query.name;
    }
  }
  const auto &after = Store().entries_of(61);
  ASSERT_EQ(after.size(), keys.size());
  for (size_t k = 0; k < keys.size(); ++k)
    EXPECT_EQ(sim::ParamStore::format_values(after[k]), sim::ParamStore::format_values(keys[k]));
  // One float of the first entry is also compared by its bits, so the check does not rest on the
  // formatted text alone.
  EXPECT_EQ(memcmp(&after[0][1].f, &keys[0][1].f, 4), 0);
}

}  // namespace
