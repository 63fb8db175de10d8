// Cone-warp measurement on a synthetic cone: every line's transmission is a
// function of its distance from the cone centre (flat floor, straight flank,
// clear beyond), laid over a background that differs from line to line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/synthetic_cone.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/analysis/qvsignalquality_cone_warp.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using synthetic_cone::frame;
using synthetic_cone::Profile;
using synthetic_cone::Rig;

// For results the test itself creates or clones. What Rig::result() returns is held as a plain
// pointer and must not be put in here.
struct ResultDeleter {
  void operator()(qvsignalquality_cone_warp_data_t *d) const { qvsignalquality_cone_warp_data_free(d); }
};
using ResultPtr = std::unique_ptr<qvsignalquality_cone_warp_data_t, ResultDeleter>;

// Indices into the per-direction arrays of the working state. LL stands for lines between sides 0
// and 2, SS for lines between sides 1 and 3. The arrays of the result are indexed with the
// separate RESULT constants.
constexpr int LL = QVSIGNALQUALITY_CONE_LL;
constexpr int SS = QVSIGNALQUALITY_CONE_SS;

// Membership of a family depends on geometry alone, so it can be checked before any frame is
// added. A line belongs when its ends lie on the two opposite sides, in either direction, and both
// its angles are at most 10 degrees.
TEST(ConeWarpFamilies, SidesSelectTheirLinesWithinTheAngleLimit) {
  Rig r;
  const qvsignalquality_cone_warp_data_t *d = r.result();
  ASSERT_NE(d->ll_averaged_ratio, nullptr);
  ASSERT_NE(d->ss_averaged_ratio, nullptr);
  EXPECT_EQ(d->signal_quality, r.sq.get());
  // Before any frame no cell holds a measured value.
  for (int i = 0; i < r.ne * r.nd; i++) {
    ASSERT_EQ(d->background_matrix->valid[i], 0) << i;
    ASSERT_EQ(d->ratio_matrix->valid[i], 0) << i;
    ASSERT_EQ(d->averaged_ratio_matrix->valid[i], 0) << i;
  }
  EXPECT_EQ(d->position_valid, 0);
  EXPECT_EQ(d->warp_valid, 0);
  struct Side {
    const qvsignalquality_line_data_t *family;
    int sides[2];
  };
  for (const Side &s : {Side{d->ll_distance, {0, 2}}, Side{d->ss_distance, {1, 3}}}) {
    const qvsignalquality_line_data_t *ld = s.family;
    ASSERT_GT(ld->nbr_lines, 0);
    for (int j = 0; j < ld->nbr_lines; j++) {
      const int se = r.geometry->emitters[ld->emitter[j]].side;
      const int sd = r.geometry->detectors[ld->detector[j]].side;
      EXPECT_TRUE((se == s.sides[0] && sd == s.sides[1]) || (se == s.sides[1] && sd == s.sides[0]));
      // Matrices are stored by emitter row, so a line's cell is emitter * nd + detector. The same
      // formula is used for the hand-picked lines in the later tests.
      const size_t i = static_cast<size_t>(ld->emitter[j] * r.nd + ld->detector[j]);
      EXPECT_LE(std::fabs(r.sq->emitter_angle[i]), 10.0 * M_PI / 180.0 + 1e-6);
      EXPECT_LE(std::fabs(r.sq->detector_angle[i]), 10.0 * M_PI / 180.0 + 1e-6);
    }
  }
  // The five families of a side list the same lines in the same order.
  for (const qvsignalquality_line_data_t *ld : {d->ll_background, d->ll_current, d->ll_ratio, d->ll_distance}) {
    ASSERT_EQ(ld->nbr_lines, d->ll_averaged_ratio->nbr_lines);
    for (int j = 0; j < ld->nbr_lines; j++) {
      EXPECT_EQ(ld->emitter[j], d->ll_averaged_ratio->emitter[j]);
      EXPECT_EQ(ld->detector[j], d->ll_averaged_ratio->detector[j]);
    }
  }
}

