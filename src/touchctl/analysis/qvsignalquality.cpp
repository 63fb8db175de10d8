// Signal-quality analysis: context, running statistics per scan line, and the
// result with its matrices, component tests, line families and noise summary.
#include "touchctl/analysis/qvsignalquality.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "base/qvmath.h"
#include "touchctl/analysis/qvsignalquality_cone_warp.h"
#include "touchctl/analysis/qvsignalquality_internal.h"
#include "base/statfun.h"

namespace {

// A common factor on the line weights. It cancels in weighted_mean, where the weights stand in
// both the sum and the divisor, unless the divisor is held at its floor of 0.001.
constexpr float kWeightScale = 1.1976048f;

template <typename T>
T *alloc_array(size_t n) {
  // One spare element keeps empty arrays distinct from "absent".
  return static_cast<T *>(QV_CALLOC(n + 1, sizeof(T)));
}

// Inward unit normal of a side: 0 smallest y, 1 largest x, 2 largest y, 3 smallest x.
void side_normal(int side, float n[2]) {
  // The normals point into the display: side 0 lies at the smallest y, so its normal is +y. The
  // mask on the index keeps the lookup inside the four rows.
  static const float normals[4][2] = {{0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}, {1.0f, 0.0f}};
  n[0] = normals[side & 3][0];
  n[1] = normals[side & 3][1];
}

// k = trunc(n * fraction) clamped to 0 .. n - 1 (n > 0); a fraction that is
// not a number counts as 0.
int percentile_index(int n, double fraction) {
  // With n = 10, a fraction of 0.25 gives 2.5 and so index 2; a fraction of 1.0 gives 10, which is
  // past the end and becomes 9.
  double x = static_cast<double>(n) * fraction;
  if (!(x >= 0.0)) return 0;
  if (x >= n) return n - 1;
  return static_cast<int>(x);
}

// Components are numbered side by side, and last_of_side holds the last index on sides 0, 1 and 2;
// what remains is side 3. With {3, 5, 9} and n = 12, indices 0 to 3 are side 0, 4 and 5 side 1, 6
// to 9 side 2, 10 and 11 side 3.
void assign_sides(const int32_t last_of_side[3], int n, uint8_t *sides) {
  int s = 0;
  for (int j = 0; j < n; j++) {
    if (s <= 2 && last_of_side[s] < j) s++;
    sides[j] = static_cast<uint8_t>(s);
  }
}

// Components of a kind on `side`, from the last-of-side indices.
int count_on_side(const int32_t last_of_side[3], int n, int side) {
  // With {3, 5, 9} and n = 12, side 0 has 3 - (-1) = 4 components, side 1 has 5 - 3 = 2 and side 3
  // has 11 - 9 = 2. The floor of 0 covers indices that do not ascend.
  int last = side <= 2 ? last_of_side[side] : n - 1;
  int before = side >= 1 ? last_of_side[side - 1] : -1;
  return std::max(0, last - before);
}

// Corner coordinates are in 1/256 mm, so a difference of 256000 is 1000 mm. Width is taken along x
// from corner 0 to corner 1, height along y from corner 0 to corner 3.
float display_width_mm(const qvtypes_fixpoint_geometry_t *g) {
  return static_cast<float>(g->display_corners[1][0] - g->display_corners[0][0]) / 256.0f;
}
float display_height_mm(const qvtypes_fixpoint_geometry_t *g) {
  return static_cast<float>(g->display_corners[3][1] - g->display_corners[0][1]) / 256.0f;
}

// Levels are taken to fall with the square of the line length, and t is the squared reference
// length. A reference of 200 mm and a length of 800 mm give 40000 / 640000 = 0.0625. A length of 0
// gives 0 instead of a division by zero.
float norm_of(float t, float length) { return length > 0.0f ? t / (length * length) : 0.0f; }

float line_weight(float length, float reference_length, float emitter_angle, float detector_angle) {
  // Undoes the square-law fall with length and the cosine loss at both ends, so lines of different
  // length and slant can be averaged. A straight 400 mm line against a 200 mm reference weighs 4
  // times kWeightScale. Each cosine is held at 0.1 or more, so grazing angles raise a weight at
  // most a hundredfold.
  float w = reference_length > 0.0f ? (length * length) / (reference_length * reference_length) : 1.0f;
  w /= std::max(std::cos(emitter_angle), 0.1f) * std::max(std::cos(detector_angle), 0.1f);
  return w * kWeightScale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Weights and accumulation

void qvsignalquality_weights(float averaging_factor, uint32_t n, float *g, float *f) {
  // A factor of 0 or less means a plain average over the whole run. n counts the frames before
  // this one, so g is 1 for the first frame and 1/3 for the third, which gives the exact running
  // mean. accumulate_row does not use f in this mode.
  if (averaging_factor <= 0.0f) {
    *g = 1.0f / static_cast<float>(n + 1);
    *f = 0.0f;
    return;
  }
  // During the first eleven frames (n = 0 to 10) the mean just follows the latest level and no
  // variance builds up, so start-up levels leave no trace in the averages.
  if (n <= 10) {
    *g = 1.0f;
    *f = 0.0f;
    return;
  }
  // Both weights start large and shrink towards the averaging factor, so early frames are not
  // underweighted. With a factor of 0.25, g runs 1/2, 1/3, 1/4 for m = 1 to 3 and is 0.25 from m =
  // 4. f runs 1/3, 1/4, 1/5, 1/6 for m = 1 to 4 and is 0.25 from m = 5.
  float m = static_cast<float>(n - 10);
  *g = averaging_factor * m >= 1.0f ? averaging_factor : 1.0f / (m + 1.0f);
  *f = (m - 1.0f) * *g < 1.0f ? 1.0f / (m + 2.0f) : averaging_factor;
}

namespace {

// One row of the running statistics. A zero level is no sample: it leaves the
// cell as it was and counts as a zero where the line crosses the glass. The
// cells are worked without branches (each result kept or dropped by the
// sample's level), so the compiler runs several side by side; each kept
// value is the same expression in the same order as cell by cell. The
// matrices are separate arrays of the context (the levels may be the
// caller's), none overlapping another.
// a where keep is all ones, b where it is 0, bit for bit.
inline float pick(uint32_t keep, float a, float b) {
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & keep) | (std::bit_cast<uint32_t>(b) & ~keep));
}

template <bool kExponential>
void accumulate_row(const float *__restrict cur, float *__restrict prev, float *__restrict mean,
                    float *__restrict var, float *__restrict inter, int32_t *__restrict zeros,
                    const uint8_t *__restrict detector_side, uint8_t emitter_side, int nd, float g, float f) {
  for (int d = 0; d < nd; d++) {
    const float v = cur[d];
    // An exact 0 stands for no sample, so the comparison needs no tolerance.
    const bool sampled = v != 0.0f;
    // Both operands are 0 or 1, so the bitwise AND adds one without a branch. A pair on the same
    // side has no line across the glass, and its zeros are not counted.
    zeros[d] += static_cast<int32_t>(!sampled) & static_cast<int32_t>(emitter_side != detector_side[d]);
    const float mu = mean[d];
    const float diff = v - mu;
    // g follows the frame number, not the number of samples this cell has had. That is sound
    // because update_matrices drops a crossing line with even one zero, so the lines that remain
    // had a sample in each frame.
    const float mu_new = mu + g * diff;
    const float step_diff = v - prev[d];
    const float var_old = var[d];
    const float inter_old = inter[d];
    float var_new, inter_new;
    if (kExponential) {
      // The exponential form keeps a running average of the squared deviation from the old mean;
      // it needs no division by the frame count later.
      var_new = var_old + f * (diff * diff - var_old);
      inter_new = inter_old + f * (step_diff * step_diff - inter_old);
    } else {
      // Welford's sum of squared deviations: the distance to the old mean times the distance to
      // the new one. Levels 2 and then 4 give means 2 and 3 and sums 0 and 2 * (4 - 3) = 2. Using
      // the same mean in both factors would give a wrong sum.
      var_new = var_old + diff * (v - mu_new);
      inter_new = inter_old + step_diff * step_diff;
    }
    // Unsigned 0 - 1 wraps to all ones and 0 - 0 stays 0, which are the two masks pick expects.
    const uint32_t keep = 0u - static_cast<uint32_t>(sampled);
    var[d] = pick(keep, var_new, var_old);
    inter[d] = pick(keep, inter_new, inter_old);
    mean[d] = pick(keep, mu_new, mu);
    // Across a zero the last real level is kept, so the next step is measured from it and not from
    // 0.
    prev[d] = pick(keep, v, prev[d]);
  }
}

}  // namespace

