// The frame picture of the simulated controller: the codes its keys give,
// the FDIV word, and noise that is the same for the same seed, frame and line.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "sim/sim_frame_picture.h"

namespace {

sim::FramePicture Picture(const std::map<std::string, std::string> &values) {
  sim::Scenario s;
  for (const auto &[k, v] : values) s.set("controller.frames." + k, v);
  return sim::FramePicture::from_scenario(s);
}

TEST(FramePicture, SignalIsTheValueTheLibraryDecodes) {
  struct Case {
    std::map<std::string, std::string> keys;
    uint16_t code;
    uint16_t fdiv;
  };
  const Case cases[] = {
      {{{"noise", "0"}}, 2000, 1},                                      // raw level
      {{{"noise", "0"}, {"level", "70000"}}, 0xFFFF, 1},                // clamped
      {{{"noise", "0"}, {"signal", "1000"}}, 31133, 1},                 // 4096 ln 2000
      {{{"noise", "0"}, {"signal", "1000"}, {"integration", "4"}}, 36812, 4},  // 4096 ln 8000
      {{{"noise", "0"}, {"signal", "0"}}, 0, 1},                        // no light
      {{{"noise", "0"}, {"integration", "5"}, {"edac", "7"}}, 2000, 5 | 7 << 10},
      {{{"noise", "0"}, {"integration", "2000"}, {"edac", "40"}}, 2000, 0x3FF | 0x1F << 10},
      {{{"noise", "0"}, {"signal", "abc"}}, 2000, 1},                   // not a number: unset
  };
  for (const Case &c : cases) {
    const sim::FramePicture p = Picture(c.keys);
    EXPECT_EQ(p.code(3, 5, 1), c.code) << c.keys.begin()->second;
    EXPECT_EQ(p.fdiv(), c.fdiv);
    EXPECT_TRUE(p.packets_after(1).empty());
  }
  // The decoded value c exp(code / 4096), c = 0.5 / divisor, is the signal.
  const sim::FramePicture p = Picture({{"noise", "0"}, {"signal", "1234.5"}, {"integration", "6"}});
  EXPECT_NEAR(0.5 / 6 * std::exp(p.code(0, 0, 1) / 4096.0), 1234.5, 0.2);
}

TEST(FramePicture, NoiseDependsOnSeedFrameAndLineOnly) {
  const sim::FramePicture a = Picture({{"noise", "8"}, {"seed", "3"}});
  const sim::FramePicture b = Picture({{"noise", "8"}, {"seed", "3"}});
  const sim::FramePicture other = Picture({{"noise", "8"}, {"seed", "4"}});
  std::set<int> seen;
  int differs = 0;
  for (int n = 1; n <= 20; n++)
    for (int e = 0; e < 6; e++)
      for (int d = 0; d < 6; d++) {
        const int v = a.code(e, d, n);
        EXPECT_EQ(v, b.code(e, d, n));
        EXPECT_GE(v, 1992);
        EXPECT_LE(v, 2008);
        seen.insert(v);
        if (v != other.code(e, d, n)) differs++;
      }
  EXPECT_EQ(seen.size(), 17u);
  EXPECT_GT(differs, 500);
}

}  // namespace
