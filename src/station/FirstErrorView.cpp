#include "station/FirstErrorView.h"

#include <wx/msgdlg.h>

// Until the result views provide their error view: the text and the numbered
// recovery actions in a message box titled "Error".
void ShowFirstErrorView(wxWindow *parent, ErrorDescription *error) {
  if (!error) return;
  wxString text = error->GetText();
  wxArrayString actions;
  error->GetRecoveryActions(actions);
  for (size_t i = 0; i < actions.size(); ++i) text += wxString::Format("\n%zu. %s", i + 1, actions[i]);
  wxMessageDialog dialog(parent, text, "Error", wxOK | wxICON_ERROR | wxCENTRE);
  dialog.ShowModal();
}
