// Whole frames of the frame picture: a builder the picture dressed makes
// each frame's samples from the picture of its condition, worked out once,
// and they are, sample for sample, the picture's code of each line in that
// frame, whatever comes and goes (the jig by frame number, placed, moved and
// lifted, a new binding) and whatever the lines carry (noise of every
// amplitude, a component's own spread, dark lines, gains). And a builder,
// which keeps a frame's layout between frames, follows every setter that
// changes it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "sim/sim_frame_picture.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using Bytes = std::vector<uint8_t>;

sim::FramePicture Picture(const std::map<std::string, std::string> &values) {
  sim::Scenario s;
  for (const auto &[k, v] : values) s.set("controller.frames." + k, v);
  return sim::FramePicture::from_scenario(s);
}

// Two builders of one kind for the geometry: one the picture dressed (or, for
// the legacy versions, given the picture's sampler), one asking the picture's
// code() line by line.
struct BuilderPair {
  std::unique_ptr<sim::FrameBuilder> fast, reference;
};

using MakeBuilder = std::function<std::unique_ptr<sim::FrameBuilder>()>;

BuilderPair Dressed(const MakeBuilder &make, const sim::FramePicture &picture, const uint64_t &n, bool v5) {
  BuilderPair b{make(), make()};
  if (v5) {
    picture.dress(*b.fast, [&n] { return n; });
    picture.dress(*b.reference, [&n] { return n; });
  } else {
    b.fast->set_samples_fn(picture.sampler([&n] { return n; }));
  }
  b.reference->set_sample_fn([&picture, &n](int d, int e) { return picture.code(e, d, n); });
  return b;
}

TEST(FramePictureFrames, EverySampleIsTheLinesCodeInItsFrame) {
  struct Unit {
    const char *geometry;
    std::map<std::string, std::string> keys;
  };
  const std::map<std::string, std::string> lines = {{"signal", "1000"},
                                                    {"seed", "7"},
                                                    {"cone.x", "50"},
                                                    {"cone.y", "30"},
                                                    {"cone.from_frame", "3"},
                                                    {"cone.to_frame", "4"},
                                                    {"cone.profile", "0.05,10,30"},
                                                    {"cone.skew_mm", "3"},
                                                    {"emitter.2.noise", "30"},
                                                    {"detector.5.saturated_lines", "2"},
                                                    {"line.4.7.gain", "0.5"},
                                                    {"lines.LL.gain", "0.8"}};
  std::vector<Unit> units;
  for (const char *noise : {"0", "1", "8", "1000", "65535"}) {
    std::map<std::string, std::string> keys = lines;
    keys["noise"] = noise;
    units.push_back({"small_four_sided", keys});
  }
  units.push_back({"small_four_sided", {{"level", "30000"}, {"noise", "20"}, {"emitter.1.gain", "2"}}});
  units.push_back(
      {"sides_48_36_48_36",
       {{"signal", "1000"}, {"noise", "8"}, {"cone.x", "700"}, {"cone.y", "400"}, {"cone.from_frame", "2"}}});

  for (const Unit &unit : units) {
    SCOPED_TRACE(std::string(unit.geometry) + " noise " + unit.keys.at("noise"));
    GeometryPtr g = load_geometry_fixture(std::string(unit.geometry) + ".geometry");
    ASSERT_TRUE(g);
    SchemeV5Ptr v5(qvtypes_scan_ic_scheme_v5_create_from_geometry(g.get()));
    SchemeV5Ptr v6(qvtypes_scan_ic_scheme_v6_create_from_geometry(g.get()));
    SamplingSchemePtr sampling;
    ScanIcSchemePtr legacy = legacy_scheme_of(g.get(), &sampling);
    ASSERT_TRUE(v5 && v6 && legacy);
    const struct Kind {
      const char *name;
      int version;
      MakeBuilder make;
    } kinds[] = {
        {"version 5", 5, [&] { return sim::make_v5_frame_builder(g.get(), v5.get()); }},
        {"version 6", 5, [&] { return sim::make_v5_frame_builder(g.get(), v6.get()); }},
        {"version 4", 4, [&] { return sim::make_legacy_frame_builder(g.get(), legacy.get(), 4); }},
    };
    for (const Kind &kind : kinds) {
      SCOPED_TRACE(kind.name);
      sim::FramePicture picture = Picture(unit.keys);
      picture.bind(g.get(), kind.version);
      uint64_t n = 0;
      BuilderPair b = Dressed(kind.make, picture, n, kind.version >= 5);
      const float cx = g->display_width / 2, cy = g->display_height / 2;
      for (n = 1; n <= 14; n++) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        // The operator's hand: the jig put down, moved, lifted; then the
        // picture bound anew for the other frame version.
        if (n == 6) picture.place_cone(cx - 5, cy + 3);
        if (n == 8) picture.place_cone(cx + 8, cy - 4);
        if (n == 10) picture.lift_cone();
        if (n == 12) picture.bind(g.get(), kind.version == 5 ? 4 : 5);
        const sim::FrameForm form = n % 5 == 0 ? sim::FrameForm::Interlaced : sim::FrameForm::Progressive;
        const Bytes fast = b.fast->next(form, static_cast<int>(n % 2));
        const Bytes reference = b.reference->next(form, static_cast<int>(n % 2));
        ASSERT_EQ(fast.size(), reference.size());
        EXPECT_TRUE(fast == reference);
      }
    }
  }
}