// Averaging three equal frames gives the frame itself, so the line array can be compared exactly
// with the input. Everything that belongs to detection must still hold its starting value, since a
// cone can only be judged by its ratio to a background.
TEST(ConeWarpDetect, DetectFramesBeforeAnyBackgroundOnlyTouchLineArrays) {
  Rig r;
  const std::vector<float> m = r.cone(180, 140);
  r.detect(m, 3);
  const qvsignalquality_cone_warp_t *cw = r.cw();
  EXPECT_EQ(cw->done, 0);
  EXPECT_EQ(cw->stable, 0);
  EXPECT_EQ(r.accepted(), 0u);
  EXPECT_EQ(r.rejected(), 0u);
  EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_background_frames(r.sq.get()), 0u);
  EXPECT_EQ(cw->min_centre_mean[LL], 1.0f);  // the detection step never ran
  const size_t line = static_cast<size_t>(10 * r.nd + 170);  // side 0 to side 2
  EXPECT_EQ(cw->current[line], m[line]);
  EXPECT_EQ(cw->ratio[line], -1.0f);  // no background to divide by
  EXPECT_FALSE(qvsignalquality_cone_warp_is_complete(r.sq.get()));
}

// Empty glass over its background leaves both centre means at 1, far above what a cone would show.
// Every frame is then rejected, the first one included, and no streak of ok frames can start.
TEST(ConeWarpDetect, NoConeRejectsEveryFrame) {
  Rig r;
  r.add_background(3);
  r.detect(r.empty_glass(), 8);
  EXPECT_EQ(r.rejected(), 8u);
  EXPECT_EQ(r.accepted(), 0u);
  EXPECT_EQ(r.cw()->stable, 0);
  EXPECT_FALSE(qvsignalquality_cone_is_detected(r.sq.get()));
  const qvsignalquality_cone_warp_data_t *d = r.result();
  EXPECT_NEAR(d->centre_mean[QVSIGNALQUALITY_CONE_RESULT_LL], 1.0f, 1e-5);
  EXPECT_NEAR(d->centre_mean[QVSIGNALQUALITY_CONE_RESULT_SS], 1.0f, 1e-5);
  EXPECT_EQ(d->warp_valid, 0);
  EXPECT_EQ(d->nbr_background_frames, 3u);
}

// Follows one measurement through its states: searching, stable, complete and done. Stable means
// five ok frames in a row. Complete is seen one frame later, and done is reached only when the
// cone moves or the caller says so.
TEST(ConeWarpDetect, StableAfterTheFifthOkFrameAndDoneWhenTheConeMoves) {
  Rig r;
  r.add_background(4);
  const std::vector<float> still = r.cone(180, 140);
  // The first frame finds no earlier centre mean to compare with.
  r.detect(still);
  EXPECT_EQ(r.rejected(), 1u);
  EXPECT_EQ(r.accepted(), 0u);
  for (int i = 1; i <= 4; i++) {
    r.detect(still);
    EXPECT_EQ(r.accepted(), static_cast<uint32_t>(i));
    EXPECT_EQ(r.cw()->stable, 0) << i;
  }
  r.detect(still);  // fifth ok frame in a row
  EXPECT_EQ(r.cw()->stable, 1);
  // The result of a frame is taken before its detection step.
  EXPECT_FALSE(qvsignalquality_cone_warp_is_complete(r.sq.get()));
  // This is the sixth ok frame. Its result is taken while the stable state from the fifth is
  // already set, so the measurement now reads as complete.
  r.detect(still);
  EXPECT_TRUE(qvsignalquality_cone_warp_is_complete(r.sq.get()));
  r.detect(still, 2);
  // Nine still frames have been fed: one rejected and eight accepted. The result shows seven,
  // because it was filled before the ninth frame was counted.
  EXPECT_EQ(r.accepted(), 8u);
  EXPECT_EQ(r.result()->nbr_accepted_frames, 7u);
  EXPECT_EQ(r.result()->warp_valid, 1);

  // Moving the cone ends the measurement and takes the moved frame out again.
  const std::vector<float> before(r.cw()->current, r.cw()->current + r.ne * r.nd);
  r.detect(r.cone(210, 140));
  EXPECT_TRUE(qvsignalquality_cone_is_detected(r.sq.get()));
  EXPECT_EQ(r.rejected(), 2u);
  EXPECT_EQ(r.accepted(), 8u);
  EXPECT_EQ(std::vector<float>(r.cw()->current, r.cw()->current + r.ne * r.nd), before);
  // Once done, frames are no longer averaged or counted.
  r.detect(r.cone(240, 90), 2);
  // The cone is at yet another place in these two frames, so any averaging or counting after done
  // would change the array or the rejected count.
  EXPECT_EQ(std::vector<float>(r.cw()->current, r.cw()->current + r.ne * r.nd), before);
  EXPECT_EQ(r.rejected(), 2u);
  EXPECT_EQ(r.result()->done, 1);
  EXPECT_EQ(r.result()->warp_valid, 1);
}

