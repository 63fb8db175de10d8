// AsicIdentity on the simulated bridge: the lines it keeps, where a read
// stops, and what it writes into a result file.
#include "testengine/AsicIdentity.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "h5_readback.h"
#include "testengine/H5Results.h"
#include "testengine_support.h"
#include "tests/support/sim_bed.h"

namespace {

// Runs during static initialization, because googletest takes global environments only before
// RUN_ALL_TESTS starts. The framework owns and deletes the object; the pointer exists just to give
// the call a place at namespace scope.
const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Turns the wx array into UTF-8 std strings, so that EXPECT_EQ can compare whole lists and print
// them on a mismatch.
std::vector<std::string> Lines(const wxArrayString &lines) {
  std::vector<std::string> out;
  for (const wxString &l : lines) out.emplace_back(l.utf8_str());
  return out;
}

// Requests the host wrote, by their word.
std::vector<std::string> Words(const sim::SimBus &bus) {
  std::vector<std::string> out;
  // The length test comes first because begin() + 4 on a shorter transfer would run past its data.
  for (const auto &e : bus.log())
    if (e.kind == sim::LogEntry::BulkOut && e.data.size() >= 4) out.emplace_back(e.data.begin(), e.data.begin() + 4);
  return out;
}

class AsicIdentityTest : public ::testing::Test {
 protected:
  // Reads the range with the bridge of the given scenario; the standard
  // output of the read is kept in printed.
  bool Read(AsicIdentity &identity, const std::map<std::string, std::string> &values, const char *start = "bridge") {
    // The bus has to be up before identity.Read(). Nothing may return between the capture and its
    // release below, or the output of later tests would stay captured.
    bed.start_bus(start, values);
    testing::internal::CaptureStdout();
    const bool ok = identity.Read();
    printed = testing::internal::GetCapturedStdout();
    return ok;
  }

  VirtualSimBed bed;
  TempDir dir;
  std::string printed;
};

TEST_F(AsicIdentityTest, ReadsEveryControllerOfTheRange) {
  AsicIdentity identity(0, 3);
  ASSERT_TRUE(Read(identity, {{"bridge.scan_ics", "3"},
                              {"bridge.ic0.otp", "12AB,0,FFFFFFFF,1"},
                              {"bridge.ic2.id", "3F,DEADBEEF"}}));
  // Controllers 0 and 1 show the simulator's default identity, controller 2 the scripted one:
  // "3F,DEADBEEF" becomes 3fdeadbeef, in lower case. The index is not padded here, while the OTP
  // lines pad it to two digits.
  EXPECT_EQ(Lines(identity.GetIdLines()),
            (std::vector<std::string>{"0: 015c000000", "1: 015c000001", "2: 3fdeadbeef"}));
  const std::vector<std::string> otp = Lines(identity.GetOtpLines());
  ASSERT_EQ(otp.size(), 3u);
  // Short words are filled to eight upper-case digits, so 12AB reads 0x000012AB.
  EXPECT_EQ(otp[0], "00: OTP[0]=0x000012AB, OTP[1]=0x00000000, OTP[2]=0xFFFFFFFF, OTP[3]=0x00000001");
  EXPECT_EQ(otp[1], "01: OTP[0]=0xA1000000, OTP[1]=0xA1000001, OTP[2]=0xA1000002, OTP[3]=0xA1000003");
  EXPECT_EQ(otp[2].substr(0, 4), "02: ");
  EXPECT_EQ(printed, "");
  // The chain is power-cycled and enumerated first and switched off at the end.
  const std::vector<std::string> words = Words(*bed.bus);
  // Keeps begin() + 3 and back() below within the list.
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3),
            (std::vector<std::string>{"PWR0", "PWR1", "PENU"}));
  EXPECT_EQ(words.back(), "PWR0");

  // Clear keeps the range.
  identity.Clear();
  EXPECT_TRUE(identity.GetIdLines().IsEmpty());
  EXPECT_TRUE(identity.GetOtpLines().IsEmpty());
  EXPECT_EQ(identity.GetFirst(), 0);
  EXPECT_EQ(identity.GetCount(), 3);
}

