/*
 * Compares the LL and SS values of a measurement with their limits and keeps the scan lines behind
 * them for views and the result file. Geometry and limits have to be set before Run, which empties
 * its lists, lets CollectSide fill them side by side, and sets the state from the two values
 * alone; listed weak lines do not influence it. SaveResult reads the values from the wrapper
 * again, so it belongs before the wrapper's next measurement.
 */
#include "testengine/SignalLevelSSLL.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "comm/SystemGeometry.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

static_assert(sizeof(WarpalyzerPoint) == 8, "point layout of the result file");

namespace {

const char kGroup[] = "_SignalLevelSSLL";

struct SideRow {
  char name[10];
  int32_t value;
  int32_t limit;
};
// The 10 name characters are followed by 2 bytes of padding, so value starts at 12 and two 4-byte
// members end the row at 20.
static_assert(sizeof(SideRow) == 20 && offsetof(SideRow, value) == 12, "row layout of the result file");

struct CornerRow {
  char name[10];
  float min;
  float mean;
};
static_assert(sizeof(CornerRow) == 20 && offsetof(CornerRow, min) == 12, "row layout of the result file");

// A limit read as a real number; one outside the int range cannot be held.
bool ReadLimit(ConfigFile &setup, const wxString &key, int32_t *limit) {
  double value = 0;
  if (!setup.GetDouble(key, &value)) return false;
  const double truncated = std::trunc(value);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well. A refused value leaves the limit untouched; 350.9 is stored as 350.
  if (!(truncated >= static_cast<double>(INT_MIN) && truncated <= static_cast<double>(INT_MAX))) return false;
  *limit = static_cast<int32_t>(truncated);
  return true;
}

}  // namespace

SignalLevelSSLL::SignalLevelSSLL(QVIntegrationTestWrapper *wrapper)
    : state(0), wrapper(wrapper), geometry(nullptr), limitSS(0), limitLL(0) {}

SignalLevelSSLL::~SignalLevelSSLL() = default;

bool SignalLevelSSLL::ReadSetup(ConfigFile &setup) {
  return ReadLimit(setup, wxS("SignalLimitLL"), &limitLL) && ReadLimit(setup, wxS("SignalLimitSS"), &limitSS);
}

// The short side comes first here; both are plain ints, so swapped arguments would compile
// unnoticed.
void SignalLevelSSLL::SetLimits(int shortSideLimit, int longSideLimit) {
  limitSS = shortSideLimit;
  limitLL = longSideLimit;
}

void SignalLevelSSLL::Reset() {
  state = 0;
  failuresSS.clear();
  failuresLL.clear();
  seriesLL.clear();
  seriesSS.clear();
}

bool SignalLevelSSLL::CollectSide(int side) {
  const int *emitters = nullptr;
  const int *detectors = nullptr;
  const float *signals = nullptr;
  const unsigned char *valid = nullptr;
  const int count = wrapper->GetSignalQuality().GetScanlineSignals(side, &emitters, &detectors, &signals, &valid);
  const int32_t limit = side == 0 ? limitLL : limitSS;
  std::vector<ScanlineFailure> &failures = side == 0 ? failuresLL : failuresSS;
  std::vector<WarpalyzerPoint> &series = side == 0 ? seriesLL : seriesSS;
  const int numEmitters = geometry->GetNumEmitters();
  const int numDetectors = geometry->GetNumDetectors();
  for (int k = 0; k < count; ++k) {
    const int e = emitters[k];
    const int d = detectors[k];
    // Checked before the positions are looked up. Lines already collected stay in the lists when
    // this returns false; Run then reports state 2.
    if (e < 0 || e >= numEmitters || d < 0 || d >= numDetectors) return false;
    const float signal = signals[k];
    // NaN makes this comparison false, so a line without a signal value is not listed as weak, yet
    // it still gets a point in the series.
    if (static_cast<float>(limit) > signal) failures.push_back({e, d, signal});
    const wxRealPoint ep = geometry->GetEmitterPosition(e);
    const wxRealPoint dp = geometry->GetDetectorPosition(d);
    // LL lines are placed by x and SS lines by y, and the position is the midpoint of both ends:
    // ends at 100 and 140 give 120.
    const double a = side == 0 ? ep.x : ep.y;
    const double b = side == 0 ? dp.x : dp.y;
    series.push_back({static_cast<float>(a + 0.5 * (b - a)), steps::TruncateToInt(signal, 0)});
  }
  return true;
}

