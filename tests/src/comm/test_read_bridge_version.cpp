// The bridge version read in one call, with its own connection.
#include <gtest/gtest.h>

#include "comm/BridgeCommander.h"
#include "tests/support/sim_bed.h"

namespace {

TEST(ReadBridgeVersion, OneCallOpensReadsAndCloses) {
  struct Case {
    std::string start;
    std::map<std::string, std::string> values;
    std::string version;
  };
  const Case cases[] = {
      {"bridge", {}, "01.07"},
      {"bridge", {{"bridge.version", "0213"}}, "02.13"},
      {"bridge", {{"bridge.fault.BVER", "refuse"}}, "N/A"},
      {"none", {}, ""},
      {"normal", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start + " " + ::testing::PrintToString(c.values));
    VirtualSimBed bed;
    bed.start_bus(c.start, c.values);
    EXPECT_EQ(BridgeCommander::ReadBridgeVersion().utf8_string(), c.version);
    // The connection is closed again: another one can take the bridge.
    BridgeCommander again;
    EXPECT_EQ(again.Open(), c.start == "bridge");
  }
}

}  // namespace
