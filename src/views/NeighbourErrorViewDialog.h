// "Component Signal Test Fail": the emitters and detectors of the frame by
// their signal level, saturation and, when given, same-side neighbour merit.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelNeighbour.h"

class NeighbourErrorViewDialog : public wxDialog {
 public:
  // The side-end flags of `values` are taken from the geometry.
  NeighbourErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry, ComponentSignalValues values,
                           bool moreErrors);

  CanvasPanelNeighbour *Canvas() const { return m_canvas; }

 private:
  CanvasPanelNeighbour *m_canvas;
};
