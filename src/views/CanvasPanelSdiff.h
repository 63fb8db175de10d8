// The Sdiff-noise result canvas: no picture, the measured noise against its
// limits (whole system, or bottom and other parts), three suspected items
// and three rework steps.
#pragma once

#include <cmath>

#include "views/ErrorTextPanel.h"

// What the view shows of the Sdiff-noise step, copied once.
struct SdiffValues {
  float value = NAN;
  float limit = 0;
  float bottomValue = NAN;
  float bottomLimit = 0;
  float otherValue = NAN;
  float otherLimit = 0;
  bool split = false;
};

class CanvasPanelSdiff : public ErrorTextPanel {
 public:
  explicit CanvasPanelSdiff(wxWindow *parent);

  void SetValues(const SdiffValues &values) { m_values = values; }
  void FillErrorText() override;

  // The value lines of the result text, each ending in a line feed.
  static wxString ValueLines(const SdiffValues &values);

 private:
  SdiffValues m_values;
};
