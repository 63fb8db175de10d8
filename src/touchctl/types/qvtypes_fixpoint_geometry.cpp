/*
 * Converts a floating-point touch frame geometry to fixed point and computes, for each
 * emitter-detector pair, the scan line that joins them, including refraction in the sealing
 * window. Lengths are Q8 millimetres, sines and the refraction table are Q12, and angles count
 * 1/4096 radian. Creation checks counts and ranges before converting, then derives the component
 * box, layout and bounds; the scan-line arrays stay null until
 * qvtypes_fixpoint_geometry_update_ed_offset fills them. That step takes the bounds centre as
 * origin and refines each line by iteration. A built-in default geometry goes through both steps
 * once and is then shared.
 */
#include "touchctl/types/qvtypes_fixpoint_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qvlog.h"

namespace {

// Pi is 4096 * 3.14159 = 12867.96, rounded to 12868. The other two are exactly half and twice
// that, which lets sin64 fold angles without a gap.
constexpr int32_t kHalfPi = 6434;
constexpr int32_t kPi = 12868;
constexpr int32_t kTwoPi = 25736;
constexpr int kTableHalf = 4096;

// Q8 of a float: (v * 256 + 0.5) in single precision, truncated toward zero.
// Only called on values q8_fits accepted.
int32_t q8(float v) { return static_cast<int32_t>(v * 256.0f + 0.5f); }

// Whether the Q8 form of v, scaled further by 2^extra_bits (4 for a Q12 form),
// is a signed 32-bit value.
bool q8_fits(float v, int extra_bits = 0) {
  const float r = v * 256.0f + 0.5f;
  // The range test comes before the cast because casting a float outside the target type's range
  // is undefined. The upper limit is exclusive since 2147483648 is exact in float and INT32_MAX is
  // not.
  if (!std::isfinite(r) || r >= 2147483648.0f || r < -2147483648.0f) return false;
  const int64_t scaled = static_cast<int64_t>(r) * (int64_t{1} << extra_bits);
  return scaled >= INT32_MIN && scaled <= INT32_MAX;
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
int32_t saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// ---------------------------------------------------------------------------
// Trigonometry tables, filled once on first use.

struct TrigTables {
  int32_t sine[kHalfPi + 1];        // 4096 * sin(a / 4096) for a = 0 .. pi/2
  int32_t arcsine[kTableHalf + 1];  // 4096 * asin(k / 4096) for k = 0 .. 4096
  TrigTables() {
    for (int a = 0; a <= kHalfPi; a++) sine[a] = static_cast<int32_t>(lround(4096.0 * sin(a / 4096.0)));
    sine[kHalfPi] = 4096;
    for (int k = 0; k <= kTableHalf; k++)
      arcsine[k] = static_cast<int32_t>(lround(4096.0 * asin(k / 4096.0)));
  }
};

const TrigTables &trig() {
  static const TrigTables tables;
  return tables;
}

// Reduces the angle to -pi .. pi and folds it by symmetry onto the stored quarter wave. For 19302
// (three quarter turns), subtracting a full turn gives -6434, the table gives 4096 and the sign
// makes it -4096.
int32_t sin64(int64_t angle) {
  int64_t a = angle % kTwoPi;  // -25735 .. 25735
  if (a > kPi) a -= kTwoPi;
  if (a < -kPi) a += kTwoPi;
  bool negative = a < 0;
  int64_t m = negative ? -a : a;
  if (m > kHalfPi) m = kPi - m;
  int32_t s = trig().sine[m];
  return negative ? -s : s;
}

bool value_in_range(const char *name, float v, int extra_bits = 0) {
  if (q8_fits(v, extra_bits)) return true;
  QV_ERROR("geometry value %s = %g is outside the fixed-point range\n", name, static_cast<double>(v));
  return false;
}

// Has to pass before the values go through q8. The corner sums are checked as well as their terms,
// since offset and width can each fit while their sum does not.
bool geometry_in_range(const qvtypes_geometry_t *geometry) {
  // The sealing window's width also enters the refraction-shift table in Q12.
  if (!value_in_range("display_offset_x", geometry->display_offset_x) ||
      !value_in_range("display_offset_y", geometry->display_offset_y) ||
      !value_in_range("display_width", geometry->display_width) ||
      !value_in_range("display_height", geometry->display_height) ||
      !value_in_range("display_offset_x + display_width", geometry->display_offset_x + geometry->display_width) ||
      !value_in_range("display_offset_y + display_height", geometry->display_offset_y + geometry->display_height) ||
      !value_in_range("sealing_window_width_mm", geometry->sealing_window_width_mm, 4) ||
      !value_in_range("sealing_window_refractive_index", geometry->sealing_window_refractive_index) ||
      !value_in_range("emitter_backoff_mm", geometry->emitter_backoff_mm) ||
      !value_in_range("detector_backoff_mm", geometry->detector_backoff_mm))
    return false;
  for (int k = 0; k < 2; k++) {
    const qvtypes_geometry_component_t *c = k == 0 ? geometry->emitters : geometry->detectors;
    int n = k == 0 ? geometry->nbr_emitters : geometry->nbr_detectors;
    for (int i = 0; i < n; i++) {
      if (!value_in_range("x", c[i].x) || !value_in_range("y", c[i].y)) return false;
      // fill_components uses the side as an index into arrays of four.
      if (c[i].side < 0 || c[i].side > 3) {
        QV_ERROR("component side %d is not 0 to 3\n", c[i].side);
        return false;
      }
    }
  }
  return true;
}

// Runs before geometry_in_range, which walks the component arrays by these counts. A negative
// count returns false without a message.
bool check_counts(const qvtypes_geometry_t *geometry) {
  if (geometry->nbr_emitters > COMPONENT_INDEX_MAX + 1) {
    QV_ERROR("Assert message: nbr_emitters %i\n", geometry->nbr_emitters);
    QV_REJECT(geometry->nbr_emitters <= COMPONENT_INDEX_MAX + 1, false);
  }
  if (geometry->nbr_detectors > COMPONENT_INDEX_MAX + 1) {
    QV_ERROR("Assert message: nbr_detectors %i\n", geometry->nbr_detectors);
    QV_REJECT(geometry->nbr_detectors <= COMPONENT_INDEX_MAX + 1, false);
  }
  return geometry->nbr_emitters >= 0 && geometry->nbr_detectors >= 0;
}

bool classify_layout(qvtypes_fixpoint_geometry_t *g) {
  bool has_e[4], has_d[4];
  int E = 0, D = 0, N = 0;
  bool both = false;
  for (int n = 0; n < 4; n++) {
    has_e[n] = g->nbr_emitters_per_side[n] > 0;
    has_d[n] = g->nbr_detectors_per_side[n] > 0;
    // (n + 2) & 3 is the facing side: 0 pairs with 2 and 1 with 3. Emitters are of use only with
    // detectors across from them.
    if (has_e[n]) QV_REJECT(g->nbr_detectors_per_side[(n + 2) & 3] > 0, false);
  }
  for (int n = 0; n < 4; n++) {
    E += has_e[n];
    D += has_d[n];
    N += !has_e[n] && !has_d[n];
    both = both || (has_e[n] && has_d[n]);
  }
  if (!both) {
    // With no mixed side, the facing rule above means that two emitter sides are neighbours, such
    // as 0 and 1 with detectors on 2 and 3. A geometry without components leaves E and D at 0 and
    // matches neither case.
    if (E == 2 && D == 2) {
      g->layout = 1;
    } else if (E == 1 && D == 1) {
      g->layout = 2;
    } else {
      QV_REJECT(0, false);
    }
    return true;
  }
  bool opposite = (has_e[0] && has_e[2] && has_d[0] && has_d[2]) ||
                  (has_e[1] && has_e[3] && has_d[1] && has_d[3]);
  if (E == 4 && D == 4) {
    g->layout = 0;
  } else if (E == 2 && D == 2 && N == 2 && opposite) {
    g->layout = 3;
  } else if (has_e[0] && has_e[1] && !has_e[2] && has_e[3] && !has_d[0] && has_d[1] && has_d[2] &&
             has_d[3]) {
    g->layout = 4;
  } else {
    QV_REJECT(0, false);
  }
  return true;
}

// The bounds are computed in 64 bits; a geometry whose bounds do not fit the
// 32-bit fields is refused.
bool compute_bounds(qvtypes_fixpoint_geometry_t *g) {
  const int64_t x0 = g->display_corners[0][0], y0 = g->display_corners[0][1];
  const int64_t x1 = g->display_corners[2][0], y1 = g->display_corners[2][1];
  const int32_t *box = g->component_box;
  int64_t b[8];
  // Each edge is the outer one of two candidates: 2918 / 256 = 11.4 mm outside the display, or
  // 1280 / 256 = 5 mm inward of the component row. With x0 = 0 and box[0] = -6463 this is
  // min(-2918, -5183) = -5183.
  b[0] = std::min<int64_t>(x0 - 2918, int64_t{box[0]} + 1280);
  b[1] = std::min<int64_t>(y0 - 2918, int64_t{box[1]} + 1280);
  b[2] = std::max<int64_t>(x1 + 2918, int64_t{box[2]} - 1280);
  b[3] = std::max<int64_t>(y1 + 2918, int64_t{box[3]} - 1280);
  b[4] = b[2] - b[0];
  b[5] = b[3] - b[1];
  // Entries 6 and 7 are the centre, the origin that qvtypes_fixpoint_geometry_update_ed_offset
  // uses for its scan lines.
  b[6] = (b[0] + b[2]) / 2;
  b[7] = (b[1] + b[3]) / 2;
  for (int k = 0; k < 8; k++) {
    if (!fits32(b[k])) {
      QV_ERROR("geometry bounds entry %d = %lld (1/256 mm) is outside the fixed-point range\n", k,
               static_cast<long long>(b[k]));
      return false;
    }
    g->bounds[k] = static_cast<int32_t>(b[k]);
  }
  return true;
}

// Runs once for emitters and once for detectors, adding to the same sums, counts and extremes, so
// the average of a side covers both kinds. The output arrays must already hold n entries.
void fill_components(qvtypes_fixpoint_geometry_t *g, const qvtypes_geometry_component_t *src, int n,
                     bool emitters, int64_t sums[4], int counts[4], int32_t extremes[4]) {
  qvtypes_fixpoint_component_t *out = emitters ? g->emitters : g->detectors;
  int16_t *per_side = emitters ? g->nbr_emitters_per_side : g->nbr_detectors_per_side;
  int32_t *last = emitters ? g->last_emitter_of_side : g->last_detector_of_side;
  for (int i = 0; i < n; i++) {
    const qvtypes_geometry_component_t &c = src[i];
    qvtypes_fixpoint_component_t &f = out[i];
    f.scan_ic_id = static_cast<uint8_t>(c.scan_ic_id);
    f.scan_ic_index = static_cast<uint8_t>(c.scan_ic_index);
    f.ed_board_id = static_cast<uint8_t>(c.ed_board_id);
    f.ed_board_index = static_cast<uint8_t>(c.ed_board_index);
    f.side = static_cast<uint8_t>(c.side);
    f.use_for_columnization = static_cast<uint8_t>(c.use_for_columnization);
    f.x = q8(c.x);
    f.y = q8(c.y);
    int side = c.side;
    per_side[side]++;
    // Relies on components being listed in side order. With 48, 36, 48 and 36 components per side,
    // last ends as 47, 83, 131; side 3 needs no entry because an index beyond last[2] belongs to
    // it.
    for (int k = side; k <= 2; k++) last[k] = i;
    // Sides 1 and 3 are vertical, so the position of their row is an x; for sides 0 and 2 it is a
    // y.
    sums[side] += (side == 1 || side == 3) ? f.x : f.y;
    counts[side]++;
    extremes[0] = std::min(extremes[0], f.x);
    extremes[1] = std::min(extremes[1], f.y);
    extremes[2] = std::max(extremes[2], f.x);
    extremes[3] = std::max(extremes[3], f.y);
  }
}

// Recovers the side from the index alone, which agrees with the component's own side only when
// components are in side order. An empty side 0 keeps -1, which no index matches.
int side_of(const int32_t last[3], int index) {
  for (int k = 0; k < 3; k++)
    if (last[k] >= index) return k;
  return 3;
}

// Inward unit normals of sides 0 to 3 in Q8: side 0 lies at low y and faces +y, side 1 lies at
// high x and faces -x.
const int32_t kNormals[4][2] = {{0, 256}, {-256, 0}, {0, -256}, {256, 0}};

// Entry i + 4096 holds the sideways shift of a ray that meets the window at an angle whose sine is
// i / 4096: width * sin(t1 - t2) / cos(t2), with t2 from Snell's law. The caller only comes here
// with an index above 256 (1.0), so n is not zero and t2 stays below a quarter turn.
void build_refraction_table(qvtypes_fixpoint_geometry_t *g) {
  const int64_t w = g->sealing_window_width;
  const int64_t n = g->sealing_window_refractive_index;
  std::vector<int64_t> raw(FIXPOINT_REFRACTION_TABLE_SIZE);
  // The ED-offset array doubles as scratch space while the table is built.
  int32_t *scratch = g->ed_offset;
  for (int i = -kTableHalf; i <= kTableHalf; i++) {
    int32_t t1 = fixpoint_asin(i);
    int32_t t2 = fixpoint_asin(static_cast<int32_t>((static_cast<int64_t>(i) * 256) / n));
    // Q12 sine times Q8 width times 16 is Q24, and dividing by the Q12 cosine leaves Q12. For w =
    // 1280 (5 mm) and i = 4096 the sine of t1 - t2 equals the cosine of t2, so v is 20480, the
    // full 5 mm.
    int64_t num = (static_cast<int64_t>(fixpoint_sin(t1 - t2)) * w * 16 + 128) & ~static_cast<int64_t>(0xff);
    int32_t c = fixpoint_cos(t2);
    int64_t v = c != 0 ? num / c : 0;
    raw[i + kTableHalf] = v;
    scratch[i + kTableHalf] = saturate32(v);
  }
  static const int64_t kWeights[5] = {1, 3, 8, 3, 1};
  const int size = FIXPOINT_REFRACTION_TABLE_SIZE;
  for (int i = 0; i < size; i++) {
    int64_t sum = 0, weight = 0;
    for (int d = -2; d <= 2; d++) {
      int j = i + d;
      // At the ends the kernel is cut off and the sum is divided by the weights that took part: 8
      // + 3 + 1 = 12 for the first entry instead of 16.
      if (j < 0 || j >= size) continue;
      sum += kWeights[d + 2] * raw[j];
      weight += kWeights[d + 2];
    }
    g->refraction_shift[i] = saturate32((sum + weight / 2) / weight);
  }
  // This wipes any offsets held in the array, so the table has to be built before the scan-line
  // loop fills them.
  memset(scratch, 0, sizeof(int32_t) * FIXPOINT_REFRACTION_TABLE_SIZE);
}

// With few pairs the array must still have room for build_refraction_table, which writes a whole
// table into it. One emitter and one detector need a single offset but get
// FIXPOINT_REFRACTION_TABLE_SIZE entries.
size_t ed_offset_entries(const qvtypes_fixpoint_geometry_t *g) {
  size_t pairs = static_cast<size_t>(g->nbr_emitters) * g->nbr_detectors;
  return std::max<size_t>(pairs, FIXPOINT_REFRACTION_TABLE_SIZE);
}

int64_t floor_div256(int64_t v) { return v >> 8; }  // arithmetic shift: floor

// A component moved outward by its back-off along its side's inward normal,
// relative to the bounds centre; 64-bit products, a far-out result saturates.
void backed_off(const qvtypes_fixpoint_component_t &c, const int32_t normal[2], int32_t backoff, int32_t cx,
                int32_t cy, int32_t out[2]) {
  // A side 3 component at x = -6425 with a back-off of 333 moves to -6758 before the centre is
  // subtracted.
  out[0] = saturate32(int64_t{c.x} - int64_t{normal[0]} * backoff / 256 - cx);
  out[1] = saturate32(int64_t{c.y} - int64_t{normal[1]} * backoff / 256 - cy);
}

}  // namespace

// ---------------------------------------------------------------------------
// Trigonometry

int32_t fixpoint_sin(int32_t angle) { return sin64(angle); }

// The sum is taken in 64 bits because a large angle plus a quarter turn can leave the 32-bit
// range.
int32_t fixpoint_cos(int32_t angle) { return sin64(static_cast<int64_t>(angle) + kHalfPi); }

int32_t fixpoint_asin(int32_t value) {
  if (value > 4096) return kHalfPi;
  if (value < -4096) return -kHalfPi;
  int32_t r = trig().arcsine[value < 0 ? -value : value];
  return value < 0 ? -r : r;
}

// The ratio is Q12: 4096 means 1.0 and gives 3217, an eighth of a turn. From a ratio of 4096.0 up
// the result is the quarter turn itself. Negating in 64 bits keeps INT32_MIN from overflowing.
int32_t fixpoint_atan(int32_t ratio) {
  int64_t m = ratio < 0 ? -static_cast<int64_t>(ratio) : ratio;
  int32_t r = m > (1 << 24) - 1 ? kHalfPi : static_cast<int32_t>(lround(4096.0 * atan(m / 4096.0)));
  return ratio < 0 ? -r : r;
}

// Takes x before y, the reverse of the library's atan2. Points on an axis get the exact constants,
// and the origin gives 0.
int32_t fixpoint_atan2(int32_t x, int32_t y) {
  if (y == 0) return x < 0 ? kPi : 0;
  if (x == 0) return y < 0 ? -kHalfPi : kHalfPi;
  long r = lround(4096.0 * atan2(static_cast<double>(y), static_cast<double>(x)));
  return static_cast<int32_t>(std::clamp<long>(r, -kPi, kPi));
}

// Measures how far the two ends disagree about the line whose normal has angle phi. Each end is
// projected onto the normal and shifted by refraction, so the result is 0 when both lie on one
// line. The table pointer must be at the middle entry, since indices run from -4096 to 4096.
int32_t line_offset_residual(const int32_t *table, const int32_t p_e[2], const int32_t p_d[2],
                             const int32_t n_e[2], const int32_t n_d[2], int32_t phi,
                             int32_t *offset) {
  const int64_t C = fixpoint_cos(phi);
  const int64_t S = fixpoint_sin(phi);
  auto incidence = [&](const int32_t n[2]) {
    int64_t k = floor_div256(int64_t{n[0]} * C + int64_t{n[1]} * S + 128);
    return std::clamp<int64_t>(k, -kTableHalf, kTableHalf);
  };
  auto project = [&](const int32_t p[2]) { return floor_div256(C * p[0] + S * p[1] + 128); };
  int64_t f = table[incidence(n_e)] + project(p_e);
  int64_t g = project(p_d) + table[incidence(n_d)];
  // f and g are Q12. Their mean in Q8 needs a division by 2 and one by 16, done as a single shift
  // by 5 with 16 added for rounding.
  if (offset) *offset = saturate32((f + g + 16) >> 5);
  return saturate32(f - g);
}

// ---------------------------------------------------------------------------
// Fixed-point geometry

qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_create(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  // A refusal here comes before anything is allocated; the one after the component box has to free
  // g.
  if (!check_counts(geometry) || !geometry_in_range(geometry)) return nullptr;

  auto *g = static_cast<qvtypes_fixpoint_geometry_t *>(QV_CALLOC(1, sizeof(qvtypes_fixpoint_geometry_t)));
  g->nbr_emitters = static_cast<uint16_t>(geometry->nbr_emitters);
  g->nbr_detectors = static_cast<uint16_t>(geometry->nbr_detectors);
  g->system_id = geometry->system_id;
  g->electronic_frontend = static_cast<uint32_t>(geometry->electronic_frontend);
  int32_t x0 = q8(geometry->display_offset_x), y0 = q8(geometry->display_offset_y);
  int32_t x1 = q8(geometry->display_offset_x + geometry->display_width);
  int32_t y1 = q8(geometry->display_offset_y + geometry->display_height);
  const int32_t corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  memcpy(g->display_corners, corners, sizeof corners);
  g->display[0] = x0;
  g->display[1] = y0;
  g->display[2] = q8(geometry->display_width);
  g->display[3] = q8(geometry->display_height);
  g->sealing_window_width = q8(geometry->sealing_window_width_mm);
  g->sealing_window_refractive_index = q8(geometry->sealing_window_refractive_index);
  g->emitter_backoff = q8(geometry->emitter_backoff_mm);
  g->detector_backoff = q8(geometry->detector_backoff_mm);
  // -1 means that no component lies on this side or an earlier one; 0 would claim component 0 for
  // side 0.
  for (int k = 0; k < 3; k++) g->last_emitter_of_side[k] = g->last_detector_of_side[k] = -1;

  g->emitters = static_cast<qvtypes_fixpoint_component_t *>(
      QV_CALLOC(g->nbr_emitters, sizeof(qvtypes_fixpoint_component_t)));
  g->detectors = static_cast<qvtypes_fixpoint_component_t *>(
      QV_CALLOC(g->nbr_detectors, sizeof(qvtypes_fixpoint_component_t)));
  int64_t sums[4] = {0, 0, 0, 0};
  int counts[4] = {0, 0, 0, 0};
  int32_t extremes[4] = {g->display[2] / 2, g->display[3] / 2, g->display[2] / 2, g->display[3] / 2};
  fill_components(g, geometry->emitters, geometry->nbr_emitters, true, sums, counts, extremes);
  fill_components(g, geometry->detectors, geometry->nbr_detectors, false, sums, counts, extremes);

  // x_min from side 3, y_min from side 0, x_max from side 1, y_max from side 2.
  static const int kBoxSide[4] = {3, 0, 1, 2};
  for (int e = 0; e < 4; e++) {
    int s = kBoxSide[e];
    // An occupied side takes the mean row position of its components. An empty one falls back on
    // the outermost coordinate of all components, or on half the display size if none lies further
    // out, so the box has four edges in each layout.
    g->component_box[e] = counts[s] ? static_cast<int32_t>(sums[s] / counts[s]) : extremes[e];
  }
  if (!classify_layout(g) || !compute_bounds(g)) {
    qvtypes_fixpoint_geometry_free(g);
    return nullptr;
  }
  return g;
}

// The struct copy also brings over the source's pointers, so each is then replaced or set to null;
// one left in place would be freed twice. The refraction table is not copied, and the next
// qvtypes_fixpoint_geometry_update_ed_offset on the clone builds it again.
qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_clone(const qvtypes_fixpoint_geometry_t *src) {
  QV_ASSERT(src != nullptr);
  auto *g = static_cast<qvtypes_fixpoint_geometry_t *>(QV_CALLOC(1, sizeof(qvtypes_fixpoint_geometry_t)));
  *g = *src;
  g->emitters = static_cast<qvtypes_fixpoint_component_t *>(
      QV_CALLOC(src->nbr_emitters, sizeof(qvtypes_fixpoint_component_t)));
  if (src->nbr_emitters)
    memcpy(g->emitters, src->emitters, src->nbr_emitters * sizeof(qvtypes_fixpoint_component_t));
  g->detectors = static_cast<qvtypes_fixpoint_component_t *>(
      QV_CALLOC(src->nbr_detectors, sizeof(qvtypes_fixpoint_component_t)));
  if (src->nbr_detectors)
    memcpy(g->detectors, src->detectors, src->nbr_detectors * sizeof(qvtypes_fixpoint_component_t));
  size_t pairs = static_cast<size_t>(src->nbr_emitters) * src->nbr_detectors;
  g->scanline_angle = nullptr;
  g->scanline_direction = nullptr;
  g->ed_offset = nullptr;
  g->refraction_shift = nullptr;
  if (src->scanline_angle) {
    g->scanline_angle = static_cast<int32_t *>(QV_CALLOC(pairs, sizeof(int32_t)));
    if (pairs) memcpy(g->scanline_angle, src->scanline_angle, pairs * sizeof(int32_t));
  }
  if (src->scanline_direction) {
    g->scanline_direction = static_cast<int32_t(*)[2]>(QV_CALLOC(pairs, sizeof(int32_t[2])));
    if (pairs) memcpy(g->scanline_direction, src->scanline_direction, pairs * sizeof(int32_t[2]));
  }
  if (src->ed_offset) {
    // Sized with room for the refraction table although only the pairs are copied, because an
    // update of the clone reuses this array as scratch space.
    g->ed_offset = static_cast<int32_t *>(QV_CALLOC(ed_offset_entries(src), sizeof(int32_t)));
    if (pairs) memcpy(g->ed_offset, src->ed_offset, pairs * sizeof(int32_t));
  }
  return g;
}

void qvtypes_fixpoint_geometry_free(qvtypes_fixpoint_geometry_t *g) {
  if (!g) return;
  free(g->scanline_angle);
  free(g->scanline_direction);
  free(g->ed_offset);
  free(g->refraction_shift);
  free(g->emitters);
  free(g->detectors);
  free(g);
}

// Stores offset, angle and direction of each pair at emitter * nbr_detectors + detector. Arrays
// already present are reused, and an existing refraction table is kept, so later changes to the
// window's width or index do not reach it.
void qvtypes_fixpoint_geometry_update_ed_offset(qvtypes_fixpoint_geometry_t *g) {
  QV_ASSERT(g != nullptr);
  const size_t pairs = static_cast<size_t>(g->nbr_emitters) * g->nbr_detectors;
  if (!g->ed_offset) g->ed_offset = static_cast<int32_t *>(QV_CALLOC(ed_offset_entries(g), sizeof(int32_t)));
  if (!g->scanline_direction)
    g->scanline_direction = static_cast<int32_t(*)[2]>(QV_CALLOC(pairs, sizeof(int32_t[2])));
  if (!g->scanline_angle) g->scanline_angle = static_cast<int32_t *>(QV_CALLOC(pairs, sizeof(int32_t)));
  if (!g->refraction_shift) {
    g->refraction_shift =
        static_cast<int32_t *>(QV_CALLOC(FIXPOINT_REFRACTION_TABLE_SIZE, sizeof(int32_t)));
    // With an index of 1.0 or less, or without a window width, the table stays zero and the lines
    // are computed unrefracted.
    if (g->sealing_window_refractive_index > 256 && g->sealing_window_width > 0) build_refraction_table(g);
  }
  const int32_t *table = g->refraction_shift + kTableHalf;
  const int32_t cx = g->bounds[6], cy = g->bounds[7];

  for (int i = 0; i < g->nbr_emitters; i++) {
    const int se = side_of(g->last_emitter_of_side, i);
    const int32_t *ne = kNormals[se];
    int32_t pe[2];
    backed_off(g->emitters[i], ne, g->emitter_backoff, cx, cy, pe);
    for (int j = 0; j < g->nbr_detectors; j++) {
      const size_t idx = static_cast<size_t>(i) * g->nbr_detectors + j;
      const int sd = side_of(g->last_detector_of_side, j);
      // Components on one side have no line across the frame. Their direction (0, 0) tells them
      // apart, as a computed line has a unit vector there.
      if (sd == se) {
        g->ed_offset[idx] = 0;
        g->scanline_angle[idx] = 0;
        g->scanline_direction[idx][0] = g->scanline_direction[idx][1] = 0;
        continue;
      }
      const int32_t *nd = kNormals[sd];
      int32_t pd[2];
      backed_off(g->detectors[j], nd, g->detector_backoff, cx, cy, pd);
      // phi is the angle of the line's normal, hence the quarter turn added to the line's
      // direction. A detector straight above its emitter gives 6434 + 6434 = 12868, a normal along
      // -x.
      int32_t phi = fixpoint_atan2(saturate32(int64_t{pd[0]} - pe[0]), saturate32(int64_t{pd[1]} - pe[1])) + kHalfPi;
      int32_t m = 0;
      int32_t r = 0;
      // Newton's method on the residual, with at most ten updates. The residual is evaluated ahead
      // of each exit test, so m belongs to the final phi.
      for (int updates = 0;; updates++) {
        r = line_offset_residual(table, pe, pd, ne, nd, phi, &m);
        if (updates == 10) break;
        int64_t slope;
        // The slope is the residual's change per angle unit. The central difference spans 16 units
        // and shifts by 4; the one-sided ones span 8, shift by 3 and probe toward zero.
        if (phi < -4088) {
          slope = (static_cast<int64_t>(line_offset_residual(table, pe, pd, ne, nd, phi + 8, nullptr)) - r + 4) >> 3;
        } else if (phi > 4088) {
          slope = (static_cast<int64_t>(r) - line_offset_residual(table, pe, pd, ne, nd, phi - 8, nullptr) + 4) >> 3;
        } else {
          slope = (static_cast<int64_t>(line_offset_residual(table, pe, pd, ne, nd, phi + 8, nullptr)) -
                   line_offset_residual(table, pe, pd, ne, nd, phi - 8, nullptr) + 8) >> 4;
        }
        // A flat residual gives no direction to move in and would make the next line divide by
        // zero.
        if (slope == 0) break;
        // Half the slope is added for rounding: with a slope of 100, r = 160 gives 210 / 100 = 2,
        // while r = 40 gives 0 and ends the loop.
        int64_t step = (r + (slope >> 1)) / slope;
        if (step == 0) break;
        int64_t next = phi - step;
        // A diverging iteration is brought back to one turn; sane lines never get here.
        if (next > (1 << 30) || next < -(1 << 30)) next %= kTwoPi;
        phi = static_cast<int32_t>(next);
      }
      (void)r;
      // The starting angle can reach 12868 + 6434 = 19302, so one turn is taken off above pi:
      // 19302 becomes -6434.
      const int32_t angle = phi >= kPi + 1 ? phi - kTwoPi : phi;
      // A point (x, y) relative to the bounds centre lies on the line when x * cos + y * sin
      // equals this offset, with the point and offset in Q8 and the direction in Q12.
      g->ed_offset[idx] = m;
      g->scanline_angle[idx] = angle;
      g->scanline_direction[idx][0] = fixpoint_cos(angle);
      g->scanline_direction[idx][1] = fixpoint_sin(angle);
    }
  }
}

// ---------------------------------------------------------------------------
// Built-in default geometry: 168 emitters and 168 detectors, 48/36/48/36 per
// side, fourteen edge boards of twelve components each.

namespace {

// Float in mm whose Q8 conversion gives exactly q.
float mm_of_q8(int32_t q) { return static_cast<float>(q < 0 ? q - 1 : q) / 256.0f; }

// Position of component i (of the kind) in Q8, counter-clockwise around the frame.
void default_position(int i, bool emitter, int32_t *x, int32_t *y) {
  // Row coordinates per side and the span of positions along each side.
  const int32_t row_e[4] = {-6951, 372116, 212253, -6425};
  const int32_t row_d[4] = {-7027, 372193, 212330, -6501};
  const int32_t first_e[4] = {-2880, -487, 368571, 206188};
  const int32_t last_e[4] = {368571, 206188, -2880, -487};
  const int32_t first_d[4] = {-739, -1109, 366430, 206810};
  const int32_t last_d[4] = {366430, 206810, -739, -1109};
  const int starts[4] = {0, 48, 84, 132};
  const int sizes[4] = {48, 36, 48, 36};
  int s = i < 48 ? 0 : i < 84 ? 1 : i < 132 ? 2 : 3;
  int j = i - starts[s];
  int32_t a = emitter ? first_e[s] : first_d[s];
  int32_t b = emitter ? last_e[s] : last_d[s];
  // Both ends are included, hence the division by size - 1: emitter 1 lies at -2880 + 371451 * 1 /
  // 47 = 5023 and emitter 47 at 368571.
  int32_t along = a + static_cast<int32_t>(static_cast<int64_t>(b - a) * j / (sizes[s] - 1));
  int32_t row = emitter ? row_e[s] : row_d[s];
  if (s == 0 || s == 2) {
    *x = along;
    *y = row;
  } else {
    *x = row;
    *y = along;
  }
}

qvtypes_geometry_t *make_default_geometry() {
  // Both tables are permutations of 0 to 11, so no scan-IC index occurs twice for one kind on a
  // board.
  static const int kEmitterIndex[12] = {10, 9, 8, 7, 6, 0, 1, 2, 3, 4, 5, 11};
  static const int kDetectorIndex[12] = {7, 10, 11, 9, 8, 6, 4, 2, 0, 1, 3, 5};
  qvtypes_geometry_t *geometry = qvtypes_geometry_create(168, 168);
  snprintf(geometry->system_description, sizeof geometry->system_description, "%s",
           "Built-in default geometry");
  geometry->system_id = 39;
  geometry->display_width = 1428.48f;
  geometry->display_height = 803.52f;
  geometry->sealing_window_width_mm = 5.0f;
  geometry->sealing_window_refractive_index = 1.484f;
  geometry->emitter_backoff_mm = 1.3f;
  geometry->detector_backoff_mm = 1.0f;
  for (int k = 0; k < 2; k++) {
    bool emitter = k == 0;
    qvtypes_geometry_component_t *c = emitter ? geometry->emitters : geometry->detectors;
    for (int i = 0; i < 168; i++) {
      int board = i / 12 + 1;
      int32_t x, y;
      default_position(i, emitter, &x, &y);
      // q8 truncates toward zero, so mm_of_q8 moves negative values one step down: -2880 becomes
      // -2881 / 256 mm, which q8 turns into -2880.5 and cuts to -2880.
      c[i].x = mm_of_q8(x);
      c[i].y = mm_of_q8(y);
      // Boards 1-4, 5-7, 8-11 and 12-14 give 48, 36, 48 and 36 components, the split that
      // default_position uses; the two must stay in step.
      c[i].side = board <= 4 ? 0 : board <= 7 ? 1 : board <= 11 ? 2 : 3;
      c[i].ed_board_id = board;
      c[i].ed_board_index = i % 12;
      // Boards 1 to 4 get ids 11 to 14 and boards 5 to 14 get 1 to 10, so no two boards share an
      // id.
      c[i].scan_ic_id = board <= 4 ? board + 10 : board - 4;
      c[i].scan_ic_index = emitter ? kEmitterIndex[i % 12] : kDetectorIndex[i % 12];
      c[i].use_for_columnization = 1;
    }
  }
  qvtypes_geometry_update_side_starts(geometry);
  return geometry;
}

}  // namespace

qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_get_default(void) {
  // Built on the first call; a function-local static is initialised once even when several threads
  // arrive together. Callers share this one object, so none of them may free it.
  static qvtypes_fixpoint_geometry_t *const instance = [] {
    qvtypes_geometry_t *geometry = make_default_geometry();
    qvtypes_fixpoint_geometry_t *g = qvtypes_fixpoint_geometry_create(geometry);
    qvtypes_geometry_free(geometry);
    QV_ASSERT(g != nullptr);
    qvtypes_fixpoint_geometry_update_ed_offset(g);
    return g;
  }();
  return instance;
}
