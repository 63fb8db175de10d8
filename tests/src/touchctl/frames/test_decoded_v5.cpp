// Decoded frames of versions 5 and 6: builder frames decode to the samples,
// detector metadata, gain codes, footer phases and sub-frame status put into
// them; conversion places every sample in its emitter x detector cell with
// the gain offset and the exponential approximation; frames breaking a
// structural rule are rejected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

using sim::FrameForm;

namespace {

// The polynomial approximation written out independently of the library.
double reference_exp(double x) {
  // floor, not truncation, keeps the fraction f in [0, 1) for negative x as well: -0.25 splits
  // into i = -1 and f = 0.75. The cubic then only has to approximate the exponential over that one
  // unit, and exp(i) scales the result.
  const double i = std::floor(x);
  const float f = static_cast<float>(x - i);
  const float q = ((0.27861118f * f + 0.42126703f) * f + 1.0182914f) * f + 0.99906105f;
  return std::exp(i) * q;
}

// Indexed by gain code 0 to 6, in log units where 4096 is one power of e. Code 5 adds 2828, a
// factor of e^0.69 or about 2; code 0 adds 18696, a factor of about 96; code 6 adds nothing.
const int kOffsets[] = {18696, 14942, 11443, 8269, 5370, 2828, 0};

// Gain code of a detector: -1 (none) to 6.
int code_of(int d) { return d % 8 - 1; }
// Detector 2 at emitter 3 gives 1000 + 26 + 21 = 1047. Starting at 1000 keeps a sample from being
// 0 as long as the sum fits 16 bits, and the tests below rely on that when they take a zero raw
// cell as one without a sample.
uint16_t sample_of(int d, int e) { return static_cast<uint16_t>(1000 + 13 * d + 7 * e); }
sim::DetectorValues values_of(int d) {
  sim::DetectorValues v;
  // Wraps modulo 256: detector 85 gives 256, stored as 0. The expected values come from this same
  // function, so the wrap cancels out.
  v.dcdac = static_cast<uint8_t>(3 * d + 1);
  // Bits 8-10 hold the gain code plus one, so 0 means no code; the low byte holds the ambient
  // value. Detector 7 has code 6, stored as 7, and ambient 12: 0x70C. A detector above 250 would
  // carry d + 5 into the gain bits.
  v.dsvcoef = (static_cast<uint32_t>((code_of(d) + 1) & 7) << 8) | static_cast<uint32_t>(d + 5);
  v.satcnt_a = static_cast<uint8_t>(d);
  v.satcnt_b = static_cast<uint8_t>(d + 50);
  v.satcnt_c = static_cast<uint8_t>(d + 100);
  return v;
}

// Members are destroyed in reverse order, so the builder and the decoded frame go before the
// scheme and geometry they were created from. Keep this order when adding a member.
struct Rig {
  GeometryPtr geometry;
  SchemeV5Ptr scheme;
  DecodedV5Ptr decoded;
  std::unique_ptr<sim::FrameBuilder> builder;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On a failure it
// returns a half-filled rig whose later members are null.
Rig make_rig(GeometryPtr geometry, int fvers) {
  Rig r;
  r.geometry = std::move(geometry);
  EXPECT_NE(r.geometry, nullptr);
  if (!r.geometry) return r;
  // Any fvers other than 5 gives a version 6 scheme.
  r.scheme.reset(fvers == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(r.geometry.get())
                            : qvtypes_scan_ic_scheme_v6_create_from_geometry(r.geometry.get()));
  EXPECT_NE(r.scheme, nullptr);
  if (!r.scheme) return r;
  // Prepares scheme->convert, whose index tables the tests use to go between packed positions and
  // matrix cells.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(r.scheme.get());
  r.decoded.reset(qvframe_scan_ic_decoded_v5_create(r.scheme.get()));
  r.builder = sim::make_v5_frame_builder(r.geometry.get(), r.scheme.get());
  r.builder->set_sample_fn(sample_of);
  r.builder->set_detector_fn(values_of);
  // The bit gain sits in bits 5-7, stored one above its value: 1 means gain 0, 3 means gain 2, and
  // 0 decodes as -1.
  r.builder->set_block_gain(1 << 5);  // bit gain 0
  // Two gain phases: the first half of the scans and the rest.
  const int ne = r.scheme->nbr_emitters;
  // Each byte is the last scan of its phase, inclusive. With 12 emitters the bytes are 5 and 11,
  // giving scans 0-5 and 6-11; the zeros behind them add no phase.
  std::array<uint8_t, 24> phases{};
  phases[0] = static_cast<uint8_t>(ne / 2 - 1);
  phases[1] = static_cast<uint8_t>(ne - 1);
  r.builder->set_gain_phase_bytes(phases);
  return r;
}

// The frame lives only for this call, while r.decoded is reused from one call to the next. What a
// test reads afterwards must therefore be in r.decoded, and it may include state from an earlier
// frame.
bool unpack(Rig &r, const std::vector<uint8_t> &bytes) {
  sim::FramePtr f = sim::to_frame(bytes);
  return qvframe_scan_ic_decoded_v5_unpack(f.get(), r.decoded.get());
}

TEST(FastExp, FollowsTheCubicInsideTheTableAndTheLibraryOutside) {
  // Covers both ends of the table range, whole numbers, and negative fractions, where floor and
  // truncation differ.
  const float xs[] = {0.0f, 1.0f, 0.5f, 0.999f, -0.25f, -3.25f, 4.6904297f, 15.75f, -16.0f, -16.5f, 16.0f, 20.0f};
  for (float x : xs) {
    SCOPED_TRACE(x);
    // The range is half open: -16 still uses the cubic, 16 already uses the library function.
    const double expected = (x >= -16.0f && x < 16.0f) ? reference_exp(x) : std::exp(double(x));
    // The tolerance is relative because the results run from about 1e-7 to about 5e8; a fixed
    // tolerance would be meaningless at one end or the other.
    EXPECT_NEAR(qvframe_scan_ic_fast_exp(x), expected, std::fabs(expected) * 2e-6);
  }
  // The approximation is not the exact exponential: at x = 1 it is e * 0.99906105.
  EXPECT_NEAR(qvframe_scan_ic_fast_exp(1.0f), 2.718281828 * 0.99906105, 1e-5);
}

TEST(GainOffset, TableAndCodesWithoutAnOffset) {
  for (int c = 0; c < 7; c++) EXPECT_EQ(qvframe_scan_ic_gain_offset(c), kOffsets[c]) << c;
  // Codes outside 0 to 6 give 0 rather than an index outside the table. 255 is what -1 becomes
  // once stored in an unsigned byte. Offset 0 therefore does not identify a code, since code 6 has
  // it too.
  for (int c : {-1, 7, 255, -128}) EXPECT_EQ(qvframe_scan_ic_gain_offset(c), 0) << c;
}

TEST(DecodedV5, CreateGivesAnEmptyValidProgressiveFrame) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  const qvframe_scan_ic_decoded_v5_t *d = r.decoded.get();
  EXPECT_EQ(d->fvers, 5);
  EXPECT_EQ(d->ftype, 1);
  EXPECT_EQ(d->ftver, 1);
  EXPECT_EQ(d->fsize, r.scheme->frame_size[0]);
  EXPECT_EQ(d->nbr_samples, r.scheme->nbr_samples_copy[0]);
  // Rounds up to a multiple of 32 and adds one more group of 32: 100 samples give 128 + 32 = 160,
  // and exactly 96 give 128.
  EXPECT_EQ(d->samples_capacity, (r.scheme->nbr_samples_copy[0] + 31) / 32 * 32 + 32);
  // A new frame counts as valid before anything is unpacked, with the presence words preset to the
  // scheme's mask, as if each expected controller had reported.
  EXPECT_EQ(d->valid, 1);
  for (int w = 0; w < SCAN_IC_V5_PRESENCE_WORDS; w++) EXPECT_EQ(d->scan_ic_presence[w], r.scheme->scan_ic_mask[w]);
}

TEST(DecodedV5, BuilderFramesDecodeAndConvertToWhatWasPutIn) {
  struct Case {
    const char *geometry;
    int fvers;
    FrameForm form;
    int half;
  };
  const Case cases[] = {
      {"small_four_sided.geometry", 5, FrameForm::Progressive, 0},
      {"small_four_sided.geometry", 6, FrameForm::Progressive, 0},
      {"small_four_sided.geometry", 5, FrameForm::Interlaced, 0},
      {"small_four_sided.geometry", 6, FrameForm::Interlaced, 1},
      {"fe1_falling_runs.geometry", 6, FrameForm::Progressive, 0},
      {"fe1_falling_runs.geometry", 6, FrameForm::Interlaced, 0},
      {"fe1_falling_runs.geometry", 6, FrameForm::Interlaced, 1},
      {"sides_48_36_48_36.geometry", 6, FrameForm::Progressive, 0},
  };
  for (const Case &c : cases) {
    const bool interlaced = c.form == FrameForm::Interlaced;
    SCOPED_TRACE(std::string(c.geometry) + " version " + std::to_string(c.fvers) +
                 (interlaced ? " half " + std::to_string(c.half) : " progressive"));
    Rig r = make_rig(load_geometry_fixture(c.geometry), c.fvers);
    ASSERT_NE(r.decoded, nullptr);
    const qvtypes_scan_ic_scheme_v5_t *s = r.scheme.get();
    // Bit gain 2, sub-frame flag, and (version 5) the integration-time error bit.
    r.builder->set_block_gain((3 << 5) | 0x10 | 0x08);
    // 2500000 microseconds must split into 2 whole seconds and 500000000 nanoseconds.
    r.builder->set_time_stamp_us(2500000);
    r.builder->set_frame_number(0x1234);
    CaptureLog log;
    ASSERT_TRUE(unpack(r, r.builder->next(c.form, c.half))) << log.text();
    // An empty log matters as much as the return value, because some inconsistencies are only
    // reported and do not make unpacking fail.
    EXPECT_EQ(log.text(), "");
    const qvframe_scan_ic_decoded_v5_t *d = r.decoded.get();
    // Frame kind: 0 progressive, 1 and 2 the two interlaced halves. It selects the sample count
    // and the index tables.
    const int kind = interlaced ? 1 + c.half : 0;
    EXPECT_EQ(d->valid, 1);
    EXPECT_EQ(d->interlaced, interlaced ? 1 : 0);
    EXPECT_EQ(d->fiframe, interlaced ? c.half : 0);
    EXPECT_EQ(d->fnum, 0x1234u);
    EXPECT_EQ(d->time_s, 2);
    EXPECT_EQ(d->time_ns, 500000000);
    EXPECT_EQ(d->channels_per_group, 12);
    EXPECT_EQ(d->nbr_samples, s->nbr_samples_copy[kind]);
    // Unpacking alone does not make the matrices usable; the flag becomes 1 after the separate
    // convert call.
    EXPECT_EQ(d->convert.valid, 0);

    for (int sf = 0; sf < s->nbr_sub_frames; sf++) {
      const qvframe_sub_frame_info_t &info = d->sub_frame_info[sf];
      EXPECT_EQ(info.bit_gain, 2);
      EXPECT_EQ(info.sub_frame_flag, 1);
      // Version 6 must ignore this bit of the block gain byte, although the builder was given the
      // same byte for both versions.
      EXPECT_EQ(info.intt_error, c.fvers == 5 ? 1 : 0);
      EXPECT_EQ(info.early_transfer, 0);
      // Only version 6 has a frame number in the block footer, and only its low byte: 0x1234
      // leaves 0x34.
      EXPECT_EQ(info.footer_fnum, c.fvers == 6 ? 0x34 : 0);
      EXPECT_EQ(d->metadata->sub_frame_detectors[sf], s->sub_frames[sf].nbr_detectors);
    }

    const qvframe_detector_metadata_t *m = d->metadata;
    EXPECT_EQ(m->bit_gain, 2);
    EXPECT_EQ(m->gain_scheme.nbr_gain_phases, 2);
    EXPECT_EQ(m->gain_scheme.last_tper, s->nbr_emitters - 1);
    // Rows of gain codes are wider than the phase count: 4 for two phases here, 8 for seven phases
    // further down. Index with the stride, not with the number of phases.
    EXPECT_EQ(m->gain_stride, 4);
    const int p_total = s->nbr_packed_detectors;
    for (int p = 0; p < p_total; p++) {
      const int det = s->convert->detector_index[p];
      // A negative index marks a packed slot without a detector, so there is no value to expect
      // there.
      if (det < 0) continue;
      const sim::DetectorValues v = values_of(det);
      EXPECT_EQ(m->dcdac[p], v.dcdac) << p;
      EXPECT_EQ(m->ambient[p], v.dsvcoef & 0xFF) << p;
      // The saturation counts are three planes of p_total entries one after another, not three
      // values per detector.
      EXPECT_EQ(m->satcnt[p], v.satcnt_a) << p;
      EXPECT_EQ(m->satcnt[p_total + p], v.satcnt_b) << p;
      EXPECT_EQ(m->satcnt[2 * p_total + p], v.satcnt_c) << p;
      for (int h = 0; h < 2; h++) EXPECT_EQ(m->gain_codes[p * m->gain_stride + h], code_of(det)) << p << " " << h;
    }

    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
    EXPECT_EQ(d->convert.valid, 1);
    const int ne = s->nbr_emitters, nd = s->nbr_detectors;
    int sampled = 0;
    for (int e = 0; e < ne; e++)
      for (int det = 0; det < nd; det++) {
        const int cell = e * nd + det;
        // A negative entry means that this kind of frame has no sample for the cell, which
        // includes the cells of the other interlaced half. Such cells must read as zero.
        const int packed = s->convert->matrix_2_packed_index[kind][cell];
        if (packed < 0) {
          EXPECT_EQ(d->raw_matrix[cell], 0) << "e " << e << " d " << det;
          EXPECT_EQ(d->value_matrix[cell], 0.0f);
          continue;
        }
        sampled++;
        const uint16_t v = sample_of(det, e);
        ASSERT_EQ(d->raw_matrix[cell], v) << "e " << e << " d " << det;
        EXPECT_EQ(d->sample_values[packed], v);
        // The matrix stores codes in unsigned bytes, so "no code" appears as 255 until it is cast
        // back to -1.
        EXPECT_EQ(static_cast<int8_t>(d->gain_matrix[cell]), code_of(det));
        const int offset = code_of(det) < 0 ? 0 : kOffsets[code_of(det)];
        // Detector 1 at emitter 0 has sample 1013 and code 0, giving 1013 + 18696 = 19709. A
        // detector without a code keeps its bare sample.
        EXPECT_EQ(d->log_matrix[cell], v + offset);
        // The factor is 0.5 here with bit gain 2 and also in the next test with bit gain 0, so the
        // bit gain does not enter the value.
        const double expected = 0.5 * reference_exp((v + offset) / 4096.0);
        EXPECT_NEAR(d->value_matrix[cell], expected, expected * 2e-6);
      }
    // Equal counts show that no sample was dropped and that no two landed in one cell.
    EXPECT_EQ(sampled, d->nbr_samples);
  }
}

TEST(DecodedV5, SampleOf4096ThroughGainSixAndFive) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  // With gain code 6 the offset is 0, so 4096 makes the exponent exactly 1.
  r.builder->set_sample_fn([](int, int) { return uint16_t{4096}; });
  struct Case {
    int code;
    uint16_t fdiv;
    double expected;
  };
  // The factor is 0.5 divided by fdiv, and an fdiv of 0 counts as 1. Code 5 raises 4096 to 4096 +
  // 2828 = 6924.
  const Case cases[] = {
      {6, 1, 0.5 * reference_exp(1.0)},
      {6, 0, 0.5 * reference_exp(1.0)},
      {5, 1, 0.5 * reference_exp(6924.0 / 4096.0)},
      {6, 4, 0.125 * reference_exp(1.0)},
      {0, 2, 0.25 * reference_exp((4096.0 + 18696.0) / 4096.0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " fdiv " + std::to_string(c.fdiv));
    r.builder->set_detector_fn([&](int) {
      sim::DetectorValues v;
      v.dsvcoef = static_cast<uint32_t>(c.code + 1) << 8;
      return v;
    });
    std::vector<uint8_t> f = r.builder->next();
    // The divisor is little-endian in bytes 22 and 23 and is patched into the finished frame.
    f[22] = c.fdiv & 0xFF;
    f[23] = c.fdiv >> 8;
    ASSERT_TRUE(unpack(r, f));
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
    // Any sampled cell would do, since all detectors carry the same sample and code; the first
    // packed one is simply at hand.
    const int cell = r.scheme->convert->packed_2_matrix_index[0][0];
    ASSERT_GE(cell, 0);
    EXPECT_NEAR(r.decoded->value_matrix[cell], c.expected, c.expected * 2e-6);
  }
  EXPECT_NEAR(0.5 * reference_exp(1.0), 1.3578, 1e-4);
}

TEST(DecodedV5, GainCodesOfSevenPhasesAndTheirScans) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  const qvtypes_scan_ic_scheme_v5_t *s = r.scheme.get();
  ASSERT_EQ(s->nbr_emitters, 12);
  // Phases end at scans 1, 3, 5, 7, 9, 10, 11.
  std::array<uint8_t, 24> phases{1, 3, 5, 7, 9, 10, 11};
  r.builder->set_gain_phase_bytes(phases);
  std::vector<uint8_t> f = r.builder->next();
  const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[0];
  // The gain offset counts from the start of the block, so the block's own offset has to be added.
  // Only the first detector's two words are overwritten.
  const size_t at = static_cast<size_t>(sf.header_byte_offset[0] + sf.gain_byte_offset[0]);
  // Word 0: phases 0-4 stored as 1..5 in bits 0-14 (codes 0..4). Word 1, the
  // partial one: phase 5 in bits 3-5 (stored 7: code 6), phase 6 in bits 0-2
  // (stored 0: no code).
  const uint16_t w0 = 1 | 2 << 3 | 3 << 6 | 4 << 9 | 5 << 12;
  // The partial word runs the other way from a full one: its last phase is in the lowest bits.
  const uint16_t w1 = 7 << 3 | 0;
  f[at] = w0 & 0xFF;
  f[at + 1] = w0 >> 8;
  f[at + 2] = w1 & 0xFF;
  f[at + 3] = w1 >> 8;
  ASSERT_TRUE(unpack(r, f));
  const qvframe_detector_metadata_t *m = r.decoded->metadata;
  ASSERT_EQ(m->gain_scheme.nbr_gain_phases, 7);
  EXPECT_EQ(m->gain_stride, 8);
  const int p = sf.first_packed_detector;
  const int expected_codes[] = {0, 1, 2, 3, 4, 6, -1};
  for (int h = 0; h < 7; h++) EXPECT_EQ(m->gain_codes[p * 8 + h], expected_codes[h]) << h;

  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  const int det = s->convert->detector_index[p];
  // A phase covers the scans after the previous phase's end up to and including its own: phase 0
  // is scans 0-1, phase 5 only scan 10, phase 6 only scan 11.
  const int scan_code[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 6, -1};
  for (int e = 0; e < 12; e++) {
    const int cell = e * s->nbr_detectors + det;
    EXPECT_EQ(static_cast<int8_t>(r.decoded->gain_matrix[cell]), scan_code[e]) << e;
    // Gain codes are filled in for unsampled cells too, but only a sampled cell has a log value to
    // compare.
    if (r.decoded->raw_matrix[cell] != 0) {
      const int offset = scan_code[e] < 0 ? 0 : kOffsets[scan_code[e]];
      EXPECT_EQ(r.decoded->log_matrix[cell], r.decoded->raw_matrix[cell] + offset) << e;
    }
  }
}