// Sequences of cone floors (the centre transmission) with the cone held at
// one place: a change of the centre mean by 0.005 or more restarts the search.
TEST(ConeWarpDetect, SettlingConeRestartsTheSearch) {
  // The two counters need not add up to the number of frames: the second case feeds five and
  // expects 1 accepted and 3 rejected. A check that relies on their sum would be wrong after a
  // restart.
  struct Case {
    std::vector<float> floors;
    uint32_t accepted;
    uint32_t rejected;
    bool stable;
  };
  // The first case shows the shortest way to stable: one frame without a predecessor, then five ok
  // ones. In the last case the floor rises by only 0.002 in all, which stays below the 0.005 step,
  // so the streak goes on and the counts are the same as for a still cone.
  const Case cases[] = {
      {{0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f}, 5, 1, true},
      // The third frame moves the averaged centre by (0.1 - 0.05) / 2.
      {{0.05f, 0.05f, 0.10f, 0.10f, 0.10f}, 1, 3, false},
      // A floor above the centre-transmission limit is never accepted.
      {{0.25f, 0.25f, 0.25f, 0.25f}, 0, 4, false},
      {{0.05f, 0.05f, 0.052f, 0.052f, 0.052f, 0.052f}, 5, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.floors));
    Rig r;
    r.add_background(2);
    for (float f : c.floors) {
      // A fresh profile for each frame changes the floor alone. Position and flank stay the same,
      // so a restart can only come from the centre mean.
      Profile p;
      p.floor = f;
      r.detect(r.cone(180, 140, p));
    }
    EXPECT_EQ(r.accepted(), c.accepted);
    EXPECT_EQ(r.rejected(), c.rejected);
    EXPECT_EQ(r.cw()->stable != 0, c.stable);
  }
}

// The centre is deliberately off the whole numbers, so a fit that merely picks the nearest line
// coordinate would not be exact. The distances are then checked against the fitted position, not
// the true one, which keeps the error of the fit out of the tight 0.02 tolerance.
TEST(ConeWarpPosition, FittedNearTheTrueCentreAndDistancesMeasuredFromIt) {
  Rig r;
  r.add_background(2);
  const float cx = 211.5f, cy = 118.25f;
  // More than one frame is needed, because the fit works from an earlier frame that has already
  // been through detection.
  r.detect(r.cone(cx, cy), 3);
  const qvsignalquality_cone_warp_data_t *d = r.result();
  ASSERT_EQ(d->position_valid, 1);
  // Positions are fixed-point numbers in 1/256 units: 211.5 corresponds to 54144, and the
  // tolerance of 0.5 to 128 steps.
  EXPECT_NEAR(d->position_x / 256.0, cx, 0.5);
  EXPECT_NEAR(d->position_y / 256.0, cy, 0.5);
  // Distances: positive towards +x (LL) and +y (SS) of the centre.
  const struct {
    const qvsignalquality_line_data_t *family;
    bool along_x;
  } sides[] = {{d->ll_distance, true}, {d->ss_distance, false}};
  // Every 37th line is enough to sample the whole family without checking each one.
  for (const auto &s : sides) {
    const qvsignalquality_line_data_t *ld = s.family;
    const float px = d->position_x / 256.0f, py = d->position_y / 256.0f;
    for (int j = 0; j < ld->nbr_lines; j += 37) {
      const int e = ld->emitter[j], det = ld->detector[j];
      const float expected = r.rho(e, det, px, py);
      const qvtypes_geometry_component_t &a = r.geometry->emitters[e];
      const qvtypes_geometry_component_t &b = r.geometry->detectors[det];
      // The line's coordinate across its run at the cone's level decides the sign.
      const float t = s.along_x ? (py - a.y) / (b.y - a.y) : (px - a.x) / (b.x - a.x);
      const float across = s.along_x ? a.x + t * (b.x - a.x) - px : a.y + t * (b.y - a.y) - py;
      EXPECT_NEAR(std::fabs(ld->values[j]), expected, 0.02) << j;
      // Close to the centre a tiny difference in rounding could turn the sign, so only lines more
      // than 1 away are held to it.
      if (std::fabs(across) > 1.0f) {
        EXPECT_EQ(ld->values[j] > 0, across > 0) << j;
      }
      EXPECT_EQ(ld->valid[j], 1);
    }
  }
}

