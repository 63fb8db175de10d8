/*
 * Turns one measurement's settings into the analysis library's configuration, starting from a full
 * set of defaults so that values without a setting here stay defined.
 */
#include "testengine/IntegrationTestParameters.h"

// Uses find because operator[] would insert the missing key.
bool IntegrationTestParameters::IsAnalysisRequested(int32_t kind) const {
  const auto it = analyses.find(kind);
  return it != analyses.end() && it->second;
}

qvsignalquality_config_t IntegrationTestParameters::LibraryDefaultConfig() {
  // Filled by position: the order must follow the struct's fields.
  return {-1.0f, 1.0f, 10.0f, 0.6f, 0.0f, 60.0f, 150.0f, 250.0f, 0.0f, 2.0f, 0.02f,
          150.0f, 0.0f, 0.75f, 0.2f, 0.1f, 10.0f, 100.0f, 0.7f, 6.0f, 5.0f};
}

qvsignalquality_config_t IntegrationTestParameters::ToAnalysisConfig() const {
  // Starting afresh drops any diagonal corner radius set earlier, so Setup assigns it after this
  // call.
  qvsignalquality_config_t c = LibraryDefaultConfig();
  c.component_percentile = levelPercentile;
  c.neighbour_max_angle_deg = neighbourMaxAngle;
  c.neighbour_min_ratio = neighbourMeritLimit;
  c.corner_min_length_mm = cornerLineMinLength;
  c.corner_max_length_mm = cornerLineMaxLength;
  c.straight_max_angle_deg = sideLineMaxAngle;
  c.straight_percentile = sideLinePercentile;
  c.sdiff_percentile = sdiffPercentile;
  c.cone_max_angle_deg = coneSetting16;
  c.cone_diameter_mm = coneDiameterMm;
  c.cone_edge_height_mm = coneEdgeHeightMm;
  c.cone_centre_height_mm = coneCenterHeightMm;
  c.cone_max_centre_offset_mm = coneSetting20;
  return c;
}

// A fifth of the height: 300 mm gives 60 mm.
float IntegrationTestParameters::DiagonalCornerRadius(float displayHeightMm) { return 0.2f * displayHeightMm; }
