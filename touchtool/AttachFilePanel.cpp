/*
 * Switches one button between choosing a file and dropping it. OnAttachButton compares the
 * button's label with the constant to pick the action, and Clear, which is also its removal
 * branch, restores the starting state.
 */
#include "touchtool/AttachFilePanel.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "touchtool/FileChooser.h"

namespace {

const char *const kAttachLabel = "Attach file";
const char *const kRemoveLabel = "Remove";

}  // namespace

wxBEGIN_EVENT_TABLE(AttachFilePanel, wxPanel)
  EVT_BUTTON(ID_ATTACH_BUTTON, AttachFilePanel::OnAttachButton)
wxEND_EVENT_TABLE()

AttachFilePanel::AttachFilePanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER, "panel") {
  attachButton = new wxButton(this, ID_ATTACH_BUTTON, kAttachLabel, wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button");
  pathField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                             wxDefaultValidator, "text");
  pathField->SetBackgroundColour(GetBackgroundColour());

  auto *grid = new wxFlexGridSizer(1, 4, 0, 0);
  // Columns count from 0: button, 10 pixel spacer, path field. Spare width therefore goes to the
  // path.
  grid->AddGrowableCol(2);
  grid->Add(attachButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxLEFT, 5);
  grid->Add(10, 10);
  grid->Add(pathField, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 5);
  SetSizerAndFit(grid);
}

AttachFilePanel::~AttachFilePanel() = default;

void AttachFilePanel::OnAttachButton(wxCommandEvent &) {
  if (attachButton->GetLabel() == kAttachLabel) {
    const wxString path = CurrentFileChooser().ChooseFileToOpen(this, "Attach file", "All files (*.*)|*.*");
    // An empty path means nothing was chosen; returning before either change keeps label and field
    // in step.
    if (path.empty()) return;
    attachButton->SetLabel(kRemoveLabel);
    pathField->ChangeValue(path);
  } else {
    Clear();
  }
}

void AttachFilePanel::Clear() {
  attachButton->SetLabel(kAttachLabel);
  pathField->Clear();
}
