/*
 * Builds a modal form for free text and an attachment, and turns what was entered into a plain
 * value that can be written to a result archive. The controls are created once and emptied at each
 * showing, so the entries stay readable after the dialog closes, until it is shown again. Reading
 * the controls and writing the archive are separate steps, so the writing can happen without
 * touching a window.
 */
#include "touchtool/GetInformationDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "testengine/H5Results.h"
#include "touchtool/AttachFilePanel.h"

namespace {

const char *const kGroup = "_Information";

}  // namespace

// The group comes first because both data sets are stored under its path.
void WriteInformation(H5Results &results, const OperatorInformation &information) {
  results.CreateGroup(kGroup);
  results.WriteString(wxString(kGroup) + "/Attachment", information.attachmentPath);
  results.WriteStringArray(wxString(kGroup) + "/Free text", information.freeTextLines);
}

// The controls are children of the dialog, which destroys them with itself, so the raw pointers
// need no delete.
GetInformationDialog::GetInformationDialog(wxWindow *parent, const wxString &title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
  auto *heading = new wxStaticText(this, wxID_ANY, "Save Results", wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL, "staticText");
  wxFont font = heading->GetFont();
  // Twice the default size; the lower bound keeps the size positive whatever the font reports.
  font.SetFractionalPointSize(std::max(1.0, font.GetFractionalPointSize() * 2));
  heading->SetFont(font);
  auto *label = new wxStaticText(this, wxID_ANY, "Additional information", wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
  freeText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 100), wxTE_MULTILINE,
                            wxDefaultValidator, "text");
  attachPanel = new AttachFilePanel(this);
  auto *okButton = new wxButton(this, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                "button");

  auto *headingBox = new wxBoxSizer(wxHORIZONTAL);
  headingBox->Add(heading, 1, wxALIGN_CENTER_VERTICAL);
  auto *buttonBox = new wxBoxSizer(wxHORIZONTAL);
  buttonBox->Add(okButton, 0, wxALIGN_CENTER_VERTICAL);

  auto *column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(10);
  column->Add(headingBox, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 10);
  column->AddSpacer(20);
  column->Add(label, 0, wxLEFT | wxRIGHT, 10);
  column->Add(freeText, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 10);
  column->AddSpacer(20);
  column->Add(attachPanel, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  column->AddSpacer(20);
  column->Add(buttonBox, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 10);
  column->AddSpacer(10);
  auto *grid = new wxGridSizer(1, 1, 0, 0);
  grid->Add(column, 0, wxEXPAND);
  // Fitting comes last, once the sizers hold all the controls, because it takes the window's size
  // from them.
  SetSizerAndFit(grid);
}

GetInformationDialog::~GetInformationDialog() = default;

int GetInformationDialog::ShowModal() {
  // Clearing happens before the modal loop, not after it, since callers read the entries once the
  // loop has returned.
  attachPanel->Clear();
  freeText->Clear();
  CentreOnParent(wxBOTH);
  return wxDialog::ShowModal();
}

wxString GetInformationDialog::GetAttachmentPath() const { return attachPanel->pathField->GetValue(); }

OperatorInformation GetInformationDialog::TakeInformation() const {
  OperatorInformation information;
  information.attachmentPath = GetAttachmentPath();
  // An empty control still counts one line, so the array then holds one empty string rather than
  // none.
  const int lines = freeText->GetNumberOfLines();
  for (int i = 0; i < lines; ++i) information.freeTextLines.Add(freeText->GetLineText(i));
  return information;
}

// The leading :: selects the free function; without it the name would find this one-argument
// member and the call would not compile.
void GetInformationDialog::WriteInformation(H5Results &results) const {
  ::WriteInformation(results, TakeInformation());
}
