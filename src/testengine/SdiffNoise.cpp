/*
 * Holds the SDIFF noise values of a measurement against upper limits, either as one mean or split
 * into a bottom and an other value. The limits and the percentile come from ReadSetup or
 * SetLimits, and both can pass the percentile on to a shared parameter set. Run then measures with
 * that percentile or reuses the wrapper's last measurement, and sets the state to 1 for pass, 2
 * for error or 3 for fail. SaveResult takes the values afresh from the wrapper, so it belongs
 * before the next measurement.
 */
#include "testengine/SdiffNoise.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "testengine/ConfigFile.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

namespace {

// Marks a value that has not been obtained; it can't be mistaken for a real reading of 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const char kGroup[] = "_SdiffNoise";

// One table row, stored as raw memory. The 10 name bytes are padded to 12 so that the floats are
// aligned, and six floats of 4 bytes bring the row to 36.
struct SdiffRow {
  char name[10];
  float value;
  float valueBottom;
  float valueOther;
  float limit;
  float limitBottom;
  float limitOther;
};
static_assert(sizeof(SdiffRow) == 36 && offsetof(SdiffRow, value) == 12, "row layout of the result file");

}  // namespace

// The wrapper is borrowed and must outlive the step. The mode is fixed for the object's life,
// while the limits stay 0 until they are set.
SdiffNoise::SdiffNoise(QVIntegrationTestWrapper *wrapper, bool split)
    : state(0), wrapper(wrapper), meanLimit(0), bottomLimit(0), otherLimit(0), percentile(0.4f),
      meanValue(kNaN), bottomValue(kNaN), otherValue(kNaN), split(split) {}

SdiffNoise::~SdiffNoise() = default;

bool SdiffNoise::ReadSetup(ConfigFile &setup, IntegrationTestParameters *parameters) {
  double value = 0;
  if (!setup.GetDouble(wxS("sdiffMeanLimit"), &value)) return false;
  meanLimit = static_cast<float>(value);
  // The percentile becomes the analysis's quantile: only 0 to 1 means anything.
  if (!setup.GetDouble(wxS("sdiffPercentile"), &value) || !(value >= 0.0 && value <= 1.0)) return false;
  percentile = static_cast<float>(value);
  bottomLimit = 1000;
  otherLimit = 1000;
  // A later Run without its own measurement relies on a shared one, which must have been analysed
  // with this same percentile.
  if (parameters != nullptr) parameters->sdiffPercentile = percentile;
  return true;
}

// In split mode the bottom may be twice as noisy as the rest: a limit of 3 gives 6 for the bottom,
// 3 for the other value and 1000 for the unused mean. Unsplit, the mean gets 3 and the other two
// 1000.
void SdiffNoise::SetLimits(float newPercentile, float limit, IntegrationTestParameters *parameters) {
  if (split) {
    meanLimit = 1000.0f;
    bottomLimit = 2.0f * limit;
    otherLimit = limit;
  } else {
    meanLimit = limit;
    bottomLimit = 1000.0f;
    otherLimit = 1000.0f;
  }
  percentile = newPercentile;
  if (parameters != nullptr) parameters->sdiffPercentile = percentile;
}

// Limits and percentile are kept, so the step can run again without a new setup.
void SdiffNoise::Reset() {
  state = 0;
  meanValue = kNaN;
  bottomValue = kNaN;
  otherValue = kNaN;
}

bool SdiffNoise::Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure) {
  state = 0;
  if (measure) {
    IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters();
    // The default set carries its own percentile, which has to be replaced before measuring.
    parameters.sdiffPercentile = percentile;
    if (!steps::MeasureAlone(*wrapper, parameters, handler, progress, true)) {
      state = 2;
      return false;
    }
  }
  if (!steps::MeasurementDone(*wrapper)) {
    state = 2;
    return false;
  }
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  bool judged = false;
  bool failed = false;
  if (!split) {
    meanValue = result.sdiffMean;
    judged = !std::isnan(meanValue);
    // A value equal to the limit passes. A NaN compares false and so would look like a pass, which
    // is why judged is worked out separately.
    failed = meanValue > meanLimit;
  } else {
    bottomValue = result.sdiffBottom;
    otherValue = result.sdiffOther;
    // Both parts must be numbers for a verdict, but one part over its limit is enough to fail.
    judged = !std::isnan(bottomValue) && !std::isnan(otherValue);
    failed = otherValue > otherLimit || bottomValue > bottomLimit;
  }
  // Has to come before the verdict, so that a missing value ends as an error and not as a pass.
  if (!judged) {
    state = 2;
    return false;
  }
  state = failed ? 3 : 1;
  return true;
}

void SdiffNoise::GetLimits(float *mean, float *bottom, float *other) const {
  *mean = meanLimit;
  *bottom = bottomLimit;
  *other = otherLimit;
}

// All four pointers are written unconditionally and must not be null.
void SdiffNoise::GetValues(float *mean, float *bottom, float *other, bool *isSplit) const {
  *mean = meanValue;
  *bottom = bottomValue;
  *other = otherValue;
  *isSplit = split;
}

void SdiffNoise::SaveResult(H5Results &results) {
  const wxString group = kGroup;
  if (!steps::BeginGroup(results, group, state)) return;
  SdiffRow row = {};
  H5CompoundTable::SetText(row.name, sizeof row.name, "Sdiff");
  const bool done = steps::MeasurementDone(*wrapper);
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  // All three values are stored whatever the mode, so an unsplit run also records the bottom and
  // other values it did not judge. Without a finished measurement they are NaN.
  row.value = done ? result.sdiffMean : kNaN;
  row.valueBottom = done ? result.sdiffBottom : kNaN;
  row.valueOther = done ? result.sdiffOther : kNaN;
  row.limit = meanLimit;
  row.limitBottom = bottomLimit;
  row.limitOther = otherLimit;
  H5CompoundTable(sizeof(SdiffRow))
      .Text("Name", offsetof(SdiffRow, name), sizeof row.name)
      .Float("Value", offsetof(SdiffRow, value))
      .Float("ValueBottom", offsetof(SdiffRow, valueBottom))
      .Float("ValueOther", offsetof(SdiffRow, valueOther))
      .Float("Limit", offsetof(SdiffRow, limit))
      .Float("LimitBottom", offsetof(SdiffRow, limitBottom))
      .Float("LimitOther", offsetof(SdiffRow, limitOther))
      .Write(results, group + "/Table", &row, 1);
  results.WriteString(group + "/SDIFF Percentile", steps::FormatFixed(percentile, 6));
  steps::WriteVerdict(results, group, state, state == 1);
}
