// The display-offset result canvas: no picture, each measured point and the
// average with PASS or FAIL against its limit, the suspected item and two
// rework steps.
#pragma once

#include "views/ErrorTextPanel.h"

// The offsets of the calibration program: x and y of each point in turn
// (top left, bottom left, centre, bottom right, top right), then x and y of
// the average. The array belongs to the caller and outlives the view.
struct DisplayOffsetValues {
  const float *offsets = nullptr;
  int count = 0;
  double pointLimit = 0;
  double averageLimit = 0;
};

class CanvasPanelDisplayOffset : public ErrorTextPanel {
 public:
  explicit CanvasPanelDisplayOffset(wxWindow *parent);

  void SetValues(const DisplayOffsetValues &values) { m_values = values; }
  void FillErrorText() override;

  // One line per point and the average line; empty when the count is not an
  // even number from 2 to 12 (nothing is read from the array then).
  static wxString ValueLines(const DisplayOffsetValues &values);

 private:
  DisplayOffsetValues m_values;
};
