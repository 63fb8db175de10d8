// "Communication Test Fail": the chain of boards with its failing connection.
#pragma once

#include <wx/dialog.h>

#include "views/CanvasPanelCE.h"

class CommunicationErrorViewDialog : public wxDialog {
 public:
  // failedConnection as CanvasPanelCE reads it (kShortCircuitConnection for
  // a short circuit). The button always reads "Next".
  CommunicationErrorViewDialog(wxWindow *parent, const SystemGeometry &geometry, int failedConnection);

  CanvasPanelCE *Canvas() const { return m_canvas; }

 private:
  CanvasPanelCE *m_canvas;
};