TEST(DecodedV5, FrameWithoutGainPhasesKeepsTheGainsOfTheFrameBefore) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  const int ne = r.scheme->nbr_emitters, nd = r.scheme->nbr_detectors;
  const size_t cells = static_cast<size_t>(ne) * nd;
  std::array<uint8_t, 24> no_phase{};
  no_phase[0] = static_cast<uint8_t>(ne);  // last_tper + 1: no phases

  // Before any frame with phases, every cell is at gain code 0.
  r.builder->set_gain_phase_bytes(no_phase);
  // Kept so that the identical bytes can be replayed after a frame that does set gains.
  const std::vector<uint8_t> without = r.builder->next();
  ASSERT_TRUE(unpack(r, without));
  ASSERT_EQ(r.decoded->metadata->gain_scheme.nbr_gain_phases, 0);
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  for (size_t c = 0; c < cells; c++) {
    EXPECT_EQ(r.decoded->gain_matrix[c], 0) << c;
    if (r.decoded->raw_matrix[c] != 0) EXPECT_EQ(r.decoded->log_matrix[c], r.decoded->raw_matrix[c] + kOffsets[0]);
  }

  // After a normal frame, a frame without phases converts every cell at the
  // gains that frame set.
  Rig normal = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  ASSERT_TRUE(unpack(r, normal.builder->next()));
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  // Copies are needed because the next conversion writes into the same matrices.
  const std::vector<uint8_t> gains(r.decoded->gain_matrix, r.decoded->gain_matrix + cells);
  const std::vector<float> values(r.decoded->value_matrix, r.decoded->value_matrix + cells);
  ASSERT_TRUE(unpack(r, without));
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  int sampled = 0;
  for (size_t c = 0; c < cells; c++) {
    EXPECT_EQ(r.decoded->gain_matrix[c], gains[c]) << c;
    // Exact equality is fair here: the same samples at the same gains go through the same
    // computation.
    EXPECT_EQ(r.decoded->value_matrix[c], values[c]) << c;
    sampled += r.decoded->raw_matrix[c] != 0;
  }
  EXPECT_GT(sampled, 0);
}

