// The short-side / long-side signal step: judges the LL and SS values of the
// last measurement (the scan lines between the two long sides and between
// the two short sides) against one limit each, lists the weak scan lines,
// keeps every scan line's position along its side with its signal (the
// warpalyzer series), and writes the group "_SignalLevelSSLL".
//
// Sides: 0 LL, 1 SS. States: 0 not run, 1 pass, 2 error, 3 SS below limit,
// 4 LL below limit (LL is judged first). A value equal to its limit passes.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/event.h>

class ConfigFile;
class H5Results;
class QVIntegrationTestWrapper;
class SystemGeometry;

// A scan line below its side's limit.
struct ScanlineFailure {
  int32_t emitter;
  int32_t detector;
  float signal;
};

// A scan line's position along its side (mm) and its signal; the layout is
// also the result file's.
struct WarpalyzerPoint {
  float position;
  int32_t signal;
};

class SignalLevelSSLL {
 public:
  explicit SignalLevelSSLL(QVIntegrationTestWrapper *wrapper);
  ~SignalLevelSSLL();

  void SetGeometry(SystemGeometry *geometry) { this->geometry = geometry; }
  // `SignalLimitLL` and `SignalLimitSS`, truncated toward zero; a limit
  // outside the int range is refused.
  bool ReadSetup(ConfigFile &setup);
  // The same limits given directly (a product's built-in ones).
  void SetLimits(int shortSideLimit, int longSideLimit);
  void Reset();
  // True when judged (state 1, 3 or 4).
  bool Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure);
  int GetState() const { return state; }
  int GetLimitLL() const { return limitLL; }
  int GetLimitSS() const { return limitSS; }
  // Side 0 LL, 1 SS; null for any other side.
  const std::vector<ScanlineFailure> *GetSignalData(int side) const;
  const std::vector<WarpalyzerPoint> *GetWarpalyzerData(int side) const;
  // Both let the library's exceptions out; SaveResult calls SaveWarpalyzer.
  void SaveResult(H5Results &results);
  void SaveWarpalyzer(H5Results &results);

 private:
  // The side's scan lines into its failures and series; false when a scan
  // line names a component the geometry does not have.
  bool CollectSide(int side);

  int state;
  QVIntegrationTestWrapper *wrapper;
  SystemGeometry *geometry;
  int32_t limitSS;
  int32_t limitLL;
  std::vector<ScanlineFailure> failuresSS;
  std::vector<ScanlineFailure> failuresLL;
  std::vector<WarpalyzerPoint> seriesLL;
  std::vector<WarpalyzerPoint> seriesSS;
};
