/*
 * Runs the dialog from the stack; a null error shows nothing.
 */
#include "station/FirstErrorView.h"

#include "views/ErrorViewDialog.h"

void ShowFirstErrorView(wxWindow *parent, ErrorDescription *error) {
  if (!error) return;
  ErrorViewDialog dialog(parent, error);
  dialog.ShowModal();
}