// Edges at about +-R: warp = h_E + (1 - 2R/D) (h_C - h_E) with h_E 0.7, h_C 6, D 100.
TEST(ConeWarpWarp, EdgeRadiusGivesTheProfileHeight) {
  // The expected radius lies a tenth of the way up the flank: 22 + 30 / 10 = 25, 12 + 40 / 10 = 16
  // and 32 + 30 / 10 = 35. Putting 25 into the formula gives 0.7 + 0.5 * 5.3 = 3.35. When a
  // profile is changed, radius and warp must be worked out again together.
  struct Case {
    float flat;  // the flank crosses the threshold 3 mm further out
    float clear;
    float radius;
    float warp;
  };
  const Case cases[] = {
      {22.0f, 52.0f, 25.0f, 3.35f},
      {12.0f, 52.0f, 16.0f, 4.304f},
      {32.0f, 62.0f, 35.0f, 2.29f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.radius);
    Rig r;
    r.add_background(2);
    Profile p;
    p.flat = c.flat;
    p.clear = c.clear;
    // Seven is the smallest count that gives a valid warp: one rejected frame, five to become
    // stable, and one more whose result is taken in the stable state.
    r.detect(r.cone(180, 140, p), 7);
    const qvsignalquality_cone_warp_data_t *d = r.result();
    ASSERT_EQ(d->warp_valid, 1);
    EXPECT_NEAR(d->ll_transmission_threshold, 0.145f, 1e-4);
    EXPECT_NEAR(d->ss_transmission_threshold, 0.145f, 1e-4);
    EXPECT_NEAR(d->ll_radius_left, -c.radius, 0.6);
    EXPECT_NEAR(d->ll_radius_right, c.radius, 0.6);
    EXPECT_NEAR(d->ss_radius_left, -c.radius, 0.6);
    EXPECT_NEAR(d->ss_radius_right, c.radius, 0.6);
    // The tolerance follows from that of the radius: warp changes by 2 * 5.3 / 100 = 0.106 per
    // unit of radius, so an error of 0.6 there makes about 0.064 here.
    EXPECT_NEAR(d->ll_warp, c.warp, 0.07);
    EXPECT_NEAR(d->ss_warp, c.warp, 0.07);
    EXPECT_GT(d->shadow_width[QVSIGNALQUALITY_CONE_RESULT_LL], 90.0f);
    EXPECT_LT(std::fabs(d->edge_asymmetry[QVSIGNALQUALITY_CONE_RESULT_SS]), 10.0f);
    EXPECT_NEAR(d->centre_offset[QVSIGNALQUALITY_CONE_RESULT_SS], 0.0f, 0.5);
  }
}

