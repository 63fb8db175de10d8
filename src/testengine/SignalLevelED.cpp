/*
 * Turns the wrapper's signal-quality result into one level row and one saturation row per
 * component, then derives the state, the repair text and the file's tables from those rows.
 * ReadSetup or SetLimits comes before Run, since AddRows copies the limits into the rows. Run
 * appends to the four row vectors without emptying them, so Reset goes before a new Run. The state
 * is strict, while GetErrorText applies the tolerance and the position rules of the geometry, and
 * SaveResult writes that tolerant verdict.
 */
#include "testengine/SignalLevelED.h"

#include <cstddef>

#include "comm/SystemGeometry.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

// The rows go to the file straight from memory, so a changed member shifts the columns. Four
// 4-byte members put Result at 16; its 5 characters end at 21 and alignment pads the row to 24.
static_assert(sizeof(ComponentLevelResult) == 24 && offsetof(ComponentLevelResult, Result) == 16,
              "row layout of the result file");
static_assert(sizeof(ComponentSaturationResult) == 32 && offsetof(ComponentSaturationResult, Result) == 24,
              "row layout of the result file");

namespace {

const char kGroup[] = "_SignalLevelED";
// Millimetres from a side end, and between failing components, that a weak
// component must keep.
const int kCornerDistance = 100;

bool Passes(const ComponentLevelResult &row) { return row.Measurement > row.TestLimit; }
bool Passes(const ComponentSaturationResult &row) { return row.TestLimit > row.Measurement; }

// Failing rows, each looked up at the position its Component member names;
// -1 as soon as a row's limit is 0 (the check is switched off).
template <typename Row>
int CountFailed(const std::vector<Row> &rows) {
  int failed = 0;
  for (const Row &row : rows) {
    if (row.TestLimit == 0) return -1;
    // A Component index past the end counts as a failure and is tested first, so the lookup stays
    // inside the vector. The bool adds 0 or 1.
    failed += row.Component >= rows.size() || !Passes(rows[row.Component]);
  }
  return failed;
}

// An index without a row reads as not passed, so EmitterFailing and DetectorFailing report such a
// component as failing.
template <typename Row>
bool RowPasses(const std::vector<Row> &rows, unsigned i) {
  return i < rows.size() && Passes(rows[i]);
}

void WriteLevelRows(H5Results &results, const wxString &path, const std::vector<ComponentLevelResult> &rows) {
  using Row = ComponentLevelResult;
  // sizeof(Row) is the step from one row to the next and includes the 3 padding bytes after
  // Result, so the rows can be written straight from the vector.
  H5CompoundTable(sizeof(Row))
      .Unsigned("Component", offsetof(Row, Component))
      .Int("ED Board", offsetof(Row, EDBoard))
      .Int("Measurement", offsetof(Row, Measurement))
      .Int("TestLimit", offsetof(Row, TestLimit))
      .Text("Result", offsetof(Row, Result), sizeof(Row::Result))
      .Write(results, path, rows.data(), rows.size());
}

void WriteSaturationRows(H5Results &results, const wxString &path,
                         const std::vector<ComponentSaturationResult> &rows) {
  using Row = ComponentSaturationResult;
  H5CompoundTable(sizeof(Row))
      .Unsigned("Component", offsetof(Row, Component))
      .Int("ED Board", offsetof(Row, EDBoard))
      .Int("Saturation count", offsetof(Row, SaturationCount))
      .Int("Visible count", offsetof(Row, VisibleCount))
      .Float("Measurement", offsetof(Row, Measurement))
      .Float("TestLimit", offsetof(Row, TestLimit))
      .Text("Result", offsetof(Row, Result), sizeof(Row::Result))
      .Write(results, path, rows.data(), rows.size());
}

}  // namespace

// The percentile comes from the same default parameters that Run measures with, so the saved value
// fits a measurement made by Run. The wrapper is not owned and must outlive the step.
SignalLevelED::SignalLevelED(QVIntegrationTestWrapper *wrapper)
    : wrapper(wrapper), state(0), geometry(nullptr),
      levelPercentile(QVIntegrationTestWrapper::DefaultTspTestParameters().levelPercentile), integrationTime(0),
      signalThreshold(0), invalidScanlineFraction(0), toleratedFailures(0), serviceCentre(false) {}