bool SignalLevelSSLL::Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure) {
  state = 0;
  // Without a geometry the step returns with state 0, as not run, while the later errors set 2.
  if (geometry == nullptr) return false;
  if (measure && !steps::MeasureAlone(*wrapper, QVIntegrationTestWrapper::DefaultIntegrationTestParameters(),
                                      handler, progress, false)) {
    state = 2;
    return false;
  }
  if (!steps::MeasurementDone(*wrapper) || !geometry->IsValid()) {
    state = 2;
    return false;
  }
  failuresSS.clear();
  failuresLL.clear();
  seriesLL.clear();
  seriesSS.clear();
  if (!CollectSide(0) || !CollectSide(1)) {
    state = 2;
    return false;
  }
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  // No line of a family (NaN) leaves nothing to judge.
  if (std::isnan(result.llValue) || std::isnan(result.ssValue)) {
    state = 2;
    return false;
  }
  // With limit 300 a value of 299.5 gives state 4, and SS is then not compared, so state 4 says
  // nothing about SS.
  if (static_cast<float>(limitLL) > result.llValue)
    state = 4;
  else if (static_cast<float>(limitSS) > result.ssValue)
    state = 3;
  else
    state = 1;
  return true;
}

const std::vector<ScanlineFailure> *SignalLevelSSLL::GetSignalData(int side) const {
  return side == 0 ? &failuresLL : side == 1 ? &failuresSS : nullptr;
}

const std::vector<WarpalyzerPoint> *SignalLevelSSLL::GetWarpalyzerData(int side) const {
  return side == 0 ? &seriesLL : side == 1 ? &seriesSS : nullptr;
}

void SignalLevelSSLL::SaveResult(H5Results &results) {
  const wxString group = kGroup;
  if (!steps::BeginGroup(results, group, state)) return;
  if (state == 2) {
    steps::WriteVerdict(results, group, state, false);
    return;
  }
  const bool done = steps::MeasurementDone(*wrapper);
  const SignalQualityResultData &result = wrapper->GetSignalQuality();

  SideRow sides[2] = {};
  H5CompoundTable::SetText(sides[0].name, sizeof sides[0].name, "SS");
  // Rounded for the table, whereas Run compared the raw value: 299.6 against limit 300 fails
  // although the table shows 300.
  sides[0].value = done ? steps::RoundToInt(result.ssValue, 0) : 0;
  sides[0].limit = limitSS;
  H5CompoundTable::SetText(sides[1].name, sizeof sides[1].name, "LL");
  sides[1].value = done ? steps::RoundToInt(result.llValue, 0) : 0;
  sides[1].limit = limitLL;
  H5CompoundTable(sizeof(SideRow))
      .Text("Name", offsetof(SideRow, name), sizeof sides[0].name)
      .Int("Value", offsetof(SideRow, value))
      .Int("Limit", offsetof(SideRow, limit))
      .Write(results, group + "/Table", sides, 2);

  CornerRow corners[4] = {};
  // Names and values are matched by position, so both arrays have to keep the same corner order.
  // The corner figures are recorded without a limit and do not affect the verdict.
  const char *names[4] = {"BL", "BR", "TR", "TL"};
  const float values[4][2] = {{result.blMin, result.blMean},
                              {result.brMin, result.brMean},
                              {result.trMin, result.trMean},
                              {result.tlMin, result.tlMean}};
  for (int k = 0; k < 4; ++k) {
    H5CompoundTable::SetText(corners[k].name, sizeof corners[k].name, names[k]);
    corners[k].min = done ? values[k][0] : 0.0f;
    corners[k].mean = done ? values[k][1] : 0.0f;
  }
  const wxString cornersPath = group + "/Corners";
  H5CompoundTable(sizeof(CornerRow))
      .Text("Name", offsetof(CornerRow, name), sizeof corners[0].name)
      .Float("Min", offsetof(CornerRow, min))
      .Float("Mean", offsetof(CornerRow, mean))
      .Write(results, cornersPath, corners, 4);
  // The largest corner scan-line angle is the analysis's own, never changed.
  results.WriteAttribute(cornersPath, wxS("Maximum phi (degrees)"), wxS("60"));
  const IntegrationTestParameters parameters = wrapper->GetParameters();
  results.WriteAttribute(cornersPath, wxS("Scanline length (mm)"),
                         steps::FormatFixed(parameters.cornerLineMinLength, 0) + wxS("<= sl <=") +
                             steps::FormatFixed(parameters.cornerLineMaxLength, 0));
  SaveWarpalyzer(results);
  results.WriteResult(group + "/Test Result", state == 1);
}

void SignalLevelSSLL::SaveWarpalyzer(H5Results &results) {
  if (geometry == nullptr) return;
  const wxString group = kGroup;
  // The column is named after the axis that CollectSide used, x for LL and y for SS; a side
  // without lines gets no table.
  if (!seriesLL.empty())
    H5CompoundTable(sizeof(WarpalyzerPoint))
        .Float("x", offsetof(WarpalyzerPoint, position))
        .Int("adc", offsetof(WarpalyzerPoint, signal))
        .Write(results, group + "/WarpalyzerLL", seriesLL.data(), seriesLL.size());
  if (!seriesSS.empty())
    H5CompoundTable(sizeof(WarpalyzerPoint))
        .Float("y", offsetof(WarpalyzerPoint, position))
        .Int("adc", offsetof(WarpalyzerPoint, signal))
        .Write(results, group + "/WarpalyzerSS", seriesSS.data(), seriesSS.size());
}
