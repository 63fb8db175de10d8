/*
 * Takes over one signal-quality record, flattens it into plain summary fields and lends out its
 * arrays by pointer. TakeResult first clears through Reset, then stores the record and copies the
 * summary values, so fields and record describe the same measurement. The file-local helpers turn
 * a missing part into NaN or null before it is read. The array accessors read the record at call
 * time and copy nothing, so callers have to fetch their pointers again after a new TakeResult.
 */
#include "testengine/SignalQualityResultData.h"

#include <cmath>
#include <limits>

namespace {

// NaN compares unequal even to itself, so readers have to test for it with isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The library marks an Sdiff value it could not compute with -1.
float SdiffValue(float v) { return v < 0.0f ? kNaN : v; }

// Null means the geometry selected no line for the family. A family that exists but has no valid
// line gives 0, not NaN, because qvsignalquality_line_data_update sets its mean to 0.
float MeanOf(const qvsignalquality_line_data_t *lines) { return lines ? lines->mean : kNaN; }
// The family's quantile value: a corner's minimum, a side family's SS/LL value.
float QuantileOf(const qvsignalquality_line_data_t *lines) { return lines ? lines->percentile_value : kNaN; }

float MeritMinOf(const qvsignalquality_neighbour_test_t *t) {
  return t && t->nbr_components > 0 ? t->min_ratio : kNaN;
}

// A whole count the library keeps unsigned, as the holder's signed field.
int32_t CountOf(uint32_t v) {
  // Saturates instead of wrapping: 3000000000 becomes 2147483647. A plain cast would give a
  // negative number, which could be taken for the -1 that means not measured.
  return v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : static_cast<int32_t>(v);
}

const qvsignalquality_component_test_t *Usable(const qvsignalquality_component_test_t *t) {
  return t && t->nbr_components > 0 ? t : nullptr;
}

}  // namespace

// The member initialiser has already made record null, so the free inside Reset does not see an
// indeterminate pointer.
SignalQualityResultData::SignalQualityResultData() { Reset(); }

SignalQualityResultData::~SignalQualityResultData() { qvsignalquality_data_free(record); }

void SignalQualityResultData::Reset() {
  bltrMean = brtlMean = llValue = ssValue = kNaN;
  blMin = blMean = brMin = brMean = tlMin = tlMean = trMin = trMean = kNaN;
  sdiffMean = sdiffBottom = sdiffOther = penRssi = kNaN;
  penFrameCount = emitterDac = emitterCurrentMa = integrationTime = -1;
  emitterMeritMin = detectorMeritMin = kNaN;
  flags = 0;
  // Freed and then nulled, so a second Reset or the destructor does not release the same record
  // twice.
  qvsignalquality_data_free(record);
  record = nullptr;
}

void SignalQualityResultData::TakeResult(qvsignalquality_data_t *taken) {
  // Frees the held record before the new one is stored, so the argument must not be the record
  // already held here.
  Reset();
  record = taken;
  if (!record) return;
  const qvsignalquality_data_t &r = *record;
  bltrMean = MeanOf(r.diagonal_02);
  brtlMean = MeanOf(r.diagonal_13);
  // Sides 0 and 2 face each other in y, sides 1 and 3 in x; each straight family holds lines
  // running both ways between its two sides.
  llValue = QuantileOf(r.straight_02);
  ssValue = QuantileOf(r.straight_13);
  blMin = QuantileOf(r.corner_30);
  blMean = MeanOf(r.corner_30);
  brMin = QuantileOf(r.corner_01);
  brMean = MeanOf(r.corner_01);
  trMin = QuantileOf(r.corner_12);
  trMean = MeanOf(r.corner_12);
  tlMin = QuantileOf(r.corner_23);
  tlMean = MeanOf(r.corner_23);
  sdiffMean = SdiffValue(r.sdiff_mean);
  sdiffBottom = SdiffValue(r.sdiff_side0);
  sdiffOther = SdiffValue(r.sdiff_other);
  penRssi = r.pen_rssi_mean;
  penFrameCount = CountOf(r.nbr_pen_frames);
  emitterDac = CountOf(r.fdiv_aux);
  integrationTime = CountOf(r.sample_divisor);
  emitterMeritMin = MeritMinOf(r.emitter_neighbour_test);
  detectorMeritMin = MeritMinOf(r.detector_neighbour_test);
  flags = r.flags;
  emitterCurrentMa = -1;
}

bool SignalQualityResultData::IsMultiplePens() const { return (flags & 0x2u) != 0; }

