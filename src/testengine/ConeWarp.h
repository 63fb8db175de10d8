// The cone-warp test step: reads the warp limits, runs one cone-warp
// measurement through the wrapper whenever the operator run asks, turns the
// wrapper's result code into its state and error text, answers whether the
// warp lies within the limits, and writes the group "_ConeWarp".
//
// States: 0 not run, 1 measured, 2 jig not detected in time, 3 measurement
// error, 4 jig too far from the target, 5 shadow radii too unequal. Whether
// the warp itself is within the limits is not part of the state: ask the
// four IsWarp... checks for state 1.
//
// Warps and limits are held in mm; people see (and the file holds) the warp
// index, the warp times 100. Limits not read yet are NaN, so every check
// fails until ReadSetup has read them.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "testengine/ConfigFile.h"
#include "testengine/ConeWarpListener.h"
#include "testengine/H5Results.h"
#include "testengine/IntegrationTestParameters.h"

class QVIntegrationTestWrapper;

class ConeWarp {
 public:
  explicit ConeWarp(QVIntegrationTestWrapper *wrapper);
  ~ConeWarp();
  ConeWarp(const ConeWarp &) = delete;
  ConeWarp &operator=(const ConeWarp &) = delete;

  // WarpLimitLL, WarpLimitSS, WarpLimitLowSS, WarpLimitLowLL (mm) and
  // ConeRadiusDiffMax (into parameters->maxConeRadiusDiffMm), in that order;
  // false at the first key missing or not a number (those before it keep
  // their new values).
  bool ReadSetup(ConfigFile &setup, IntegrationTestParameters *parameters);
  // Resets the wrapper's results, then this step's run (the limits stay).
  void Reset();
  // One cone-warp measurement at the target (mm on the display); true when
  // the jig was found in place and in shape. A run refused before measuring
  // (no wrapper, tester not kept) leaves the state as it was.
  bool Run(float targetX, float targetY, ConeWarpListener *listener);
  void SetMeasureCount(int count) { measureCount = count; }

  int32_t GetState() const { return state; }
  const wxString &GetErrorText() const { return errorText; }
  int32_t GetMeasureCount() const { return measureCount; }
  bool IsMeasured() const { return measured; }
  float GetConeDiameter() const;
  // Warp indices (warp x 100) of the short and long sides; false, outputs
  // untouched, unless the last run measured.
  bool GetWarp(float &warpSS, float &warpLL) const;
  bool IsWarpLLAboveLow() const;
  bool IsWarpLLBelowLimit() const;
  bool IsWarpSSAboveLow() const;
  bool IsWarpSSBelowLimit() const;
  // Limits as warp indices; always true.
  bool GetLowLimits(float &lowSS, float &lowLL) const;
  bool GetLimits(float &upperSS, float &upperLL) const;
  // Writes "_ConeWarp". HDF5 failures of its compound tables leave as the
  // library's exceptions.
  void SaveResult(H5Results &results);

 private:
  // Warp of a side in mm; NaN without a measured result.
  float SideWarp(bool shortSide) const;

  QVIntegrationTestWrapper *wrapper;
  int32_t state = 0;
  wxString errorText;
  int32_t offsetLimit = 50;
  float targetX = -1.0f;
  float targetY = -1.0f;
  float upperLimitSS;
  float upperLimitLL;
  float lowerLimitSS;
  float lowerLimitLL;
  bool measured = false;
  int32_t measureCount = 0;
  int32_t scale = 100;
};
