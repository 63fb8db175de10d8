/*
 * Judges the noise of every detector from two emitter-by-detector matrices of a signal-quality
 * measurement. ReadSetup supplies the limits; Run then reduces each detector's column to one
 * figure, compares it with its limit and appends an entry to one of two tables. The pass queries,
 * counts and SaveResult read those tables afterwards. Run does not clear them, so Reset belongs
 * before each Run. The state is 0 before a run, 1 for a pass, 2 when there was nothing usable to
 * judge and 3 when a limit was not met.
 */
#include "testengine/DetectorNoiseTest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "comm/SystemGeometry.h"
#include "testengine/ConfigFile.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

// The tables are written straight from memory by field offset, so a changed field would change the
// layout in the result file.
static_assert(sizeof(DetectorNoiseEntry) == 24 && offsetof(DetectorNoiseEntry, Result) == 16,
              "entry layout of the result file");
static_assert(sizeof(DetectorNoiseNthEntry) == 24 && offsetof(DetectorNoiseNthEntry, Result) == 16,
              "entry layout of the result file");

namespace {

const char kGroup[] = "_DetectorNoise";
// Serves both as the limit when the setup has none and as the figure of a column without positive
// values. Should both apply, the detector fails, since 1000 > 1000 is false.
const float kNoNthValue = 1000.0f;

// Ascending, NaN after every number: sorting with a plain < is undefined
// once a NaN is among the values.
void SortNumbersFirst(std::vector<float> &values) {
  std::sort(values.begin(), values.end(), [](float a, float b) {
    // A NaN is not less than anything, another NaN included, which keeps the order strict: 3, NaN,
    // 1 sorts to 1, 3, NaN.
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
}

// The same layout for both entry kinds but the type of the limit.
template <typename Entry>
void WriteTable(H5Results &results, const wxString &path, const std::vector<Entry> &table, bool floatLimit) {
  H5CompoundTable type(sizeof(Entry));
  type.Int("Detector", offsetof(Entry, Detector))
      .Int("ED Board", offsetof(Entry, EDBoard))
      .Float("Noise Level", offsetof(Entry, NoiseLevel));
  // The flag must match the type of the entry's TestLimit. A wrong one would still compile and
  // describe the limit's bytes as the wrong type.
  if (floatLimit)
    type.Float("Test Limit", offsetof(Entry, TestLimit));
  else
    type.Int("Test Limit", offsetof(Entry, TestLimit));
  type.Text("Result", offsetof(Entry, Result), sizeof(Entry::Result)).Write(results, path, table.data(), table.size());
}

}  // namespace

DetectorNoiseTest::DetectorNoiseTest(QVIntegrationTestWrapper *wrapper)
    : geometry(nullptr), wrapper(wrapper), adcCountLimit(0), nthLimit(kNoNthValue), state(0) {}

DetectorNoiseTest::~DetectorNoiseTest() = default;

bool DetectorNoiseTest::ReadSetup(ConfigFile &setup) {
  long counts = 0;
  // This limit is mandatory, and a number followed by other characters also counts as missing.
  // Both limits then keep their earlier values.
  if (!setup.GetInt(wxS("DetectorNoiseAdcCounts"), &counts)) return false;
  adcCountLimit = static_cast<int32_t>(counts);
  double nth = 0;
  // Optional: a missing or malformed value falls back to the default rather than failing the
  // setup.
  nthLimit = setup.GetDouble(wxS("DetectorNoiseNthLimit"), &nth) ? static_cast<float>(nth) : kNoNthValue;
  return true;
}

void DetectorNoiseTest::Reset() {
  state = 0;
  noiseTable.clear();
  nthTable.clear();
}

bool DetectorNoiseTest::Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure) {
  state = 0;
  if (measure && !steps::MeasureAlone(*wrapper, QVIntegrationTestWrapper::DefaultTspTestParameters(), handler,
                                      progress, false)) {
    state = 2;
    return false;
  }
  // Checked on both paths: with measure false, Run evaluates the measurement the wrapper already
  // holds.
  if (!steps::MeasurementDone(*wrapper) || geometry == nullptr || !geometry->IsValid()) {
    state = 2;
    return false;
  }
  const SignalQualityResultData &result = wrapper->GetSignalQuality();
  int rows = 0, columns = 0, nthRows = 0, nthColumns = 0;
  const float *values = nullptr;
  const float *nthValues = nullptr;
  result.GetNoiseStatistics(1, &rows, &columns, &values);
  result.GetNoiseStatistics(2, &nthRows, &nthColumns, &nthValues);
  // A matrix of another frame would index the board table past its end.
  const int detectors = geometry->GetNumDetectors();
  if (columns > detectors || nthColumns > detectors) {
    state = 2;
    return false;
  }

  bool passed = true;
  std::vector<float> gathered;
  for (int d = 0; d < columns; ++d) {
    gathered.clear();
    for (int e = 0; e < rows; ++e) {
      // Rows are emitters and columns detectors, stored row by row: with 100 columns, emitter 2
      // and detector 5 are at index 205. The cast makes the product size_t, so it cannot overflow
      // an int.
      const float v = values[static_cast<size_t>(e) * columns + d];
      // Zeros are left out so that they do not pull the median down.
      if (v != 0.0f) gathered.push_back(v);  // NaN is gathered
    }
    SortNumbersFirst(gathered);
    // With an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. As NaN
    // sorts last, the median is NaN once at least half of the gathered values are NaN.
    const float median = gathered.empty() ? 0.0f : gathered[gathered.size() / 2];
    DetectorNoiseEntry entry = {};
    entry.Detector = d;
    entry.EDBoard = geometry->GetDetectorBoard(d);
    entry.NoiseLevel = median;
    entry.TestLimit = adcCountLimit;
    // The comparison is strict: with a limit of 10, a median of 9.5 passes and 10 fails. A NaN
    // median fails as well.
    const bool ok = static_cast<float>(adcCountLimit) > median;
    H5CompoundTable::SetText(entry.Result, sizeof entry.Result, ok ? "PASS" : "FAIL");
    passed = passed && ok;
    noiseTable.push_back(entry);
  }
  for (int d = 0; d < nthColumns; ++d) {
    gathered.clear();
    for (int e = 0; e < nthRows; ++e) {
      const float v = nthValues[static_cast<size_t>(e) * nthColumns + d];
      if (v > 0.0f) gathered.push_back(v);  // NaN is not
    }
    std::sort(gathered.begin(), gathered.end());
    // Picks the value a tenth of the way up the sorted column: 25 values give index 2, the third
    // smallest, and up to 10 values give the smallest.
    const float nth = gathered.empty() ? kNoNthValue : gathered[(gathered.size() - 1) / 10];
    DetectorNoiseNthEntry entry = {};
    entry.Detector = d;
    entry.EDBoard = geometry->GetDetectorBoard(d);
    entry.NoiseLevel = nth;
    entry.TestLimit = nthLimit;
    const bool ok = nthLimit > nth;
    H5CompoundTable::SetText(entry.Result, sizeof entry.Result, ok ? "PASS" : "FAIL");
    passed = passed && ok;
    nthTable.push_back(entry);
  }
  state = passed ? 1 : 3;
  // True means that the measurement was evaluated, not that it passed; the verdict is in the state
  // and the tables.
  return true;
}

// An empty table counts as -1, not 0, so a pass needs entries in both tables.
bool DetectorNoiseTest::IsPassed() const { return CountFailedChannels() == 0 && CountFailedNthChannels() == 0; }

bool DetectorNoiseTest::IsChannelPassed(unsigned i) const {
  if (i >= noiseTable.size()) return false;
  return static_cast<float>(noiseTable[i].TestLimit) > noiseTable[i].NoiseLevel;
}

bool DetectorNoiseTest::IsNthChannelPassed(unsigned i) const {
  if (i >= nthTable.size()) return false;
  return nthTable[i].TestLimit > nthTable[i].NoiseLevel;
}

int DetectorNoiseTest::CountFailedChannels() const {
  if (noiseTable.empty()) return -1;
  int failed = 0;
  // Detector serves as the table index. The two agree because Run appends detectors from 0 upwards
  // to a table that Reset emptied.
  for (const DetectorNoiseEntry &e : noiseTable) failed += !IsChannelPassed(static_cast<unsigned>(e.Detector));
  return failed;
}

int DetectorNoiseTest::CountFailedNthChannels() const {
  if (nthTable.empty()) return -1;
  int failed = 0;
  for (const DetectorNoiseNthEntry &e : nthTable) failed += !IsNthChannelPassed(static_cast<unsigned>(e.Detector));
  return failed;
}

// The outputs are whole numbers, so take the verdict from IsChannelPassed, which compares the
// unrounded noise level.
void DetectorNoiseTest::GetChannelEntry(unsigned i, int &noise, int &limit) const {
  noise = 0;
  limit = 0;
  if (i >= noiseTable.size()) return;
  noise = steps::TruncateToInt(noiseTable[i].NoiseLevel, 0);
  limit = noiseTable[i].TestLimit;
}

void DetectorNoiseTest::GetNthChannelEntry(unsigned i, int &noise, int &limit) const {
  noise = 0;
  limit = 0;
  if (i >= nthTable.size()) return;
  noise = steps::TruncateToInt(nthTable[i].NoiseLevel, 0);
  limit = steps::TruncateToInt(nthTable[i].TestLimit, 0);
}

void DetectorNoiseTest::SaveResult(H5Results &results) {
  const wxString group = kGroup;
  if (!steps::BeginGroup(results, group, state)) return;
  // An empty table is not written at all, while the overall verdict below is stored either way.
  if (!noiseTable.empty()) WriteTable(results, group + "/Detector Noise Result", noiseTable, false);
  if (!nthTable.empty()) WriteTable(results, group + "/Detector Noise Nth Result", nthTable, true);
  results.WriteResult(group + "/Test Result", IsPassed());
}