SignalLevelED::~SignalLevelED() = default;

bool SignalLevelED::ReadSetup(ConfigFile &setup, int tolerated, bool isServiceCentre) {
  long threshold = 0;
  if (!setup.GetInt(wxS("SignalLevelThreshold"), &threshold)) return false;
  signalThreshold = static_cast<int32_t>(threshold);
  double fraction = 0;
  if (!setup.GetDouble(wxS("InvalidScanlinePerc"), &fraction)) return false;
  // Despite the key's name this is a share and not a percentage: AddRows compares it with
  // saturated lines divided by visible lines, so 5 percent is given as 0.05.
  invalidScanlineFraction = static_cast<float>(fraction);
  toleratedFailures = tolerated;
  serviceCentre = isServiceCentre;
  return true;
}

void SignalLevelED::SetLimits(int threshold, float invalidScanlinePercentage, int tolerated,
                             bool serviceCentreMode) {
  signalThreshold = threshold;
  invalidScanlineFraction = invalidScanlinePercentage;
  toleratedFailures = tolerated;
  serviceCentre = serviceCentreMode;
}

void SignalLevelED::Reset() {
  state = 0;
  // -1 marks an unknown time, which SaveResult writes as "NAN". The limits and the geometry
  // survive a Reset.
  integrationTime = -1;
  emitterRows.clear();
  detectorRows.clear();
  emitterSaturationRows.clear();
  detectorSaturationRows.clear();
}

// Appends in index order, so row i belongs to component i as long as the vectors start empty; the
// lookups by index depend on that. levels must hold count values, while saturated and visible may
// be null.
void SignalLevelED::AddRows(int count, const float *levels, const int *saturated, const int *visible,
                            bool detectors) {
  std::vector<ComponentLevelResult> &levelRows = detectors ? detectorRows : emitterRows;
  std::vector<ComponentSaturationResult> &saturationRows = detectors ? detectorSaturationRows : emitterSaturationRows;
  for (int i = 0; i < count; ++i) {
    const int board = detectors ? geometry->GetDetectorBoard(i) : geometry->GetEmitterBoard(i);
    ComponentLevelResult level = {};
    level.Component = static_cast<uint32_t>(i);
    level.EDBoard = board;
    // A level that was not measured reads as "no level" and fails.
    level.Measurement = steps::TruncateToInt(levels[i], -1);
    level.TestLimit = signalThreshold;
    H5CompoundTable::SetText(level.Result, sizeof level.Result, Passes(level) ? "PASS" : "FAIL");
    levelRows.push_back(level);

    ComponentSaturationResult saturation = {};
    saturation.Component = static_cast<uint32_t>(i);
    saturation.EDBoard = board;
    // A null array gives zeros, and 0 / 0 is NaN, so missing counts make the row fail instead of
    // passing as unsaturated.
    saturation.SaturationCount = saturated ? saturated[i] : 0;
    saturation.VisibleCount = visible ? visible[i] : 0;
    // 0 visible lines gives infinity or NaN, and the row fails.
    saturation.Measurement =
        static_cast<float>(saturation.SaturationCount) / static_cast<float>(saturation.VisibleCount);
    // With 6 saturated of 200 visible lines the share is 0.03, which passes a limit of 0.05; 10 of
    // 200 gives 0.05 and fails, because equality is not enough.
    saturation.TestLimit = invalidScanlineFraction;
    H5CompoundTable::SetText(saturation.Result, sizeof saturation.Result, Passes(saturation) ? "PASS" : "FAIL");
    saturationRows.push_back(saturation);
  }
}

