// The component signal-level step: judges the signal level and the share of
// saturated scan lines of every emitter and detector, and turns the failing
// components into one verdict text that says what to repair. A few weak
// components are tolerated unless they sit near a corner, on the bottom side
// or (in the service centre) close to each other. Writes "_SignalLevelED".
//
// Component index i stands for emitter i and detector i together: the
// geometry checks use emitter i's position for both.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

class ConfigFile;
class H5Results;
class QVIntegrationTestWrapper;
class SystemGeometry;

// One component's level row; the layout is also the result file's. A row
// passes when Measurement > TestLimit.
struct ComponentLevelResult {
  uint32_t Component;
  int32_t EDBoard;
  int32_t Measurement;  // -1: no level
  int32_t TestLimit;
  char Result[5];
};

// One component's saturation row. A row passes when TestLimit > Measurement.
struct ComponentSaturationResult {
  uint32_t Component;
  int32_t EDBoard;
  int32_t SaturationCount;
  int32_t VisibleCount;
  float Measurement;
  float TestLimit;
  char Result[5];
};

class SignalLevelED {
 public:
  explicit SignalLevelED(QVIntegrationTestWrapper *wrapper);
  ~SignalLevelED();

  void SetGeometry(SystemGeometry *geometry) { this->geometry = geometry; }
  // `SignalLevelThreshold` and `InvalidScanlinePerc`; only when both are
  // read are the tolerance and the service-centre flag stored.
  bool ReadSetup(ConfigFile &setup, int toleratedFailures, bool serviceCentre);
  // The same limits given directly (a product's built-in ones).
  void SetLimits(int threshold, float invalidScanlinePercentage, int toleratedFailures, bool serviceCentreMode);
  int GetSignalThreshold() const { return signalThreshold; }
  void Reset();
  // True when judged (state 1 or 3), false on error (state 2).
  bool Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure);
  // 0 not run, 1 all rows pass, 2 error, 3 some row fails.
  int GetState() const { return state; }

  // The verdict: true when the component test passes; otherwise false with
  // its text (text unchanged when true).
  bool GetErrorText(wxString *text) const;
  // The level part of the verdict alone.
  bool GetComponentErrorText(wxString *text) const;

  // Accessors of the views; an index past the end gives false or zeros.
  bool IsEmitterPassed(unsigned i) const;
  bool IsDetectorPassed(unsigned i) const;
  void GetEmitterEntry(unsigned i, int *measurement, int *limit) const;
  void GetDetectorEntry(unsigned i, int *measurement, int *limit) const;
  bool IsEmitterSaturationPassed(unsigned i) const;
  bool IsDetectorSaturationPassed(unsigned i) const;
  // Returns the number of emitter saturation rows.
  int GetEmitterSaturationEntry(unsigned i, float *value, float *limit) const;
  void GetDetectorSaturationEntry(unsigned i, float *value, float *limit) const;

  // Checks of the verdict. Counts are -1 when a row's limit is 0 (the check
  // is off).
  int CountFailedEmitters() const;
  int CountFailedDetectors() const;
  int CountFailedEmitterSaturation() const;
  int CountFailedDetectorSaturation() const;
  bool IsWithinTolerance(int n) const;
  bool CheckFailedEmitterSides() const;
  bool NoFailedEmitterNearCorner(int distance) const;
  bool NoFailedDetectorNearCorner(int distance) const;
  bool NoFailuresClose(int distance) const;

  // Lets the library's exceptions out.
  void SaveResult(H5Results &results);

 private:
  bool EmitterFailing(int i) const;
  bool DetectorFailing(int i) const;
  void AddRows(int count, const float *levels, const int *saturated, const int *visible, bool detectors);

  QVIntegrationTestWrapper *wrapper;
  int state;
  SystemGeometry *geometry;
  std::vector<ComponentLevelResult> emitterRows;
  std::vector<ComponentLevelResult> detectorRows;
  std::vector<ComponentSaturationResult> emitterSaturationRows;
  std::vector<ComponentSaturationResult> detectorSaturationRows;
  float levelPercentile;
  int32_t integrationTime;
  int32_t signalThreshold;
  float invalidScanlineFraction;
  int32_t toleratedFailures;
  bool serviceCentre;
};