// The warp stays valid without any edge to fit. Both radii are then reported as 0, and the formula
// for R = 0 leaves 0.7 + 5.3 = 6, the centre height.
TEST(ConeWarpWarp, NoLineInTheFitWindowGivesTheCentreHeight) {
  // A hard-edged cone: nothing between floor and clear, so neither hand has a line.
  Rig r;
  r.add_background(2);
  Profile p;
  p.flat = 50.0f;
  p.clear = 50.0f;
  r.detect(r.cone(180, 140, p), 7);
  const qvsignalquality_cone_warp_data_t *d = r.result();
  ASSERT_EQ(d->warp_valid, 1);
  EXPECT_EQ(d->ll_radius_left, 0.0f);
  EXPECT_EQ(d->ll_radius_right, 0.0f);
  EXPECT_FLOAT_EQ(d->ll_warp, 6.0f);
  EXPECT_FLOAT_EQ(d->ss_warp, 6.0f);
}

TEST(ConeWarpPosition, FewLinesKeepTheDisplayCentre) {
  // Two straight LL lines at x 25 and 75 and one SS line at y 25 round a 100 x 50 display.
  Rig r(frame({2, 1, 2, 1}, 100, 50));
  r.add_background(1);
  const std::vector<float> m = r.cone(50, 25);
  r.detect(m, 2);  // the second frame has a rejected one to fit from
  const qvsignalquality_cone_warp_data_t *d = r.result();
  EXPECT_EQ(d->position_valid, 0);
  struct Line {
    const qvsignalquality_line_data_t *family;
    int emitter, detector;
    float distance;
  };
  // Distances are taken from the display centre (50, 25), so the lines at x 25 and 75 give -25 and
  // +25, and the line at y 25 gives 0. Components are numbered on round the frame, which is why
  // emitter 0 faces detector 4 and emitter 1 faces detector 3.
  const Line lines[] = {{d->ll_distance, 0, 4, -25.0f}, {d->ll_distance, 1, 3, 25.0f}, {d->ss_distance, 2, 5, 0.0f}};
  for (const Line &l : lines) {
    // Without this flag the test would pass when a family lacks the line, since the loop would
    // then compare nothing.
    bool found = false;
    for (int j = 0; j < l.family->nbr_lines; j++) {
      if (l.family->emitter[j] != l.emitter || l.family->detector[j] != l.detector) continue;
      EXPECT_NEAR(l.family->values[j], l.distance, 1e-3) << l.emitter << "-" << l.detector;
      found = true;
    }
    EXPECT_TRUE(found) << l.emitter << "-" << l.detector;
  }
}

// Separates what a reset clears from what it leaves. Counters, extremes, background and current
// averages go back to their start, while the frame version and the old ratios stay. Ratios read
// after a reset are therefore stale until new frames replace them.
TEST(ConeWarpState, ResetStartsOverButKeepsTheFrameVersion) {
  Rig r;
  r.add_background(2);
  r.detect(r.cone(180, 140), 7);
  // Marks the measurement as done first, so that the check for done being 0 really tests the
  // reset.
  qvsignalquality_cone_set_detected(r.sq.get());
  r.cw()->frame_version = 5;
  const size_t line = static_cast<size_t>(10 * r.nd + 170);
  const float ratio = r.cw()->ratio[line];
  qvsignalquality_cone_warp_reset(r.sq.get());
  const qvsignalquality_cone_warp_t *cw = r.cw();
  EXPECT_EQ(cw->done, 0);
  EXPECT_EQ(cw->stable, 0);
  EXPECT_EQ(cw->ok_streak, 0);
  EXPECT_EQ(cw->frame_version, 5);
  EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_background_frames(r.sq.get()), 0u);
  EXPECT_EQ(r.accepted(), 0u);
  EXPECT_EQ(r.rejected(), 0u);
  EXPECT_EQ(cw->min_centre_mean[SS], 1.0f);
  EXPECT_EQ(cw->max_ring_mean[LL], 0.0f);
  EXPECT_EQ(cw->background[line], 0.0f);
  EXPECT_EQ(cw->current[line], 0.0f);
  EXPECT_EQ(cw->ratio[line], ratio);  // kept
  EXPECT_FALSE(qvsignalquality_cone_warp_is_complete(r.sq.get()));
  // A new measurement runs as the first did.
  r.add_background(2);
  // Six frames are one rejected plus five ok ones. Reaching stable with exactly these shows that
  // no earlier centre mean survived the reset to shorten the search.
  r.detect(r.cone(180, 140), 6);
  EXPECT_EQ(r.cw()->stable, 1);
}