bool SignalLevelED::Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure) {
  state = 0;
  if (measure && !steps::MeasureAlone(*wrapper, QVIntegrationTestWrapper::DefaultTspTestParameters(), handler,
                                      progress, false)) {
    state = 2;
    return false;
  }
  // Rows read the geometry's board table by component index: a result of
  // another frame cannot be judged on this one.
  if (!steps::MeasurementDone(*wrapper) || !steps::ResultMatchesGeometry(*wrapper, geometry)) {
    state = 2;
    return false;
  }
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  integrationTime = result.integrationTime;
  int emitters = 0;
  int detectors = 0;
  // The call fills in the count, so it needs a statement of its own: among the arguments of
  // AddRows the count could be read too early.
  const float *emitterLevels = result.GetEmitterLevels(&emitters);
  const float *detectorLevels = result.GetDetectorLevels(&detectors);
  AddRows(emitters, emitterLevels, result.GetEmitterSaturationCounts(), result.GetEmitterVisibleCounts(), false);
  AddRows(detectors, detectorLevels, result.GetDetectorSaturationCounts(), result.GetDetectorVisibleCounts(), true);

  // One failing row clears the flag, without tolerance: a single weak emitter gives state 3 even
  // when toleratedFailures is 3 and GetErrorText accepts it.
  bool passed = true;
  for (const auto &row : emitterRows) passed = passed && Passes(row);
  for (const auto &row : detectorRows) passed = passed && Passes(row);
  for (const auto &row : emitterSaturationRows) passed = passed && Passes(row);
  for (const auto &row : detectorSaturationRows) passed = passed && Passes(row);
  state = passed ? 1 : 3;
  return true;
}

bool SignalLevelED::IsEmitterPassed(unsigned i) const { return RowPasses(emitterRows, i); }
bool SignalLevelED::IsDetectorPassed(unsigned i) const { return RowPasses(detectorRows, i); }
bool SignalLevelED::IsEmitterSaturationPassed(unsigned i) const { return RowPasses(emitterSaturationRows, i); }
bool SignalLevelED::IsDetectorSaturationPassed(unsigned i) const { return RowPasses(detectorSaturationRows, i); }

void SignalLevelED::GetEmitterEntry(unsigned i, int *measurement, int *limit) const {
  const bool has = i < emitterRows.size();
  *measurement = has ? emitterRows[i].Measurement : 0;
  *limit = has ? emitterRows[i].TestLimit : 0;
}

void SignalLevelED::GetDetectorEntry(unsigned i, int *measurement, int *limit) const {
  const bool has = i < detectorRows.size();
  *measurement = has ? detectorRows[i].Measurement : 0;
  *limit = has ? detectorRows[i].TestLimit : 0;
}

int SignalLevelED::GetEmitterSaturationEntry(unsigned i, float *value, float *limit) const {
  const bool has = i < emitterSaturationRows.size();
  *value = has ? emitterSaturationRows[i].Measurement : 0.0f;
  *limit = has ? emitterSaturationRows[i].TestLimit : 0.0f;
  return static_cast<int>(emitterSaturationRows.size());
}

void SignalLevelED::GetDetectorSaturationEntry(unsigned i, float *value, float *limit) const {
  const bool has = i < detectorSaturationRows.size();
  *value = has ? detectorSaturationRows[i].Measurement : 0.0f;
  *limit = has ? detectorSaturationRows[i].TestLimit : 0.0f;
}

int SignalLevelED::CountFailedEmitters() const { return CountFailed(emitterRows); }
int SignalLevelED::CountFailedDetectors() const { return CountFailed(detectorRows); }
int SignalLevelED::CountFailedEmitterSaturation() const { return CountFailed(emitterSaturationRows); }
int SignalLevelED::CountFailedDetectorSaturation() const { return CountFailed(detectorSaturationRows); }

// Emitters and detectors share one allowance: 2 failed emitters and 1 failed detector are within n
// = 3, one more of either is not.
bool SignalLevelED::IsWithinTolerance(int n) const { return CountFailedEmitters() + CountFailedDetectors() <= n; }

bool SignalLevelED::EmitterFailing(int i) const { return !IsEmitterPassed(static_cast<unsigned>(i)); }
bool SignalLevelED::DetectorFailing(int i) const { return !IsDetectorPassed(static_cast<unsigned>(i)); }

// Looks for a failing emitter on side 0, which the error text calls the bottom. Without a valid
// geometry there is no position to test, and the check returns true.
bool SignalLevelED::CheckFailedEmitterSides() const {
  if (geometry == nullptr || !geometry->IsValid()) return true;
  for (int i = 0; i < geometry->GetNumEmitters(); ++i) {
    // Set anew for each emitter; one whose board side cannot be found does not fail the check.
    int side = -1;
    if (EmitterFailing(i) && geometry->GetBoardSide(geometry->GetEmitterBoard(i), &side) && side == 0) return false;
  }
  return true;
}

