// The measurement record: what the wrapper writes of its last measurement
// into the unit's result file.
#include <cmath>
#include <vector>

#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/StepSupport.h"

namespace {

// Row d of the file holds detector d's values for every emitter (the
// record keeps one row per emitter).
template <typename T, typename Convert>
std::vector<T> Transposed(const float *values, int emitters, int detectors, Convert convert) {
  // The output runs detector by detector with the emitters side by side in each run, so the stride
  // is the emitter count. With 2 emitters and 3 detectors, emitter 1, detector 0 is read from
  // index 1*3+0 = 3 and lands at 0*2+1 = 1.
  std::vector<T> out(static_cast<size_t>(emitters) * static_cast<size_t>(detectors));
  for (int e = 0; e < emitters; ++e)
    for (int d = 0; d < detectors; ++d)
      out[static_cast<size_t>(d) * emitters + e] = convert(values[static_cast<size_t>(e) * detectors + d]);
  return out;
}

// Indexed by analysis kind, so the order must match the kinds that IsAnalysisRequested and
// GetNoiseStatistics take. Each name starts with a slash because it is appended directly to the
// group name.
const char *const kMatrixNames[3] = {"/SignalMatrix Mean", "/SignalMatrix StdDev", "/SignalMatrix StdDevIF"};

}  // namespace

void QVIntegrationTestWrapper::SaveResult(H5Results &results) const {
  const wxString group = parameters.sectionName;
  // Without a section name there is no group to write under. This is also the case before the
  // first Setup, so saving then leaves the file untouched.
  if (group.empty()) return;
  results.CreateGroup(group);
  results.WriteString(group + "/Analyze frames", wxString::Format("%d", parameters.analyzeFrames));
  results.WriteString(group + "/Warmup frames", wxString::Format("%d", parameters.warmupFrames));
  if (parameters.saveGeometry) results.WriteString(group + "/Geometry", geometryText);

  // Every state but idle gets in here, so a measurement that ended in an error still records the
  // values it holds. State 0 goes straight on to the error text and code below.
  if (measureState != 0) {
    for (int kind = 0; kind < 3; ++kind) {
      if (!parameters.IsAnalysisRequested(kind)) continue;
      int emitters = 0;
      int detectors = 0;
      const float *values = nullptr;
      // A requested analysis may still have no matrix; its dataset is then left out and the
      // remaining kinds are still tried.
      if (!signalQuality.GetNoiseStatistics(kind, &emitters, &detectors, &values)) continue;
      const wxString path = group + kMatrixNames[kind];
      bool written = false;
      if (kind == 0) {
        // A mean that is NaN or beyond the int range is stored 0 or held at
        // the range's end, never converted as it stands.
        const std::vector<int> cells =
            Transposed<int>(values, emitters, detectors, [](float v) { return steps::TruncateToInt(v, 0); });
        written = results.WriteIntArray(path, emitters, detectors, cells.data());
      } else {
        const std::vector<float> cells = Transposed<float>(values, emitters, detectors, [](float v) { return v; });
        written = results.WriteFloatArray(path, emitters, detectors, cells.data());
      }
      // The attributes hang on the dataset at this path, so they are skipped when it could not be
      // written.
      if (!written) continue;
      results.WriteAttribute(path, wxS("Y-axis label"), wxS("Detector #"));
      results.WriteAttribute(path, wxS("X-axis label"), wxS("Emitter #"));
      results.WriteAttribute(path, wxS("Scale"), steps::FormatFixed(1.0, 6));
      results.WriteAttribute(path, wxS("Frames"), wxString::Format("%d", parameters.analyzeFrames));
    }
    if (parameters.saveMeasures) {
      // A fixed 150, not a measured value.
      results.WriteString(group + "/CornerDistance", steps::FormatFixed(150, 2));
      const std::pair<const char *, float> measures[] = {
          {"/Measure_SS", signalQuality.ssValue},
          {"/Measure_LL", signalQuality.llValue},
          {"/Measure_BLTR", signalQuality.bltrMean},
          {"/Measure_BRTL", signalQuality.brtlMean},
          {"/Measure_SDIFF", signalQuality.sdiffMean},
          {"/Measure_SDIFF_Bottom", signalQuality.sdiffBottom},
          {"/Measure_SDIFF_Other", signalQuality.sdiffOther},
      };
      for (const auto &[name, value] : measures) results.WriteString(group + name, steps::FormatFixed(value, 2));
    }
    results.WriteString(group + "/Integration time", wxString::Format("%d", signalQuality.integrationTime));
    // A current of -1 means there is no reading, and only the DAC value is written. DAC 120 with
    // 35 mA gives "120 (35 mA)"; with -1 it gives "120".
    const wxString dac = signalQuality.emitterCurrentMa == -1
                             ? wxString::Format("%d", signalQuality.emitterDac)
                             : wxString::Format("%d (%d mA)", signalQuality.emitterDac, signalQuality.emitterCurrentMa);
    results.WriteString(group + "/EmitterDac", dac);
  }
  // Written in every state, so a group without measured values still tells what went wrong.
  results.WriteString(group + "/Error", errorText);
  results.WriteString(group + "/Error_code", wxString::Format("%u", signalQuality.flags));
}