void qvsignalquality_accumulate(qvsignalquality_t *sq, const float *values, int interlaced, int half,
                                uint32_t sample_divisor, uint32_t fdiv_aux) {
  // Interlaced frames fill emitter rows h, h + 2, h + 4 and so on, with separate counters for each
  // half. Otherwise the counters at index 0 serve all rows.
  const int h = interlaced ? (half & 1) : 0;
  const int first_row = interlaced ? h : 0;
  const int step = interlaced ? 2 : 1;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  const float alpha = sq->config.averaging_factor;

  // Makes the next qvsignalquality_get_data recompute; without it the caller would get the result
  // from before this frame.
  sq->result_valid = 0;
  sq->interlaced = interlaced ? 1 : 0;
  // Read before the increment, because the weights and the seeding below expect 0 for the first
  // frame of a half.
  const uint32_t n = sq->nbr_frames[h];
  sq->nbr_frames[h]++;
  float g = 0.0f;
  float f = 0.0f;
  qvsignalquality_weights(alpha, n, &g, &f);

  // A stored 0 means no code has been taken yet. It also keeps the division in the other branch
  // from having a zero divisor.
  if (sq->fdiv_aux[h] == 0) {
    sq->fdiv_aux[h] = fdiv_aux;
  } else if (fdiv_aux != sq->fdiv_aux[h]) {
    // The levels follow the auxiliary code linearly: carry the history over.
    sq->flags |= QVSIGNALQUALITY_FLAG_FDIV_AUX_CHANGED;
    // Going from code 8 to 12 scales by 1.5, so a mean of 2.0 becomes 3.0. Without this the next
    // frame would show the change of code as a jump in the signal.
    const float scale = static_cast<float>(fdiv_aux) / static_cast<float>(sq->fdiv_aux[h]);
    sq->fdiv_aux[h] = fdiv_aux;
    for (int e = first_row; e < ne; e += step) {
      float *prev = sq->previous + static_cast<size_t>(e) * nd;
      float *mean = sq->mean + static_cast<size_t>(e) * nd;
      for (int d = 0; d < nd; d++) {
        prev[d] *= scale;
        mean[d] *= scale;
      }
    }
  }
  if (sq->sample_divisor[h] == 0) {
    // The first divisor of a half is kept. A later different one raises the flag but does not
    // replace it, so the result reports the divisor the run began with.
    sq->sample_divisor[h] = sample_divisor;
  } else if (sample_divisor != sq->sample_divisor[h]) {
    sq->flags |= QVSIGNALQUALITY_FLAG_SAMPLE_DIVISOR_CHANGED;
  }

  // Seeds the previous levels with the first frame itself, so its inter-frame step is 0. Starting
  // from the zeroed array would add the whole squared level to the inter-frame sum.
  if (n == 0) {
    for (int e = first_row; e < ne; e += step) {
      size_t row = static_cast<size_t>(e) * nd;
      memcpy(sq->previous + row, values + row, sizeof(float) * static_cast<size_t>(nd));
    }
  }

  for (int e = first_row; e < ne; e += step) {
    const size_t row = static_cast<size_t>(e) * nd;
    // The mode is chosen once per row and compiled into the loop, so the inner loop does not test
    // it for each cell.
    if (alpha <= 0.0f) {
      accumulate_row<false>(values + row, sq->previous + row, sq->mean + row, sq->variance_acc + row,
                            sq->interframe_acc + row, sq->zero_count + row, sq->detector_side, sq->emitter_side[e],
                            nd, g, f);
    } else {
      accumulate_row<true>(values + row, sq->previous + row, sq->mean + row, sq->variance_acc + row,
                           sq->interframe_acc + row, sq->zero_count + row, sq->detector_side, sq->emitter_side[e],
                           nd, g, f);
    }
  }
}

// Splits the packed word: the low 10 bits are the sample divisor, the next 5 the auxiliary code,
// and the top bit is ignored. 0x2064 gives divisor 100 and code 8.
void qvsignalquality_add_values(qvsignalquality_t *sq, const float *values, int interlaced, int half, uint16_t fdiv) {
  QV_ASSERT(sq != nullptr && values != nullptr);
  QV_ASSERT(half == 0 || half == 1);
  const int h = interlaced ? half : 0;
  // The rows are read where they are: only those of this frame's half.
  qvsignalquality_accumulate(sq, values, interlaced, h, fdiv & 0x3FFu, (fdiv >> 10) & 0x1Fu);
}

float qvsignalquality_legacy_level(uint16_t r, uint32_t divisor) {
  if (r == 0) return 0.0f;
  static const float exp_table[32] = {
      1.12535175e-07f, 3.05902321e-07f, 8.31528719e-07f, 2.26032941e-06f, 6.14421235e-06f, 1.67017008e-05f,
      4.53999298e-05f, 1.23409804e-04f, 3.35462628e-04f, 9.11881966e-04f, 2.47875218e-03f, 6.73794700e-03f,
      1.83156389e-02f, 4.97870684e-02f, 1.35335283e-01f, 3.67879441e-01f, 1.0f,            2.71828183e+00f,
      7.38905610e+00f, 2.00855369e+01f, 5.45981500e+01f, 1.48413159e+02f, 4.03428793e+02f, 1.09663316e+03f,
      2.98095799e+03f, 8.10308393e+03f, 2.20264658e+04f, 5.98741417e+04f, 1.62754791e+05f, 4.42413392e+05f,
      1.20260428e+06f, 3.26901737e+06f};
  const float x = static_cast<float>(r) / 2048.0f;
  const float fl = std::floor(x);
  float e;
  // The table holds e to the whole powers -16 to 15, so these bounds keep the index within 0 to
  // 31. Readings from 32768 upwards have a whole part of 16 or more and go to std::exp.
  if (fl >= -16.0f && fl <= 15.0f) {
    // The whole part comes from the table and the fraction from a cubic fit of e^frac on 0 to 1,
    // which avoids a call to std::exp.
    const float frac = x - fl;
    e = exp_table[static_cast<int>(fl) + 16] *
        (((0.27861118f * frac + 0.42126703f) * frac + 1.0182914f) * frac + 0.99906105f);
  } else {
    e = std::exp(x);
  }
  // A divisor of 0 would divide by zero; it is handled as a divisor of 32, since 1 / (2 * 32) = 1
  // / 64.
  const float q = divisor >= 1 ? 1.0f / (2.0f * static_cast<float>(divisor)) : 1.0f / 64.0f;
  const float level = e * q;
  return level < 0.0f ? 0.0f : level;
}

// ---------------------------------------------------------------------------
// Context

qvsignalquality_t *qvsignalquality_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                          const qvsignalquality_config_t *config) {
  return qvsignalquality_create_internal(fixpoint_geometry, config, nullptr, nullptr);
}

