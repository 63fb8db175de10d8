/*
 * Holds the record of one cone-warp measurement and copies its short-side and long-side values
 * into two flat side records. TakeResult runs Reset first, so there is at most one record at a
 * time, and the destructor frees the last one. The matrix and line getters hand out pointers into
 * that record; they must not be used after the next TakeResult, Reset or destruction. The test
 * limits come separately through SetLimits and may be set before or after a result.
 */
#include "testengine/ConeWarpResult.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

void ResetSide(ConeWarpSide &s) {
  s.Transmission_threshold = s.Radii_left_mm = s.Radii_right_mm = s.warp_test_mm = -1.0f;
  s.nbr_cone_frames = s.nbr_background_frames = -1;
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain conversion would give a
// negative count that could pass for the -1 of an absent result.
int32_t CountOf(uint32_t v) {
  return v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : static_cast<int32_t>(v);
}

// The values of a line family, with its own count; none when it is absent.
int LineValues(const qvsignalquality_line_data_t *lines, const float *&values) {
  values = nullptr;
  if (!lines || lines->nbr_lines <= 0 || !lines->values) return 0;
  values = lines->values;
  return lines->nbr_lines;
}

}  // namespace

ConeWarpResult::ConeWarpResult() {
  // Three bytes are the two letters and their terminator. Reset leaves the names alone, so setting
  // them once here is enough.
  std::memcpy(shortSide.Side, "SS", 3);
  std::memcpy(longSide.Side, "LL", 3);
  Reset();
}

ConeWarpResult::~ConeWarpResult() { qvsignalquality_cone_warp_data_free(result); }

void ConeWarpResult::Reset() {
  qvsignalquality_cone_warp_data_free(result);
  // Without this the destructor or the next Reset would free the same record again.
  result = nullptr;
  ResetSide(shortSide);
  ResetSide(longSide);
}

void ConeWarpResult::TakeResult(qvsignalquality_cone_warp_data_t *taken) {
  // The argument must not be the record already held, because this call frees that one before the
  // new pointer is stored.
  Reset();
  result = taken;
  if (!result) return;
  const qvsignalquality_cone_warp_data_t &r = *result;
  shortSide.Transmission_threshold = r.ss_transmission_threshold;
  shortSide.Radii_left_mm = r.ss_radius_left;
  shortSide.Radii_right_mm = r.ss_radius_right;
  shortSide.warp_test_mm = r.ss_warp;
  longSide.Transmission_threshold = r.ll_transmission_threshold;
  longSide.Radii_left_mm = r.ll_radius_left;
  longSide.Radii_right_mm = r.ll_radius_right;
  longSide.warp_test_mm = r.ll_warp;
  // The record has one pair of frame counts for the whole measurement, so both sides get the same
  // numbers.
  for (ConeWarpSide *s : {&shortSide, &longSide}) {
    s->nbr_cone_frames = CountOf(r.nbr_accepted_frames);
    s->nbr_background_frames = CountOf(r.nbr_background_frames);
  }
}

void ConeWarpResult::SetLimits(float upperSS, float lowerSS, float upperLL, float lowerLL) {
  shortSide.Test_limit_upper_mm = upperSS;
  shortSide.Test_limit_lower_mm = lowerSS;
  longSide.Test_limit_upper_mm = upperLL;
  longSide.Test_limit_lower_mm = lowerLL;
}

bool ConeWarpResult::GetFrameCounts(int &coneFrames, int &backgroundFrames) const {
  if (!result) return false;
  coneFrames = CountOf(result->nbr_accepted_frames);
  backgroundFrames = CountOf(result->nbr_background_frames);
  return true;
}

bool ConeWarpResult::HasPosition() const { return result && result->position_valid; }

void ConeWarpResult::GetPosition(float &x, float &y) const {
  if (!HasPosition()) {
    x = y = -1.0f;
    return;
  }
  // The record stores the position in 1/256 mm. Converting before the division keeps the fraction:
  // 12864 gives 50.25.
  x = static_cast<float>(result->position_x) / 256.0f;
  y = static_cast<float>(result->position_y) / 256.0f;
}

float ConeWarpResult::DistanceTo(float x, float y) const {
  if (!HasPosition()) return -1.0f;
  float px = 0, py = 0;
  GetPosition(px, py);
  if (px < 0 || py < 0) return -1.0f;
  const double dx = static_cast<double>(x) - px, dy = static_cast<double>(y) - py;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

bool ConeWarpResult::GetMatrixSize(int &rows, int &columns, const float *&values) const {
  rows = columns = 0;
  values = nullptr;
  const qvsignalquality_signal_matrix_t *m = result ? result->averaged_ratio_matrix : nullptr;
  if (!m || !m->values || m->nbr_emitters <= 0 || m->nbr_detectors <= 0) return false;
  rows = m->nbr_emitters;
  columns = m->nbr_detectors;
  values = m->values;
  return true;
}

bool ConeWarpResult::GetTransmissionData(int side, int &dataCount, const float *&data, int &distCount,
                                         const float *&dist) const {
  dataCount = distCount = 0;
  data = dist = nullptr;
  if (!result || (side != 0 && side != 1)) return false;
  // Each family brings its own count, so the two may differ. An absent family gives 0 and a null
  // pointer while the result is still true; callers must check both counts.
  dataCount = LineValues(side == 0 ? result->ll_averaged_ratio : result->ss_averaged_ratio, data);
  distCount = LineValues(side == 0 ? result->ll_distance : result->ss_distance, dist);
  return true;
}