// What the setters change reaches the next frame, as a new builder with the
// same settings makes it.
TEST(FramePictureFrames, TheKeptLayoutFollowsTheBuildersSetters) {
  GeometryPtr g = load_geometry_fixture("small_four_sided.geometry");
  ASSERT_TRUE(g);
  SchemeV5Ptr v6(qvtypes_scan_ic_scheme_v6_create_from_geometry(g.get()));
  SamplingSchemePtr sampling;
  ScanIcSchemePtr legacy = legacy_scheme_of(g.get(), &sampling);
  ASSERT_TRUE(v6 && legacy);
  const std::function<std::unique_ptr<sim::FrameBuilder>()> makers[] = {
      [&] { return sim::make_v5_frame_builder(g.get(), v6.get()); },
      [&] { return sim::make_legacy_frame_builder(g.get(), legacy.get(), 4); },
  };
  const std::function<void(sim::FrameBuilder &)> setters[] = {
      [](sim::FrameBuilder &b) { b.set_fdiv(0x1234); },
      [](sim::FrameBuilder &b) { b.set_block_gain(0x45); },
      [](sim::FrameBuilder &b) { b.set_esid(9); },
      [](sim::FrameBuilder &b) { b.set_gain_scheme_bytes({1, 2, 3, 4}); },
      [](sim::FrameBuilder &b) {
        std::array<uint8_t, 24> phases{};
        phases[0] = 5;
        phases[1] = 11;
        b.set_gain_phase_bytes(phases);
      },
      [](sim::FrameBuilder &b) {
        b.set_detector_fn([](int d) {
          sim::DetectorValues v;
          v.dcdac = static_cast<uint8_t>(90 + d);
          v.dsvcoef = 0x01000300u | static_cast<uint32_t>(d);
          v.satcnt_c = 7;
          return v;
        });
      },
  };
  for (size_t m = 0; m < std::size(makers); m++) {
    for (size_t s = 0; s < std::size(setters); s++) {
      SCOPED_TRACE(testing::Message() << "builder " << m << ", setter " << s);
      std::unique_ptr<sim::FrameBuilder> kept = makers[m]();
      for (int half = 0; half < 2; half++) kept->next(sim::FrameForm::Interlaced, half);
      kept->next();
      setters[s](*kept);
      std::unique_ptr<sim::FrameBuilder> fresh = makers[m]();
      setters[s](*fresh);
      for (int i = 0; i < 3; i++) {
        const sim::FrameForm form = i == 2 ? sim::FrameForm::Progressive : sim::FrameForm::Interlaced;
        fresh->set_frame_number(kept->next_frame_number());
        fresh->set_time_stamp_us(kept->next_time_stamp_us());
        EXPECT_TRUE(kept->next(form, i) == fresh->next(form, i)) << i;
      }
    }
  }
}

}  // namespace