// The comparison is strict: with distance 100 a failing emitter 99 mm from the side end is
// refused, one at 100 mm is accepted.
bool SignalLevelED::NoFailedEmitterNearCorner(int distance) const {
  if (geometry == nullptr || !geometry->IsValid()) return true;
  for (int i = 0; i < geometry->GetNumEmitters(); ++i)
    if (EmitterFailing(i) && geometry->GetDistanceToSideEnd(i) < distance) return false;
  return true;
}

bool SignalLevelED::NoFailedDetectorNearCorner(int distance) const {
  if (geometry == nullptr || !geometry->IsValid()) return true;
  for (int i = 0; i < geometry->GetNumEmitters(); ++i)
    if (DetectorFailing(i) && geometry->GetDistanceToSideEnd(i) < distance) return false;
  return true;
}

bool SignalLevelED::NoFailuresClose(int distance) const {
  if (geometry == nullptr || !geometry->IsValid()) return true;
  const int n = geometry->GetNumEmitters();
  for (int i = 0; i < n; ++i) {
    // An index counts once whether its emitter, its detector or both fail, so two failures at one
    // index are not taken as close to each other.
    if (!EmitterFailing(i) && !DetectorFailing(i)) continue;
    for (int j = i + 1; j < n; ++j)
      if ((EmitterFailing(j) || DetectorFailing(j)) && geometry->GetEmitterDistance(i, j) < distance) return false;
  }
  return true;
}

bool SignalLevelED::GetComponentErrorText(wxString *text) const {
  // The first broken rule supplies the text. The total comes first; the position rules then judge
  // failures few enough to be tolerated, such as a single weak detector 40 mm from a side end.
  if (!IsWithinTolerance(toleratedFailures)) {
    *text = wxS("Component Test Failed");
    return false;
  }
  if (CountFailedDetectors() > 0 && !NoFailedDetectorNearCorner(kCornerDistance)) {
    *text = wxS("Component Test Failed (detector, corner)");
    return false;
  }
  if (CountFailedEmitters() > 0) {
    // The service centre skips the bottom-side rule and gets the proximity rule further down
    // instead.
    if (!serviceCentre && !CheckFailedEmitterSides()) {
      *text = wxS("Component Test Failed (emitter, bottom)");
      return false;
    }
    if (!NoFailedEmitterNearCorner(kCornerDistance)) {
      *text = wxS("Component Test Failed (emitter, corner)");
      return false;
    }
  }
  if (serviceCentre && !NoFailuresClose(kCornerDistance)) {
    *text = wxS("Component Test Failed (components at close proximity)");
    return false;
  }
  return true;
}

bool SignalLevelED::GetErrorText(wxString *text) const {
  // Level failures are reported ahead of saturation. Saturation has no tolerance: one failing row
  // is enough to refuse the component test.
  if (!GetComponentErrorText(text)) return false;
  if (CountFailedDetectorSaturation() != 0) {
    *text = wxS("Component Test Failed (detector, saturation)");
    return false;
  }
  if (CountFailedEmitterSaturation() != 0) {
    *text = wxS("Component Test Failed (emitter, saturation)");
    return false;
  }
  return true;
}

void SignalLevelED::SaveResult(H5Results &results) {
  const wxString group = kGroup;
  if (!steps::BeginGroup(results, group, state)) return;
  results.WriteString(group + "/Emitter Percentile", steps::FormatFixed(levelPercentile, 6));
  results.WriteString(group + "/Detector Percentile", steps::FormatFixed(levelPercentile, 6));
  results.WriteString(group + "/Integration Time",
                      integrationTime == -1 ? wxString(wxS("NAN")) : wxString::Format("%d", integrationTime));
  if (!emitterRows.empty()) WriteLevelRows(results, group + "/Emitter Result", emitterRows);
  if (!detectorRows.empty()) WriteLevelRows(results, group + "/Detector Result", detectorRows);
  if (!emitterSaturationRows.empty())
    WriteSaturationRows(results, group + "/EmitterSaturation Result", emitterSaturationRows);
  if (!detectorSaturationRows.empty())
    WriteSaturationRows(results, group + "/DetectorSaturation Result", detectorSaturationRows);
  // An error is not a pass: the verdict of no rows would read "PASS".
  wxString text;
  // Passes on the tolerant verdict, so state 3 can go together with true; the text itself is not
  // saved.
  steps::WriteVerdict(results, group, state, GetErrorText(&text));
}
