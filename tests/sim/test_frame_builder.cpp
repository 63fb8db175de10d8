// The legacy frame builder: header counters, footer contents per version,
// interlaced halves, damages, and frames of the fixture geometries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

using namespace sim;

namespace {

// The scheme is derived from the geometry, and the sampling comes out of the same step. A test
// needs to check only the scheme: it stays null when the geometry did not load.
struct Fixture {
  GeometryPtr geometry;
  SamplingSchemePtr sampling;
  ScanIcSchemePtr scheme;
};

// Returns early without a geometry, since the next step works on it. Otherwise legacy_scheme_of
// returns the scheme and fills the sampling through its second argument.
Fixture load(const std::string &name) {
  Fixture f;
  f.geometry = load_geometry_fixture(name + ".geometry");
  if (!f.geometry) return f;
  f.scheme = legacy_scheme_of(f.geometry.get(), &f.sampling);
  return f;
}

// Little-endian: the bytes F5 AF 5C FF read as 0xFF5CAFF5. The top byte is widened to unsigned
// before its shift, because a value of 0x80 or more would not fit a signed int there. The caller
// keeps at + 3 inside the vector.
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t u16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The verdict comes from the host library's own verifier, so the builder is measured against the
// code that reads real frames and not against itself.
bool verifies(const std::vector<uint8_t> &bytes, const qvtypes_scan_ic_scheme_t *scheme) {
  FramePtr f = to_frame(bytes);
  CaptureLog log;
  return qvframe_scan_ic_verify(f.get(), scheme);
}

TEST(FrameBuilder, FixtureGeometriesGiveFramesTheVerifierAccepts) {
  for (const char *name : {"small_four_sided", "sides_48_36_48_36"}) {
    SCOPED_TRACE(name);
    Fixture fx = load(name);
    ASSERT_NE(fx.scheme, nullptr);
    // The version indexes the scheme's size and offset tables; 4 is the last one this builder
    // takes, as the damage test shows with 5.
    for (int fvers = 0; fvers <= 4; fvers++) {
      auto b = make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), fvers);
      const std::vector<uint8_t> p = b->next();
      EXPECT_EQ(static_cast<int>(p.size()), fx.scheme->frame_size_v[fvers]);
      // Stands before the interlaced calls, so the offsets compared are those the builder holds
      // after a progressive frame.
      EXPECT_EQ(b->block_offsets(),
                std::vector<int>(fx.scheme->sub_frame_offset, fx.scheme->sub_frame_offset + fx.scheme->nbr_sub_frames));
      EXPECT_TRUE(verifies(p, fx.scheme.get())) << fvers;
      for (int half = 0; half < 2; half++) {
        const std::vector<uint8_t> i = b->next(FrameForm::Interlaced, half);
        EXPECT_EQ(static_cast<int>(i.size()), fx.scheme->frame_size_interlaced_v[fvers]);
        EXPECT_TRUE(verifies(i, fx.scheme.get())) << fvers << " half " << half;
      }
    }
  }
}

// Takes two frames from one builder, so the counters can be seen to move: number 41 then 42, time
// 1000 then 1000 + 250 = 1250.
TEST(FrameBuilder, HeaderCountsUpAndCarriesTheGeometry) {
  Fixture fx = load("small_four_sided");
  ASSERT_NE(fx.scheme, nullptr);
  auto b = make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), 4);
  b->set_frame_number(41);
  b->set_time_stamp_us(1000);
  b->set_frame_period_us(250);
  const std::vector<uint8_t> a = b->next();
  const std::vector<uint8_t> c = b->next(FrameForm::Interlaced, 1);
  EXPECT_EQ(u32(a, 0), 0xFF5CAFF5u);
  // One word holds two fields: the frame size in the low 24 bits and the version in the top byte.
  EXPECT_EQ(u32(a, 4), static_cast<uint32_t>(a.size()) | (4u << 24));
  EXPECT_EQ(u32(a, 8), 41u);
  EXPECT_EQ(u32(c, 8), 42u);
  EXPECT_EQ(u32(a, 12), 1000u);
  EXPECT_EQ(u32(c, 12), 1250u);
  // Already the number of the frame to come, not of the last one built.
  EXPECT_EQ(b->next_frame_number(), 43u);
  EXPECT_EQ(u16(a, 16), fx.geometry->system_id);
  EXPECT_EQ(a[18], SCAN_IC_FTYPE_PROGRESSIVE);
  EXPECT_EQ(c[18], SCAN_IC_FTYPE_INTERLACED);
  EXPECT_EQ(a[19], 1);
  EXPECT_EQ(u16(a, 20), fx.scheme->nbr_sub_frames);
  // An interlaced half still states the sub-frame count of the whole frame. The added 0x0200 is
  // bit 1 of byte 21, above the count's low byte.
  EXPECT_EQ(u16(c, 20), fx.scheme->nbr_sub_frames | 0x0200);  // the odd half
}

