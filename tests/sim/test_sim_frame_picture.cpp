// The frame picture of the simulated controller: the codes its keys give,
// the FDIV word, and noise that is the same for the same seed, frame and line.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "sim/sim_frame_picture.h"
#include "tests/support/touchctl_objects.h"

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

// A jig dims only lines between different sides, by the log of its
// transmission, in the frames the keys name or while it is placed.
TEST(FramePicture, ConeDimsCrossSideLinesInItsFrames) {
  GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2}, 100, 50);
  sim::FramePicture p = Picture({{"noise", "0"},
                                 {"signal", "1000"},
                                 {"cone.x", "50"},
                                 {"cone.y", "25"},
                                 {"cone.from_frame", "3"},
                                 {"cone.to_frame", "4"},
                                 {"cone.profile", "0.1,20,40"}});
  p.bind(g.get());
  const int clear = 31133;  // 4096 ln 2000
  // Emitter 1 (x 37.5, bottom) to detector 8 (x 37.5, top) passes 12.5 mm
  // from the centre: under the floor of 20 mm. Emitter 0 to detector 1 runs
  // along the bottom side.
  const int dimmed = static_cast<int>(std::lround(clear + 4096 * std::log(0.1)));
  struct Case {
    uint64_t frame;
    int e, d;
    int code;
  } cases[] = {{2, 1, 8, clear}, {3, 1, 8, dimmed}, {4, 1, 8, dimmed}, {5, 1, 8, clear}, {3, 0, 1, clear}};
  for (const Case &c : cases) EXPECT_NEAR(p.code(c.e, c.d, c.frame), c.code, 1) << c.frame << " " << c.e;
  // Emitter 4 (right side, y 12.5) to detector 10 (left side, y 37.5) passes
  // the centre: floor.
  EXPECT_NEAR(p.code(4, 10, 3), dimmed, 1);

  p.place_cone(90, 25);  // placed by hand: every frame, at its own place
  EXPECT_NEAR(p.code(1, 8, 9), clear, 1);
  EXPECT_LT(p.code(4, 10, 1), clear);
  p.lift_cone();
  EXPECT_NEAR(p.code(4, 10, 1), clear, 1);

  // A bad profile keeps the default one; no first frame, no jig.
  sim::FramePicture q = Picture({{"noise", "0"}, {"signal", "1000"}, {"cone.profile", "0.1,30"}});
  q.bind(g.get());
  EXPECT_EQ(q.settings().cone_profile.flat, 22.0f);
  EXPECT_EQ(q.code(1, 8, 3), clear);
}
}  // namespace