// Makes the context with its arrays sized but not yet filled. Per-line arrays are emitter-major,
// so emitter e and detector d meet at e * nd + d. Accumulation relies on the statistics starting
// at zero.
static qvsignalquality_t *qvsignalquality_alloc(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                                const qvsignalquality_config_t *config,
                                                const qvtypes_geometry_t *geometry,
                                                const qvtypes_raw_sampling_scheme_t *raw_sampling_scheme) {
  auto *sq = static_cast<qvsignalquality_t *>(QV_CALLOC(1, sizeof(qvsignalquality_t)));
  sq->config = *config;
  sq->fixpoint_geometry = qvtypes_fixpoint_geometry_clone(fixpoint_geometry);
  sq->frame_version = -1;
  sq->nbr_emitters = fixpoint_geometry->nbr_emitters;
  sq->nbr_detectors = fixpoint_geometry->nbr_detectors;
  const size_t ne = static_cast<size_t>(sq->nbr_emitters);
  const size_t nd = static_cast<size_t>(sq->nbr_detectors);
  const size_t lines = ne * nd;
  sq->emitter_side = alloc_array<uint8_t>(ne);
  sq->detector_side = alloc_array<uint8_t>(nd);
  sq->line_length = alloc_array<float>(lines);
  sq->emitter_angle = alloc_array<float>(lines);
  sq->detector_angle = alloc_array<float>(lines);
  // Holds one float per line of the full matrix, enough for the largest selection the percentile
  // steps collect in it.
  sq->scratch = alloc_array<float>(lines);
  sq->current = alloc_array<float>(lines);
  sq->previous = alloc_array<float>(lines);
  sq->mean = alloc_array<float>(lines);
  sq->variance_acc = alloc_array<float>(lines);
  sq->interframe_acc = alloc_array<float>(lines);
  sq->zero_count = alloc_array<int32_t>(lines);

  // The middle of the corner length range is the length at which levels are compared: 100 to 300
  // mm gives 200 mm.
  const float corner_ref = (config->corner_min_length_mm + config->corner_max_length_mm) / 2.0f;
  const float t = corner_ref * corner_ref;
  const float w = display_width_mm(fixpoint_geometry);
  const float h = display_height_mm(fixpoint_geometry);
  // update_families multiplies the corner level by these factors to get the level expected over
  // the diagonal, the height and the width.
  sq->diagonal_norm = norm_of(t, std::sqrt(w * w + h * h));
  sq->height_norm = norm_of(t, h);
  sq->width_norm = norm_of(t, w);

  // Needs both descriptions. The public qvsignalquality_create passes null for them, so its
  // contexts have no legacy part.
  if (geometry != nullptr && raw_sampling_scheme != nullptr) {
    auto *legacy = static_cast<qvsignalquality_legacy *>(QV_CALLOC(1, sizeof(qvsignalquality_legacy)));
    legacy->geometry = qvtypes_geometry_clone(geometry);
    legacy->raw_sampling_scheme = qvtypes_raw_sampling_scheme_clone(raw_sampling_scheme);
    legacy->nbr_legacy_samples = raw_sampling_scheme->nbr_samples;
    // A negative sample count would turn into a huge size_t, so it is held at 0.
    legacy->legacy_emitter = alloc_array<int32_t>(static_cast<size_t>(std::max(0, legacy->nbr_legacy_samples)));
    legacy->legacy_detector = alloc_array<int32_t>(static_cast<size_t>(std::max(0, legacy->nbr_legacy_samples)));
    qvsignalquality_legacy_make(legacy);
    sq->legacy = legacy;
  }
  return sq;
}

qvsignalquality_t *qvsignalquality_create_internal(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                                   const qvsignalquality_config_t *config,
                                                   const qvtypes_geometry_t *geometry,
                                                   const qvtypes_raw_sampling_scheme_t *raw_sampling_scheme) {
  QV_ASSERT(fixpoint_geometry != nullptr && config != nullptr);
  qvsignalquality_t *sq = qvsignalquality_alloc(fixpoint_geometry, config, geometry, raw_sampling_scheme);
  const qvtypes_fixpoint_geometry_t *g = sq->fixpoint_geometry;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;

  // The sides must be known before the loop below, which takes both normals and the same-side test
  // from them.
  assign_sides(g->last_emitter_of_side, ne, sq->emitter_side);
  assign_sides(g->last_detector_of_side, nd, sq->detector_side);

  for (int e = 0; e < ne; e++) {
    float n_e[2];
    side_normal(sq->emitter_side[e], n_e);
    for (int d = 0; d < nd; d++) {
      const size_t i = static_cast<size_t>(e) * nd + d;
      if (sq->emitter_side[e] == sq->detector_side[d]) {
        // The length of -1 marks a pair with no line across the display; it fails a minimum length
        // of 0 or more.
        sq->line_length[i] = -1.0f;
        sq->emitter_angle[i] = 0.0f;
        sq->detector_angle[i] = 0.0f;
        continue;
      }
      float n_d[2];
      side_normal(sq->detector_side[d], n_d);
      // Subtracts in whole 1/256 mm units and converts to millimetres afterwards, so large
      // coordinates do not lose precision first.
      const float dx = static_cast<float>(g->detectors[d].x - g->emitters[e].x) / 256.0f;
      const float dy = static_cast<float>(g->detectors[d].y - g->emitters[e].y) / 256.0f;
      const float length = qvsqrtf(dx * dx + dy * dy);
      sq->line_length[i] = length;
      if (length <= 0.0f) {
        // Coincident ends: no direction to measure.
        sq->emitter_angle[i] = 0.0f;
        sq->detector_angle[i] = 0.0f;
        continue;
      }
      // The cross product of the line direction with a unit normal, divided by the length, is the
      // sine of the angle between them. From side 0 to side 2 with dx = 300 and dy = 400 the
      // length is 500, c_d is -300 and c_e is 300. The sign change on c_e gives both ends -0.6,
      // about -37 degrees.
      const float c_d = dx * n_d[1] - dy * n_d[0];
      const float c_e = dx * n_e[1] - dy * n_e[0];
      // Rounding can push the quotient just past 1, where asin returns NaN, so it is clamped
      // first.
      sq->detector_angle[i] = std::asin(std::max(std::min(c_d / length, 1.0f), -1.0f));
      sq->emitter_angle[i] = std::asin(std::max(std::min(-c_e / length, 1.0f), -1.0f));
    }
  }

  if (sq->legacy != nullptr) {
    const qvtypes_raw_sampling_scheme_t *rs = sq->legacy->raw_sampling_scheme;
    for (int j = 0; j < sq->legacy->nbr_legacy_samples; j++) {
      sq->legacy->legacy_detector[j] = rs->scan_lines[j].detector;
      sq->legacy->legacy_emitter[j] = rs->scan_lines[j].emitter;
    }
  }

  // Comes after the loop because the line families are chosen by the sides, lengths and angles
  // filled in there.
  sq->data = qvsignalquality_data_create(sq);
  sq->cone_warp = qvsignalquality_cone_warp_create(sq);
  return sq;
}