// The identity line is stored before the OTP is read. When the OTP of controller 1 fails, ids 0
// and 1 are kept but just the OTP line of 0, hence 2 and 1.
TEST_F(AsicIdentityTest, StopsAtTheFirstControllerThatFails) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> values;
    const char *start;
    size_t ids, otps;
    std::string printed;
  } cases[] = {
      {"OTP of the second unreadable", {{"bridge.ic1.otp", "unreadable"}}, "bridge", 2, 1,
       "Error reading OTP-data on scanic 1\r\n"},
      {"chain broken after the first board", {{"bridge.chain", "broken"}, {"bridge.broken_after", "1"}}, "bridge", 1, 1,
       ""},
      {"no bridge", {}, "normal", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AsicIdentity identity(0, 3);
    EXPECT_FALSE(Read(identity, c.values, c.start));
    EXPECT_EQ(identity.GetIdLines().size(), c.ids);
    EXPECT_EQ(identity.GetOtpLines().size(), c.otps);
    EXPECT_EQ(printed, c.printed);
    // A failed read leaves the power as it was (on).
    if (std::string(c.start) == "bridge") {
      // The first request is a PWR0 too, so only the last word tells whether the chain was
      // switched off.
      EXPECT_NE(Words(*bed.bus).back(), "PWR0");
    }
  }
}

// The whole range counts, not just its start: 253 with count 2 ends at 254 and passes, 255 with
// count 2 ends at 256 and is refused. An empty range addresses nothing, so it passes even from -7.
TEST_F(AsicIdentityTest, IndicesTheBridgeCannotAddressAreRefusedBeforeItIsOpened) {
  struct Case {
    int first, count;
    bool ok;
  } cases[] = {{-1, 2, false}, {255, 2, false}, {253, 2, true}, {300, 1, false}, {5, 0, true}, {-7, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " count " << c.count);
    AsicIdentity identity(c.first, c.count);
    EXPECT_EQ(Read(identity, {{"bridge.scan_ics", "255"}}), c.ok);
    if (!c.ok) {
      // The case from 300 follows one that succeeded, so this also needs each start of the bus to
      // begin with an empty log.
      EXPECT_TRUE(Words(*bed.bus).empty());
    }
    if (c.ok) {
      EXPECT_EQ(identity.GetIdLines().size(), static_cast<size_t>(c.count));
    }
  }
}

TEST_F(AsicIdentityTest, WritesTheLinesItReadAtTheTopOfTheFile) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> values;
    const char *start;
    std::vector<std::string> members;
  } cases[] = {
      {"all read", {}, "bridge", {"_AsicID", "_AsicOTP"}},
      {"OTP of the first unreadable: one id line", {{"bridge.ic0.otp", "unreadable"}}, "bridge", {"_AsicID"}},
      {"no bridge: no lines", {}, "normal", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AsicIdentity identity(0, 2);
    // The result is not checked, since two of the cases fail and the lines read up to then must
    // still be written.
    Read(identity, c.values, c.start);
    const std::string path = dir.path("asic.h5");
    {
      // The inner scope closes the result file before it is opened for reading. Every case uses
      // the same path, so the previous content has to be replaced.
      H5Results results(wxString::FromUTF8(path.c_str()));
      ASSERT_TRUE(results.Open());
      const AsicIdentity copy = identity;  // a copy carries the lines
      copy.WriteResults(results);
    }
    H5Readback back(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.Members("/"), c.members);
    std::vector<std::string> values;
    if (!c.members.empty()) {
      ASSERT_TRUE(back.StringList("_AsicID", &values));
      EXPECT_EQ(values, Lines(identity.GetIdLines()));
    }
    // Two members mean that the OTP set is there; an empty list of lines leaves no data set
    // behind.
    if (c.members.size() > 1) {
      ASSERT_TRUE(back.StringList("_AsicOTP", &values));
      EXPECT_EQ(values, Lines(identity.GetOtpLines()));
    }
  }
}

}  // namespace
