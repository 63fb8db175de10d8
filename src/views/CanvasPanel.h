// The generic error canvas: a plain black picture, the error text and the
// numbered recovery actions of its error type.
#pragma once

#include <wx/arrstr.h>

#include "views/ErrorTextPanel.h"

class ErrorDescription;

// What the view shows of an error record, copied once.
struct ErrorValues {
  wxString text;
  int type = 0;
  wxArrayString recoveryActions;

  // The description's text, type and recovery actions; without a
  // description an empty text of no type (-1), which offers no test.
  static ErrorValues From(const ErrorDescription *description);
};

class CanvasPanel : public ErrorTextPanel {
 public:
  explicit CanvasPanel(wxWindow *parent);

  void SetValues(const ErrorValues &values) { m_values = values; }
  void FillErrorText() override;

 private:
  ErrorValues m_values;
};
