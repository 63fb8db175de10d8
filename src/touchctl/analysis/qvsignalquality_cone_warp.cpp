// Cone-warp measurement: background, ratio matrices, line families, cone
// position, detection state machine and the edge-radius fit that gives the
// warp of the short and the long sides.
#include "touchctl/analysis/qvsignalquality_cone_warp.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "base/qvmath.h"

namespace {

// Indices of the two side pairs. They address every two-element array kept per pair, and the loops
// over k from 0 to 1 cover both.
constexpr int kLL = QVSIGNALQUALITY_CONE_LL;
constexpr int kSS = QVSIGNALQUALITY_CONE_SS;

// Messages printed once per state (beyond the flagged ones).
constexpr uint32_t kSaidNoScheme = 0x01;
constexpr uint32_t kSaidDecodeFailed = 0x02;
constexpr uint32_t kSaidBadHalf = 0x04;

// Family kinds of one side.
enum Kind { kBackground = 0, kCurrent, kAveragedRatio, kRatio, kDistance, kKinds };

template <typename T>
T *alloc_array(size_t n) {
  // One spare element keeps empty arrays distinct from "absent".
  return static_cast<T *>(QV_CALLOC(n + 1, sizeof(T)));
}

// The said bits survive reset_state, so these messages are not repeated after a reset, unlike
// those guarded by flags.
bool say_once(qvsignalquality_cone_warp_t *cw, uint32_t bit) {
  if (cw->said & bit) return false;
  cw->said |= bit;
  return true;
}

qvsignalquality_cone_warp_t *state_of(const qvsignalquality_t *sq) {
  QV_ASSERT(sq != nullptr && sq->cone_warp != nullptr);
  return sq->cone_warp;
}

// The factors are widened before multiplying, so the product is formed in size_t.
size_t nbr_lines_of(const qvsignalquality_cone_warp_t *cw) {
  return static_cast<size_t>(cw->nbr_emitters) * static_cast<size_t>(cw->nbr_detectors);
}

// Family `kind` of side pair k (kLL or kSS).
qvsignalquality_line_data_t **family_slot(qvsignalquality_cone_warp_data_t *d, int k, int kind) {
  // Both tables must list the families in the order of Kind, since kind is used as the index. A
  // new kind needs an entry in each of them.
  qvsignalquality_line_data_t **ll[kKinds] = {&d->ll_background, &d->ll_current, &d->ll_averaged_ratio, &d->ll_ratio,
                                              &d->ll_distance};
  qvsignalquality_line_data_t **ss[kKinds] = {&d->ss_background, &d->ss_current, &d->ss_averaged_ratio, &d->ss_ratio,
                                              &d->ss_distance};
  return k == kLL ? ll[kind] : ss[kind];
}
const qvsignalquality_line_data_t *family(const qvsignalquality_cone_warp_data_t *d, int k, int kind) {
  // The cast only lets the const and non-const lookups share one table; the slot is read, not
  // written.
  return *family_slot(const_cast<qvsignalquality_cone_warp_data_t *>(d), k, kind);
}

// One fixed order of the four matrices, shared by create, copy, clone and free, so that none of
// them can miss one.
qvsignalquality_signal_matrix_t **matrix_slot(qvsignalquality_cone_warp_data_t *d, int i) {
  qvsignalquality_signal_matrix_t **all[4] = {&d->background_matrix, &d->current_matrix, &d->ratio_matrix,
                                              &d->averaged_ratio_matrix};
  return all[i];
}

// Q8 of a length in mm, (x * 256 + 0.5) truncated, held within the 32-bit range.
int32_t to_q8(double x) {
  // With x = 1.5 this is 384.5, which truncates to 384. The limits are tested before the cast
  // because converting an out-of-range double to an integer is undefined. A NaN would pass both
  // tests, so the caller checks for finite values first.
  const double q = static_cast<double>(static_cast<float>(x) * 256.0f + 0.5f);
  if (q >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (q <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(q);
}

// Starts a new measurement in the same state. The scheme, the decoded frame and frame_version are
// kept, so the first frame ever added still decides how later frames are decoded.
void reset_state(qvsignalquality_cone_warp_t *cw) {
  cw->done = 0;
  cw->stable = 0;
  cw->ok_streak = 0;
  cw->interlaced = 0;
  cw->flags = 0;
  for (int i = 0; i < 2; i++) {
    cw->sample_divisor[i] = 0;
    cw->fdiv_aux[i] = 0;
    cw->nbr_background_frames[i] = 0;
    cw->nbr_accepted_frames[i] = 0;
    cw->nbr_rejected_frames[i] = 0;
    cw->centre_mean[i] = 0.0f;
    cw->centre_std[i] = 0.0f;
    cw->ring_mean[i] = 0.0f;
    cw->shadow_width[i] = 0.0f;
    cw->edge_asymmetry[i] = 0.0f;
    // The running extremes start at the opposite end, so the first measured centre mean below 1.0
    // becomes the minimum and the first ring mean above 0 the maximum.
    cw->min_centre_mean[i] = 1.0f;
    cw->max_ring_mean[i] = 0.0f;
    cw->centre_offset[i] = 0.0f;
  }
  cw->last_half = 0;
  cw->result_valid = 0;
  const size_t n = nbr_lines_of(cw);
  memset(cw->background, 0, n * sizeof(float));
  memset(cw->current, 0, n * sizeof(float));
  memset(cw->snapshot, 0, n * sizeof(float));
  memset(cw->zero_count, 0, n * sizeof(int32_t));
}

// ---------------------------------------------------------------------------
// Result

bool same_side(const qvsignalquality_cone_warp_t *cw, int e, int d) {
  // Lines that start and end on the same side are left out of all four matrices by this test.
  return cw->emitter_side[e] == cw->detector_side[d];
}

// Calls cell for each emitter and detector pair. A cell starts as value 0 and invalid, so a
// callback that returns early without writing leaves it that way.
template <typename Cell>
void fill_matrix(const qvsignalquality_cone_warp_t *cw, qvsignalquality_signal_matrix_t *m, Cell cell) {
  const int ne = cw->nbr_emitters;
  const int nd = cw->nbr_detectors;
  for (int e = 0; e < ne; e++) {
    for (int d = 0; d < nd; d++) {
      const size_t i = static_cast<size_t>(e) * nd + d;
      float v = 0.0f;
      bool valid = false;
      cell(e, d, i, &v, &valid);
      m->values[i] = v;
      m->valid[i] = valid ? 1 : 0;
    }
  }
}

// Refreshes one family of both side pairs from a matrix. The all-ones mask is passed twice, so no
// emitter or detector is masked out. A side pair without lines has a null family and is skipped.
void update_families(qvsignalquality_cone_warp_t *cw, int kind, const qvsignalquality_signal_matrix_t *m) {
  for (int k = 0; k < 2; k++) {
    qvsignalquality_line_data_t *ld = *family_slot(cw->result, k, kind);
    if (ld != nullptr) qvsignalquality_line_data_update(ld, m, cw->all_pass, cw->all_pass, cw->scratch);
  }
}

void copy_families(qvsignalquality_cone_warp_t *cw, int to_kind, int from_kind) {
  for (int k = 0; k < 2; k++) {
    qvsignalquality_line_data_t *dst = *family_slot(cw->result, k, to_kind);
    const qvsignalquality_line_data_t *src = family(cw->result, k, from_kind);
    // Testing dst alone is enough: the families of a side pair are created together, so they are
    // all present or all null.
    if (dst != nullptr) qvsignalquality_line_data_copy(dst, src);
  }
}

void component_mm(const qvtypes_fixpoint_component_t &c, double *x, double *y) {
  *x = static_cast<double>(c.x) / 256.0;
  *y = static_cast<double>(c.y) / 256.0;
}

// Finds the cone position as the point that best fits the attenuated lines, then gives each line
// its signed distance to that point. When no position can be found the middle of the display takes
// its place, so the distance families are filled either way.
void position_and_distances(qvsignalquality_cone_warp_t *cw) {
  qvsignalquality_cone_warp_data_t *res = cw->result;
  const qvtypes_fixpoint_geometry_t *g = cw->fixpoint_geometry;
  const int nd = cw->nbr_detectors;
  const bool progressive = !cw->interlaced;
  int kind = -1;
  // The averaged ratio is preferred once each half has an accepted frame; a progressive stream
  // uses only half 0. Failing that, the ratio of the latest frames serves if frames were rejected.
  // With neither, kind stays -1 and the fit is skipped.
  if (cw->nbr_accepted_frames[0] >= 1 && (cw->nbr_accepted_frames[1] >= 1 || progressive)) {
    kind = kAveragedRatio;
  } else if (cw->nbr_rejected_frames[0] >= 1 && (cw->nbr_rejected_frames[1] >= 1 || progressive)) {
    kind = kRatio;
  }
  res->position_valid = 0;
  // Fallback position: the midpoint between two opposite display corners, in 1/256 mm.
  int32_t pos_q8[2] = {(g->display_corners[0][0] + g->display_corners[2][0]) / 2,
                       (g->display_corners[0][1] + g->display_corners[2][1]) / 2};

  if (kind >= 0) {
    double sxx = 0, syy = 0, sxy = 0, sxc = 0, syc = 0;
    int contributed[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
      const qvsignalquality_line_data_t *ld = family(res, k, kind);
      if (ld == nullptr) continue;
      for (int j = 0; j < ld->nbr_lines; j++) {
        const float r = ld->values[j];
        // Only lines that lose at least a tenth of their level count. Written as a negated
        // comparison, the test also turns away a NaN.
        if (!ld->valid[j] || !(r <= 0.9f)) continue;
        const int e = ld->emitter[j];
        const int d = ld->detector[j];
        const double length = cw->line_length[static_cast<size_t>(e) * nd + d];
        if (!(length > 0.0)) continue;  // coincident ends: no direction
        double xe, ye, xd, yd;
        component_mm(g->emitters[e], &xe, &ye);
        component_mm(g->detectors[d], &xd, &yd);
        // The attenuation is the weight, so darker lines pull harder: r = 0.4 weighs 0.6, r = 0.9
        // only 0.1.
        const double a = 1.0 - r;
        // (nx, ny) is the unit normal of the line and c its offset, so points p on the line
        // satisfy n . p = c. An emitter at (0, 100) and a detector at (200, 100) give n = (0, 1)
        // and c = 100.
        const double nx = (ye - yd) / length;
        const double ny = (xd - xe) / length;
        const double c = nx * xe + ny * ye;
        sxx += a * nx * nx;
        syy += a * ny * ny;
        sxy += a * nx * ny;
        sxc += a * nx * c;
        syc += a * ny * c;
        contributed[k]++;
      }
    }
    // Determinant of the 2 x 2 normal equations that minimise the weighted sum of (n . p - c)
    // squared. It approaches zero when the lines are nearly parallel, as they then fix the point
    // in one direction only.
    const double det = sxx * syy - sxy * sxy;
    // Each side pair must supply at least 11 lines, so that the position does not rest on one
    // direction alone.
    if (contributed[0] > 10 && contributed[1] > 10 && std::fabs(det) > 1e-4) {
      // Cramer's rule for the two unknowns.
      const double x = (syy * sxc - syc * sxy) / det;
      const double y = (sxx * syc - sxc * sxy) / det;
      if (std::isfinite(x) && std::isfinite(y)) {
        res->position_valid = 1;
        res->position_x = to_q8(x);
        res->position_y = to_q8(y);
        pos_q8[0] = res->position_x;
        pos_q8[1] = res->position_y;
      }
    }
  }

  // The position is read back from its Q8 form, so the distances refer to exactly the point that
  // the result reports.
  const double px = static_cast<double>(pos_q8[0]) / 256.0;
  const double py = static_cast<double>(pos_q8[1]) / 256.0;
  for (int k = 0; k < 2; k++) {
    qvsignalquality_line_data_t *ld = *family_slot(res, k, kDistance);
    if (ld == nullptr) continue;
    for (int j = 0; j < ld->nbr_lines; j++) {
      double xe, ye, xd, yd;
      component_mm(g->emitters[ld->emitter[j]], &xe, &ye);
      component_mm(g->detectors[ld->detector[j]], &xd, &yd);
      const float ux = static_cast<float>(xd - xe);
      const float uy = static_cast<float>(yd - ye);
      const float length = qvsqrtf(ux * ux + uy * uy);
      float value = 0.0f;
      // A line with coincident ends has no normal; it gets distance 0.
      if (length > 0.0f) {
        float nx = -uy / length;
        float ny = ux / length;
        // Point the normal along +x (LL) or +y (SS).
        if ((k == kLL && nx < 0.0f) || (k == kSS && ny < 0.0f)) {
          // Both components flip together, which turns the normal round without changing the line.
          // The sign of the distance then means the same for every line of a side pair, whichever
          // end is the emitter.
          nx = -nx;
          ny = -ny;
        }
        // Positive when the line lies on the +x side (LL) or +y side (SS) of the position. For an
        // LL line from (110, 0) to (110, 200) and a position of (100, 90) the normal ends up as
        // (1, 0) and the distance is 10.
        value = static_cast<float>(nx * (xe - px) + ny * (ye - py));
      }
      ld->values[j] = value;
      ld->valid[j] = 1;
    }
    // Keeps the count in step with the valid marks, which were all just set to 1.
    ld->nbr_valid = ld->nbr_lines;
  }
}

// Derives the warp of each side pair from the lines whose averaged ratio lies near a threshold. It
// reads centre_mean and centre_std from the detection step and the distances of the current
// result, so it comes after position_and_distances.
void compute_warp(qvsignalquality_cone_warp_t *cw) {
  qvsignalquality_cone_warp_data_t *res = cw->result;
  // Without a stable or finished detection the warp is marked invalid; the warp fields keep their
  // earlier values and must not be read.
  if (!cw->stable && !cw->done) {
    res->warp_valid = 0;
    return;
  }
  const qvsignalquality_config_t &c = cw->config;
  const float diameter = c.cone_diameter_mm;
  for (int k = 0; k < 2; k++) {
    const float m = cw->centre_mean[k];
    const float s = cw->centre_std[k];
    // The threshold lies at the configured fraction of the way from the centre transmission up to
    // 1. With m = 0.2 and a fraction of 0.5, theta is 0.6.
    const float theta = m + (1.0f - m) * c.cone_threshold_fraction;
    // The half width of the window scales with the contrast: m = 0.2 gives 0.06, so around a theta
    // of 0.6 the window runs from 0.54 to 0.66.
    const float wh = 0.075f * (1.0f - m);
    // The lower limit also stays above the spread of the centre lines, by 2.5 standard deviations
    // or at least 0.02.
    float lo = std::max(std::max(2.5f * s, 0.02f) + m, theta - wh);
    // A noisy centre could push the lower limit past theta; this holds it at least 0.01 below.
    // With m = 0.2, s = 0.2 and theta = 0.6 the limit of 0.7 comes back to 0.59.
    lo = std::min(lo, theta - 0.01f);
    // The cap at 0.98 leaves out lines that are practically unshadowed.
    const float hi = std::min(theta + wh, 0.98f);

    // Sums per hand: [0] left (d <= 0), [1] right (d > 0).
    double s_ee[2] = {0, 0}, s_e[2] = {0, 0}, s_ed[2] = {0, 0}, s_d[2] = {0, 0};
    double n[2] = {0, 0};
    const qvsignalquality_line_data_t *rl = family(res, k, kAveragedRatio);
    const qvsignalquality_line_data_t *dl = family(res, k, kDistance);
    if (rl != nullptr && dl != nullptr) {
      for (int j = 0; j < rl->nbr_lines; j++) {
        // Index j names the same line in both families, because they were copied from one line
        // list when the result was created.
        const float r = rl->values[j];
        const float d = dl->values[j];
        // Lines more than 10 mm outside the nominal cone edge are ignored, even if their ratio
        // happens to fall into the window.
        if (!(std::fabs(d) <= 0.5f * diameter + 10.0f) || !(r >= lo && r <= hi)) continue;
        const double e = static_cast<double>(r) - theta;
        const int hand = d > 0.0f ? 1 : 0;
        s_ee[hand] += e * e;
        s_e[hand] += e;
        n[hand] += 1.0;
        s_ed[hand] += e * d;
        s_d[hand] += d;
      }
    }
    float edge[2];
    // A hand without any line in the window has zero sums and so a zero determinant. Its edge
    // becomes 0, which below stands for no edge found.
    for (int hand = 0; hand < 2; hand++) {
      const double det = s_ee[hand] * s_e[hand] - n[hand] * n[hand];
      edge[hand] = std::fabs(det) > 1e-4 ? static_cast<float>((s_e[hand] * s_ed[hand] - n[hand] * s_d[hand]) / det)
                                         : 0.0f;
    }
    float radius;
    // With both edges known the radius is half their distance, so an error in the cone position
    // cancels out: edges at -40 and 44 give 42.
    if (edge[0] != 0.0f && edge[1] != 0.0f) {
      radius = (edge[1] - edge[0]) / 2.0f;
    } else if (edge[1] == 0.0f) {
      radius = edge[0];
    } else {
      radius = edge[1];
    }
    // The share of the way from the cone edge to its centre, held between 0 and 1. A radius of 42
    // on a diameter of 100 gives 0.16.
    const float fraction = std::min(std::max(1.0f - 2.0f * radius / diameter, 0.0f), 1.0f);
    // Interpolates linearly between the two heights: an edge height of 1, a centre height of 11
    // and a fraction of 0.16 give 2.6.
    const float warp = c.cone_edge_height_mm + fraction * (c.cone_centre_height_mm - c.cone_edge_height_mm);
    if (k == kLL) {
      res->ll_transmission_threshold = theta;
      res->ll_radius_left = edge[0];
      res->ll_radius_right = edge[1];
      res->ll_warp = warp;
    } else {
      res->ss_transmission_threshold = theta;
      res->ss_radius_left = edge[0];
      res->ss_radius_right = edge[1];
      res->ss_warp = warp;
    }
  }
  res->warp_valid = 1;
}

// Fills the whole result from the running averages. The order matters: the ratio families feed the
// position, the position feeds the distances, and the warp needs ratios and distances. The
// detection figures copied here are those of the latest detection step, which runs after this
// function when a frame is added.
void compute_result(qvsignalquality_cone_warp_t *cw) {
  qvsignalquality_cone_warp_data_t *res = cw->result;
  const bool progressive = !cw->interlaced;
  const uint32_t *acc = cw->nbr_accepted_frames;
  const uint32_t *rej = cw->nbr_rejected_frames;

  fill_matrix(cw, res->background_matrix, [&](int e, int d, size_t i, float *v, bool *valid) {
    // One zero sample since the last reset is enough to leave a line out; the same holds for the
    // other three matrices.
    if (same_side(cw, e, d) || cw->zero_count[i] > 0 || cw->background[i] < 1e-4f) return;
    *v = cw->background[i];
    *valid = true;
  });
  update_families(cw, kBackground, res->background_matrix);

  // In an interlaced stream both halves must be without accepted and rejected frames; a
  // progressive one is judged by half 0 alone.
  const bool no_detect_frame = acc[0] == 0 && rej[0] == 0 && ((acc[1] == 0 && rej[1] == 0) || progressive);
  if (no_detect_frame) {
    // Nothing measured yet: the current picture is the background.
    qvsignalquality_signal_matrix_copy(res->current_matrix, res->background_matrix);
    copy_families(cw, kCurrent, kBackground);
  } else {
    fill_matrix(cw, res->current_matrix, [&](int e, int d, size_t i, float *v, bool *valid) {
      // Returning early leaves the cell at 0 and invalid.
      if (same_side(cw, e, d) || cw->zero_count[i] > 0 || cw->current[i] < 0.0f) return;
      *v = cw->current[i];
      *valid = true;
    });
    update_families(cw, kCurrent, res->current_matrix);
  }

  fill_matrix(cw, res->ratio_matrix, [&](int e, int d, size_t i, float *v, bool *valid) {
    // An excluded line gets 1.0, the value of an unattenuated line, but stays marked invalid.
    if (same_side(cw, e, d) || cw->zero_count[i] > 0) {
      *v = 1.0f;
      return;
    }
    // A negative ratio is the marker for no usable ratio; the cell stays 0 and invalid.
    if (cw->ratio[i] < 0.0f) return;
    *v = cw->ratio[i];
    *valid = true;
  });
  update_families(cw, kRatio, res->ratio_matrix);

  // Until each half has an accepted frame there is no average to divide, so the ratio of single
  // frames stands in. Position, detection and warp can then read the averaged family in either
  // case.
  if (acc[0] == 0 || (acc[1] == 0 && !progressive)) {
    qvsignalquality_signal_matrix_copy(res->averaged_ratio_matrix, res->ratio_matrix);
    copy_families(cw, kAveragedRatio, kRatio);
  } else {
    fill_matrix(cw, res->averaged_ratio_matrix, [&](int e, int d, size_t i, float *v, bool *valid) {
      // The background must reach 1.0 here, the same limit that add_values applies to the
      // single-frame ratio; smaller divisors would blow up noise.
      if (same_side(cw, e, d) || cw->zero_count[i] > 0 || cw->background[i] < 1.0f) {
        *v = 1.0f;
        return;
      }
      // Quotient of the two averages, not an average of quotients: a current level of 30 over a
      // background of 120 gives 0.25.
      const float r = cw->current[i] / cw->background[i];
      if (r < 0.0f) return;
      *v = r;
      *valid = true;
    });
    update_families(cw, kAveragedRatio, res->averaged_ratio_matrix);
  }

  // Needs both ratio families in place, since it picks one of them.
  position_and_distances(cw);

  res->flags = cw->flags;
  res->nbr_background_frames = cw->nbr_background_frames[0] + cw->nbr_background_frames[1];
  res->nbr_accepted_frames = acc[0] + acc[1];
  // The result arrays hold SS at index 0 and LL at index 1; the state arrays are indexed by kSS
  // and kLL, hence the mapping.
  const int order[2] = {kSS, kLL};
  for (int i = 0; i < 2; i++) {
    res->centre_mean[i] = cw->centre_mean[order[i]];
    res->shadow_width[i] = cw->shadow_width[order[i]];
    res->edge_asymmetry[i] = cw->edge_asymmetry[order[i]];
    res->centre_offset[i] = cw->centre_offset[order[i]];
  }
  res->stable = cw->stable;
  res->done = cw->done;
  compute_warp(cw);
  // Set last, so that a later query returns this result instead of computing it again.
  cw->result_valid = 1;
}

// ---------------------------------------------------------------------------
// Detection

void detection_step(qvsignalquality_cone_warp_t *cw) {
  const bool progressive = !cw->interlaced;
  // Ratios mean nothing without a background. Each half in use needs at least one background
  // frame, otherwise any earlier detection is withdrawn.
  if (cw->nbr_background_frames[0] == 0 || (cw->nbr_background_frames[1] == 0 && !progressive)) {
    cw->done = 0;
    cw->stable = 0;
    return;
  }
  // Frames are counted per half; progressive frames all count under half 0.
  const int c = progressive ? 0 : cw->last_half;
  const qvsignalquality_config_t &cfg = cw->config;
  const float diameter = cfg.cone_diameter_mm;
  const float max_offset = cfg.cone_max_centre_offset_mm;
  const float t = cfg.cone_max_centre_transmission;
  const qvsignalquality_cone_warp_data_t *res = cw->result;

  // Change of the centre mean since the previous step. It stays 0 when too few centre lines exist
  // to form a mean.
  float delta_m[2] = {0.0f, 0.0f};
  float d_a[2] = {0.0f, 0.0f};
  for (int k = 0; k < 2; k++) {
    const qvsignalquality_line_data_t *rl = family(res, k, kAveragedRatio);
    const qvsignalquality_line_data_t *dl = family(res, k, kDistance);
    // The defaults describe an unshadowed centre: full transmission and no spread.
    float m = 1.0f;
    float s = 0.0f;
    if (rl == nullptr || dl == nullptr || rl->nbr_lines == 0) {
      // Twice the allowed offset stands for unknown and cannot pass the offset test.
      cw->centre_offset[k] = 2.0f * max_offset;
    } else {
      int q = 0;
      double sum_r = 0.0, sum_r2 = 0.0, sum_ad = 0.0, sum_a = 0.0;
      float largest_a = -FLT_MAX;
      bool any = false;
      for (int j = 0; j < rl->nbr_lines; j++) {
        const float r = rl->values[j];
        const float d = dl->values[j];
        // Lines passing within 10 mm of the cone position form the centre statistics.
        if (std::fabs(d) < 10.0f) {
          q++;
          sum_r += r;
          sum_r2 += static_cast<double>(r) * r;
        }
        const float a = 1.0f - r;
        // The shadow centre is taken from clearly darkened lines only, those losing more than a
        // fifth of their level within 0.67 diameters of the position.
        if (a > 0.2f && std::fabs(d) < 0.67f * diameter) {
          sum_ad += static_cast<double>(a) * d;
          sum_a += a;
          if (!any || a > largest_a) {
            // Remembers the distance of the darkest line, from which the dark core is measured
            // further down.
            largest_a = a;
            d_a[k] = d;
            any = true;
          }
        }
      }
      // Distance averaged with the attenuation as weight: 0.8 at 2 mm and 0.4 at -1 mm give (1.6 -
      // 0.4) / 1.2 = 1 mm off the cone position.
      cw->centre_offset[k] = sum_a > 0.1 ? static_cast<float>(sum_ad / sum_a) : 2.0f * max_offset;
      // Fewer than four centre lines leave the defaults, so the side counts as unshadowed.
      if (q >= 4) {
        m = static_cast<float>(sum_r / q);
        // Standard deviation from the sums: ratios 0.2, 0.2, 0.3 and 0.3 give (0.26 - 0.25) / 4 =
        // 0.0025 and so 0.05.
        s = qvsqrtf(static_cast<float>((sum_r2 - sum_r * sum_r / q) / q));
        // Must run before centre_mean is overwritten below, as it still holds the value of the
        // previous step.
        delta_m[k] = m - cw->centre_mean[k];
      }
    }
    cw->centre_mean[k] = m;
    cw->centre_std[k] = s;
    // A width of -1 means not measured. It stays so when the centre test below fails and the
    // shadow is not examined.
    cw->shadow_width[k] = -1.0f;
    cw->edge_asymmetry[k] = 0.0f;
    cw->min_centre_mean[k] = std::min(cw->min_centre_mean[k], m);
  }

  // Both side pairs must see a dark centre; the costlier shape tests run only then.
  bool ok = cw->centre_mean[kLL] < t && cw->centre_mean[kSS] < t;
  if (ok) {
    float delta_rho[2] = {0.0f, 0.0f};
    for (int k = 0; k < 2; k++) {
      const qvsignalquality_line_data_t *rl = family(res, k, kAveragedRatio);
      const qvsignalquality_line_data_t *dl = family(res, k, kDistance);
      const int n = (rl != nullptr && dl != nullptr) ? rl->nbr_lines : 0;
      const float m = cw->centre_mean[k];
      // The dark core consists of the lines with more than 80 percent of the centre attenuation: m
      // = 0.2 gives a limit of 0.64.
      const float a_thr = 0.8f * (1.0f - m);
      // The outer limits start at the cone position and the core limits at the darkest line; from
      // there both only widen.
      float d_max = 0.0f, d_min = 0.0f;
      float lo = d_a[k], hi = d_a[k];
      int ring_count = 0;
      double ring_sum = 0.0;
      for (int j = 0; j < n; j++) {
        const float r = rl->values[j];
        const float d = dl->values[j];
        const float a = 1.0f - r;
        const float ad = std::fabs(d);
        if (ad < diameter) {
          // Any line that loses more than a tenth belongs to the shadow as a whole, and the
          // outermost such lines set its width.
          if (a > 0.1f) {
            d_max = std::max(d_max, d);
            d_min = std::min(d_min, d);
          }
          if (a > a_thr) {
            if (d < d_a[k]) lo = std::min(lo, d);
            if (d > hi) hi = d;
          }
        }
        // The ring lies just outside the cone, where the light should be unblocked: for a diameter
        // of 100 it covers distances between 75 and 125 on both sides.
        if (ad > 0.75f * diameter && ad < 0.75f * diameter + 50.0f) {
          ring_count++;
          ring_sum += r;
        }
      }
      cw->shadow_width[k] = d_max - d_min;
      // Compares the soft edges of the two sides. With outer limits of 50 and -50 and core limits
      // of 42 and -41 it is 8 + (-9) = -1; a symmetric shadow gives 0.
      cw->edge_asymmetry[k] = (d_max - hi) + (d_min - lo);
      // With fewer than four ring lines the ring counts as fully lit and unchanged.
      float rho = 1.0f;
      if (ring_count >= 4) {
        rho = static_cast<float>(ring_sum / ring_count);
        // Taken before ring_mean is replaced, for the same reason as delta_m.
        delta_rho[k] = rho - cw->ring_mean[k];
      }
      cw->ring_mean[k] = rho;
      cw->max_ring_mean[k] = std::max(cw->max_ring_mean[k], rho);
    }
    // Interlaced frames are counted per half, so 15 in each half make up 30.
    const uint32_t limit = progressive ? 30 : 15;
    for (int k = 0; k < 2 && ok; k++) {
      // The shadow must be nearly symmetric and at least about as wide as the cone; a smaller
      // object fails on its width.
      ok = std::fabs(cw->edge_asymmetry[k]) < 10.0f && cw->shadow_width[k] > 0.9f * diameter;
      // The centre has to be at its darkest, within 0.005 of the lowest mean seen in this run, and
      // must have stopped moving. A cone still being put down keeps changing by more than that.
      ok = ok && cw->centre_mean[k] < cw->min_centre_mean[k] + 0.005f && cw->min_centre_mean[k] < t &&
           std::fabs(delta_m[k]) < 0.005f;
      // The ring must stay close to its full level and near its highest mean. A drop there means
      // something besides the cone blocks the light.
      ok = ok && cw->ring_mean[k] >= 0.95f && cw->max_ring_mean[k] <= 1.05f &&
           cw->ring_mean[k] > cw->max_ring_mean[k] - 0.005f && std::fabs(delta_rho[k]) < 0.005f;
      // The offset is judged once enough frames of the side's half were accepted.
      const uint32_t accepted = cw->nbr_accepted_frames[k == kLL ? 0 : 1];
      if (ok && accepted > limit) ok = std::fabs(cw->centre_offset[k]) < max_offset;
    }
  }

  if (ok) {
    if (!cw->stable) {
      cw->ok_streak++;
      // The fifth good frame in a row makes the detection stable; a single bad frame before that
      // starts the count again.
      if (cw->ok_streak > 4) cw->stable = 1;
    }
    // The counter is also the n from which add_values derives the weight of the next frame in the
    // average.
    cw->nbr_accepted_frames[c]++;
    return;
  }
  if (cw->stable) {
    // The frame that broke the stable run is taken out again.
    cw->done = 1;
    // The snapshot was taken by add_values before this frame was averaged in, so restoring it
    // leaves the average of the good frames only.
    memcpy(cw->current, cw->snapshot, nbr_lines_of(cw) * sizeof(float));
  } else {
    cw->ok_streak = 0;
    // Zero accepted frames give the next frame of a half the full weight of 1, so it replaces the
    // unusable average in its rows.
    cw->nbr_accepted_frames[0] = cw->nbr_accepted_frames[1] = 0;
    // The extremes belong to the abandoned run and would otherwise reject the next one.
    cw->min_centre_mean[0] = cw->min_centre_mean[1] = 1.0f;
    cw->max_ring_mean[0] = cw->max_ring_mean[1] = 0.0f;
  }
  cw->nbr_rejected_frames[c]++;
}

}  // namespace

// ---------------------------------------------------------------------------
// State

qvsignalquality_cone_warp_t *qvsignalquality_cone_warp_create(qvsignalquality_t *sq) {
  QV_ASSERT(sq != nullptr && sq->fixpoint_geometry != nullptr);
  auto *cw = static_cast<qvsignalquality_cone_warp_t *>(QV_CALLOC(1, sizeof(qvsignalquality_cone_warp_t)));
  // The settings are copied here, so changing sq->config later has no effect on this state.
  cw->config = sq->config;
  cw->fixpoint_geometry = qvtypes_fixpoint_geometry_clone(sq->fixpoint_geometry);
  // The side tables and the line lengths stay the property of the context; only the pointers are
  // kept. The state must not outlive them, and its free function leaves them alone.
  cw->emitter_side = sq->emitter_side;
  cw->detector_side = sq->detector_side;
  cw->line_length = sq->line_length;
  cw->nbr_emitters = sq->nbr_emitters;
  cw->nbr_detectors = sq->nbr_detectors;
  cw->frame_version = -1;
  const size_t n = nbr_lines_of(cw);
  cw->background = alloc_array<float>(n);
  cw->zero_count = alloc_array<int32_t>(n);
  cw->ratio = alloc_array<float>(n);
  cw->current = alloc_array<float>(n);
  cw->snapshot = alloc_array<float>(n);
  cw->scratch = alloc_array<float>(n);
  // No frame yet: no line has a usable ratio.
  for (size_t i = 0; i < n; i++) cw->ratio[i] = -1.0f;
  // One mask serves for emitters and detectors alike, so it needs the larger of the two counts.
  const size_t components = static_cast<size_t>(std::max(cw->nbr_emitters, cw->nbr_detectors));
  cw->all_pass = alloc_array<uint8_t>(components);
  memset(cw->all_pass, 1, components);
  cw->result = qvsignalquality_cone_warp_data_create(sq);
  // Comes last because it clears the arrays allocated above.
  reset_state(cw);
  return cw;
}

// Accepts null. Frees what the state made itself: the result, the frame objects, the cloned
// geometry and the arrays.
void qvsignalquality_cone_warp_free(qvsignalquality_cone_warp_t *cw) {
  if (cw == nullptr) return;
  qvsignalquality_cone_warp_data_free(cw->result);
  if (cw->decoded_frame != nullptr) qvframe_scan_ic_decoded_v5_destroy(cw->decoded_frame);
  if (cw->scheme != nullptr) qvtypes_scan_ic_scheme_v5_destroy(cw->scheme);
  qvtypes_fixpoint_geometry_free(cw->fixpoint_geometry);
  free(cw->background);
  free(cw->zero_count);
  free(cw->ratio);
  free(cw->current);
  free(cw->snapshot);
  free(cw->scratch);
  free(cw->all_pass);
  free(cw);
}

void qvsignalquality_cone_warp_reset(qvsignalquality_t *sq) { reset_state(state_of(sq)); }

// ---------------------------------------------------------------------------
// Frames

void qvsignalquality_cone_warp_add_background(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvsignalquality_cone_warp_add_internal(sq, frame, 1);
}

// A detection frame is compared with the background, so background frames have to be added first;
// until then detection_step cannot succeed.
void qvsignalquality_cone_warp_add_detect(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvsignalquality_cone_warp_add_internal(sq, frame, 0);
}

// Common entry of background and detection frames. It decodes the raw frame and passes the values
// on, while rejected frames leave the averages untouched.
void qvsignalquality_cone_warp_add_internal(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame, int background) {
  qvsignalquality_cone_warp_t *cw = state_of(sq);
  QV_ASSERT(frame != nullptr);
  const int fvers = SCAN_IC_GET_FVERS(frame);
  // The first frame of any type settles the scheme. If none can be made, decoded_frame stays null,
  // and the test of scheme below keeps it from being used.
  if (cw->frame_version < 0) {
    cw->frame_version = fvers;
    cw->scheme = fvers == 6 ? qvtypes_scan_ic_scheme_v6_create(cw->fixpoint_geometry)
                            : qvtypes_scan_ic_scheme_v5_create(cw->fixpoint_geometry);
    if (cw->scheme != nullptr) {
      qvtypes_scan_ic_scheme_v5_create_conversion_info(cw->scheme);
      cw->decoded_frame = qvframe_scan_ic_decoded_v5_create(cw->scheme);
    }
  }
  const int ftype = SCAN_IC_GET_FTYPE(frame);
  switch (ftype) {
    case SCAN_IC_FTYPE_PROGRESSIVE:
    case SCAN_IC_FTYPE_INTERLACED:
      if (fvers <= 4) {
        // Printed once per measurement, because a reset clears the flag.
        if (!(cw->flags & QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_VERSION)) {
          QV_ERROR("FVERS %i not supported\n", fvers);
          cw->flags |= QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_VERSION;
          cw->result_valid = 0;  // the result carries the flags
        }
        return;
      }
      if (cw->scheme == nullptr) {
        if (say_once(cw, kSaidNoScheme)) QV_ERROR("No frame scheme for this geometry; cone-warp frames are dropped\n");
        return;
      }
      // Conversion works on the unpacked frame, so it is reached only after a successful unpack.
      if (!qvframe_scan_ic_decoded_v5_unpack(frame, cw->decoded_frame) ||
          !qvframe_scan_ic_decoded_v5_convert_values(cw->decoded_frame)) {
        if (say_once(cw, kSaidDecodeFailed)) QV_ERROR("Unable to decode scan frame %u\n", SCAN_IC_GET_FNUM(frame));
        return;
      }
      qvsignalquality_cone_warp_add_v5(sq, cw->decoded_frame, background);
      return;
    case SCAN_IC_FTYPE_ACTIVE_PEN:
      // Pen frames carry no scan matrix; they change neither the averages nor the validity of the
      // result.
      return;
    default:
      if (!(cw->flags & QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_FRAME)) {
        QV_ERROR("Unsupported frame type '%i'\n", ftype);
        cw->flags |= QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_FRAME;
        cw->result_valid = 0;
      }
      return;
  }
}

// For callers that already hold a decoded frame. Its values must be converted and its scheme must
// match the matrix size of this state, since the rows are read without further checks.
void qvsignalquality_cone_warp_add_v5(qvsignalquality_t *sq, const qvframe_scan_ic_decoded_v5_t *decoded,
                                      int background) {
  qvsignalquality_cone_warp_t *cw = state_of(sq);
  QV_ASSERT(decoded != nullptr);
  QV_ASSERT(decoded->convert.valid);
  QV_ASSERT(decoded->ref_scheme != nullptr && decoded->ref_scheme->nbr_emitters == cw->nbr_emitters &&
            decoded->ref_scheme->nbr_detectors == cw->nbr_detectors);
  const int interlaced = decoded->ftype == SCAN_IC_FTYPE_INTERLACED;
  // The half field is read for interlaced frames only; a progressive frame is half 0.
  const int half = interlaced ? decoded->fiframe : 0;
  if (half > 1) {
    // Only two interlace halves exist; the frame's field says otherwise.
    if (say_once(cw, kSaidBadHalf)) QV_ERROR("Interlaced frame with half %d dropped\n", half);
    return;
  }
  // Joins the two fields into the one word that add_values takes apart again: 500 and code 2 give
  // 500 + 2048 = 2548.
  const uint16_t fdiv = static_cast<uint16_t>((decoded->fdiv & 0x3FFu) | ((decoded->fdiv_aux1 & 0x1Fu) << 10));
  qvsignalquality_cone_warp_add_values(sq, decoded->value_matrix, interlaced, half, fdiv, background);
}

// Averages one frame into the background or the current picture, refreshes the single-frame ratios
// and, for a detection frame, computes the result and advances the detection. The values form a
// full emitter by detector matrix, even for an interlaced frame, of which only the rows of its
// half are read.
void qvsignalquality_cone_warp_add_values(qvsignalquality_t *sq, const float *values, int interlaced, int half,
                                          uint16_t fdiv, int background) {
  qvsignalquality_cone_warp_t *cw = state_of(sq);
  QV_ASSERT(values != nullptr);
  QV_ASSERT(half == 0 || half == 1);
  const int h = interlaced ? half : 0;
  // Half 1 visits emitters 1, 3, 5 and half 0 emitters 0, 2, 4; a progressive frame visits them
  // all.
  const int first_row = interlaced ? h : 0;
  const int step = interlaced ? 2 : 1;
  const int ne = cw->nbr_emitters;
  const int nd = cw->nbr_detectors;

  // Cleared before anything changes, so a query after a background frame computes the result anew.
  cw->result_valid = 0;
  cw->interlaced = interlaced ? 1 : 0;
  cw->last_half = h;

  uint32_t n;
  if (background) {
    n = cw->nbr_background_frames[h];
    cw->nbr_background_frames[h]++;
  } else {
    n = cw->nbr_accepted_frames[h];
    // Must precede the averaging below. Once the run is stable, the picture without this frame is
    // kept in case the frame breaks the run.
    if (cw->stable && !cw->done) memcpy(cw->snapshot, cw->current, nbr_lines_of(cw) * sizeof(float));
  }
  // Weight of the new frame: with three frames already averaged it is 1/4, which keeps a plain
  // mean. After the detection is done it is 0, so both averages stay frozen.
  const float g = cw->done ? 0.0f : 1.0f / static_cast<float>(n + 1);

  const uint32_t sample_divisor = fdiv & 0x3FFu;
  const uint32_t fdiv_aux = (fdiv >> 10) & 0x1Fu;
  // Zero means that no code has been stored for this half yet.
  if (cw->fdiv_aux[h] == 0) {
    cw->fdiv_aux[h] = fdiv_aux;
  } else if (fdiv_aux != cw->fdiv_aux[h]) {
    // The levels follow the auxiliary code linearly: carry the history over.
    cw->flags |= QVSIGNALQUALITY_CONE_FLAG_FDIV_AUX_CHANGED;
    // A change of the code from 2 to 3 scales by 1.5, so a background of 200 becomes 300.
    // Background, current and snapshot move together, which keeps their ratios. Only the rows of
    // this half change, as each half keeps its own code.
    const float scale = static_cast<float>(fdiv_aux) / static_cast<float>(cw->fdiv_aux[h]);
    cw->fdiv_aux[h] = fdiv_aux;
    for (int e = first_row; e < ne; e += step) {
      const size_t row = static_cast<size_t>(e) * nd;
      for (int d = 0; d < nd; d++) {
        cw->background[row + d] *= scale;
        cw->current[row + d] *= scale;
        cw->snapshot[row + d] *= scale;
      }
    }
  }
  if (cw->sample_divisor[h] == 0) {
    cw->sample_divisor[h] = sample_divisor;
  } else if (sample_divisor != cw->sample_divisor[h]) {
    // A changed divisor is only flagged; the history is not rescaled and the first divisor stays
    // the reference.
    cw->flags |= QVSIGNALQUALITY_CONE_FLAG_SAMPLE_DIVISOR_CHANGED;
  }

  float *target = background ? cw->background : cw->current;
  for (int e = first_row; e < ne; e += step) {
    const size_t row = static_cast<size_t>(e) * nd;
    for (int d = 0; d < nd; d++) {
      const size_t i = row + d;
      const float v = values[i];
      // A zero sample is kept out of the average and counted instead; from then on the line is
      // excluded until the next reset.
      if (v != 0.0f) {
        // Incremental mean: a target of 100, a sample of 120 and a weight of 1/4 give 105.
        target[i] += (v - target[i]) * g;
      } else {
        cw->zero_count[i]++;
      }
      // Ratio of this single sample to the averaged background, or -1 where it is unusable. It is
      // refreshed even after the detection is done.
      cw->ratio[i] = (cw->zero_count[i] > 0 || cw->background[i] < 1.0f) ? -1.0f : v / cw->background[i];
    }
  }
  if (background || cw->done) return;
  // Comes before the detection because that reads the averaged ratio and distance families filled
  // here. The accepted or rejected count of this frame is raised only afterwards.
  compute_result(cw);
  detection_step(cw);
}

// ---------------------------------------------------------------------------
// Queries

uint32_t qvsignalquality_cone_warp_get_nbr_background_frames(const qvsignalquality_t *sq) {
  const qvsignalquality_cone_warp_t *cw = state_of(sq);
  return cw->nbr_background_frames[0] + cw->nbr_background_frames[1];
}

uint32_t qvsignalquality_cone_warp_get_nbr_accepted_frames(const qvsignalquality_t *sq) {
  const qvsignalquality_cone_warp_t *cw = state_of(sq);
  return cw->nbr_accepted_frames[0] + cw->nbr_accepted_frames[1];
}

uint32_t qvsignalquality_cone_warp_get_nbr_rejected_frames(const qvsignalquality_t *sq) {
  const qvsignalquality_cone_warp_t *cw = state_of(sq);
  return cw->nbr_rejected_frames[0] + cw->nbr_rejected_frames[1];
}

// Reports the finished state, not the stable one: detection is done when a frame breaks a stable
// run or when set by hand.
int qvsignalquality_cone_is_detected(const qvsignalquality_t *sq) { return state_of(sq)->done ? 1 : 0; }

// Ends the measurement by hand. Further frames no longer change the averages or run the detection,
// and compute_warp accepts done in place of stable.
void qvsignalquality_cone_set_detected(qvsignalquality_t *sq) { state_of(sq)->done = 1; }

// Only looks at a result that is already computed and does not trigger one, so it returns 0 after
// a new background frame until the data is fetched.
int qvsignalquality_cone_warp_is_complete(const qvsignalquality_t *sq) {
  const qvsignalquality_cone_warp_t *cw = state_of(sq);
  return cw->result_valid && cw->result->warp_valid ? 1 : 0;
}

qvsignalquality_cone_warp_data_t *qvsignalquality_get_cone_warp_data(qvsignalquality_t *sq) {
  qvsignalquality_cone_warp_t *cw = state_of(sq);
  // Computes on demand. The returned object belongs to the state and is overwritten by later
  // frames; a caller who wants to keep it takes a clone.
  if (!cw->result_valid) compute_result(cw);
  return cw->result;
}

// ---------------------------------------------------------------------------
// Results

qvsignalquality_cone_warp_data_t *qvsignalquality_cone_warp_data_create(qvsignalquality_t *sq) {
  // Builds an empty result: the line lists of both side pairs and the four matrices. The
  // background family selects the lines, and the other kinds are copies of it.
  QV_ASSERT(sq != nullptr && sq->fixpoint_geometry != nullptr);
  const qvsignalquality_config_t &c = sq->config;
  auto *d = static_cast<qvsignalquality_cone_warp_data_t *>(QV_CALLOC(1, sizeof(qvsignalquality_cone_warp_data_t)));
  d->config = c;
  d->signal_quality = sq;
  d->nbr_emitters = sq->nbr_emitters;
  d->nbr_detectors = sq->nbr_detectors;
  const int32_t(*corners)[2] = sq->fixpoint_geometry->display_corners;
  // The corners are in 1/256 mm, so a difference of 128000 is 500 mm.
  const float width = static_cast<float>(corners[2][0] - corners[0][0]) / 256.0f;
  const float height = static_cast<float>(corners[2][1] - corners[0][1]) / 256.0f;
  // LL pairs sides 0 and 2 and SS pairs sides 1 and 3, each in both directions, so a line counts
  // whichever of the two sides holds its emitter.
  const int ll_e[2] = {0, 2}, ll_d[2] = {2, 0};
  const int ss_e[2] = {1, 3}, ss_d[2] = {3, 1};
  for (int k = 0; k < 2; k++) {
    qvsignalquality_line_data_t *first =
        k == kLL ? qvsignalquality_line_data_create(sq, ll_e, ll_d, 0.0f, c.cone_max_angle_deg, 0.0f, FLT_MAX, 0.0f,
                                                    height)
                 : qvsignalquality_line_data_create(sq, ss_e, ss_d, 0.0f, c.cone_max_angle_deg, 0.0f, FLT_MAX, 0.0f,
                                                    width);
    *family_slot(d, k, 0) = first;
    for (int kind = 1; kind < kKinds; kind++) {
      qvsignalquality_line_data_t *ld = nullptr;
      if (first != nullptr) {
        ld = qvsignalquality_line_data_alloc(first->nbr_lines);
        // Copying keeps the lines in the same order in each family. The warp and the detection
        // depend on this when they read the ratio and the distance of line j from two families.
        qvsignalquality_line_data_copy(ld, first);
      }
      *family_slot(d, k, kind) = ld;
    }
  }
  for (int i = 0; i < 4; i++) *matrix_slot(d, i) = qvsignalquality_signal_matrix_create(sq->nbr_emitters, sq->nbr_detectors);
  return d;
}

// Copies into an existing result without allocating. Both sides must have the same matrix size and
// the same families present; signal_quality of the destination is left as it is.
void qvsignalquality_cone_warp_data_copy(qvsignalquality_cone_warp_data_t *sqwd_dst,
                                         const qvsignalquality_cone_warp_data_t *sqwd_src) {
  QV_ASSERT(sqwd_dst != nullptr && sqwd_src != nullptr);
  QV_ASSERT(sqwd_dst->nbr_emitters == sqwd_src->nbr_emitters);
  QV_ASSERT(sqwd_dst->nbr_detectors == sqwd_src->nbr_detectors);
  sqwd_dst->config = sqwd_src->config;
  sqwd_dst->flags = sqwd_src->flags;
  sqwd_dst->nbr_background_frames = sqwd_src->nbr_background_frames;
  sqwd_dst->nbr_accepted_frames = sqwd_src->nbr_accepted_frames;
  sqwd_dst->position_valid = sqwd_src->position_valid;
  sqwd_dst->position_x = sqwd_src->position_x;
  sqwd_dst->position_y = sqwd_src->position_y;
  for (int i = 0; i < 2; i++) {
    sqwd_dst->centre_mean[i] = sqwd_src->centre_mean[i];
    sqwd_dst->shadow_width[i] = sqwd_src->shadow_width[i];
    sqwd_dst->edge_asymmetry[i] = sqwd_src->edge_asymmetry[i];
    sqwd_dst->centre_offset[i] = sqwd_src->centre_offset[i];
  }
  sqwd_dst->stable = sqwd_src->stable;
  sqwd_dst->done = sqwd_src->done;
  sqwd_dst->warp_valid = sqwd_src->warp_valid;
  sqwd_dst->ss_transmission_threshold = sqwd_src->ss_transmission_threshold;
  sqwd_dst->ss_radius_left = sqwd_src->ss_radius_left;
  sqwd_dst->ss_radius_right = sqwd_src->ss_radius_right;
  sqwd_dst->ss_warp = sqwd_src->ss_warp;
  sqwd_dst->ll_transmission_threshold = sqwd_src->ll_transmission_threshold;
  sqwd_dst->ll_radius_left = sqwd_src->ll_radius_left;
  sqwd_dst->ll_radius_right = sqwd_src->ll_radius_right;
  sqwd_dst->ll_warp = sqwd_src->ll_warp;
  for (int k = 0; k < 2; k++) {
    for (int kind = 0; kind < kKinds; kind++) {
      qvsignalquality_line_data_t *dst = *family_slot(sqwd_dst, k, kind);
      const qvsignalquality_line_data_t *src = family(sqwd_src, k, kind);
      // Either both have the family or neither does; otherwise lines would be lost or copied into
      // nothing.
      QV_ASSERT((dst == nullptr) == (src == nullptr));
      if (src != nullptr) qvsignalquality_line_data_copy(dst, src);
    }
  }
  for (int i = 0; i < 4; i++)
    qvsignalquality_signal_matrix_copy(*matrix_slot(sqwd_dst, i),
                                       *matrix_slot(const_cast<qvsignalquality_cone_warp_data_t *>(sqwd_src), i));
}

// Every part is made from the source's own sizes, so the clone owns all its
// arrays; signal_quality still names the source's context.
qvsignalquality_cone_warp_data_t *qvsignalquality_cone_warp_data_clone(const qvsignalquality_cone_warp_data_t *src) {
  QV_ASSERT(src != nullptr);
  auto *d = static_cast<qvsignalquality_cone_warp_data_t *>(QV_CALLOC(1, sizeof(qvsignalquality_cone_warp_data_t)));
  d->signal_quality = src->signal_quality;
  // The counts are set before the copy, which asserts that they match.
  d->nbr_emitters = src->nbr_emitters;
  d->nbr_detectors = src->nbr_detectors;
  for (int k = 0; k < 2; k++) {
    for (int kind = 0; kind < kKinds; kind++) {
      const qvsignalquality_line_data_t *s = family(src, k, kind);
      *family_slot(d, k, kind) = s != nullptr ? qvsignalquality_line_data_alloc(s->nbr_lines) : nullptr;
    }
  }
  for (int i = 0; i < 4; i++) *matrix_slot(d, i) = qvsignalquality_signal_matrix_create(src->nbr_emitters, src->nbr_detectors);
  // Fills the parts just allocated and also takes over the scalar fields, including the settings.
  qvsignalquality_cone_warp_data_copy(d, src);
  return d;
}

// Accepts null and frees all families and matrices. The context named by signal_quality is only
// referenced and stays alive.
void qvsignalquality_cone_warp_data_free(qvsignalquality_cone_warp_data_t *data) {
  if (data == nullptr) return;
  for (int k = 0; k < 2; k++)
    for (int kind = 0; kind < kKinds; kind++) qvsignalquality_line_data_free(*family_slot(data, k, kind));
  for (int i = 0; i < 4; i++) qvsignalquality_signal_matrix_free(*matrix_slot(data, i));
  free(data);
}
