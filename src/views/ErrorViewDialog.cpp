#include "views/ErrorViewDialog.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include "views/ErrorViewFrame.h"

wxDEFINE_EVENT(EVT_RUN_COMMTEST, wxCommandEvent);

ErrorViewDialog::ErrorViewDialog(wxWindow *parent, const ErrorDescription *description)
    : ErrorViewDialog(parent, ErrorValues::From(description)) {}

ErrorViewDialog::ErrorViewDialog(wxWindow *parent, const ErrorValues &values)
    : wxDialog(parent, wxID_ANY, "Error", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
  SizeErrorView(this);
  m_canvas = new CanvasPanel(this);
  m_canvas->SetValues(values);
  m_canvas->FillErrorText();
  m_canvas->SetBackgroundColour(*wxBLACK);
  m_canvas->Layout();
  m_canvas->Refresh();

  auto *buttons = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
  m_close = new wxButton(buttons, wxID_OK, "Close", wxDefaultPosition, wxSize(200, 100), 0, wxDefaultValidator,
                         "button");
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer(2);
  row->Add(m_close, 1, wxEXPAND, 0);
  if (values.type == 0) {
    // An id of its own: with the OK id, Escape and the close box would click
    // whichever of the two buttons the dialog finds first.
    m_commtest = new wxButton(buttons, wxID_ANY, "Run Boardcomm test", wxDefaultPosition, wxSize(-1, 100), 0,
                              wxDefaultValidator, "button");
    wxFont font = GetFont();
    font.SetUnderlined(true);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    font.SetPointSize(static_cast<int>(font.GetPointSize() * 1.5 + 0.5));
    m_commtest->SetFont(font);
    m_commtest->Bind(wxEVT_BUTTON, &ErrorViewDialog::OnRunCommtestButton, this);
    row->AddStretchSpacer(1);
    row->Add(m_commtest, 1, wxEXPAND, 0);
  }
  row->AddStretchSpacer(2);
  buttons->SetSizer(row);
  PlaceErrorViewButtons(this, m_canvas, buttons);
  m_close->SetFocus();
}

void ErrorViewDialog::OnRunCommtestButton(wxCommandEvent &) {
  m_commtestRequested = GetParent() != nullptr;
  EndModal(0);
}

int ErrorViewDialog::ShowModal() {
  m_commtestRequested = false;
  const int result = wxDialog::ShowModal();
  // Posted only now, so the board-communication test opens after this view
  // has gone, never from inside its modal loop.
  if (m_commtestRequested) {
    wxCommandEvent event(EVT_RUN_COMMTEST, 0);
    wxPostEvent(GetParent(), event);
  }
  return result;
}
