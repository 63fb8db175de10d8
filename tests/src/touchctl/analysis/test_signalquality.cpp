/*
 * Checks the signal-quality analysis on a layout small enough to work out by hand: six emitters
 * and six detectors round a 100 x 50 display. Most tests push ready-made level matrices through
 * Small::add, then ask for the result, which is fetched again after further frames before new
 * values are read. Matrices and per-line arrays are emitter-major, so line (e, d) sits at e * 6 +
 * d. The later tests feed whole frames (decoded, built in device form, legacy and pen) and compare
 * the running means with levels decoded or computed separately. Some checks read the context's own
 * fields, such as zero_count and previous, besides the published result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"
#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/analysis/qvsignalquality_internal.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"

namespace {

// A small analysis: 2-1-2-1 emitters and detectors round a 100 x 50 display.
// Emitters (and detectors) 0, 1 on side 0 at x 25, 75; 2 on side 1; 3, 4 on
// side 2 at x 75, 25; 5 on side 3.
struct Small {
  // The order of the three owners matters: fixpoint is built from geometry, and sq from fixpoint
  // in the constructor. Destruction runs backwards, so the context goes before the geometry it was
  // made from.
  GeometryPtr geometry = frame_geometry({2, 1, 2, 1}, {2, 1, 2, 1});
  FixpointPtr fixpoint{qvtypes_fixpoint_geometry_create(geometry.get())};
  SignalQualityPtr sq;
  int ne = 6, nd = 6;

  explicit Small(qvsignalquality_config_t config = signal_quality_test_config()) {
    sq.reset(qvsignalquality_create(fixpoint.get(), &config));
  }
  // Uses the sides the context itself worked out, so it can be called only once sq is set. The
  // first creation test pins those sides against a fixed list.
  bool same_side(int e, int d) const { return sq->emitter_side[e] == sq->detector_side[d]; }
  // A matrix with value fn(e, d) on every line between different sides.
  template <typename Fn>
  std::vector<float> matrix(Fn fn) const {
    // Lines within one side keep this 0.0f, and the analysis does not count them as dead lines.
    // Index 4, which many tests read, is emitter 0 to detector 4, the 60 mm line straight across.
    std::vector<float> m(static_cast<size_t>(ne * nd), 0.0f);
    for (int e = 0; e < ne; e++)
      for (int d = 0; d < nd; d++)
        if (!same_side(e, d)) m[static_cast<size_t>(e * nd + d)] = fn(e, d);
    return m;
  }
  // Skips frame decoding and hands the matrix directly to the accumulator. The defaults mean a
  // full, non-interlaced frame; half matters once interlaced is 1, and fdiv carries the packed
  // divisor word.
  void add(const std::vector<float> &m, int interlaced = 0, int half = 0, uint16_t fdiv = 0) {
    qvsignalquality_add_values(sq.get(), m.data(), interlaced, half, fdiv);
  }
};

TEST(SignalQualityCreate, SidesLengthsAnglesAndComponentLineCounts) {
  Small s;
  const std::vector<int> sides = {0, 0, 1, 2, 2, 3};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(s.sq->emitter_side[i], sides[static_cast<size_t>(i)]);
    EXPECT_EQ(s.sq->detector_side[i], sides[static_cast<size_t>(i)]);
  }
  // Emitter 1 (75, -5) to detector 2 (105, 25): 45 degrees at both ends.
  const int i = 1 * 6 + 2;
  // The line runs 30 mm in x and 30 mm in y, so its length is sqrt(900 + 900), about 42.43 mm.
  EXPECT_NEAR(s.sq->line_length[i], std::sqrt(1800.0f), 0.01);  // Q8 positions
  EXPECT_NEAR(std::fabs(s.sq->emitter_angle[i]), M_PI / 4, 1e-4);
  EXPECT_NEAR(std::fabs(s.sq->detector_angle[i]), M_PI / 4, 1e-4);
  // Straight across: emitter 0 (25, -5) to detector 4 (25, 55).
  EXPECT_NEAR(s.sq->line_length[0 * 6 + 4], 60.0f, 0.01);
  EXPECT_NEAR(s.sq->emitter_angle[0 * 6 + 4], 0.0f, 1e-6);
  EXPECT_EQ(s.sq->line_length[0 * 6 + 1], -1.0f);  // same side
  // Possible lines: the other kind's components off the own side.
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // A component on a two-detector side can reach 6 - 2 = 4 partners, one on a single-detector side
  // 6 - 1 = 5. The same numbers hold for detectors because both kinds are laid out alike.
  const std::vector<int> lines = {4, 4, 5, 4, 4, 5};
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(d->emitter_test->nbr_lines[k], lines[static_cast<size_t>(k)]);
    EXPECT_EQ(d->detector_test->nbr_lines[k], lines[static_cast<size_t>(k)]);
  }
}

// Each list is indexed by the component under test and holds partners of the other kind, so the
// emitter and detector tables mirror each other: emitter 0 lists detector 4, and detector 4 lists
// emitter 0.
TEST(SignalQualityCreate, NeighbourListsHoldStraightOppositeLines) {
  Small s;
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  const qvsignalquality_neighbour_test_t *et = d->emitter_neighbour_test;
  // Emitter 0 at x 25 faces detector 4 at x 25; emitter 2 faces detector 5.
  ASSERT_EQ(et->nbr_neighbours[0], 1);
  EXPECT_EQ(et->neighbours[0][0], 4);
  ASSERT_EQ(et->nbr_neighbours[2], 1);
  EXPECT_EQ(et->neighbours[2][0], 5);
  const qvsignalquality_neighbour_test_t *dt = d->detector_neighbour_test;
  ASSERT_EQ(dt->nbr_neighbours[4], 1);
  EXPECT_EQ(dt->neighbours[4][0], 0);
}

// Pins what a caller sees before any data arrives: -1 marks a level that could not be computed,
// and the valid flags are 0.
TEST(SignalQualityResult, NoFramesGivesEmptyResult) {
  Small s;
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->nbr_frames, 0u);
  for (int i = 0; i < 36; i++) EXPECT_EQ(d->mean_matrix->valid[i], 0);
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(d->emitter_test->value[k], -1.0f);
    EXPECT_EQ(d->emitter_neighbour_test->signal[k], -1.0);
    EXPECT_EQ(d->emitter_neighbour_test->pass[k], 0);
  }
  // A component without a signal counts as failed, so all six emitters fail here although nothing
  // was measured.
  EXPECT_EQ(d->emitter_neighbour_test->nbr_failed, 6);
  EXPECT_EQ(d->emitter_neighbour_test->min_ratio, -1.0f);
  EXPECT_EQ(d->sdiff_mean, -1.0f);
  EXPECT_EQ(d->sdiff_side0, -1.0f);
  EXPECT_EQ(d->sdiff_other, -1.0f);
  // Line families are chosen from the geometry at creation, so this one exists without frames. Its
  // percentile value rests at 0, not at the -1 used for the component levels.
  ASSERT_NE(d->straight_02, nullptr);
  EXPECT_EQ(d->straight_02->nbr_valid, 0);
  EXPECT_EQ(d->straight_02->percentile_value, 0.0f);
}

// The context sees the frames one at a time, while the reference keeps all six and computes mean
// and spread in two passes. The fixed seed makes the random levels repeat from run to run with the
// same library.
TEST(SignalQualityResult, MeanAndSpreadAgainstTwoPassReference) {
  Small s;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(5.0f, 50.0f);
  const int frames = 6;
  std::vector<std::vector<float>> seq;
  for (int t = 0; t < frames; t++) {
    seq.push_back(s.matrix([&](int, int) { return u(rng); }));
    s.add(seq.back());
  }
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->nbr_frames, static_cast<uint32_t>(frames));
  EXPECT_EQ(qvsignalquality_get_nbr_frames(s.sq.get()), static_cast<uint32_t>(frames));
  for (int e = 0; e < 6; e++) {
    for (int dd = 0; dd < 6; dd++) {
      const size_t i = static_cast<size_t>(e * 6 + dd);
      if (s.same_side(e, dd)) {
        EXPECT_EQ(d->mean_matrix->valid[i], 0);
        continue;
      }
      double mean = 0;
      for (int t = 0; t < frames; t++) mean += seq[static_cast<size_t>(t)][i];
      mean /= frames;
      double var = 0, step = 0;
      for (int t = 0; t < frames; t++) {
        var += std::pow(seq[static_cast<size_t>(t)][i] - mean, 2);
        // The first frame has no predecessor, so six frames give five steps.
        if (t > 0) step += std::pow(seq[static_cast<size_t>(t)][i] - seq[static_cast<size_t>(t - 1)][i], 2);
      }
      EXPECT_NEAR(d->mean_matrix->values[i], mean, 1e-4 * mean);
      EXPECT_NEAR(d->stddev_matrix->values[i], std::sqrt(var / (frames - 1)), 1e-3);
      // The divisor is one less than the number of steps: five steps are divided by 4. The formula
      // needs more than two frames, which is why short runs have their own test.
      EXPECT_NEAR(d->interframe_matrix->values[i], std::sqrt(step / (frames - 2)), 1e-3);
      EXPECT_EQ(d->stddev_matrix->valid[i], 1);
    }
  }
}

TEST(SignalQualityResult, OneAndTwoFramesScaleFactors) {
  Small s;
  s.add(s.matrix([](int, int) { return 10.0f; }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->nbr_frames, 1u);
  // One frame is enough for a mean but not for a spread or a step, so those two matrices stay
  // invalid.
  EXPECT_EQ(d->mean_matrix->values[4], 10.0f);
  EXPECT_EQ(d->mean_matrix->valid[4], 1);
  EXPECT_EQ(d->stddev_matrix->valid[4], 0);
  EXPECT_EQ(d->interframe_matrix->valid[4], 0);
  // Two frames: both scale factors are 1 (N - 2 would be 0).
  s.add(s.matrix([](int, int) { return 14.0f; }));
  d = qvsignalquality_get_data(s.sq.get());
  // The levels 10 and 14 have mean 12, so the squared deviations add up to 4 + 4 = 8. The single
  // step of 4 squares to 16, whose root is the 4 expected below.
  EXPECT_NEAR(d->stddev_matrix->values[4], std::sqrt(8.0f), 1e-4);
  EXPECT_NEAR(d->interframe_matrix->values[4], 4.0f, 1e-4);
}

// frame counts from 1, while qvsignalquality_weights takes a count from 0, so the loops pass frame
// - 1.
struct WeightRow {
  int frame;
  float g;
  float f;
};

TEST(SignalQualityWeights, ScheduleOverTheFirstTwentyFrames) {
  // Exponential averaging with 0.1: the first 11 frames follow the latest
  // frame, then 1/(m+1) until that falls below the factor.
  const WeightRow rows[] = {
      {1, 1, 0},          {2, 1, 0},          {5, 1, 0},          {11, 1, 0},         {12, 1.0f / 2, 1.0f / 3},
      {13, 1.0f / 3, 1.0f / 4}, {14, 1.0f / 4, 1.0f / 5}, {15, 1.0f / 5, 1.0f / 6}, {16, 1.0f / 6, 1.0f / 7},
      {17, 1.0f / 7, 1.0f / 8}, {18, 1.0f / 8, 1.0f / 9}, {19, 1.0f / 9, 1.0f / 10}, {20, 1.0f / 10, 1.0f / 11},
  };
  // In the table m is the frame number less 11. Frame 12 has m = 1, giving 1/2 and 1/3; frame 20
  // has m = 9, where 1/10 meets the averaging factor while f is still 1/11.
  for (const WeightRow &r : rows) {
    float g = -1, f = -1;
    qvsignalquality_weights(0.1f, static_cast<uint32_t>(r.frame - 1), &g, &f);
    EXPECT_FLOAT_EQ(g, r.g) << "frame " << r.frame;
    EXPECT_FLOAT_EQ(f, r.f) << "frame " << r.frame;
  }
  // A larger factor takes over sooner: 0.5 from m = 2 on, and f follows
  // once (m - 1) g reaches 1.
  const WeightRow half[] = {{12, 0.5f, 1.0f / 3}, {13, 0.5f, 1.0f / 4}, {14, 0.5f, 0.5f}, {20, 0.5f, 0.5f}};
  // With 0.5, frame 13 has m = 2 and (m - 1) g = 0.5, so f is still 1/4. At frame 14, m = 3 gives
  // 2 * 0.5 = 1 and f switches to 0.5.
  for (const WeightRow &r : half) {
    float g = -1, f = -1;
    qvsignalquality_weights(0.5f, static_cast<uint32_t>(r.frame - 1), &g, &f);
    EXPECT_FLOAT_EQ(g, r.g) << "frame " << r.frame;
    EXPECT_FLOAT_EQ(f, r.f) << "frame " << r.frame;
  }
  // A negative factor selects the plain average: frame n gets weight 1/n from the start, without
  // the 11 frames that merely follow the latest one.
  for (int frame = 1; frame <= 20; frame++) {
    float g = -1, f = -1;
    qvsignalquality_weights(-1.0f, static_cast<uint32_t>(frame - 1), &g, &f);
    EXPECT_FLOAT_EQ(g, 1.0f / static_cast<float>(frame));
  }
}

TEST(SignalQualityWeights, ExponentialAveragingFollowsLatestFrameThenSmooths) {
  qvsignalquality_config_t c = signal_quality_test_config();
  c.averaging_factor = 0.1f;
  Small s(c);
  for (int t = 1; t <= 11; t++) s.add(s.matrix([t](int, int) { return static_cast<float>(t); }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // A plain average of 1 to 11 would be 6. Reading 11 shows that the mean has simply tracked the
  // newest frame.
  EXPECT_EQ(d->mean_matrix->values[4], 11.0f);
  EXPECT_EQ(d->stddev_matrix->valid[4], 0);  // variances stay until frame 12
  s.add(s.matrix([](int, int) { return 13.0f; }));
  d = qvsignalquality_get_data(s.sq.get());
  // Frame 12 has weight 1/2, so the mean moves halfway from 11 to 13.
  EXPECT_FLOAT_EQ(d->mean_matrix->values[4], 12.0f);
  // The new frame lies 2 above the old mean and also 2 above the previous frame. Its square, 4,
  // enters both variances with the schedule's f of 1/3, so both come to 4/3.
  EXPECT_NEAR(d->stddev_matrix->values[4], std::sqrt(4.0f / 3.0f), 1e-4);
  EXPECT_NEAR(d->interframe_matrix->values[4], std::sqrt(4.0f / 3.0f), 1e-4);
}

TEST(SignalQualityFdiv, AuxiliaryCodeChangeRescalesHistory) {
  Small s;
  // The word packs two values: the auxiliary code from bit 10 upwards and the sample divisor in
  // the low ten bits. 4 << 10 | 7 is 4103 and reads back as 4 and 7.
  const uint16_t aux4 = 4 << 10 | 7, aux8 = 8 << 10 | 7;
  s.add(s.matrix([](int, int) { return 10.0f; }), 0, 0, aux4);
  s.add(s.matrix([](int, int) { return 10.0f; }), 0, 0, aux4);
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->flags & QVSIGNALQUALITY_FLAG_FDIV_AUX_CHANGED, 0u);
  EXPECT_EQ(d->fdiv_aux, 4u);
  EXPECT_EQ(d->sample_divisor, 7u);
  // The levels double with the code: the history doubles with them, so a
  // frame at the new level shows neither a jump nor spread.
  s.add(s.matrix([](int, int) { return 20.0f; }), 0, 0, aux8);
  d = qvsignalquality_get_data(s.sq.get());
  EXPECT_NE(d->flags & QVSIGNALQUALITY_FLAG_FDIV_AUX_CHANGED, 0u);
  EXPECT_EQ(d->fdiv_aux, 8u);
  // The two frames at 10 are scaled by 8/4 to 20 before the third is averaged in. Unscaled, the
  // mean would be 40/3, and a step of 10 would enter the interframe sum.
  EXPECT_FLOAT_EQ(d->mean_matrix->values[4], 20.0f);
  EXPECT_EQ(d->interframe_matrix->valid[4], 0);
  EXPECT_FLOAT_EQ(s.sq->previous[4], 20.0f);
  EXPECT_EQ(d->flags & QVSIGNALQUALITY_FLAG_SAMPLE_DIVISOR_CHANGED, 0u);
  // A new sample divisor is only flagged.
  s.add(s.matrix([](int, int) { return 20.0f; }), 0, 0, 8 << 10 | 9);
  d = qvsignalquality_get_data(s.sq.get());
  EXPECT_NE(d->flags & QVSIGNALQUALITY_FLAG_SAMPLE_DIVISOR_CHANGED, 0u);
  // The result keeps reporting the first divisor, 7, not the new 9, whereas the auxiliary code
  // above moved on to 8. The levels are not rescaled either, so the mean stays at 20.
  EXPECT_EQ(d->sample_divisor, 7u);
  EXPECT_FLOAT_EQ(d->mean_matrix->values[4], 20.0f);
}

TEST(SignalQualityZeros, ZeroLineStaysInvalidAndCounts) {
  Small s;
  // Emitter 0 to detector 4 delivers nothing in the second frame only.
  for (int t = 0; t < 4; t++)
    s.add(s.matrix([t](int e, int d) { return (t == 1 && e == 0 && d == 4) ? 0.0f : 10.0f + static_cast<float>(t % 2); }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // One zero is enough to spoil a line: the good samples in the third and fourth frames do not
  // bring it back, and its published mean is 0 with the valid flag cleared.
  EXPECT_EQ(s.sq->zero_count[4], 1);
  EXPECT_EQ(d->mean_matrix->valid[4], 0);
  EXPECT_EQ(d->stddev_matrix->valid[4], 0);
  EXPECT_EQ(d->interframe_matrix->valid[4], 0);
  EXPECT_EQ(d->mean_matrix->values[4], 0.0f);
  EXPECT_EQ(d->emitter_test->nbr_zero_lines[0], 1);
  EXPECT_EQ(d->detector_test->nbr_zero_lines[4], 1);
  EXPECT_EQ(d->emitter_test->nbr_zero_lines[1], 0);
  // Emitter 0's only test line is gone: it fails its neighbour test.
  EXPECT_EQ(d->emitter_neighbour_test->signal[0], -1.0);
  EXPECT_EQ(d->emitter_neighbour_test->pass[0], 0);
  // Same-side lines never count as zero lines.
  EXPECT_EQ(s.sq->zero_count[0 * 6 + 1], 0);
}

// Each call passes a full matrix, but just the rows of the given half are taken: even emitters for
// half 0, odd emitters for half 1. Frame counts, means and scale factors are therefore kept per
// half.
TEST(SignalQualityInterlace, HalvesUpdateTheirOwnRows) {
  Small s;
  s.add(s.matrix([](int, int) { return 10.0f; }), 1, 0);
  s.add(s.matrix([](int, int) { return 20.0f; }), 1, 1);
  s.add(s.matrix([](int, int) { return 30.0f; }), 1, 1);
  EXPECT_EQ(s.sq->nbr_frames[0], 1u);
  EXPECT_EQ(s.sq->nbr_frames[1], 2u);
  // This getter adds the halves, 1 + 2 = 3, while nbr_frames in the result is the smaller one, the
  // number of frames that every row has at least received.
  EXPECT_EQ(qvsignalquality_get_nbr_frames(s.sq.get()), 3u);
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->nbr_frames, 1u);  // the smaller of both halves
  // Even rows hold the half-0 frame, odd rows the mean of the half-1 frames.
  EXPECT_FLOAT_EQ(d->mean_matrix->values[0 * 6 + 4], 10.0f);
  EXPECT_FLOAT_EQ(d->mean_matrix->values[1 * 6 + 3], 25.0f);
  EXPECT_FLOAT_EQ(d->mean_matrix->values[2 * 6 + 5], 10.0f);
  // Per-half scale factors: half 1 has 2 frames, so s_var = 1.
  EXPECT_NEAR(d->stddev_matrix->values[1 * 6 + 3], std::sqrt(50.0f), 1e-3);
  EXPECT_EQ(d->stddev_matrix->valid[0 * 6 + 4], 0);
}

TEST(SignalQualityComponents, PercentileOfValidLineMeans) {
  qvsignalquality_config_t c = signal_quality_test_config();
  Small s(c);
  s.add(s.matrix([](int e, int d) { return static_cast<float>(10 * e + d + 1); }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // Percentile 1.0: the largest valid mean (k lowered to n - 1). Emitter 0
  // (side 0) sees detectors 2..5: largest 10*0 + 5 + 1.
  EXPECT_EQ(d->emitter_test->value[0], 6.0f);
  // Detector 5 (side 3) sees emitters 0..4: largest 10*4 + 5 + 1.
  EXPECT_EQ(d->detector_test->value[5], 46.0f);

  // Percentile 0 picks the smallest valid mean instead. Emitter 0 has 3, 4, 5 and 6 to choose
  // from, detector 5 has 6, 16, 26, 36 and 46.
  c.component_percentile = 0.0f;
  Small low(c);
  low.add(low.matrix([](int e, int d) { return static_cast<float>(10 * e + d + 1); }));
  d = qvsignalquality_get_data(low.sq.get());
  EXPECT_EQ(d->emitter_test->value[0], 3.0f);
  EXPECT_EQ(d->detector_test->value[5], 6.0f);
}

TEST(SignalQualityFamilies, SelectionCountsAndWeights) {
  qvsignalquality_config_t c = signal_quality_test_config();
  // The window must be narrowed for this small display. From 20 to 60 mm it admits the 42.4 mm
  // corner lines but leaves out longer ones between the same sides, such as emitter 0 to detector
  // 2 at about 85.4 mm.
  c.corner_min_length_mm = 20;
  c.corner_max_length_mm = 60;
  c.diagonal_corner_radius_mm = 30;
  Small s(c);
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // Corners: the two 45-degree lines of 42.4 mm at each corner.
  const qvsignalquality_line_data_t *corners[4] = {d->corner_30, d->corner_01, d->corner_12, d->corner_23};
  for (const qvsignalquality_line_data_t *ld : corners) {
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(ld->nbr_lines, 2);
    // (42.43^2 / 40^2) / cos^2(45 deg) * 1.1976048
    EXPECT_NEAR(ld->weight[0], 2.25 * 1.1976048, 1e-3);
  }
  // Corner lines are checked in order, by rising emitter number, and the clone test also relies on
  // entry 0 being emitter 1. The straight and diagonal families are compared as sets, so their
  // order is left open.
  EXPECT_EQ(d->corner_01->emitter[0], 1);
  EXPECT_EQ(d->corner_01->detector[0], 2);
  EXPECT_EQ(d->corner_01->emitter[1], 2);
  EXPECT_EQ(d->corner_01->detector[1], 1);
  // Straight lines between the long sides: 0 -> 4, 1 -> 3, 3 -> 1, 4 -> 0.
  ASSERT_NE(d->straight_02, nullptr);
  ASSERT_EQ(d->straight_02->nbr_lines, 4);
  std::set<std::pair<int, int>> lines;
  for (int k = 0; k < 4; k++) lines.insert({d->straight_02->emitter[k], d->straight_02->detector[k]});
  EXPECT_EQ(lines, (std::set<std::pair<int, int>>{{0, 4}, {1, 3}, {3, 1}, {4, 0}}));
  EXPECT_NEAR(d->straight_02->weight[0], (60.0 * 60.0) / (50.0 * 50.0) * 1.1976048, 1e-3);
  // Between the short sides: 2 -> 5 and 5 -> 2, 110 mm against a 100 mm width.
  ASSERT_NE(d->straight_13, nullptr);
  EXPECT_EQ(d->straight_13->nbr_lines, 2);
  EXPECT_NEAR(d->straight_13->weight[0], 1.21 * 1.1976048, 1e-3);
  // Diagonals within 30 mm of opposite display corners.
  ASSERT_NE(d->diagonal_02, nullptr);
  ASSERT_NE(d->diagonal_13, nullptr);
  // Components 0 and 5 lie about 25.5 mm from one display corner, 2 and 3 equally far from the
  // opposite one. Two by two pairs, each in both directions, make 8 lines.
  EXPECT_EQ(d->diagonal_02->nbr_lines, 8);
  EXPECT_EQ(d->diagonal_13->nbr_lines, 8);
  std::set<std::pair<int, int>> diag;
  for (int k = 0; k < 8; k++) diag.insert({d->diagonal_02->emitter[k], d->diagonal_02->detector[k]});
  EXPECT_EQ(diag, (std::set<std::pair<int, int>>{{0, 2}, {0, 3}, {2, 0}, {2, 5}, {3, 0}, {3, 5}, {5, 2}, {5, 3}}));
}

TEST(SignalQualityFamilies, LevelsAndExpectedLevels) {
  qvsignalquality_config_t c = signal_quality_test_config();
  c.corner_min_length_mm = 20;
  c.corner_max_length_mm = 60;
  c.diagonal_corner_radius_mm = 30;
  Small s(c);
  s.add(s.matrix([](int, int) { return 10.0f; }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->corner_01->nbr_valid, 2);
  EXPECT_FLOAT_EQ(d->corner_01->mean, 10.0f);
  // Both lines weigh about 2.69, yet the weighted mean stays at 10, so the weights are divided out
  // again.
  EXPECT_FLOAT_EQ(d->corner_01->weighted_mean, 10.0f);
  EXPECT_FLOAT_EQ(d->corner_01->expected, 10.0f);
  // Carried from the 40 mm corner reference by the inverse square.
  EXPECT_NEAR(d->straight_02->expected, 10.0f * 1600.0f / 2500.0f, 1e-4);
  // The reference distance is 40 mm and the display is 100 mm wide, so 10 drops to 10 * 1600 /
  // 10000 = 1.6. The diagonal uses 100^2 + 50^2 = 12500 and gives 1.28.
  EXPECT_NEAR(d->straight_13->expected, 10.0f * 1600.0f / 10000.0f, 1e-4);
  EXPECT_NEAR(d->diagonal_02->expected, 10.0f * 1600.0f / 12500.0f, 1e-4);
  EXPECT_EQ(d->diagonal_13->nbr_valid, 8);
  EXPECT_FLOAT_EQ(d->diagonal_13->percentile_value, 10.0f);
}

TEST(SignalQualityFamilies, NoCornerLinesLeavesExpectedZeroAndEmptyDiagonalIsReported) {
  qvsignalquality_config_t c = signal_quality_test_config();
  c.diagonal_corner_radius_mm = 1;  // nothing that close to a display corner
  // The capture has to be in place before the context is built, because the remark about the empty
  // family is logged during creation.
  CaptureLog log;
  Small s(c);
  EXPECT_TRUE(log.contains("selects no line"));
  s.add(s.matrix([](int, int) { return 10.0f; }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // A family without lines is a null pointer, not an empty record, so readers must test it before
  // use.
  EXPECT_EQ(d->corner_30, nullptr);  // 150..250 mm selects nothing on 100 x 50
  EXPECT_EQ(d->diagonal_02, nullptr);
  EXPECT_EQ(d->diagonal_13, nullptr);
  EXPECT_NE(d->flags & QVSIGNALQUALITY_FLAG_EMPTY_DIAGONAL, 0u);
  ASSERT_NE(d->straight_02, nullptr);
  // Expected levels are derived from the corner lines. With none selected there is no reference
  // and the value stays 0, while the measured mean is still computed.
  EXPECT_EQ(d->straight_02->expected, 0.0f);
  EXPECT_FLOAT_EQ(d->straight_02->mean, 10.0f);
}

TEST(SignalQualityNoise, SummaryBySideAndPercentile) {
  qvsignalquality_config_t c = signal_quality_test_config();
  c.sdiff_percentile = 1.0f;
  Small s(c);
  // Detectors on side 0 (0, 1) step by 2 and 4, the others by 4 and 8:
  // every line's mean is 10.
  const float side0[3] = {10, 12, 8}, other[3] = {10, 14, 6};
  for (int t = 0; t < 3; t++)
    s.add(s.matrix([&](int, int d) { return d <= 1 ? side0[t] : other[t]; }));
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  // The side-0 levels step by 2 and then -4, so 4 + 16 = 20, divided by 3 - 2. The others step by
  // 4 and -8, giving 80.
  EXPECT_NEAR(d->sdiff_side0, std::sqrt(20.0f), 1e-3);
  EXPECT_NEAR(d->sdiff_other, std::sqrt(80.0f), 1e-3);
  // 8 lines end on side 0, 18 elsewhere.
  EXPECT_NEAR(d->sdiff_mean, (8 * std::sqrt(20.0f) + 18 * std::sqrt(80.0f)) / 26, 1e-3);

  // Percentile 0 keeps only the darkest lines.
  c.sdiff_percentile = 0.0f;
  // Adding 10 to the other detectors raises their mean to 20 without changing their steps. The cut
  // at the darkest mean, 10, then drops them all, and sdiff_other falls back to -1.
  Small low(c);
  for (int t = 0; t < 3; t++)
    low.add(low.matrix([&](int, int dd) { return dd <= 1 ? side0[t] : other[t] + 10.0f; }));
  d = qvsignalquality_get_data(low.sq.get());
  EXPECT_NEAR(d->sdiff_side0, std::sqrt(20.0f), 1e-3);
  EXPECT_EQ(d->sdiff_other, -1.0f);
}

TEST(SignalQualityResult, CloneOutlivesItsContextAndCopyRoundTrips) {
  qvsignalquality_config_t c = signal_quality_test_config();
  c.corner_min_length_mm = 20;
  c.corner_max_length_mm = 60;
  c.diagonal_corner_radius_mm = 30;
  // Declared outside the block so that it survives the context whose result it copies. Reading it
  // afterwards shows that it does not lean on memory of that context.
  SignalQualityDataPtr clone;
  {
    Small s(c);
    s.add(s.matrix([](int e, int d) { return static_cast<float>(e + d + 1); }));
    s.add(s.matrix([](int e, int d) { return static_cast<float>(e + d + 3); }));
    clone.reset(qvsignalquality_data_clone(qvsignalquality_get_data(s.sq.get())));
  }
  // The context is gone; the clone holds every part itself.
  EXPECT_EQ(clone->signal_quality, nullptr);
  EXPECT_EQ(clone->nbr_frames, 2u);
  EXPECT_FLOAT_EQ(clone->mean_matrix->values[0 * 6 + 4], 6.0f);
  ASSERT_NE(clone->corner_01, nullptr);
  EXPECT_EQ(clone->corner_01->emitter[0], 1);
  EXPECT_EQ(clone->emitter_neighbour_test->nbr_neighbours[0], 1);
  EXPECT_EQ(clone->emitter_neighbour_test->neighbours[0][0], 4);

  // A clone of a clone, and a copy back into a context's result.
  SignalQualityDataPtr again(qvsignalquality_data_clone(clone.get()));
  EXPECT_EQ(again->corner_01->weight[0], clone->corner_01->weight[0]);
  Small s(c);
  qvsignalquality_data_t *own = qvsignalquality_get_data(s.sq.get());
  // The copy brings in the measurements but leaves the destination's own link to its context
  // alone, as the signal_quality check shows. Both contexts use the same config, so sizes and line
  // families match.
  qvsignalquality_data_copy(own, again.get());
  EXPECT_EQ(own->nbr_frames, 2u);
  EXPECT_EQ(own->signal_quality, s.sq.get());
  EXPECT_FLOAT_EQ(own->mean_matrix->values[0 * 6 + 4], 6.0f);
}

TEST(SignalQualityResultDeathTest, CopyBetweenSizesIsRefused) {
  Small s;
  GeometryPtr g = frame_geometry({2, 1, 2, 2}, {2, 1, 2, 1});
  FixpointPtr fp(qvtypes_fixpoint_geometry_create(g.get()));
  qvsignalquality_config_t c = signal_quality_test_config();
  SignalQualityPtr other(qvsignalquality_create(fp.get(), &c));
  // The death test looks for the message on stderr, so the log is sent there first. The statement
  // runs in a child process, and the changed sink does not reach the other tests.
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *t, void *) { fputs(t, stderr); }, nullptr);
        qvsignalquality_data_copy(qvsignalquality_get_data(s.sq.get()), qvsignalquality_get_data(other.get()));
      },
      "sqd_dst->nbr_emitters == sqd_src->nbr_emitters");
}

TEST(SignalQualityLegacy, LevelFromLogSample) {
  // A raw sample of 0 means no level at all. The formula below would give exp(0) times the scale,
  // so zero has to be a case of its own.
  EXPECT_EQ(qvsignalquality_legacy_level(0, 3), 0.0f);
  for (int r : {1, 100, 2048, 5000, 20000, 32767, 40000, 65535}) {
    for (uint32_t div : {0u, 1u, 5u}) {
      // A divisor of 0 falls back to a scale of 1/64. For r = 2048 the level is e/64, about 0.042,
      // with divisor 0 and e/2, about 1.36, with divisor 1.
      const double q = div >= 1 ? 1.0 / (2.0 * div) : 1.0 / 64.0;
      const double want = std::exp(r / 2048.0) * q;
      // The tolerance is relative, 0.2 percent, because the levels grow with exp(r / 2048) up to
      // about exp(32).
      EXPECT_NEAR(qvsignalquality_legacy_level(static_cast<uint16_t>(r), div), want, want * 2e-3) << r << " " << div;
    }
  }
}

}  // namespace

namespace {

TEST(SignalQualityAdd, DecodedFrameRowsAndFdivWords) {
  Small s;
  qvtypes_scan_ic_scheme_v5_t scheme{};
  scheme.nbr_emitters = 6;
  scheme.nbr_detectors = 6;
  std::vector<float> values = s.matrix([](int, int) { return 12.0f; });
  // A hand-filled stand-alone record: it only points at scheme and values, so both must live
  // through the calls, and nothing here has to be freed.
  qvframe_scan_ic_decoded_v5_t dec{};
  dec.ref_scheme = &scheme;
  dec.value_matrix = values.data();
  dec.convert.valid = 1;
  // Type 2 with fiframe 1 is taken as half 1 of an interlaced frame, so the count, the divisor and
  // the auxiliary code land in slot 1 of the per-half arrays.
  dec.ftype = 2;
  dec.fiframe = 1;
  dec.fdiv = 5;
  dec.fdiv_aux1 = 4;
  qvsignalquality_add_v5(s.sq.get(), &dec);
  EXPECT_EQ(s.sq->nbr_frames[1], 1u);
  EXPECT_EQ(s.sq->fdiv_aux[1], 4u);
  EXPECT_EQ(s.sq->sample_divisor[1], 5u);
  EXPECT_EQ(s.sq->mean[1 * 6 + 3], 12.0f);
  EXPECT_EQ(s.sq->mean[0 * 6 + 4], 0.0f);  // even rows untouched
  // A half outside 0..1 from the frame is dropped, not indexed.
  dec.fiframe = 3;
  CaptureLog log;
  qvsignalquality_add_v5(s.sq.get(), &dec);
  // The dropped frame shows up as a conversion failure and leaves the frame count at 1.
  EXPECT_EQ(s.sq->nbr_conversion_failures, 1);
  EXPECT_EQ(qvsignalquality_get_nbr_frames(s.sq.get()), 1u);
}

TEST(SignalQualityAdd, UnsupportedKindIsFlaggedOnce) {
  Small s;
  qvframe_scan_ic_t *f = qvframe_scan_ic_create(64);
  // This byte carries the frame's length and has to agree with the 64 bytes allocated above.
  f->bytes[4] = 64;
  f->bytes[7] = 5;   // FVERS
  f->bytes[18] = 9;  // FTYPE
  CaptureLog log;
  qvsignalquality_add(s.sq.get(), f);
  qvsignalquality_add(s.sq.get(), f);
  EXPECT_EQ(s.sq->frame_version, 5);
  EXPECT_NE(qvsignalquality_get_data(s.sq.get())->flags & QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME, 0u);
  const std::string text = log.text();
  EXPECT_NE(text.find("Unsupported frame type '9'"), std::string::npos);
  // Searches again from one character past the first hit. Finding nothing proves that the second
  // identical frame was flagged without another log line.
  EXPECT_EQ(text.find("Unsupported frame type", text.find("Unsupported frame type") + 1), std::string::npos);
  qvframe_scan_ic_destroy(f);
}

}  // namespace

// ---- Raw frames as the device sends them ------------------------------------

namespace {

// Takes the detector first, unlike the matrix lambdas above, which take (e, d). Within six by six
// no two lines share a value, so swapped or shifted indices would show, and the largest, 30950,
// fits 16 bits.
uint16_t noisy_sample(int d, int e) { return static_cast<uint16_t>(30000 + 120 * d + 70 * e); }

// The linear levels of a version-5/6 layout frame, decoded on its own.
std::vector<float> levels_of(const std::vector<uint8_t> &bytes, qvtypes_scan_ic_scheme_v5_t *scheme) {
  CaptureLog quiet;  // the builder's default detector values draw gain remarks
  // Writes the conversion data into the caller's scheme, which must be ready before the decoder is
  // created from it. Unpacking then has to come before converting.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(scheme);
  DecodedV5Ptr d(qvframe_scan_ic_decoded_v5_create(scheme));
  sim::FramePtr f = sim::to_frame(bytes);
  EXPECT_TRUE(qvframe_scan_ic_decoded_v5_unpack(f.get(), d.get()));
  EXPECT_TRUE(qvframe_scan_ic_decoded_v5_convert(d.get()));
  const size_t n = static_cast<size_t>(scheme->nbr_emitters) * scheme->nbr_detectors;
  // The levels are copied out because the decoder that owns the matrix is freed on return.
  return std::vector<float>(d->value_matrix, d->value_matrix + n);
}

// Meant for a context that has taken one frame: the first frame has weight 1, so the running mean
// is the frame's level itself. Same-side lines are skipped, as they are not measured.
void expect_mean_is(const Small &s, const std::vector<float> &want) {
  for (int e = 0; e < s.ne; e++)
    for (int d = 0; d < s.nd; d++) {
      if (s.same_side(e, d)) continue;
      const size_t i = static_cast<size_t>(e * s.nd + d);
      EXPECT_FLOAT_EQ(s.sq->mean[i], want[i]) << "line " << e << "," << d;
    }
}

TEST(SignalQualityAdd, VersionFiveAndSixFramesFromTheDeviceAccumulate) {
  for (int fvers : {5, 6}) {
    SCOPED_TRACE(fvers);
    Small s;
    SchemeV5Ptr scheme(fvers == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(s.geometry.get())
                                  : qvtypes_scan_ic_scheme_v6_create_from_geometry(s.geometry.get()));
    ASSERT_NE(scheme, nullptr);
    auto b = sim::make_v5_frame_builder(s.geometry.get(), scheme.get());
    b->set_sample_fn(noisy_sample);
    std::vector<uint8_t> bytes = b->next();
    // The reference is taken from the plain layout, so this must happen before the version-6 bytes
    // are replaced by their transport form below.
    const std::vector<float> want = levels_of(bytes, scheme.get());
    // Version-6 frames arrive in their transport form and are reassembled first.
    if (fvers == 6) {
      // A payload limit of 7 bytes splits the frame into many small pieces, and interleaving mixes
      // their order, so reassembly has real work to do.
      sim::TransportOptions cut;
      cut.max_payload = 7;
      cut.interleave = true;
      bytes = sim::to_transport(bytes, scheme.get(), cut);
    }
    sim::FramePtr f = sim::to_frame(bytes);
    CaptureLog log;
    qvsignalquality_add(s.sq.get(), f.get());
    EXPECT_EQ(s.sq->nbr_conversion_failures, 0) << log.text();
    EXPECT_EQ(qvsignalquality_get_nbr_frames(s.sq.get()), 1u);
    expect_mean_is(s, want);
    // Guards against an empty match: if the decoder gave zeros on both paths, the comparison above
    // would still pass.
    EXPECT_GT(s.sq->mean[0 * 6 + 3], 0.0f);
  }
}

TEST(SignalQualityAdd, LegacyFramesNeedTheSamplingScheme) {
  Small plain;
  qvtypes_raw_sampling_scheme_t *raw = nullptr;
  // Returns the scan scheme and, through raw, the sampling scheme that maps each sample to its
  // line. Both are plain pointers and are released by hand at the end of the test.
  qvtypes_scan_ic_scheme_t *legacy = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(plain.geometry.get(), &raw);
  ASSERT_NE(legacy, nullptr);
  auto b = sim::make_legacy_frame_builder(plain.geometry.get(), legacy, 4);
  b->set_sample_fn(noisy_sample);
  sim::FramePtr f = sim::to_frame(b->next());

  // Without a sampling scheme the frame is flagged, with one it is measured.
  {
    CaptureLog log;
    qvsignalquality_get_data(plain.sq.get());
    qvsignalquality_add(plain.sq.get(), f.get());
    EXPECT_EQ(qvsignalquality_get_nbr_frames(plain.sq.get()), 0u);
    EXPECT_NE(qvsignalquality_get_data(plain.sq.get())->flags & QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME, 0u);
  }
  qvsignalquality_config_t config = signal_quality_test_config();
  SignalQualityPtr sq(qvsignalquality_create_internal(plain.fixpoint.get(), &config, plain.geometry.get(), raw));
  ASSERT_NE(sq, nullptr);
  qvsignalquality_add(sq.get(), f.get());
  EXPECT_EQ(qvsignalquality_get_nbr_frames(sq.get()), 1u);
  // The divisor word is stored low byte first. Its low ten bits, the 0x3FF mask below, are the
  // sample divisor, packed as in the fdiv test above.
  const uint16_t fdiv = static_cast<uint16_t>(f->bytes[22] | f->bytes[23] << 8);
  int measured = 0;
  for (int j = 0; j < raw->nbr_samples; j++) {
    const int e = raw->scan_lines[j].emitter, d = raw->scan_lines[j].detector;
    // Entries with a negative emitter or detector belong to no line, and same-side pairs are not
    // measured. Counting the rest shows that the loop compared something.
    if (e < 0 || d < 0 || plain.same_side(e, d)) continue;
    EXPECT_FLOAT_EQ(sq->mean[e * 6 + d], qvsignalquality_legacy_level(noisy_sample(d, e), fdiv & 0x3FF))
        << e << "," << d;
    measured++;
  }
  EXPECT_GT(measured, 0);
  qvtypes_scan_ic_scheme_destroy(legacy);
  qvtypes_raw_sampling_scheme_free(raw);
}

TEST(SignalQualityAdd, PenFramesAverageStrengthAndWatchTheIdentity) {
  Small s;
  auto pen = [](uint32_t id, uint8_t strength) {
    sim::ActivePenFields p;
    p.value_24 = id;
    p.value_28 = 0xABCD;
    p.bytes_36[0] = strength;
    return sim::to_frame(sim::make_active_pen_frame(p, {.ftver = 2}));
  };
  // The frame is freed at the end of this statement, so whatever the analysis needs from it has to
  // be taken during the call.
  qvsignalquality_add(s.sq.get(), pen(7, 40).get());
  qvsignalquality_add(s.sq.get(), pen(7, 60).get());
  const qvsignalquality_data_t *d = qvsignalquality_get_data(s.sq.get());
  EXPECT_EQ(d->nbr_pen_frames, 2u);
  EXPECT_FLOAT_EQ(d->pen_rssi_mean, 50.0f);
  EXPECT_EQ(d->flags & QVSIGNALQUALITY_FLAG_PEN_ID_CHANGED, 0u);
  EXPECT_EQ(d->nbr_frames, 0u);  // pen frames are not scan frames

  // (40 + 60 + 80) / 3 = 60, so the changed identity neither restarts the average nor drops the
  // sample.
  qvsignalquality_add(s.sq.get(), pen(8, 80).get());  // another pen: flagged, still averaged
  d = qvsignalquality_get_data(s.sq.get());
  EXPECT_NE(d->flags & QVSIGNALQUALITY_FLAG_PEN_ID_CHANGED, 0u);
  EXPECT_FLOAT_EQ(d->pen_rssi_mean, 60.0f);

  // A pen frame cut short does not unpack.
  std::vector<uint8_t> bytes = sim::make_active_pen_frame({}, {.ftver = 2});
  // The buffer and its length byte are cut to 40 together, so the frame's stated length still
  // matches its real one and it is short only for the pen layout.
  bytes.resize(40);
  bytes[4] = 40;
  CaptureLog log;
  qvsignalquality_add(s.sq.get(), sim::to_frame(bytes).get());
  EXPECT_NE(qvsignalquality_get_data(s.sq.get())->flags & QVSIGNALQUALITY_FLAG_PEN_UNPACK_FAILED, 0u);
  EXPECT_TRUE(log.contains("Unable to unpack pen frame"));
}

}  // namespace