// Also releases the record handed out by qvsignalquality_get_data; a caller that needs it longer
// has to clone it first. Null is accepted.
void qvsignalquality_free(qvsignalquality_t *sq) {
  if (sq == nullptr) return;
  qvsignalquality_cone_warp_free(sq->cone_warp);
  qvsignalquality_frames_free(sq->frames);
  if (sq->legacy != nullptr) {
    qvsignalquality_legacy_free_frames(sq->legacy);
    qvtypes_geometry_free(sq->legacy->geometry);
    qvtypes_raw_sampling_scheme_free(sq->legacy->raw_sampling_scheme);
    free(sq->legacy->legacy_emitter);
    free(sq->legacy->legacy_detector);
    free(sq->legacy);
  }
  qvsignalquality_data_free(sq->data);
  qvtypes_fixpoint_geometry_free(sq->fixpoint_geometry);
  free(sq->emitter_side);
  free(sq->detector_side);
  free(sq->line_length);
  free(sq->emitter_angle);
  free(sq->detector_angle);
  free(sq->scratch);
  free(sq->current);
  free(sq->previous);
  free(sq->mean);
  free(sq->variance_acc);
  free(sq->interframe_acc);
  free(sq->zero_count);
  free(sq);
}

uint32_t qvsignalquality_get_nbr_frames(const qvsignalquality_t *sq) {
  QV_ASSERT(sq != nullptr);
  // Counts interlaced halves one by one, so ten full pairs give 20 here, while the result's
  // nbr_frames gives 10.
  return sq->nbr_frames[0] + sq->nbr_frames[1];
}

// ---------------------------------------------------------------------------
// Parts of a result

qvsignalquality_signal_matrix_t *qvsignalquality_signal_matrix_create(int nbr_emitters, int nbr_detectors) {
  QV_ASSERT(nbr_emitters >= 0 && nbr_detectors >= 0);
  auto *m = static_cast<qvsignalquality_signal_matrix_t *>(QV_CALLOC(1, sizeof(qvsignalquality_signal_matrix_t)));
  m->nbr_emitters = nbr_emitters;
  m->nbr_detectors = nbr_detectors;
  const size_t n = static_cast<size_t>(nbr_emitters) * static_cast<size_t>(nbr_detectors);
  m->values = alloc_array<float>(n);
  m->valid = alloc_array<uint8_t>(n);
  return m;
}

// Copies into buffers that already exist, so both matrices must have the same dimensions; the
// asserts state this.
void qvsignalquality_signal_matrix_copy(qvsignalquality_signal_matrix_t *sqd_dst,
                                        const qvsignalquality_signal_matrix_t *sqd_src) {
  QV_ASSERT(sqd_dst != nullptr && sqd_src != nullptr);
  QV_ASSERT(sqd_dst->nbr_emitters == sqd_src->nbr_emitters);
  QV_ASSERT(sqd_dst->nbr_detectors == sqd_src->nbr_detectors);
  const size_t n = static_cast<size_t>(sqd_src->nbr_emitters) * static_cast<size_t>(sqd_src->nbr_detectors);
  memcpy(sqd_dst->values, sqd_src->values, n * sizeof(float));
  memcpy(sqd_dst->valid, sqd_src->valid, n * sizeof(uint8_t));
}

void qvsignalquality_signal_matrix_free(qvsignalquality_signal_matrix_t *m) {
  if (m == nullptr) return;
  free(m->values);
  free(m->valid);
  free(m);
}

static qvsignalquality_component_test_t *component_test_alloc(int n) {
  auto *t = static_cast<qvsignalquality_component_test_t *>(QV_CALLOC(1, sizeof(qvsignalquality_component_test_t)));
  t->nbr_components = n;
  t->value = alloc_array<float>(static_cast<size_t>(n));
  t->nbr_zero_lines = alloc_array<int32_t>(static_cast<size_t>(n));
  t->nbr_lines = alloc_array<int32_t>(static_cast<size_t>(n));
  // -1 stands for a component without a valid line, since a measured level is not negative.
  for (int i = 0; i < n; i++) t->value[i] = -1.0f;
  return t;
}

// Besides making the test, sets how many lines each component has: the components of the other
// kind that are not on its own side. With 40 detectors, 12 of them on side 0, an emitter on side 0
// has 28 lines. This depends on the geometry alone, so updates leave it as it is.
qvsignalquality_component_test_t *qvsignalquality_component_test_create(const qvtypes_fixpoint_geometry_t *g,
                                                                        int is_emitter) {
  QV_ASSERT(g != nullptr);
  const int n = is_emitter ? g->nbr_emitters : g->nbr_detectors;
  const int n_other = is_emitter ? g->nbr_detectors : g->nbr_emitters;
  const int32_t *last_own = is_emitter ? g->last_emitter_of_side : g->last_detector_of_side;
  const int32_t *last_other = is_emitter ? g->last_detector_of_side : g->last_emitter_of_side;
  qvsignalquality_component_test_t *t = component_test_alloc(n);
  uint8_t *sides = alloc_array<uint8_t>(static_cast<size_t>(n));
  assign_sides(last_own, n, sides);
  for (int i = 0; i < n; i++) t->nbr_lines[i] = n_other - count_on_side(last_other, n_other, sides[i]);
  free(sides);
  return t;
}

void qvsignalquality_component_test_copy(qvsignalquality_component_test_t *sqd_dst,
                                         const qvsignalquality_component_test_t *sqd_src) {
  QV_ASSERT(sqd_dst != nullptr && sqd_src != nullptr);
  QV_ASSERT(sqd_src->nbr_components == sqd_dst->nbr_components);
  const size_t n = static_cast<size_t>(sqd_src->nbr_components);
  memcpy(sqd_dst->value, sqd_src->value, n * sizeof(float));
  memcpy(sqd_dst->nbr_zero_lines, sqd_src->nbr_zero_lines, n * sizeof(int32_t));
  // The line counts have to be copied too: a clone's test comes from component_test_alloc, where
  // they are zero.
  memcpy(sqd_dst->nbr_lines, sqd_src->nbr_lines, n * sizeof(int32_t));
}

void qvsignalquality_component_test_free(qvsignalquality_component_test_t *t) {
  if (t == nullptr) return;
  free(t->value);
  free(t->nbr_zero_lines);
  free(t->nbr_lines);
  free(t);
}

qvsignalquality_line_data_t *qvsignalquality_line_data_alloc(int nbr_lines) {
  QV_ASSERT(nbr_lines >= 0);
  auto *ld = static_cast<qvsignalquality_line_data_t *>(QV_CALLOC(1, sizeof(qvsignalquality_line_data_t)));
  const size_t n = static_cast<size_t>(nbr_lines);
  ld->nbr_lines = nbr_lines;
  ld->values = alloc_array<float>(n);
  ld->emitter = alloc_array<int32_t>(n);
  ld->detector = alloc_array<int32_t>(n);
  ld->weight = alloc_array<float>(n);
  ld->valid = alloc_array<uint8_t>(n);
  return ld;
}

void qvsignalquality_line_data_copy(qvsignalquality_line_data_t *sqd_dst, const qvsignalquality_line_data_t *sqd_src) {
  QV_ASSERT(sqd_dst != nullptr && sqd_src != nullptr);
  // The line count is not copied, so the destination must have been allocated with the same one.
  QV_ASSERT(sqd_dst->nbr_lines == sqd_src->nbr_lines);
  const size_t n = static_cast<size_t>(sqd_src->nbr_lines);
  sqd_dst->mean = sqd_src->mean;
  sqd_dst->weighted_mean = sqd_src->weighted_mean;
  sqd_dst->percentile = sqd_src->percentile;
  sqd_dst->percentile_value = sqd_src->percentile_value;
  sqd_dst->expected = sqd_src->expected;
  sqd_dst->nbr_valid = sqd_src->nbr_valid;
  memcpy(sqd_dst->values, sqd_src->values, n * sizeof(float));
  memcpy(sqd_dst->emitter, sqd_src->emitter, n * sizeof(int32_t));
  memcpy(sqd_dst->detector, sqd_src->detector, n * sizeof(int32_t));
  memcpy(sqd_dst->weight, sqd_src->weight, n * sizeof(float));
  memcpy(sqd_dst->valid, sqd_src->valid, n * sizeof(uint8_t));
}

