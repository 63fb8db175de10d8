/*
 * Gives the error dialogs a common size, layout and button. A dialog is sized before its contents
 * are made; the button step comes last, as it needs the finished canvas.
 */
#include "views/ErrorViewFrame.h"

#include <wx/display.h>
#include <wx/sizer.h>

wxString ErrorViewButtonLabel(bool moreErrors) { return moreErrors ? "Next Error" : "Close"; }

void SizeErrorView(wxDialog *dialog) {
  wxSize outer;
  if (wxWindow *parent = dialog->GetParent()) {
    outer = parent->GetSize();
  } else {
    outer = wxDisplay(dialog).GetClientArea().GetSize();
  }
  // Multiplying first keeps the integer arithmetic right: 1000 gives 950, while 95 / 100 alone
  // would be 0.
  dialog->SetSize(outer.GetWidth() * 95 / 100, outer.GetHeight() * 95 / 100);
}

void PlaceErrorViewButtons(wxDialog *dialog, wxWindow *canvas, wxWindow *buttons) {
  auto *sizer = new wxFlexGridSizer(1, 0, 0);
  // Spare height goes to row 0, the canvas; the button row keeps its own height.
  sizer->AddGrowableCol(0, 1);
  sizer->AddGrowableRow(0, 1);
  sizer->Add(canvas, 1, wxEXPAND | wxALL, 10);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  dialog->SetSizer(sizer);
  dialog->Layout();
  buttons->SetFocus();
  dialog->CentreOnParent(wxBOTH);
}

wxButton *FinishErrorView(wxDialog *dialog, wxWindow *canvas, const wxString &label) {
  auto *button = new wxButton(dialog, wxID_OK, label, wxDefaultPosition, wxSize(200, 100), 0, wxDefaultValidator,
                              "button");
  PlaceErrorViewButtons(dialog, canvas, button);
  return button;
}
