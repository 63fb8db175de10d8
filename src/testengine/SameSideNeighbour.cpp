/*
 * Judges how each emitter's and detector's merit compares with a limit, using the signal-quality
 * result held by the shared wrapper. Run either measures first or reuses the wrapper's last
 * measurement, then passes both merit arrays through Judge, which fills the rows and gathers one
 * common verdict. The limit has to be read before Run, and the reduced mode also needs a valid
 * geometry that covers all the merits. SaveResult writes the rows of the last run, but takes the
 * minimum merits from the wrapper as it stands at that moment.
 */
#include "testengine/SameSideNeighbour.h"

#include <algorithm>
#include <cstddef>

#include "comm/SystemGeometry.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

// The rows go to the file as raw memory described by offsets, so a new or resized field changes
// the stored table.
static_assert(sizeof(NeighbourResult) == 12, "row layout of the result file");

namespace {

const char kGroup[] = "_SameSideNeighbour";

// Copies no more than the rows held: with 4 rows and n = 10 it copies 4, returns 4 and leaves the
// rest of the buffer as it was.
int CopyRows(const std::vector<NeighbourResult> &rows, NeighbourResult *out, int n) {
  if (out == nullptr || rows.empty() || n <= 0) return 0;
  const int count = std::min(n, static_cast<int>(rows.size()));
  std::copy(rows.begin(), rows.begin() + count, out);
  return count;
}

// Both component kinds share this layout; only the heading of the index column differs.
void WriteRows(H5Results &results, const wxString &path, const char *indexName,
               const std::vector<NeighbourResult> &rows) {
  H5CompoundTable(sizeof(NeighbourResult))
      .Int(indexName, offsetof(NeighbourResult, index))
      .Float("Merit", offsetof(NeighbourResult, merit))
      .Int("Result", offsetof(NeighbourResult, result))
      .Write(results, path, rows.data(), rows.size());
}

}  // namespace

// The wrapper is borrowed and used without a null check, so it must be valid and outlive the step.
// Until SetGeometry is called only the complete test can give a verdict.
SameSideNeighbour::SameSideNeighbour(QVIntegrationTestWrapper *wrapper)
    : complete(true), state(0), wrapper(wrapper), geometry(nullptr), meritLimit(0.0f) {}

SameSideNeighbour::~SameSideNeighbour() = default;

bool SameSideNeighbour::ReadSetup(ConfigFile &setup) {
  double value = 0;
  // A missing entry leaves the earlier limit in force.
  if (!setup.GetDouble(wxS("SameSideNeighbour"), &value)) return false;
  meritLimit = static_cast<float>(value);
  return true;
}

// Clears only what a run produced; the limit, the geometry and the mode stay for the next unit.
void SameSideNeighbour::Reset() {
  state = 0;
  emitterResults.clear();
  detectorResults.clear();
}

float SameSideNeighbour::GetMeritLimit(int i) const {
  if (geometry == nullptr || !geometry->IsValid() || i < 0 || i >= geometry->GetNumEmitters()) return 0.0f;
  return geometry->IsEmitterAtSideEnd(i) ? meritLimit : 0.0f;
}

float SameSideNeighbour::GetDetectorMeritLimit(int i) const {
  if (geometry == nullptr) return 0.0f;
  return geometry->IsDetectorAtSideEnd(i) ? meritLimit : 0.0f;
}

void SameSideNeighbour::Judge(const double *merits, int count, bool detectors, std::vector<NeighbourResult> &rows,
                              bool &passed) {
  // Resizing to the new count drops surplus rows of an earlier call; a count of 0 or less leaves
  // none.
  rows.resize(count > 0 ? static_cast<size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    NeighbourResult &row = rows[static_cast<size_t>(i)];
    row.index = i;
    row.merit = static_cast<float>(merits[i]);
    // With a limit of 0.5, a merit of 0.3 in the middle of a side fails the complete test but
    // passes the reduced one, where it is held to 0.
    const float limit = complete ? meritLimit : detectors ? GetDetectorMeritLimit(i) : GetMeritLimit(i);
    row.result = row.merit >= limit ? 1 : 0;  // a NaN merit fails
    // Only ever cleared here, so one bad row in either of Run's two calls fails the whole step.
    if (row.result == 0) passed = false;
  }
}

bool SameSideNeighbour::Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure, bool isComplete) {
  // Must be set before judging, because Judge picks the limits by this mode.
  complete = isComplete;
  Reset();
  if (measure && !steps::MeasureAlone(*wrapper, QVIntegrationTestWrapper::DefaultIntegrationTestParameters(),
                                      handler, progress, false)) {
    state = 2;
    return false;
  }
  // Also guards the path without an own measurement, where the wrapper may hold no finished
  // result.
  if (!steps::MeasurementDone(*wrapper)) {
    state = 2;
    return false;
  }
  int emitters = 0;
  int detectors = 0;
  const double *emitterMerits = wrapper->GetSignalQuality().GetEmitterMerits(&emitters);
  const double *detectorMerits = wrapper->GetSignalQuality().GetDetectorMerits(&detectors);
  // The reduced test places components on the geometry: without one, or
  // with merits of another frame, it cannot tell which are at a side end.
  if (!complete &&
      (geometry == nullptr || !geometry->IsValid() || emitters > geometry->GetNumEmitters() ||
       detectors > geometry->GetNumDetectors())) {
    state = 2;
    return false;
  }
  bool passed = true;
  Judge(emitterMerits, emitters, false, emitterResults, passed);
  Judge(detectorMerits, detectors, true, detectorResults, passed);
  // A failed verdict still returns true: the step did its work, and the caller reads pass or fail
  // from the state.
  state = passed ? 1 : 3;
  return true;
}

int SameSideNeighbour::GetEmitterResults(NeighbourResult *out, int n) const {
  return CopyRows(emitterResults, out, n);
}

int SameSideNeighbour::GetDetectorResults(NeighbourResult *out, int n) const {
  return CopyRows(detectorResults, out, n);
}

void SameSideNeighbour::SaveResult(H5Results &results) {
  const wxString group = kGroup;
  if (!steps::BeginGroup(results, group, state)) return;
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  if (!emitterResults.empty()) {
    WriteRows(results, group + "/Emitter results", "Emitter", emitterResults);
    // The minimum is read from the wrapper, not from the rows, so save before the wrapper measures
    // again or is reset, or the two no longer belong together.
    results.WriteString(group + "/Min emitter merit", steps::FormatFixed(result.emitterMeritMin, 6));
  }
  if (!detectorResults.empty()) {
    WriteRows(results, group + "/Detector result", "Detector", detectorResults);
    results.WriteString(group + "/Min detector merit", steps::FormatFixed(result.detectorMeritMin, 6));
  }
  results.WriteString(group + "/Limit", steps::FormatFixed(meritLimit, 6));
  results.WriteBool(group + "/CompleteNeighbourTest", complete);
  steps::WriteVerdict(results, group, state, state == 1);
}