void qvsignalquality_line_data_free(qvsignalquality_line_data_t *ld) {
  if (ld == nullptr) return;
  free(ld->values);
  free(ld->emitter);
  free(ld->detector);
  free(ld->weight);
  free(ld->valid);
  free(ld);
}

// Two passes over the lines in emitter-major order: count, then fill.
template <typename Select>
static qvsignalquality_line_data_t *select_lines(const qvsignalquality_t *sq, Select select, float percentile,
                                                 float reference_length) {
  // select is asked twice for each pair and must answer the same both times, since the first pass
  // sizes the arrays the second one fills.
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  int count = 0;
  for (int e = 0; e < ne; e++)
    for (int d = 0; d < nd; d++)
      if (select(e, d)) count++;
  // A family without lines is a null pointer, and users of the families test for that.
  if (count == 0) return nullptr;
  qvsignalquality_line_data_t *ld = qvsignalquality_line_data_alloc(count);
  ld->percentile = percentile;
  int k = 0;
  for (int e = 0; e < ne; e++) {
    for (int d = 0; d < nd; d++) {
      if (!select(e, d)) continue;
      const size_t i = static_cast<size_t>(e) * nd + d;
      ld->emitter[k] = e;
      ld->detector[k] = d;
      // Weights depend on the geometry alone, so they are worked out once here and reused for each
      // result.
      ld->weight[k] = line_weight(sq->line_length[i], reference_length, sq->emitter_angle[i], sq->detector_angle[i]);
      k++;
    }
  }
  return ld;
}

qvsignalquality_line_data_t *qvsignalquality_line_data_create(const qvsignalquality_t *sq, const int emitter_sides[2],
                                                              const int detector_sides[2], float min_angle_deg,
                                                              float max_angle_deg, float min_length,
                                                              float max_length, float percentile,
                                                              float reference_length) {
  QV_ASSERT(sq != nullptr);
  // Limits are turned from degrees into radians once, to match the stored angles.
  const double min_angle = min_angle_deg * M_PI / 180.0;
  const double max_angle = max_angle_deg * M_PI / 180.0;
  const int nd = sq->nbr_detectors;
  // Entry k of the two side lists forms a pair. Emitter sides {0, 2} with detector sides {2, 0}
  // take the lines in both directions but not those from a side to itself.
  auto select = [&](int e, int d) {
    const int se = sq->emitter_side[e];
    int k;
    if (se == emitter_sides[0]) {
      k = 0;
    } else if (se == emitter_sides[1]) {
      k = 1;
    } else {
      return false;
    }
    if (sq->detector_side[d] != detector_sides[k]) return false;
    const size_t i = static_cast<size_t>(e) * nd + d;
    // Angles are signed by slant, so the magnitude is compared; both ends have to lie within the
    // limits, which are inclusive.
    const double ae = std::fabs(sq->emitter_angle[i]);
    const double ad = std::fabs(sq->detector_angle[i]);
    if (ae < min_angle || ae > max_angle || ad < min_angle || ad > max_angle) return false;
    const float len = sq->line_length[i];
    return len >= min_length && len <= max_length;
  };
  return select_lines(sq, select, percentile, reference_length);
}

static bool near_corner(const qvtypes_fixpoint_component_t &c, const int32_t corner[2], float radius) {
  const int64_t dx = static_cast<int64_t>(c.x) - corner[0];
  const int64_t dy = static_cast<int64_t>(c.y) - corner[1];
  const int64_t q8_radius = static_cast<int64_t>(radius * 256.0f);
  // A cheap first test. Points in a circle of radius r have |dx| + |dy| of at most about 1.42 r,
  // so a bound of 2 r loses none of them and keeps the squares below small.
  if (std::llabs(dx) + std::llabs(dy) >= 2 * q8_radius) return false;
  // Rounds from 1/256 to 1/16 mm, so the squares are in 1/256 square mm, the unit of limit. For a
  // radius of 10 mm the limit is 25600. Offsets of 6 and 7 mm give 96 and 112, and 9216 + 12544 =
  // 21760 is near; 8 and 7 mm give 28928, which is not.
  const int64_t sx = (dx + 8) >> 4;
  const int64_t sy = (dy + 8) >> 4;
  const int64_t limit = static_cast<int64_t>(static_cast<double>(radius) * radius * 256.0 + 0.5);
  return sx * sx + sy * sy < limit;
}

qvsignalquality_line_data_t *qvsignalquality_line_data_create_diagonal(const qvsignalquality_t *sq,
                                                                       const int corners_e[2],
                                                                       const int corners_d[2], float radius,
                                                                       float percentile, float reference_length) {
  QV_ASSERT(sq != nullptr);
  QV_ASSERT(corners_e[0] >= 0 && corners_e[0] < 4 && corners_e[1] >= 0 && corners_e[1] < 4);
  QV_ASSERT(corners_d[0] >= 0 && corners_d[0] < 4 && corners_d[1] >= 0 && corners_d[1] < 4);
  const qvtypes_fixpoint_geometry_t *g = sq->fixpoint_geometry;
  // Written as a negation so that NaN is refused too. The upper bound keeps the conversions to
  // 64-bit integers in near_corner within range.
  if (!(radius > 0.0f) || radius > 1.0e6f) return nullptr;
  auto select = [&](int e, int d) {
    int k;
    // The corner the emitter is near decides which corner the detector must be near. An emitter
    // near both counts for the first one.
    if (near_corner(g->emitters[e], g->display_corners[corners_e[0]], radius)) {
      k = 0;
    } else if (near_corner(g->emitters[e], g->display_corners[corners_e[1]], radius)) {
      k = 1;
    } else {
      return false;
    }
    return near_corner(g->detectors[d], g->display_corners[corners_d[k]], radius);
  };
  return select_lines(sq, select, percentile, reference_length);
}

// Refreshes a family from the mean matrix. A line counts when its cell is valid and both its
// emitter and its detector passed the neighbour test, so one weak component does not pull the
// family down. scratch must have room for nbr_lines floats.
void qvsignalquality_line_data_update(qvsignalquality_line_data_t *ld, const qvsignalquality_signal_matrix_t *mean,
                                      const uint8_t *emitter_pass, const uint8_t *detector_pass, float *scratch) {
  QV_ASSERT(ld != nullptr && mean != nullptr && emitter_pass != nullptr && detector_pass != nullptr);
  QV_ASSERT(scratch != nullptr);
  const int nd = mean->nbr_detectors;
  double sum = 0.0;
  double weighted = 0.0;
  double weights = 0.0;
  int n = 0;
  for (int j = 0; j < ld->nbr_lines; j++) {
    const int e = ld->emitter[j];
    const int d = ld->detector[j];
    const size_t cell = static_cast<size_t>(e) * nd + d;
    const float v = mean->values[cell];
    // The level is stored before the check, so lines left out still show their value next to a
    // valid byte of 0.
    ld->values[j] = v;
    const bool ok = mean->valid[cell] && emitter_pass[e] && detector_pass[d];
    ld->valid[j] = ok ? 1 : 0;
    if (!ok) continue;
    sum += v;
    weighted += static_cast<double>(v) * ld->weight[j];
    weights += ld->weight[j];
    scratch[n++] = v;
  }
  ld->nbr_valid = n;
  // Without a valid line the summary is 0 and nbr_valid tells the case apart; going on would
  // divide by zero and select from an empty list.
  if (n == 0) {
    ld->mean = 0.0f;
    ld->weighted_mean = 0.0f;
    ld->percentile_value = 0.0f;
    return;
  }
  ld->mean = static_cast<float>(sum / n);
  // The floor on the weight sum keeps near-zero weights from making the quotient explode.
  ld->weighted_mean = static_cast<float>(weighted / std::max(weights, 0.001));
  // Selects from the compact list in scratch, so ld->values stays in step with the emitter and
  // detector lists. With 40 valid lines and a percentile of 0.25 the index is 10.
  ld->percentile_value = qselect(scratch, n, percentile_index(n, ld->percentile), 1);
}