TEST(DecodedV5, CellsOfTheOtherHalfHoldNothingOfTheEarlierFrame) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 6);
  ASSERT_TRUE(unpack(r, r.builder->next()));
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  // The progressive frame filled the matrices first, so zeros at odd scans can only come from
  // clearing; half 0 carries the even scans.
  ASSERT_TRUE(unpack(r, r.builder->next(FrameForm::Interlaced, 0)));
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
  const int nd = r.scheme->nbr_detectors;
  int odd_cells = 0;
  for (int e = 1; e < r.scheme->nbr_emitters; e += 2)
    for (int det = 0; det < nd; det++) {
      odd_cells++;
      EXPECT_EQ(r.decoded->raw_matrix[e * nd + det], 0);
      EXPECT_EQ(r.decoded->log_matrix[e * nd + det], 0);
      EXPECT_EQ(r.decoded->value_matrix[e * nd + det], 0.0f);
    }
  EXPECT_GT(odd_cells, 0);
}

TEST(DecodedV5, BitGainInconsistenciesAreReportedAndIgnored) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  ASSERT_GE(r.scheme->nbr_sub_frames, 2);
  {
    r.builder->set_block_gain(0);  // bit gain -1
    CaptureLog log;
    EXPECT_TRUE(unpack(r, r.builder->next()));
    EXPECT_TRUE(log.contains("bitgain error found -1 in subframe 0, should be between 0 and 6\n")) << log.text();
  }
  {
    r.builder->set_block_gain(3 << 5);
    std::vector<uint8_t> f = r.builder->next();
    // Byte 7 of a block header holds the gain field, and 5 decodes to 4. Sub-frame 0 sets the
    // reference of 2 for the sub-frames after it.
    f[r.scheme->sub_frames[1].header_byte_offset[0] + 7] = 5 << 5;
    CaptureLog log;
    EXPECT_TRUE(unpack(r, f));
    EXPECT_TRUE(log.contains("bitgain error found 4 in subframe 1, should be 2\n")) << log.text();
  }
}

