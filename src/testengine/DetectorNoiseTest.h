// The detector-noise step: reduces each detector's column of the standard-
// deviation matrix to its median and of the inter-frame ("StdDevIF") matrix
// to a low order statistic, holds both against limits from the setup file,
// and writes the group "_DetectorNoise".
//
// A value equal to its limit fails; so does a NaN. Run appends one entry per
// detector to each table; Reset empties them (two runs without a Reset leave
// two entries per detector).
#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>

class ConfigFile;
class H5Results;
class QVIntegrationTestWrapper;
class SystemGeometry;

// One detector's median noise; the layout is also the result file's.
struct DetectorNoiseEntry {
  int32_t Detector;
  int32_t EDBoard;
  float NoiseLevel;
  int32_t TestLimit;
  char Result[5];
};

// One detector's Nth noise value, with a float limit.
struct DetectorNoiseNthEntry {
  int32_t Detector;
  int32_t EDBoard;
  float NoiseLevel;
  float TestLimit;
  char Result[5];
};

class DetectorNoiseTest {
 public:
  explicit DetectorNoiseTest(QVIntegrationTestWrapper *wrapper);
  ~DetectorNoiseTest();

  void SetGeometry(SystemGeometry *geometry) { this->geometry = geometry; }
  // "DetectorNoiseAdcCounts" (needed) and "DetectorNoiseNthLimit" (1000 when
  // missing).
  bool ReadSetup(ConfigFile &setup);
  void Reset();
  // False exactly when the step ends in state 2.
  bool Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure);
  // Both tables hold entries and none fails.
  bool IsPassed() const;
  bool IsChannelPassed(unsigned i) const;
  bool IsNthChannelPassed(unsigned i) const;
  // -1 for an empty table.
  int CountFailedChannels() const;
  int CountFailedNthChannels() const;
  // Both 0 for an index outside the table; values truncated toward zero.
  void GetChannelEntry(unsigned i, int &noise, int &limit) const;
  void GetNthChannelEntry(unsigned i, int &noise, int &limit) const;
  // 0 not run, 1 pass, 2 error, 3 fail.
  int GetState() const { return state; }
  int GetAdcCountLimit() const { return adcCountLimit; }
  float GetNthLimit() const { return nthLimit; }
  // Lets the library's exceptions out.
  void SaveResult(H5Results &results);

 private:
  SystemGeometry *geometry;
  QVIntegrationTestWrapper *wrapper;
  std::vector<DetectorNoiseEntry> noiseTable;
  std::vector<DetectorNoiseNthEntry> nthTable;
  int32_t adcCountLimit;
  float nthLimit;
  int state;
};
