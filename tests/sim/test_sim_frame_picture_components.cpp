// Frame-picture keys of single components, line families and the active
// pen: which lines they touch and by how much, in the codes of frames of
// version 5 and 4, and the pen frames between scan frames.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "sim/sim_frame_picture.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_active_pen.h"

namespace {

// 12 emitters and 12 detectors, 4/2/4/2 a side: components 0-3 on side 0,
// 4-5 on side 1, 6-9 on side 2, 10-11 on side 3.
class FramePictureKeys : public ::testing::Test {
 protected:
  sim::FramePicture Picture(const std::map<std::string, std::string> &values, int version = 5) {
    sim::Scenario s;
    s.set("controller.frames.noise", "0");
    for (const auto &[k, v] : values) s.set("controller.frames." + k, v);
    sim::FramePicture p = sim::FramePicture::from_scenario(s);
    p.bind(geometry.get(), version);
    return p;
  }
  GeometryPtr geometry = load_geometry_fixture("small_four_sided.geometry");
};

TEST_F(FramePictureKeys, GainsMoveTheCodesOfTheirLines) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> keys;
    int version;
    int emitter, detector;
    double shift;  // expected change of the code
  } cases[] = {
      {"emitter gain, version 5", {{"emitter.1.gain", "0.5"}}, 5, 1, 7, 4096 * std::log(0.5)},
      {"emitter gain, version 4", {{"emitter.1.gain", "0.5"}}, 4, 1, 7, 2048 * std::log(0.5)},
      {"other emitters keep theirs", {{"emitter.1.gain", "0.5"}}, 5, 2, 7, 0},
      {"detector gain", {{"detector.7.gain", "2"}}, 5, 1, 7, 4096 * std::log(2.0)},
      {"both multiply", {{"emitter.1.gain", "0.5"}, {"detector.7.gain", "0.5"}}, 5, 1, 7, 4096 * std::log(0.25)},
      {"LL: sides 0 and 2", {{"lines.LL.gain", "0.5"}}, 5, 1, 7, 4096 * std::log(0.5)},
      {"LL: not sides 0 and 1", {{"lines.LL.gain", "0.5"}}, 5, 1, 4, 0},
      {"SS: sides 3 and 1", {{"lines.SS.gain", "0.5"}}, 5, 10, 5, 4096 * std::log(0.5)},
      {"SS: not sides 3 and 2", {{"lines.SS.gain", "0.5"}}, 5, 10, 7, 0},
      {"one line", {{"line.1.7.gain", "0.5"}}, 5, 1, 7, 4096 * std::log(0.5)},
      {"one line only", {{"line.1.7.gain", "0.5"}}, 5, 1, 8, 0},
      {"a factor of 0 or less changes nothing", {{"emitter.1.gain", "0"}, {"detector.7.gain", "-2"}}, 5, 1, 7, 0},
      {"an index that is no number is ignored", {{"emitter.x.gain", "0.5"}, {"emitter.1a.gain", "0.5"}}, 5, 1, 7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const sim::FramePicture plain = Picture({{"signal", "1000"}}, c.version);
    std::map<std::string, std::string> keys = c.keys;
    keys["signal"] = "1000";
    const sim::FramePicture p = Picture(keys, c.version);
    // With a signal set the code is 4096 ln(2 x signal) in both versions;
    // the raw level is where the version tells.
    std::map<std::string, std::string> rawKeys = c.keys;
    rawKeys["level"] = "20000";
    const int raw = Picture(rawKeys, c.version).code(c.emitter, c.detector, 1);
    EXPECT_NEAR(raw - 20000, c.shift, 1.0);
    if (c.version == 5) {
      EXPECT_NEAR(p.code(c.emitter, c.detector, 1) - plain.code(c.emitter, c.detector, 1), c.shift, 1.0);
    }
  }
  // A gain that would darken a line below the first code leaves it at 1,
  // never at the zero of a saturated sample.
  EXPECT_EQ(Picture({{"emitter.1.gain", "0.0001"}}).code(1, 7, 1), 1);
}

TEST_F(FramePictureKeys, SaturatedLinesAreTheFirstToTheOtherSides) {
  auto zeros = [](const sim::FramePicture &p, bool ofEmitter, int component) {
    std::vector<int> out;
    for (int other = 0; other < 12; other++)
      if ((ofEmitter ? p.code(component, other, 3) : p.code(other, component, 3)) == 0) out.push_back(other);
    return out;
  };
  // Emitter 4 (side 1) sees detectors 0-3, 6-11: the first three are 0, 1, 2.
  EXPECT_EQ(zeros(Picture({{"emitter.4.saturated_lines", "3"}}), true, 4), (std::vector<int>{0, 1, 2}));
  // Detector 1 (side 0): emitters 4 to 11, all of them.
  EXPECT_EQ(zeros(Picture({{"detector.1.saturated_lines", "all"}}), false, 1),
            (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(zeros(Picture({{"detector.1.saturated_lines", "all"}}), false, 2), std::vector<int>{});
  EXPECT_EQ(zeros(Picture({{"emitter.4.saturated_lines", "0"}}), true, 4), std::vector<int>{});
}

TEST_F(FramePictureKeys, ComponentNoiseSpreadsOnlyItsLines) {
  const sim::FramePicture p = Picture({{"signal", "1000"}, {"detector.5.noise", "100"}});
  auto range = [&](int e, int d) {
    double lo = 1e9, hi = -1e9;
    for (int n = 1; n <= 50; n++) {
      const double value = 0.5 * std::exp(p.code(e, d, n) / 4096.0);
      lo = std::min(lo, value);
      hi = std::max(hi, value);
    }
    return hi - lo;
  };
  EXPECT_GT(range(1, 5), 100.0);  // spread up to +/- 100 in signal units
  EXPECT_LE(range(1, 5), 201.0);
  EXPECT_LT(range(1, 6), 0.5);
}

TEST_F(FramePictureKeys, PenFramesFollowEveryNthScanFrame) {
  const sim::FramePicture none = Picture({});
  EXPECT_TRUE(none.packets_after(2).empty());
  const sim::FramePicture one = Picture({{"pen.every", "3"}, {"pen.rssi", "77"}});
  const sim::FramePicture two = Picture({{"pen.every", "3"}, {"pen.ids", "2"}});
  std::vector<uint32_t> ids;
  for (uint64_t n = 1; n <= 12; n++) {
    SCOPED_TRACE(n);
    const auto packets = one.packets_after(n);
    ASSERT_EQ(packets.size(), n % 3 == 0 ? 1u : 0u);
    if (packets.empty()) continue;
    qvframe_active_pen_t pen{};
    ASSERT_TRUE(qvframe_active_pen_unpack(&pen, packets[0].data(), static_cast<uint32_t>(packets[0].size())));
    EXPECT_EQ(pen.fnum, n);
    EXPECT_EQ(pen.byte_36, 77);
    const auto turns = two.packets_after(n);
    ASSERT_EQ(turns.size(), 1u);
    qvframe_active_pen_t other{};
    ASSERT_TRUE(qvframe_active_pen_unpack(&other, turns[0].data(), static_cast<uint32_t>(turns[0].size())));
    EXPECT_EQ(other.byte_36, 120);  // the default strength
    ids.push_back(other.value_24);
    // One pen keeps its identity.
    EXPECT_EQ(pen.value_24, ids.front());
  }
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[3]);
}

}  // namespace