TEST(DecodedV5, RejectedFrames) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  // ORs into the little-endian flag word so that flags set by the builder, such as the interlaced
  // one, survive. Bits 6 and up hold the half index.
  auto fbits_or = [](std::vector<uint8_t> &f, uint16_t bits) {
    f[20] = static_cast<uint8_t>(f[20] | (bits & 0xFF));
    f[21] = static_cast<uint8_t>(f[21] | (bits >> 8));
  };
  {
    SCOPED_TRACE("half in a progressive frame");
    std::vector<uint8_t> f = r.builder->next();
    fbits_or(f, 1 << 6);
    CaptureLog log;
    EXPECT_FALSE(unpack(r, f));
    EXPECT_TRUE(log.contains("output->fiframe == 0")) << log.text();
  }
  {
    SCOPED_TRACE("interlaced half 2");
    std::vector<uint8_t> f = r.builder->next(FrameForm::Interlaced, 0);
    fbits_or(f, 2 << 6);
    CaptureLog log;
    EXPECT_FALSE(unpack(r, f));
    EXPECT_TRUE(log.contains("fiframe <= 1")) << log.text();
  }
  {
    SCOPED_TRACE("bad esid");
    r.builder->set_esid(3);
    CaptureLog log;
    EXPECT_FALSE(unpack(r, r.builder->next()));
    EXPECT_TRUE(log.contains("esid == 0 || ")) << log.text();
    // The builder is shared by the blocks that follow, so the setting has to be put back.
    r.builder->set_esid(0);
  }
  {
    SCOPED_TRACE("legacy version");
    std::vector<uint8_t> f = r.builder->next();
    f[7] = 4;
    CaptureLog log;
    EXPECT_FALSE(unpack(r, f));
    EXPECT_TRUE(log.contains("Unpacking FTVER 4 not supported\n")) << log.text();
  }
  {
    SCOPED_TRACE("truncated");
    std::vector<uint8_t> f = r.builder->next();
    f.resize(f.size() - 100);
    CaptureLog log;
    EXPECT_FALSE(unpack(r, f));
  }
  {
    SCOPED_TRACE("phase end beyond the emitters");
    std::array<uint8_t, 24> phases{};
    r.builder->set_gain_scheme_bytes({0, 2, 0, 0});  // last_tper = 11 + 8 * 2 = 27
    phases[0] = 13;
    phases[1] = 27;
    r.builder->set_gain_phase_bytes(phases);
    CaptureLog log;
    // Unpacking accepts these phases; conversion refuses them because phase ends 13 and 27 lie
    // beyond the 12 rows of the matrices, and it leaves convert.valid at 0.
    ASSERT_TRUE(unpack(r, r.builder->next()));
    EXPECT_FALSE(qvframe_scan_ic_decoded_v5_convert(r.decoded.get()));
    EXPECT_EQ(r.decoded->convert.valid, 0);
    EXPECT_TRUE(log.contains("Assert message: 2nd scan is not supported yet\n")) << log.text();
    EXPECT_TRUE(log.contains("last_tper_in_gain_phase[phase] < E")) << log.text();
  }
}

