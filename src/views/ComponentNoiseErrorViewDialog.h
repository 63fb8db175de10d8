// "Component Noise Test Fail": the detectors of the frame by their noise.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelSE.h"

class ComponentNoiseErrorViewDialog : public wxDialog {
 public:
  ComponentNoiseErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry, const DetectorNoiseValues &noise,
                                bool moreErrors);

  CanvasPanelSE *Canvas() const { return m_canvas; }

 private:
  CanvasPanelSE *m_canvas;
};
