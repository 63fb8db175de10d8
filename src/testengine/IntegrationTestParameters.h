// The parameter set of one measurement: the analysis settings handed to the
// signal-processing tester, the name of the measurement's result-file group,
// the signal matrices to record, the frame counts, and the cone-warp
// dimensions and limits.
//
// A plain value type. The wrapper builds the two default sets
// (QVIntegrationTestWrapper::DefaultIntegrationTestParameters and
// DefaultTspTestParameters); callers change fields of their copy before
// handing it to QVIntegrationTestWrapper::Setup.
#pragma once

#include <cstdint>
#include <map>

#include <wx/string.h>

#include "touchctl/analysis/qvsignalquality.h"

struct IntegrationTestParameters {
  // Analysis settings (analysis values 1, 13, 2, 3, 9, 10, 6, 7).
  float levelPercentile = 1.0f;      // quantile of a component's line signals taken as its level
  float sdiffPercentile = 0.4f;      // quantile of the Sdiff analysis
  float neighbourMaxAngle = 10.0f;   // degrees: opposite-side lines pairing same-side neighbours
  float neighbourMeritLimit = 0.6f;  // a component whose merit is below this is flagged
  float sideLineMaxAngle = 2.0f;     // degrees: largest angle of a short/long-side line
  float sideLinePercentile = 0.02f;  // quantile of the side lines taken as the SS and LL values
  float cornerLineMinLength = 150.0f;  // mm
  float cornerLineMaxLength = 250.0f;  // mm

  // Result-file group of the measurement, and what it records.
  wxString sectionName;
  // Signal matrices to record: 0 mean, 1 standard deviation, 2 inter-frame
  // deviation. A missing key counts as false.
  std::map<int32_t, bool> analyses;
  bool saveMeasures = true;
  bool saveGeometry = true;

  // Cone warp.
  int32_t backgroundFrames = 100;
  int32_t maxConeFrames = 50;
  int32_t timeout = 7000;  // ms
  float maxConeDisplacementMm = 25.0f;
  float coneSetting16 = 10.0f;  // analysis value 16
  float coneDiameterMm = 100.0f;
  float coneEdgeHeightMm = 0.7f;
  float coneCenterHeightMm = 6.0f;
  float coneSetting20 = 5.0f;  // analysis value 20
  float maxConeRadiusDiffMm = 5.0f;

  // Frame counts of the tester; the warm-up also sets the measurement's time-out.
  int32_t warmupFrames = 400;
  int32_t analyzeFrames = 100;

  // Whether the signal matrix `kind` is to be recorded.
  bool IsAnalysisRequested(int32_t kind) const;

  // The tester's analysis configuration: the library's defaults with this
  // set's values copied in. The diagonal corner radius (value 11) keeps its
  // default; it depends on the display (DiagonalCornerRadius).
  qvsignalquality_config_t ToAnalysisConfig() const;
  // Analysis value 11 for a display of this height (mm).
  static float DiagonalCornerRadius(float displayHeightMm);
  // The library's 21 default analysis values.
  static qvsignalquality_config_t LibraryDefaultConfig();
};
