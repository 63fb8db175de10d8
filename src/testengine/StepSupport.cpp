/*
 * Wraps what a test step does around one measurement: run it, check that its result fits the
 * geometry, and write the verdict. BeginGroup comes before WriteVerdict, which handles states
 * other than 0. The numeric helpers turn measured floats into text or table integers without an
 * out-of-range cast.
 */
#include "testengine/StepSupport.h"

#include <climits>
#include <cmath>

#include "comm/SystemGeometry.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"

namespace steps {

wxString FormatFixed(double value, int decimals) {
  if (std::isnan(value)) return wxS("NAN");
  return wxString::FromCDouble(value, decimals);
}

namespace {

// The caller has to remove NaN first: it fails both comparisons and would reach the cast, which is
// undefined for it.
int HoldInRange(double value) {
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int TruncateToInt(double value, int nanValue) {
  if (std::isnan(value)) return nanValue;
  return HoldInRange(std::trunc(value));
}

int RoundToInt(double value, int nanValue) {
  if (std::isnan(value)) return nanValue;
  // Rounding comes before the range check: 2.5 gives 3, -2.5 gives -3, and 1e12 gives INT_MAX.
  return HoldInRange(std::round(value));
}

bool MeasureAlone(QVIntegrationTestWrapper &wrapper, const IntegrationTestParameters &parameters,
                  wxEvtHandler *handler, wxCommandEvent *progress, bool measureAfterFailedSetup) {
  const bool setUp = wrapper.Setup(parameters, wxString());
  if (!setUp && !measureAfterFailedSetup) return false;
  const bool measured = wrapper.Measure(handler, progress, false);
  // A measurement that succeeds after a failed setup still reports false.
  return setUp && measured;
}

bool MeasurementDone(const QVIntegrationTestWrapper &wrapper) { return wrapper.GetMeasureState() == 1; }

bool ResultMatchesGeometry(const QVIntegrationTestWrapper &wrapper, const SystemGeometry *geometry) {
  if (geometry == nullptr || !geometry->IsValid()) return false;
  int emitters = 0;
  int detectors = 0;
  // Only the counts are wanted; without a record both stay 0.
  wrapper.GetSignalQuality().GetEmitterLevels(&emitters);
  wrapper.GetSignalQuality().GetDetectorLevels(&detectors);
  return emitters == geometry->GetNumEmitters() && detectors == geometry->GetNumDetectors();
}

bool BeginGroup(H5Results &results, const wxString &group, int state) {
  results.CreateGroup(group);
  if (state != 0) return true;
  results.WriteString(group + "/Test Result", wxS("NOTRUN"));
  return false;
}

void WriteVerdict(H5Results &results, const wxString &group, int state, bool passed) {
  if (state == 2)
    results.WriteString(group + "/Test Result", wxS("ERROR"));
  else
    results.WriteResult(group + "/Test Result", passed);
}

}  // namespace steps
