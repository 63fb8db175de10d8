// "Error": the first error of a run with its recovery actions. For a
// communication error (type 0) a second button asks the application to start
// the board-communication test.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>

#include "views/CanvasPanel.h"

// Posted to the error view's parent after "Run Boardcomm test"; travels up to
// the application, which opens the board-communication test. No data.
wxDECLARE_EVENT(EVT_RUN_COMMTEST, wxCommandEvent);

class ErrorViewDialog : public wxDialog {
 public:
  ErrorViewDialog(wxWindow *parent, const ErrorDescription *description);
  ErrorViewDialog(wxWindow *parent, const ErrorValues &values);

  // Posts EVT_RUN_COMMTEST once the modal loop has ended, when asked for.
  int ShowModal() override;

  CanvasPanel *Canvas() const { return m_canvas; }
  wxButton *CloseButton() const { return m_close; }
  // Null unless the error is a communication error.
  wxButton *CommtestButton() const { return m_commtest; }

 private:
  void OnRunCommtestButton(wxCommandEvent &event);

  CanvasPanel *m_canvas;
  wxButton *m_close;
  wxButton *m_commtest = nullptr;
  bool m_commtestRequested = false;
};