// ---------------------------------------------------------------------------
// Result

static qvsignalquality_line_data_t **families(qvsignalquality_data_t *d, int i) {
  // The order is relied on elsewhere: 0 to 3 are the corners, 4 and 5 the diagonals, 6 and 7 the
  // straight families. The address of the member is returned so that callers can also assign it.
  qvsignalquality_line_data_t **all[8] = {&d->corner_30,   &d->corner_01,   &d->corner_12,   &d->corner_23,
                                          &d->diagonal_02, &d->diagonal_13, &d->straight_13, &d->straight_02};
  return all[i];
}
static const qvsignalquality_line_data_t *family(const qvsignalquality_data_t *d, int i) {
  return *families(const_cast<qvsignalquality_data_t *>(d), i);
}

// Builds the record's fixed shape: tests, line families and matrices sized for this context.
// Levels come later, from qvsignalquality_get_data. The sides, lengths and angles of sq must be
// filled in already.
qvsignalquality_data_t *qvsignalquality_data_create(qvsignalquality_t *sq) {
  QV_ASSERT(sq != nullptr);
  const qvsignalquality_config_t &c = sq->config;
  auto *d = static_cast<qvsignalquality_data_t *>(QV_CALLOC(1, sizeof(qvsignalquality_data_t)));
  d->config = c;
  // A back reference, not ownership: qvsignalquality_data_free leaves the context alone.
  d->signal_quality = sq;
  d->nbr_emitters = sq->nbr_emitters;
  d->nbr_detectors = sq->nbr_detectors;
  d->sdiff_mean = d->sdiff_side0 = d->sdiff_other = -1.0f;
  d->emitter_test = qvsignalquality_component_test_create(sq->fixpoint_geometry, 1);
  d->detector_test = qvsignalquality_component_test_create(sq->fixpoint_geometry, 0);
  d->emitter_neighbour_test = qvsignalquality_neighbour_test_create(sq->nbr_emitters);
  d->detector_neighbour_test = qvsignalquality_neighbour_test_create(sq->nbr_detectors);
  qvsignalquality_neighbour_test_setup(sq, d->emitter_neighbour_test, d->detector_neighbour_test);

  const float corner_ref = (c.corner_min_length_mm + c.corner_max_length_mm) / 2.0f;
  // A corner is where two neighbouring sides meet. For {3, 0} the emitter sides are {3, 0} and the
  // detector sides {0, 3}, so the lines cut the corner in both directions.
  static const int corner_sides[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
  for (int k = 0; k < 4; k++) {
    const int es[2] = {corner_sides[k][0], corner_sides[k][1]};
    const int ds[2] = {corner_sides[k][1], corner_sides[k][0]};
    *families(d, k) = qvsignalquality_line_data_create(sq, es, ds, c.corner_min_angle_deg, c.corner_max_angle_deg,
                                                       c.corner_min_length_mm, c.corner_max_length_mm,
                                                       c.corner_percentile, corner_ref);
  }
  const qvtypes_fixpoint_geometry_t *g = sq->fixpoint_geometry;
  const float w = display_width_mm(g);
  const float h = display_height_mm(g);
  const float diagonal = std::sqrt(w * w + h * h);
  static const int diagonal_corners[2][2] = {{0, 2}, {1, 3}};
  for (int k = 0; k < 2; k++) {
    const int ce[2] = {diagonal_corners[k][0], diagonal_corners[k][1]};
    const int cd[2] = {diagonal_corners[k][1], diagonal_corners[k][0]};
    qvsignalquality_line_data_t *ld = qvsignalquality_line_data_create_diagonal(
        sq, ce, cd, c.diagonal_corner_radius_mm, c.diagonal_percentile, diagonal);
    if (ld == nullptr) {
      // A geometry without components near two opposite corners (or a
      // radius too small for it): the family is left out and flagged.
      if (!(sq->flags & QVSIGNALQUALITY_FLAG_EMPTY_DIAGONAL))
        QV_ERROR("Diagonal line family %d-%d selects no line (radius %g mm)\n", ce[0], ce[1],
                 static_cast<double>(c.diagonal_corner_radius_mm));
      // Set on the context, so later results carry it as well. It also keeps the message from
      // being logged again when the second diagonal is empty too.
      sq->flags |= QVSIGNALQUALITY_FLAG_EMPTY_DIAGONAL;
    }
    *families(d, 4 + k) = ld;
  }
  // The straight families are filtered by angle alone: the length limits of 0 and 1000000 mm
  // exclude no real line. Lines between sides 1 and 3 cross the width, so w is their reference
  // length; those between 0 and 2 use h.
  const int s13e[2] = {1, 3}, s13d[2] = {3, 1};
  const int s02e[2] = {0, 2}, s02d[2] = {2, 0};
  d->straight_13 = qvsignalquality_line_data_create(sq, s13e, s13d, 0.0f, c.straight_max_angle_deg, 0.0f, 1000000.0f,
                                                    c.straight_percentile, w);
  d->straight_02 = qvsignalquality_line_data_create(sq, s02e, s02d, 0.0f, c.straight_max_angle_deg, 0.0f, 1000000.0f,
                                                    c.straight_percentile, h);
  // Taken after the diagonals, which may just have added a flag.
  d->flags = sq->flags;

  d->mean_matrix = qvsignalquality_signal_matrix_create(sq->nbr_emitters, sq->nbr_detectors);
  d->stddev_matrix = qvsignalquality_signal_matrix_create(sq->nbr_emitters, sq->nbr_detectors);
  d->interframe_matrix = qvsignalquality_signal_matrix_create(sq->nbr_emitters, sq->nbr_detectors);
  return d;
}

void qvsignalquality_data_free(qvsignalquality_data_t *d) {
  if (d == nullptr) return;
  qvsignalquality_component_test_free(d->emitter_test);
  qvsignalquality_component_test_free(d->detector_test);
  qvsignalquality_neighbour_test_free(d->emitter_neighbour_test);
  qvsignalquality_neighbour_test_free(d->detector_neighbour_test);
  for (int k = 0; k < 8; k++) qvsignalquality_line_data_free(*families(d, k));
  qvsignalquality_signal_matrix_free(d->mean_matrix);
  qvsignalquality_signal_matrix_free(d->stddev_matrix);
  qvsignalquality_signal_matrix_free(d->interframe_matrix);
  free(d);
}

// Overwrites the contents of a record that already has the same shape. The back reference
// signal_quality is not copied, so the destination keeps its own.
void qvsignalquality_data_copy(qvsignalquality_data_t *sqd_dst, const qvsignalquality_data_t *sqd_src) {
  QV_ASSERT(sqd_dst != nullptr && sqd_src != nullptr);
  QV_ASSERT(sqd_dst->nbr_emitters == sqd_src->nbr_emitters);
  QV_ASSERT(sqd_dst->nbr_detectors == sqd_src->nbr_detectors);
  sqd_dst->config = sqd_src->config;
  sqd_dst->flags = sqd_src->flags;
  sqd_dst->nbr_frames = sqd_src->nbr_frames;
  sqd_dst->nbr_pen_frames = sqd_src->nbr_pen_frames;
  sqd_dst->sample_divisor = sqd_src->sample_divisor;
  sqd_dst->fdiv_aux = sqd_src->fdiv_aux;
  sqd_dst->pen_rssi_mean = sqd_src->pen_rssi_mean;
  sqd_dst->sdiff_mean = sqd_src->sdiff_mean;
  sqd_dst->sdiff_side0 = sqd_src->sdiff_side0;
  sqd_dst->sdiff_other = sqd_src->sdiff_other;
  qvsignalquality_component_test_copy(sqd_dst->emitter_test, sqd_src->emitter_test);
  qvsignalquality_component_test_copy(sqd_dst->detector_test, sqd_src->detector_test);
  qvsignalquality_neighbour_test_copy(sqd_dst->emitter_neighbour_test, sqd_src->emitter_neighbour_test);
  qvsignalquality_neighbour_test_copy(sqd_dst->detector_neighbour_test, sqd_src->detector_neighbour_test);
  for (int k = 0; k < 8; k++) {
    qvsignalquality_line_data_t *dst_family = *families(sqd_dst, k);
    const qvsignalquality_line_data_t *src_family = family(sqd_src, k);
    // Copying does not create or drop a family; both records must lack the same ones.
    QV_ASSERT((dst_family == nullptr) == (src_family == nullptr));
    if (src_family != nullptr) qvsignalquality_line_data_copy(dst_family, src_family);
  }
  qvsignalquality_signal_matrix_copy(sqd_dst->mean_matrix, sqd_src->mean_matrix);
  qvsignalquality_signal_matrix_copy(sqd_dst->stddev_matrix, sqd_src->stddev_matrix);
  qvsignalquality_signal_matrix_copy(sqd_dst->interframe_matrix, sqd_src->interframe_matrix);
}

// A self-contained copy: every part is made from the source's own sizes and
// lists, so the clone needs neither the context nor its geometry.
qvsignalquality_data_t *qvsignalquality_data_clone(const qvsignalquality_data_t *src) {
  QV_ASSERT(src != nullptr);
  auto *d = static_cast<qvsignalquality_data_t *>(QV_CALLOC(1, sizeof(qvsignalquality_data_t)));
  d->nbr_emitters = src->nbr_emitters;
  d->nbr_detectors = src->nbr_detectors;
  // The copy may outlive the context, so it gets no pointer to it.
  d->signal_quality = nullptr;
  d->emitter_test = component_test_alloc(src->emitter_test->nbr_components);
  d->detector_test = component_test_alloc(src->detector_test->nbr_components);
  const qvsignalquality_neighbour_test_t *src_tests[2] = {src->emitter_neighbour_test, src->detector_neighbour_test};
  qvsignalquality_neighbour_test_t **dst_tests[2] = {&d->emitter_neighbour_test, &d->detector_neighbour_test};
  for (int k = 0; k < 2; k++) {
    const qvsignalquality_neighbour_test_t *s = src_tests[k];
    // Neighbour lists can differ in length from component to component, so each is allocated by
    // itself.
    qvsignalquality_neighbour_test_t *t = qvsignalquality_neighbour_test_create(s->nbr_components);
    for (int i = 0; i < s->nbr_components; i++) {
      const int n = s->nbr_neighbours[i];
      t->nbr_neighbours[i] = n;
      t->neighbours[i] = alloc_array<int32_t>(static_cast<size_t>(n));
      if (n > 0) memcpy(t->neighbours[i], s->neighbours[i], sizeof(int32_t) * static_cast<size_t>(n));
    }
    *dst_tests[k] = t;
  }
  // Families the source lacks stay null, as the copy below asserts.
  for (int k = 0; k < 8; k++) {
    const qvsignalquality_line_data_t *s = family(src, k);
    *families(d, k) = s != nullptr ? qvsignalquality_line_data_alloc(s->nbr_lines) : nullptr;
  }
  d->mean_matrix = qvsignalquality_signal_matrix_create(src->nbr_emitters, src->nbr_detectors);
  d->stddev_matrix = qvsignalquality_signal_matrix_create(src->nbr_emitters, src->nbr_detectors);
  d->interframe_matrix = qvsignalquality_signal_matrix_create(src->nbr_emitters, src->nbr_detectors);
  // Comes last, because the copy writes into parts that must already exist in matching sizes.
  qvsignalquality_data_copy(d, src);
  return d;
}

// Turns the running sums into the mean, standard deviation and inter-frame matrices. It runs first
// in an update because the later steps read these matrices.
static void update_matrices(qvsignalquality_t *sq) {
  qvsignalquality_data_t *d = sq->data;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  float s_var[2];
  float s_if[2];
  for (int h = 0; h < 2; h++) {
    // Interlaced halves can have seen different numbers of frames, so each gets its own scale.
    // Otherwise both entries use the one counter, which lets the loop below index by row parity in
    // either case.
    const uint32_t n = sq->interlaced ? sq->nbr_frames[h] : sq->nbr_frames[0];
    if (sq->config.averaging_factor <= 0.0f) {
      // n frames have n - 1 degrees of freedom for the variance. They give n - 1 steps between
      // frames, and one less is the divisor for those: 5 frames scale by 1/4 and 1/3. Short runs
      // use 1 to avoid dividing by zero.
      s_var[h] = n >= 2 ? 1.0f / static_cast<float>(n - 1) : 1.0f;
      s_if[h] = n >= 3 ? 1.0f / static_cast<float>(n - 2) : 1.0f;
    } else {
      // Exponential averages are already per frame, so no scaling is left to do.
      s_var[h] = 1.0f;
      s_if[h] = 1.0f;
    }
  }
  for (int e = 0; e < ne; e++) {
    // Even emitter rows belong to half 0 and odd ones to half 1, as in qvsignalquality_accumulate.
    const int h = e & 1;
    for (int dd = 0; dd < nd; dd++) {
      const size_t i = static_cast<size_t>(e) * nd + dd;
      // One zero level in any accumulated frame makes the whole cell invalid, since its averages
      // would rest on fewer samples than the shared weights assume.
      if (sq->emitter_side[e] == sq->detector_side[dd] || sq->zero_count[i] > 0) {
        d->mean_matrix->values[i] = d->stddev_matrix->values[i] = d->interframe_matrix->values[i] = 0.0f;
        d->mean_matrix->valid[i] = d->stddev_matrix->valid[i] = d->interframe_matrix->valid[i] = 0;
        continue;
      }
      const float mean = sq->mean[i];
      // A mean below 1e-4 is taken as no signal: it is written as 0 and marked invalid.
      const bool mean_ok = mean >= 1e-4f;
      d->mean_matrix->values[i] = mean_ok ? mean : 0.0f;
      d->mean_matrix->valid[i] = mean_ok;
      const float var = sq->variance_acc[i];
      // The accumulator holds squares, so the root brings the deviation back to the unit of the
      // levels. Unlike the mean, it is written even when the valid byte is 0.
      d->stddev_matrix->values[i] = qvsqrtf(var * s_var[h]);
      d->stddev_matrix->valid[i] = var >= 1e-4f;
      const float inter = sq->interframe_acc[i];
      d->interframe_matrix->values[i] = qvsqrtf(inter * s_if[h]);
      d->interframe_matrix->valid[i] = inter >= 1e-4f;
    }
  }
}

static void update_component_tests(qvsignalquality_t *sq) {
  qvsignalquality_data_t *d = sq->data;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  const qvsignalquality_signal_matrix_t *m = d->mean_matrix;
  const double p = sq->config.component_percentile;
  for (int e = 0; e < ne; e++) {
    int zeros = 0;
    int n = 0;
    for (int dd = 0; dd < nd; dd++) {
      const size_t i = static_cast<size_t>(e) * nd + dd;
      // Adds one per line however often it read zero, so the count can be compared with nbr_lines.
      if (sq->zero_count[i] != 0) zeros++;
      if (m->valid[i]) sq->scratch[n++] = m->values[i];
    }
    d->emitter_test->nbr_zero_lines[e] = zeros;
    // The component's level is a percentile of its valid lines. With 20 valid lines and a
    // percentile of 0.5 it is the entry at index 10. -1 says that no line was valid.
    d->emitter_test->value[e] = n > 0 ? qselect(sq->scratch, n, percentile_index(n, p), 1) : -1.0f;
  }
  // The same by columns; the matrix is emitter-major, so a detector's levels lie nd cells apart.
  for (int dd = 0; dd < nd; dd++) {
    int zeros = 0;
    int n = 0;
    for (int e = 0; e < ne; e++) {
      const size_t i = static_cast<size_t>(e) * nd + dd;
      if (sq->zero_count[i] != 0) zeros++;
      if (m->valid[i]) sq->scratch[n++] = m->values[i];
    }
    d->detector_test->nbr_zero_lines[dd] = zeros;
    d->detector_test->value[dd] = n > 0 ? qselect(sq->scratch, n, percentile_index(n, p), 1) : -1.0f;
  }
}

// Needs the neighbour tests to be computed already, as their pass arrays decide which lines count.
static void update_families(qvsignalquality_t *sq) {
  qvsignalquality_data_t *d = sq->data;
  const uint8_t *ep = d->emitter_neighbour_test->pass;
  const uint8_t *dp = d->detector_neighbour_test->pass;
  for (int k = 0; k < 8; k++) {
    qvsignalquality_line_data_t *ld = *families(d, k);
    if (ld != nullptr) qvsignalquality_line_data_update(ld, d->mean_matrix, ep, dp, sq->scratch);
  }
  double sum = 0.0;
  int corners = 0;
  for (int k = 0; k < 4; k++) {
    const qvsignalquality_line_data_t *ld = family(d, k);
    if (ld == nullptr) continue;
    sum += ld->weighted_mean;
    corners++;
  }
  // The corners set the reference level: the plain average of their weighted means. Weighted means
  // of 4, 4, 6 and 6 give 5. Corners the geometry lacks are left out of the divisor.
  const float x = corners > 0 ? static_cast<float>(sum / corners) : 0.0f;
  for (int k = 0; k < 4; k++)
    if (qvsignalquality_line_data_t *ld = *families(d, k)) ld->expected = x;
  // Carries the corner level over to longer lines: a reference of 5 and a factor of 0.0625 give an
  // expected 0.3125. The straight families below do the same with the width and the height.
  if (d->diagonal_02 != nullptr) d->diagonal_02->expected = x * sq->diagonal_norm;
  if (d->diagonal_13 != nullptr) d->diagonal_13->expected = x * sq->diagonal_norm;
  if (d->straight_13 != nullptr) d->straight_13->expected = x * sq->width_norm;
  if (d->straight_02 != nullptr) d->straight_02->expected = x * sq->height_norm;
}

// Averages the inter-frame deviation over the weakest lines, where noise matters most against the
// signal. The first pass finds the level that limits them, the second sums the deviations up to
// it.
static void update_noise_summary(qvsignalquality_t *sq) {
  qvsignalquality_data_t *d = sq->data;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  const uint8_t *ep = d->emitter_neighbour_test->pass;
  const uint8_t *dp = d->detector_neighbour_test->pass;
  const qvsignalquality_signal_matrix_t *m = d->mean_matrix;
  const qvsignalquality_signal_matrix_t *f = d->interframe_matrix;
  // Both passes use this one test, so the threshold and the sums rest on the same set of lines.
  auto counts = [&](int e, int dd) {
    const size_t i = static_cast<size_t>(e) * nd + dd;
    return ep[e] && dp[dd] && m->valid[i] && f->valid[i];
  };
  int n = 0;
  for (int e = 0; e < ne; e++)
    for (int dd = 0; dd < nd; dd++)
      if (counts(e, dd)) sq->scratch[n++] = m->values[static_cast<size_t>(e) * nd + dd];
  // Written before the early return, so values from an earlier result do not survive when no line
  // qualifies.
  d->sdiff_mean = d->sdiff_side0 = d->sdiff_other = -1.0f;
  if (n == 0) return;  // no line qualifies: no percentile to take
  // 200 lines and a percentile of 0.25 give index 50. The upper bound keeps a percentile of 1
  // inside the list; a negative or NaN product falls back to index 0.
  const double x = std::min(static_cast<double>(n) * sq->config.sdiff_percentile, static_cast<double>(n - 1));
  const int k = x >= 0.0 ? static_cast<int>(x) : 0;
  const float c = qselect(sq->scratch, n, k, 1);
  const int last_side0 = sq->fixpoint_geometry->last_detector_of_side[0];
  double sum[2] = {0.0, 0.0};
  int cnt[2] = {0, 0};
  for (int e = 0; e < ne; e++) {
    for (int dd = 0; dd < nd; dd++) {
      if (!counts(e, dd)) continue;
      const size_t i = static_cast<size_t>(e) * nd + dd;
      // Lines equal to the threshold stay in, so ties can bring in more lines than the percentile
      // alone suggests.
      if (m->values[i] > c) continue;
      // Detectors are numbered from side 0 on, so one index comparison separates that side from
      // the other three.
      const int side = dd <= last_side0 ? 0 : 1;
      sum[side] += f->values[i];
      cnt[side]++;
    }
  }
  // Averages over lines, not over the two groups: a sum of 6 over 3 lines and 4 over 1 line give
  // 10 / 4 = 2.5, not 3. A group without lines keeps its -1.
  if (cnt[0] + cnt[1] > 0) d->sdiff_mean = static_cast<float>((sum[0] + sum[1]) / (cnt[0] + cnt[1]));
  if (cnt[0] > 0) d->sdiff_side0 = static_cast<float>(sum[0] / cnt[0]);
  if (cnt[1] > 0) d->sdiff_other = static_cast<float>(sum[1] / cnt[1]);
}

// Returns the context's own record, computed on demand and cached until the next frame is
// accumulated. The caller must not free it, and a later call can overwrite it, so results to be
// kept have to be cloned.
qvsignalquality_data_t *qvsignalquality_get_data(qvsignalquality_t *sq) {
  QV_ASSERT(sq != nullptr);
  if (sq->result_valid) return sq->data;
  qvsignalquality_data_t *d = sq->data;
  d->flags = sq->flags;
  // Interlaced frames count as complete pairs: 12 and 11 halves give 11.
  d->nbr_frames = sq->interlaced ? std::min(sq->nbr_frames[0], sq->nbr_frames[1]) : sq->nbr_frames[0];
  d->nbr_pen_frames = sq->nbr_pen_frames;
  // The result has one field for each code, and half 0 supplies it.
  d->sample_divisor = sq->sample_divisor[0];
  d->fdiv_aux = sq->fdiv_aux[0];
  d->pen_rssi_mean = sq->pen_rssi_mean;
  // The order matters: the component and neighbour tests read the mean matrix, and the families
  // and the noise summary read the tests' pass arrays.
  update_matrices(sq);
  update_component_tests(sq);
  qvsignalquality_neighbour_test_compute(d->emitter_neighbour_test, d->mean_matrix, sq->emitter_side, 1,
                                         sq->config.neighbour_min_ratio);
  qvsignalquality_neighbour_test_compute(d->detector_neighbour_test, d->mean_matrix, sq->detector_side, 0,
                                         sq->config.neighbour_min_ratio);
  update_families(sq);
  update_noise_summary(sq);
  // Set once the whole record is filled in, so repeated calls without a new frame return at once.
  sq->result_valid = 1;
  return d;
}