TEST(FrameBuilder, FooterPerVersion) {
  Fixture fx = load("small_four_sided");
  ASSERT_NE(fx.scheme, nullptr);
  std::array<uint8_t, 4> scheme_bytes = {1, 2, 3, 4};
  std::array<uint8_t, 24> phases;
  // Runs from 0xA0 to 0xB7 with no value twice, so a shifted or swapped phase byte fails the
  // comparison.
  for (int i = 0; i < 24; i++) phases[i] = static_cast<uint8_t>(0xA0 + i);
  uint32_t presence = 0;
  // The bit is chosen by the sub-frame's bscix, not by its position: a bscix of 5 sets 0x20. Each
  // must be below 32 to fit the word.
  for (int s = 0; s < fx.scheme->nbr_sub_frames; s++) presence |= 1u << fx.scheme->bscix[s];
  for (int fvers = 0; fvers <= 4; fvers++) {
    SCOPED_TRACE(fvers);
    auto b = make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), fvers);
    b->set_gain_scheme_bytes(scheme_bytes);
    b->set_gain_phase_bytes(phases);
    b->set_esid(1);
    const std::vector<uint8_t> f = b->next();
    const size_t at = static_cast<size_t>(fx.scheme->footer_offset_v[fvers]);
    // Stops the test unless the footer ends the frame exactly, as the reads below index from its
    // start.
    ASSERT_EQ(f.size(), at + static_cast<size_t>(fx.scheme->footer_size_v[fvers]));
    EXPECT_EQ(u32(f, at), 0xEE5CAEE5u);
    EXPECT_EQ(u32(f, at + 4), presence);
    // The setters are called for every version, but these fields are looked for only from version
    // 3 on: the esid at 8, four scheme bytes at 12 and 24 phase bytes at 16 to 39.
    if (fvers >= 3) {
      EXPECT_EQ(f[at + 8], 1);
      EXPECT_EQ(std::vector<uint8_t>(f.begin() + at + 12, f.begin() + at + 16),
                std::vector<uint8_t>(scheme_bytes.begin(), scheme_bytes.end()));
      EXPECT_EQ(std::vector<uint8_t>(f.begin() + at + 16, f.begin() + at + 40),
                std::vector<uint8_t>(phases.begin(), phases.end()));
    }
  }
}

TEST(FrameBuilder, DamagesAndWhatTheyRefuse) {
  Fixture fx = load("small_four_sided");
  ASSERT_NE(fx.scheme, nullptr);
  auto b = make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), 2);
  const std::vector<uint8_t> missing = b->next(FrameForm::Progressive, 0, {FrameDamageKind::MissingFooter});
  EXPECT_EQ(static_cast<int>(missing.size()), fx.scheme->footer_offset_v[2]);
  // The header still states the full size although the bytes stop where the footer would begin;
  // the mask takes off the version byte.
  EXPECT_EQ(u32(missing, 4) & 0xFFFFFF, static_cast<uint32_t>(fx.scheme->frame_size_v[2]));
  EXPECT_FALSE(verifies(missing, fx.scheme.get()));
  // Blocks the frame does not have, and damages of other versions, are the caller's mistake.
  EXPECT_THROW(b->next(FrameForm::Progressive, 0, {FrameDamageKind::BlockMagic, fx.scheme->nbr_sub_frames}),
               std::invalid_argument);
  // This frame is of version 2, which has no such damage to take.
  EXPECT_THROW(b->next(FrameForm::Progressive, 0, {FrameDamageKind::BlockFooterMagic}), std::invalid_argument);
  EXPECT_THROW(make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), 5), std::invalid_argument);
}

TEST(FrameBuilder, SampleAndDetectorValuesAreTheCallers) {
  Fixture fx = load("small_four_sided");
  ASSERT_NE(fx.scheme, nullptr);
  auto b = make_legacy_frame_builder(fx.geometry.get(), fx.scheme.get(), 4);
  // The value tells which detector and emitter it belongs to, as long as emitters stay below 100:
  // detector 3 with emitter 7 gives 307.
  b->set_sample_fn([](int d, int e) { return static_cast<uint16_t>(d * 100 + e); });
  b->set_detector_fn([](int d) {
    DetectorValues v;
    // One byte holds this, so 200 + d stays exact only up to detector 55. The other detector
    // values keep their defaults.
    v.satcnt_b = static_cast<uint8_t>(200 + d);
    return v;
  });
  FramePtr f = to_frame(b->next());
  for (int i = 0; i < fx.sampling->nbr_samples; i++) {
    const qvtypes_scan_line_t &l = fx.sampling->scan_lines[i];
    // Scan line i and carrier_mapping[i] describe the same sample, so reading through the scheme's
    // mapping proves that the builder put each value where a reader looks for it.
    EXPECT_EQ(qvframe_scan_ic_read_u16(f.get(), fx.scheme->carrier_mapping[i]), l.detector * 100 + l.emitter);
  }
  for (int d = 0; d < fx.geometry->nbr_detectors; d++)
    EXPECT_EQ(qvframe_scan_ic_read_u8(f.get(), fx.scheme->satcnt_b_mapping[d]), 200 + d);
}

}  // namespace
