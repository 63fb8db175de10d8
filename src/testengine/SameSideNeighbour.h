// The same-side neighbour step: holds each component's neighbour merit (its
// signal relative to its neighbours on the same side) against one limit from
// the setup file, and writes the group "_SameSideNeighbour".
//
// The complete test holds every emitter and detector to the limit; the
// reduced test only those at the ends of their side, the others against 0
// (so only a negative or NaN merit fails them). A merit equal to the limit
// passes.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include <wx/event.h>

class ConfigFile;
class H5Results;
class QVIntegrationTestWrapper;
class SystemGeometry;

// One component's merit and verdict; the layout is also the result file's.
struct NeighbourResult {
  int32_t index = 1;
  float merit = std::numeric_limits<float>::quiet_NaN();
  int32_t result = 0;  // 1 passed, 0 failed
};

class SameSideNeighbour {
 public:
  explicit SameSideNeighbour(QVIntegrationTestWrapper *wrapper);
  ~SameSideNeighbour();

  // The mode of the last run (true: complete test); read by the views.
  bool complete;

  void SetGeometry(SystemGeometry *geometry) { this->geometry = geometry; }
  // "SameSideNeighbour": the merit limit.
  bool ReadSetup(ConfigFile &setup);
  void Reset();
  // Replaces the rows of any earlier run. False exactly when the step ends
  // in state 2.
  bool Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure, bool complete);
  // The limit the reduced test holds emitter i to: the merit limit at the
  // end of its side, else 0.
  float GetMeritLimit(int i) const;
  // The same for detector i.
  float GetDetectorMeritLimit(int i) const;
  // Copies the first min(n, rows) rows; 0 for a null buffer or no rows.
  int GetEmitterResults(NeighbourResult *out, int n) const;
  int GetDetectorResults(NeighbourResult *out, int n) const;
  float GetLimit() const { return meritLimit; }
  // 0 not run, 1 pass, 2 error, 3 fail.
  int GetState() const { return state; }
  // Lets the library's exceptions out.
  void SaveResult(H5Results &results);

 private:
  // Rows of one component kind, with the limit of the run's mode; a failing
  // row clears passed.
  void Judge(const double *merits, int count, bool detectors, std::vector<NeighbourResult> &rows, bool &passed);

  int state;
  QVIntegrationTestWrapper *wrapper;
  SystemGeometry *geometry;
  float meritLimit;
  std::vector<NeighbourResult> emitterResults;
  std::vector<NeighbourResult> detectorResults;
};
