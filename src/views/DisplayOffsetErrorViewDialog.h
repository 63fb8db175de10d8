// "Display Offset Test Fail": the display offsets of a failed run.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelDisplayOffset.h"

class DisplayOffsetErrorViewDialog : public wxDialog {
 public:
  DisplayOffsetErrorViewDialog(wxWindow *parent, const float *offsets, int count, double pointLimit,
                               double averageLimit, bool moreErrors);

  CanvasPanelDisplayOffset *Canvas() const { return m_canvas; }

 private:
  CanvasPanelDisplayOffset *m_canvas;
};