// The caller can end a measurement without the cone moving. Of the seven frames, the first was
// rejected and six were accepted, and the count must stay at six although two more frames with a
// cone elsewhere follow.
TEST(ConeWarpState, CallerEndsDetectionAndTheResultKeepsItsValues) {
  Rig r;
  r.add_background(2);
  r.detect(r.cone(180, 140), 7);
  qvsignalquality_cone_set_detected(r.sq.get());
  EXPECT_TRUE(qvsignalquality_cone_is_detected(r.sq.get()));
  const float warp = r.result()->ll_warp;
  r.detect(r.cone(100, 100), 2);
  EXPECT_EQ(r.accepted(), 6u);
  EXPECT_FLOAT_EQ(r.result()->ll_warp, warp);
}

// An interlaced frame carries only every other emitter row: half 1 holds the odd ones. Each half
// has its own counters and needs its own background before its frames can be judged.
TEST(ConeWarpInterlace, HalvesNeedTheirOwnBackground) {
  Rig r;
  const std::vector<float> bg = r.empty_glass();
  const std::vector<float> m = r.cone(180, 140);
  // The background goes to half 0 and the measurement to half 1, so the measured rows have nothing
  // to be divided by.
  qvsignalquality_cone_warp_add_values(r.sq.get(), bg.data(), 1, 0, 0, 1);
  qvsignalquality_cone_warp_add_values(r.sq.get(), m.data(), 1, 1, 0, 0);
  EXPECT_EQ(r.rejected() + r.accepted(), 0u);  // no background for half 1 yet
  // Odd rows only were averaged.
  EXPECT_EQ(r.cw()->current[static_cast<size_t>(11 * r.nd + 170)], m[static_cast<size_t>(11 * r.nd + 170)]);
  EXPECT_EQ(r.cw()->current[static_cast<size_t>(10 * r.nd + 170)], 0.0f);
  qvsignalquality_cone_warp_add_values(r.sq.get(), bg.data(), 1, 1, 0, 1);
  qvsignalquality_cone_warp_add_values(r.sq.get(), m.data(), 1, 1, 0, 0);
  // With its background in place, half 1 is judged for the first time and rejected for want of an
  // earlier centre mean. Half 0 must not be counted along.
  EXPECT_EQ(r.cw()->nbr_rejected_frames[1], 1u);
  EXPECT_EQ(r.cw()->nbr_rejected_frames[0], 0u);
}

