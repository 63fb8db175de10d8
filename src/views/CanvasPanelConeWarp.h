// The cone-warp result canvas: no picture; the outcome of the warp test (jig
// detection error, not available, not executed, pass, or the failed checks
// with the warp indices against their limits) with its items and steps.
#pragma once

#include <vector>

#include "views/ErrorTextPanel.h"

// What the view reads of the cone-warp step, copied once. The indices and
// limits are as the step scales them; the four checks are the step's own.
struct ConeWarpValues {
  int state = 0;  // 0 not run, 1 measured, 2 cone detect timeout, 3 error, 4 displaced, 5 radius difference
  bool hasMeasurement = false;
  float ssWarp = 0, llWarp = 0;
  float ssUpper = 0, llUpper = 0;
  float ssLower = 0, llLower = 0;
  bool ssBelowLimit = false, llBelowLimit = false;
  bool ssAboveLow = false, llAboveLow = false;
};

// The texts of one outcome.
struct ConeWarpTexts {
  wxString heading;
  wxString values;
  wxString instructionTitle;
  wxString instructionSentence;
  std::vector<wxString> steps;
};

ConeWarpTexts ConeWarpOutcome(const ConeWarpValues &values);

class CanvasPanelConeWarp : public ErrorTextPanel {
 public:
  explicit CanvasPanelConeWarp(wxWindow *parent);

  void SetValues(const ConeWarpValues &values) { m_values = values; }
  void FillErrorText() override;

 private:
  ConeWarpValues m_values;
};
