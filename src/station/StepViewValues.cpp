/*
 * Copies results out of the test steps into plain records, so that the views need not hold on to
 * the steps. Each function fills one record type and returns it by value. The geometry decides how
 * many emitters and detectors are read, and the private helpers turn the steps' rows into the
 * views' rows. A step passed as a pointer may be null, and its fields then keep their defaults.
 */
#include "station/StepViewValues.h"

#include "comm/SystemGeometry.h"
#include "testengine/ConeWarp.h"
#include "testengine/DetectorNoiseTest.h"
#include "testengine/SameSideNeighbour.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"

namespace {

// An invalid geometry counts as zero components, so the loops built on it yield empty lists.
int EmitterCount(const SystemGeometry &geometry) { return geometry.IsValid() ? geometry.GetNumEmitters() : 0; }
int DetectorCount(const SystemGeometry &geometry) { return geometry.IsValid() ? geometry.GetNumDetectors() : 0; }

// Stops at the smaller of the reported count and the buffer size: a count of 40 for 32 rows copies
// 32, and a count of zero or less copies none.
std::vector<NeighbourRow> CopyRows(const std::vector<NeighbourResult> &rows, int copied) {
  std::vector<NeighbourRow> out;
  for (int i = 0; i < copied && static_cast<size_t>(i) < rows.size(); ++i) out.push_back({rows[i].merit, rows[i].result});
  return out;
}

// Keeps two cases apart: a null pointer gives no value, while an empty list gives an empty vector.
std::optional<std::vector<ScanLineRow>> ScanLines(const std::vector<ScanlineFailure> *rows) {
  if (!rows) return std::nullopt;
  std::vector<ScanLineRow> out;
  for (const ScanlineFailure &row : *rows) out.push_back({row.emitter, row.detector, row.signal});
  return out;
}

}  // namespace

ConeWarpValues ConeWarpViewValues(const ConeWarp *step) {
  ConeWarpValues values;
  if (!step) return values;
  values.state = step->GetState();
  // The limits and checks below are copied even when this is false, so a reader must look at
  // hasMeasurement before using the warp values.
  values.hasMeasurement = step->GetWarp(values.ssWarp, values.llWarp);
  step->GetLimits(values.ssUpper, values.llUpper);
  step->GetLowLimits(values.ssLower, values.llLower);
  values.ssBelowLimit = step->IsWarpSSBelowLimit();
  values.llBelowLimit = step->IsWarpLLBelowLimit();
  values.ssAboveLow = step->IsWarpSSAboveLow();
  values.llAboveLow = step->IsWarpLLAboveLow();
  return values;
}

DetectorNoiseValues DetectorNoiseViewValues(const SystemGeometry &geometry, const DetectorNoiseTest &noise) {
  DetectorNoiseValues values;
  const int count = DetectorCount(geometry);
  // Entries are appended in index order, so an entry's position in the list is its detector
  // number.
  for (int i = 0; i < count; ++i) {
    DetectorNoiseViewEntry entry;
    const auto d = static_cast<unsigned>(i);
    entry.passed = noise.IsChannelPassed(d);
    entry.nthPassed = noise.IsNthChannelPassed(d);
    noise.GetChannelEntry(d, entry.noise, entry.limit);
    noise.GetNthChannelEntry(d, entry.nthNoise, entry.nthLimit);
    values.detectors.push_back(entry);
  }
  return values;
}

ComponentSignalValues ComponentSignalViewValues(const SystemGeometry &geometry, const SignalLevelED &signal,
                                                const SameSideNeighbour *neighbour) {
  ComponentSignalValues values;
  // Taken once, since the same counts size both the signal rows and the neighbour buffers below.
  const int emitters = EmitterCount(geometry);
  const int detectors = DetectorCount(geometry);
  // One row per component, read the same way for emitters and detectors.
  const auto componentRows = [&signal](int count, auto passed, auto saturationPassed, auto level, auto saturation) {
    std::vector<ComponentSignalEntry> entries;
    // The cast needs a count that is not negative; a negative one would turn into a huge loop
    // bound.
    for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
      ComponentSignalEntry entry;
      // The four parameters are pointers to SignalLevelED members, called on the captured signal,
      // so one loop serves both kinds of component.
      entry.passed = (signal.*passed)(i);
      entry.saturationPassed = (signal.*saturationPassed)(i);
      (signal.*level)(i, &entry.level, &entry.limit);
      (signal.*saturation)(i, &entry.saturation, &entry.saturationLimit);
      entries.push_back(entry);
    }
    return entries;
  };
  using S = SignalLevelED;
  values.emitters = componentRows(emitters, &S::IsEmitterPassed, &S::IsEmitterSaturationPassed, &S::GetEmitterEntry,
                                  &S::GetEmitterSaturationEntry);
  values.detectors = componentRows(detectors, &S::IsDetectorPassed, &S::IsDetectorSaturationPassed,
                                   &S::GetDetectorEntry, &S::GetDetectorSaturationEntry);
  // Without this step hasNeighbour and the rows keep their defaults, while the signal entries
  // above are still filled.
  if (neighbour) {
    values.hasNeighbour = true;
    // The buffer has one slot per emitter, and the step is told that capacity. The count it
    // returns limits what CopyRows takes over.
    std::vector<NeighbourResult> rows(static_cast<size_t>(emitters));
    values.emitterRows = CopyRows(rows, neighbour->GetEmitterResults(rows.data(), emitters));
    // Resizes the buffer for the detectors and resets every slot, so no emitter result can show up
    // as a detector row.
    rows.assign(static_cast<size_t>(detectors), NeighbourResult{});
    values.detectorRows = CopyRows(rows, neighbour->GetDetectorResults(rows.data(), detectors));
    values.meritLimit = neighbour->GetLimit();
    values.completeTest = neighbour->complete;
  }
  // Runs with or without a neighbour step, as it depends on the geometry alone.
  values.TakeSideEnds(geometry);
  return values;
}

SSLLValues SSLLViewValues(const SystemGeometry &geometry, const SignalLevelSSLL &ssll, const SignalLevelED &signal,
                          const DetectorNoiseTest &noise) {
  SSLLValues values;
  // Index 0 selects the long sides and index 1 the short ones; swapping them would pair the lines
  // with the wrong limits.
  values.longSides = ScanLines(ssll.GetSignalData(0));
  values.shortSides = ScanLines(ssll.GetSignalData(1));
  values.limitLL = ssll.GetLimitLL();
  values.limitSS = ssll.GetLimitSS();
  for (int i = 0; i < EmitterCount(geometry); ++i) values.emitterPass.push_back(signal.IsEmitterPassed(i));
  // Both lists grow together, so the same index means the same detector in each.
  for (int i = 0; i < DetectorCount(geometry); ++i) {
    values.detectorSignalPass.push_back(signal.IsDetectorPassed(i));
    values.detectorNoisePass.push_back(noise.IsChannelPassed(i));
  }
  return values;
}

SdiffValues SdiffViewValues(const SdiffNoise &sdiff) {
  SdiffValues values;
  // Output parameters are filled by position, so their order must match the order in SdiffNoise.
  sdiff.GetValues(&values.value, &values.bottomValue, &values.otherValue, &values.split);
  sdiff.GetLimits(&values.limit, &values.bottomLimit, &values.otherLimit);
  return values;
}