// The levels already averaged must stay comparable when the code of a frame changes. A change in
// the upper part can be made up for by scaling, whereas a change in the low part is only flagged.
TEST(ConeWarpFdiv, AuxiliaryCodeChangeRescalesAndDivisorChangeIsFlagged) {
  struct Case {
    uint16_t second;
    float scale;
    uint32_t flags;
  };
  // The upper part starts at bit 10. Going from 4 to 8 there doubles the stored background, 8 / 4
  // = 2, while going from 3 to 5 in the low part leaves it as it is.
  const uint16_t first = static_cast<uint16_t>(4u << 10 | 3u);
  const Case cases[] = {
      {first, 1.0f, 0},
      {static_cast<uint16_t>(8u << 10 | 3u), 2.0f, QVSIGNALQUALITY_CONE_FLAG_FDIV_AUX_CHANGED},
      {static_cast<uint16_t>(4u << 10 | 5u), 1.0f, QVSIGNALQUALITY_CONE_FLAG_SAMPLE_DIVISOR_CHANGED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    Rig r(frame({2, 1, 2, 1}, 100, 50));
    const std::vector<float> bg = r.empty_glass();
    std::vector<float> zeros(bg.size(), 0.0f);
    qvsignalquality_cone_warp_add_values(r.sq.get(), bg.data(), 0, 0, first, 1);
    // An all-zero frame changes no level, only the codes.
    qvsignalquality_cone_warp_add_values(r.sq.get(), zeros.data(), 0, 0, c.second, 1);
    const size_t line = static_cast<size_t>(0 * r.nd + 4);
    EXPECT_FLOAT_EQ(r.cw()->background[line], bg[line] * c.scale);
    // Compared for equality, so a case also fails if it raises a flag that it should not.
    EXPECT_EQ(r.result()->flags, c.flags);
  }
}

// The rig is on the heap so that it can be destroyed in the middle of the test while the clone
// lives on.
TEST(ConeWarpResult, CloneOwnsItsArraysAndCopyRoundTrips) {
  auto r = std::make_unique<Rig>();
  r->add_background(2);
  r->detect(r->cone(180, 140), 7);
  ResultPtr clone(qvsignalquality_cone_warp_data_clone(r->result()));
  const qvsignalquality_cone_warp_data_t *src = r->result();
  EXPECT_EQ(clone->ll_warp, src->ll_warp);
  EXPECT_EQ(clone->position_x, src->position_x);
  EXPECT_EQ(clone->centre_mean[1], src->centre_mean[1]);
  EXPECT_NE(clone->ss_ratio->values, src->ss_ratio->values);
  // These copies are taken while the source exists. Once the rig is gone, src points to freed
  // memory and must not be used for the comparison.
  const int n = src->ss_averaged_ratio->nbr_lines;
  const std::vector<float> values(src->ss_averaged_ratio->values, src->ss_averaged_ratio->values + n);
  const float cell = src->averaged_ratio_matrix->values[10 * r->nd + 170];
  const float warp = src->ss_warp;
  // Back into a fresh result of the same context.
  ResultPtr fresh(qvsignalquality_cone_warp_data_create(r->sq.get()));
  qvsignalquality_cone_warp_data_copy(fresh.get(), clone.get());
  EXPECT_EQ(fresh->ss_warp, warp);
  const int nd = r->nd;
  // The fresh result was made from the rig's context, so it is released while that context is
  // still there. The clone must not depend on this order.
  fresh.reset();
  r.reset();  // the clone outlives the context's arrays
  EXPECT_EQ(std::vector<float>(clone->ss_averaged_ratio->values, clone->ss_averaged_ratio->values + n), values);
  EXPECT_EQ(clone->averaged_ratio_matrix->values[10 * nd + 170], cell);
  EXPECT_EQ(clone->ss_warp, warp);
}

TEST(ConeWarpResultDeathTest, CopyBetweenSizesIsRefused) {
  Rig big;
  Rig small(frame({2, 1, 2, 1}, 100, 50));
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *t, void *) { fputs(t, stderr); }, nullptr);
        qvsignalquality_cone_warp_data_copy(qvsignalquality_get_cone_warp_data(small.sq.get()), big.result());
      },
      "sqwd_dst->nbr_emitters == sqwd_src->nbr_emitters");
}

// Raw frames of version 5 through the decoder.
GeometryPtr load_fixture(const std::string &name) {
  const std::string path = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name;
  const int fd = open(path.c_str(), O_RDONLY);
  // An ASSERT macro cannot be used here, as it returns without a value and this function returns a
  // geometry.
  EXPECT_GE(fd, 0) << path;
  GeometryPtr g(qvtypes_geometry_load_textual(fd));
  close(fd);
  return g;
}

struct SchemeDeleter {
  void operator()(qvtypes_scan_ic_scheme_v5_t *s) const { qvtypes_scan_ic_scheme_v5_destroy(s); }
};
struct DecodedDeleter {
  void operator()(qvframe_scan_ic_decoded_v5_t *d) const { qvframe_scan_ic_decoded_v5_destroy(d); }
};

