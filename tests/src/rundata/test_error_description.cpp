// Recovery actions per error type: how many, their order where it matters,
// the text-only type and types out of range.
#include <gtest/gtest.h>

#include "rundata/ErrorDescription.h"

// Checks the recovery steps that an ErrorDescription derives from its type number alone.
// GetRecoveryActions replaces the caller's list and reports whether the type is known, while
// HasRecoveryActions answers separately. The two can disagree: type 15 is known but has no steps,
// and an unknown type has no list yet still claims to have actions.
TEST(ErrorDescription, RecoveryListsPerType) {
  // Expected number of actions for types 0 to 21.
  const size_t counts[ErrorDescription::kTypeCount] = {1, 3, 4, 2, 1, 1, 1, 1, 1, 1, 1,
                                                       1, 3, 1, 1, 0, 2, 1, 3, 4, 4, 6};
  for (int type = 0; type < ErrorDescription::kTypeCount; ++type) {
    SCOPED_TRACE(type);
    ErrorDescription error("ERROR: x", type);
    wxArrayString list;
    // The old entry would raise each count by one if the list were not emptied first.
    list.Add("left over");
    EXPECT_TRUE(error.GetRecoveryActions(list));
    EXPECT_EQ(list.size(), counts[type]);
    EXPECT_EQ(error.HasRecoveryActions(), type != 15);
    for (const wxString &action : list) EXPECT_FALSE(action.empty());
  }
}

TEST(ErrorDescription, TypesOutOfRangeGiveNoList) {
  // -1 and 22 lie directly outside the valid range 0 to 21.
  for (int type : {-1, 22, 1000}) {
    SCOPED_TRACE(type);
    ErrorDescription error("ERROR: x", type);
    wxArrayString list;
    // The list has to be emptied on failure too, so that a caller never shows steps of an earlier
    // error.
    list.Add("left over");
    EXPECT_FALSE(error.GetRecoveryActions(list));
    EXPECT_TRUE(list.empty());
    // Such an error still opens the error view, which then shows no steps.
    EXPECT_TRUE(error.HasRecoveryActions());
  }
}

TEST(ErrorDescription, TextsThatDifferByOneWord) {
  struct Case {
    int type;
    size_t index;
    const char *text;
  } cases[] = {
      {0, 0, "Run Boardcomm test"},
      {1, 1, "Make sure that the TC PCBA is powered on by checking that at least one of it's LEDs is lit"},
      {1, 2, "Replace the TC PCBA"},
      {2, 0, "Rerun test three times"},
      {2, 2, "Test with another test PC"},
      {4, 0, "Software error. Contact Korvalen"},
      {7, 0, "Reinstall the test software"},
      {17, 0, "Replace ED PCBA(s) marked red"},
      {18, 2, "Replace TC PCBA if marked with red color"},
      {20, 3, "Replace TC PCBA"},
      {21, 4, "Replace TC PCBA"},
      {21, 5, "Replace all ED PCBAs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    wxArrayString list;
    // Both assertions guard the element access below; a failure ends the whole test, not just this
    // case.
    ASSERT_TRUE(ErrorDescription("", c.type).GetRecoveryActions(list));
    ASSERT_LT(c.index, list.size());
    EXPECT_EQ(list[c.index], c.text);
  }
}

TEST(ErrorDescription, CircledSignsSurviveTheLocale) {
  wxArrayString list;
  ASSERT_TRUE(ErrorDescription("", 21).GetRecoveryActions(list));
  const wxString first = list[0];
  // Built from code points, so the expected text does not depend on how a narrow literal is
  // converted.
  const wxString dot(wxUniChar(0x2A00));
  const wxString times(wxUniChar(0x2A02));
  EXPECT_TRUE(first.Contains("connector marked A/" + dot + " is connected to ED PCBA connector marked A/" + times));
  EXPECT_TRUE(first.Contains("connector marked B/" + times + " is connected to ED PCBA connector marked B/" + dot));
  EXPECT_TRUE(first.EndsWith("B/" + dot));
  // A question mark is the usual substitute for a character that a conversion could not represent.
  EXPECT_EQ(first.utf8_string().find('?'), std::string::npos);
}

// The text is kept as passed in, prefix included.
TEST(ErrorDescription, KeepsTextAndType) {
  ErrorDescription error("ERROR: Invalid serial number!", 15);
  EXPECT_EQ(error.GetText(), "ERROR: Invalid serial number!");
  EXPECT_EQ(error.GetType(), 15);
}