int SignalQualityResultData::GetScanlineSignals(int side, const int **emitters, const int **detectors,
                                                const float **signals, const unsigned char **valid) const {
  // Outputs are cleared before the checks, so each early return leaves nulls behind. Each output
  // pointer may itself be null.
  if (emitters) *emitters = nullptr;
  if (detectors) *detectors = nullptr;
  if (signals) *signals = nullptr;
  if (valid) *valid = nullptr;
  if (!record || (side != 0 && side != 1)) return 0;
  const qvsignalquality_line_data_t *lines = side == 0 ? record->straight_02 : record->straight_13;
  // The four arrays are checked together, so a caller gets a full matching set or nothing.
  if (!lines || lines->nbr_lines <= 0 || !lines->emitter || !lines->detector || !lines->values || !lines->valid)
    return 0;
  if (emitters) *emitters = lines->emitter;
  if (detectors) *detectors = lines->detector;
  if (signals) *signals = lines->values;
  if (valid) *valid = lines->valid;
  return lines->nbr_lines;
}

bool SignalQualityResultData::GetNoiseStatistics(int kind, int *rows, int *columns, const float **values) const {
  if (rows) *rows = 0;
  if (columns) *columns = 0;
  if (values) *values = nullptr;
  if (!record) return false;
  // An unknown kind selects null and so ends in the same false as a missing matrix.
  const qvsignalquality_signal_matrix_t *m = kind == 0   ? record->mean_matrix
                                             : kind == 1 ? record->stddev_matrix
                                             : kind == 2 ? record->interframe_matrix
                                                         : nullptr;
  if (!m || !m->values || m->nbr_emitters <= 0 || m->nbr_detectors <= 0) return false;
  if (rows) *rows = m->nbr_emitters;
  if (columns) *columns = m->nbr_detectors;
  // The value for emitter e and detector d is at values[e * columns + d].
  if (values) *values = m->values;
  return true;
}

namespace {

const double *Merits(const qvsignalquality_neighbour_test_t *t, int *count) {
  const bool ok = t && t->nbr_components > 0 && t->ratio;
  // The count is non-zero exactly when a pointer is returned, so a loop bounded by it does not
  // touch null.
  if (count) *count = ok ? t->nbr_components : 0;
  return ok ? t->ratio : nullptr;
}

const float *Levels(const qvsignalquality_component_test_t *t, int *count) {
  const bool ok = Usable(t) && t->value;
  if (count) *count = ok ? t->nbr_components : 0;
  return ok ? t->value : nullptr;
}

// One per-component count array of a component test.
const int *CountsOf(const qvsignalquality_component_test_t *t, int32_t *qvsignalquality_component_test_t::*field) {
  // The member pointer picks the array, and Usable guards the dereference. No length is returned
  // here; it equals the component count that the levels accessor reports.
  return Usable(t) ? t->*field : nullptr;
}

}  // namespace

const double *SignalQualityResultData::GetEmitterMerits(int *count) const {
  return Merits(record ? record->emitter_neighbour_test : nullptr, count);
}
const double *SignalQualityResultData::GetDetectorMerits(int *count) const {
  return Merits(record ? record->detector_neighbour_test : nullptr, count);
}
const float *SignalQualityResultData::GetEmitterLevels(int *count) const {
  return Levels(record ? record->emitter_test : nullptr, count);
}
const float *SignalQualityResultData::GetDetectorLevels(int *count) const {
  return Levels(record ? record->detector_test : nullptr, count);
}
const int *SignalQualityResultData::GetEmitterSaturationCounts() const {
  // Each entry counts lines that read zero in at least one frame, not the number of zero readings.
  return CountsOf(record ? record->emitter_test : nullptr, &qvsignalquality_component_test_t::nbr_zero_lines);
}
const int *SignalQualityResultData::GetEmitterVisibleCounts() const {
  // Fixed by the geometry: the detectors on other sides than the emitter, whatever was measured.
  return CountsOf(record ? record->emitter_test : nullptr, &qvsignalquality_component_test_t::nbr_lines);
}
const int *SignalQualityResultData::GetDetectorSaturationCounts() const {
  return CountsOf(record ? record->detector_test : nullptr, &qvsignalquality_component_test_t::nbr_zero_lines);
}
const int *SignalQualityResultData::GetDetectorVisibleCounts() const {
  return CountsOf(record ? record->detector_test : nullptr, &qvsignalquality_component_test_t::nbr_lines);
}