// Detectors on scan controller 33 only: its presence bit lies in the second
// presence word.
GeometryPtr high_controller_geometry() {
  const int nd = 12, ne = 12;
  GeometryPtr g(qvtypes_geometry_create(nd, ne));
  g->system_id = 0x45;
  g->display_width = 100;
  g->display_height = 50;
  g->electronic_frontend = 1;
  for (int i = 0; i < nd; i++) g->detectors[i] = {100.0f * (i + 0.5f) / nd, -5, 0, 1, i, 33, i, 1};
  for (int i = 0; i < ne; i++) g->emitters[i] = {100.0f * (ne - i - 0.5f) / ne, 55, 2, 2, i, 34, i, 1};
  // Comes after both arrays are filled, since it works from the sides of the detectors and
  // emitters.
  qvtypes_geometry_update_side_starts(g.get());
  return g;
}

TEST(DecodedV5, AMissingHighestScanControllerIsSeen) {
  Rig r = make_rig(high_controller_geometry(), 6);
  ASSERT_NE(r.scheme, nullptr);
  ASSERT_NE(r.scheme->scan_ic_mask[1], 0u);
  ASSERT_TRUE(unpack(r, r.builder->next()));
  EXPECT_EQ(r.decoded->valid, 1);
  EXPECT_EQ(r.decoded->scan_ic_presence[1], r.scheme->scan_ic_mask[1]);
  CaptureLog log;
  // Controller 33 is bit 1 of the second 32-bit word. Unpacking still succeeds, so a caller must
  // check valid to notice a missing controller.
  ASSERT_TRUE(unpack(r, r.builder->next(FrameForm::Progressive, 0, {sim::FrameDamageKind::PresenceBit, 0, 33})));
  EXPECT_EQ(r.decoded->valid, 0);
  // The word drops to 0 with that one bit gone, so controller 34, which has only emitters, is not
  // among the expected ones.
  EXPECT_EQ(r.decoded->scan_ic_presence[1], 0u);
}

TEST(DetectorMetadata, IntegrationTimeLimitsMustMakeARange) {
  Rig r = make_rig(load_geometry_fixture("small_four_sided.geometry"), 5);
  qvasic_intt_optim_t ok{1, {10, 0, 14}};
  qvframe_detector_metadata_t *m = qvframe_detector_metadata_create(r.scheme.get(), &ok);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->intt_table_u16, nullptr);
  EXPECT_NE(m->intt_table_c, nullptr);
  qvframe_detector_metadata_destroy(m);
  // The first number is the minimum and the third the maximum at medium rate: 10 to 14 is a range,
  // 14 to 10 is not.
  qvasic_intt_optim_t bad{1, {14, 0, 10}};
  CaptureLog log;
  EXPECT_EQ(qvframe_detector_metadata_create(r.scheme.get(), &bad), nullptr);
  EXPECT_TRUE(log.contains("max_at_medium_fps >= min")) << log.text();
}

}  // namespace
