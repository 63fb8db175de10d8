// "Sdiff Noise Test Fail": the Sdiff-noise values of a failed run.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelSdiff.h"

class SdiffErrorViewDialog : public wxDialog {
 public:
  SdiffErrorViewDialog(wxWindow *parent, const SdiffValues &values, bool moreErrors);

  CanvasPanelSdiff *Canvas() const { return m_canvas; }

 private:
  CanvasPanelSdiff *m_canvas;
};
