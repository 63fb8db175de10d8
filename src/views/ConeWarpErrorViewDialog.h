// "Warp Test Result": the outcome of the cone-warp test.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelConeWarp.h"

class ConeWarpErrorViewDialog : public wxDialog {
 public:
  ConeWarpErrorViewDialog(wxWindow *parent, const ConeWarpValues &values, bool moreErrors);

  CanvasPanelConeWarp *Canvas() const { return m_canvas; }

 private:
  CanvasPanelConeWarp *m_canvas;
};