// Runs real frame bytes through the decoder and compares the averaged background with a separate
// decoding of the same frame. It then feeds frames that must be turned away and checks that they
// leave the counts alone.
TEST(ConeWarpFrames, RawFramesDecodeIntoTheBackgroundAndOtherKindsAreFlaggedOnce) {
  Rig r(load_fixture("small_four_sided.geometry"));
  std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, SchemeDeleter> scheme(
      qvtypes_scan_ic_scheme_v5_create_from_geometry(r.geometry.get()));
  ASSERT_NE(scheme, nullptr);
  qvtypes_scan_ic_scheme_v5_create_conversion_info(scheme.get());
  // Declared after the scheme it is created from, so it is destroyed before it.
  std::unique_ptr<qvframe_scan_ic_decoded_v5_t, DecodedDeleter> reference(
      qvframe_scan_ic_decoded_v5_create(scheme.get()));
  std::unique_ptr<sim::FrameBuilder> builder = sim::make_v5_frame_builder(r.geometry.get(), scheme.get());
  // Different factors for detector and emitter make swapped indices visible: detector 2 with
  // emitter 1 gives 30237, the other way round 30174. The sum must stay within 16 bits.
  builder->set_sample_fn([](int d, int e) { return static_cast<uint16_t>(30000 + 100 * d + 37 * e); });
  builder->set_block_gain(1 << 5);

  sim::FramePtr f = sim::to_frame(builder->next());
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_unpack(f.get(), reference.get()));
  ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(reference.get()));
  qvsignalquality_cone_warp_add_background(r.sq.get(), f.get());
  qvsignalquality_cone_warp_add_background(r.sq.get(), f.get());
  EXPECT_EQ(r.cw()->frame_version, 5);
  EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_background_frames(r.sq.get()), 2u);
  const qvsignalquality_cone_warp_data_t *d = r.result();
  // Only valid cells are compared, so they are counted as well; a background without any would
  // otherwise pass unnoticed.
  int valid = 0;
  for (int i = 0; i < r.ne * r.nd; i++) {
    if (!d->background_matrix->valid[i]) continue;
    valid++;
    EXPECT_FLOAT_EQ(d->background_matrix->values[i], reference->value_matrix[i]) << i;
  }
  EXPECT_GT(valid, 0);

  // An older version, a pen frame and an unknown kind: nothing is added.
  CaptureLog log;
  std::vector<uint8_t> bytes = builder->next();
  bytes[7] = 4;  // FVERS
  sim::FramePtr old_version = sim::to_frame(bytes);
  qvsignalquality_cone_warp_add_detect(r.sq.get(), old_version.get());
  qvsignalquality_cone_warp_add_detect(r.sq.get(), old_version.get());
  // The version is put back, so that from here on the frame type alone is what makes the frame
  // unsupported.
  bytes[7] = 5;
  bytes[18] = 5;  // FTYPE: active pen
  sim::FramePtr pen = sim::to_frame(bytes);
  qvsignalquality_cone_warp_add_detect(r.sq.get(), pen.get());
  bytes[18] = 9;
  sim::FramePtr unknown = sim::to_frame(bytes);
  qvsignalquality_cone_warp_add_detect(r.sq.get(), unknown.get());
  qvsignalquality_cone_warp_add_detect(r.sq.get(), unknown.get());
  EXPECT_EQ(r.accepted() + r.rejected(), 0u);
  EXPECT_EQ(r.result()->flags,
            QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_VERSION | QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_FRAME);
  const std::string text = log.text();
  // Searches again from just behind the first hit. The unsupported version and type were both fed
  // twice, so a message logged per frame would be found a second time.
  const auto once = [&](const std::string &s) {
    const size_t at = text.find(s);
    return at != std::string::npos && text.find(s, at + 1) == std::string::npos;
  };
  EXPECT_TRUE(once("FVERS 4 not supported")) << text;
  EXPECT_TRUE(once("Unsupported frame type '9'")) << text;

  // A frame that fails verification is dropped, not added.
  std::vector<uint8_t> broken = builder->next(sim::FrameForm::Progressive, 0, {sim::FrameDamageKind::FooterMagic});
  sim::FramePtr bad = sim::to_frame(broken);
  qvsignalquality_cone_warp_add_background(r.sq.get(), bad.get());
  // The count is still 2 from the intact frames; adding the damaged one would have made it 3.
  EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_background_frames(r.sq.get()), 2u);
}

}  // namespace
