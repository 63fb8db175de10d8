// "SS/LL Signal Test Fail": the frame with the scan lines below their limit.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelSSLL.h"

class SSLLErrorViewDialog : public wxDialog {
 public:
  SSLLErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry, const SSLLValues &values, bool moreErrors);

  CanvasPanelSSLL *Canvas() const { return m_canvas; }

 private:
  CanvasPanelSSLL *m_canvas;
};
