// Text from bytes that ought to be UTF-8: valid UTF-8 reads as such, anything
// else byte for byte as Latin-1, and whatever was read converts back to UTF-8
// (the toolkit asserts on a character it cannot convert).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/TextBytes.h"

namespace {

struct Case {
  const char *name;
  std::string bytes;
  std::vector<wxUint32> characters;
};

TEST(TextFromBytes, ReadsUtf8OrElseLatin1AndAlwaysConvertsBack) {
  const std::vector<Case> cases = {
      {"ascii", "KEY=1", {'K', 'E', 'Y', '=', '1'}},
      {"utf-8", "\xc2\xb5m", {0xB5, 'm'}},
      {"four-byte utf-8", "\xf0\x9f\x98\x80", {0x1F600}},
      {"ends at the first zero byte", std::string("ab\0cd", 5), {'a', 'b'}},
      {"invalid utf-8", "\xb5m", {0xB5, 'm'}},
      {"beyond U+10FFFF", "\xf4\xb4\xba\xa6", {0xF4, 0xB4, 0xBA, 0xA6}},
      {"surrogate", "\xed\xa0\x80", {0xED, 0xA0, 0x80}},
      {"empty", "", {}},
  };
  for (const Case &c : cases) {
    const wxString text = TextFromBytes(c.bytes.data(), c.bytes.size());
    std::vector<wxUint32> got;
    for (wxUniChar ch : text) got.push_back(ch.GetValue());
    EXPECT_EQ(got, c.characters) << c.name;
    EXPECT_TRUE(IsValidUnicode(text)) << c.name;
    EXPECT_EQ(wxString::FromUTF8(text.utf8_string()), text) << c.name;
  }
  EXPECT_TRUE(TextFromBytes(nullptr, 4).empty());
}

}  // namespace
