/*
 * Builds a fixed column of four centred rows and sizes the window to fit them, all in the
 * constructor. Each row is a control in its own horizontal sizer, and a one-cell grid carries the
 * column. There is no event handling here: the OK button has the stock wxID_OK, which wxDialog
 * itself answers by ending the modal loop.
 */
#include "touchtool/AboutDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

AboutDialog::AboutDialog(wxWindow *parent, const wxString &title, const wxString &build)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
  titleText = new wxStaticText(this, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  wxFont font = titleText->GetFont();
  // Doubles the default size, so a 9 point font becomes 18; the floor of 1.0 keeps the size
  // positive, which wxFont requires.
  font.SetFractionalPointSize(std::max(1.0, font.GetFractionalPointSize() * 2));
  titleText->SetFont(font);
  auto *titleBox = new wxBoxSizer(wxHORIZONTAL);
  titleBox->Add(titleText, 1, wxALIGN_CENTER_VERTICAL);

  buildText = new wxStaticText(this, wxID_ANY, wxString::Format("Build: %s\n", build), wxDefaultPosition,
                               wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  auto *buildBox = new wxBoxSizer(wxHORIZONTAL);
  buildBox->Add(buildText, 0, wxALIGN_CENTER_VERTICAL);

  // The label names the toolkit this program actually runs with.
  toolkitLink = new wxHyperlinkCtrl(this, wxID_ANY, wxGetLibraryVersionInfo().GetVersionString(),
                                    "https://www.wxwidgets.org/", wxDefaultPosition, wxDefaultSize,
                                    wxHL_DEFAULT_STYLE, "hyperlink");
  auto *linkBox = new wxBoxSizer(wxHORIZONTAL);
  linkBox->Add(toolkitLink, 0, wxALIGN_CENTER_VERTICAL);

  auto *okButton = new wxButton(this, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                "button");
  auto *buttonBox = new wxBoxSizer(wxHORIZONTAL);
  buttonBox->Add(okButton, 0, wxALIGN_CENTER_VERTICAL);

  auto *column = new wxBoxSizer(wxVERTICAL);
  for (wxSizer *box : {static_cast<wxSizer *>(titleBox), static_cast<wxSizer *>(buildBox),
                       static_cast<wxSizer *>(linkBox), static_cast<wxSizer *>(buttonBox)})
    column->Add(box, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  auto *grid = new wxFlexGridSizer(1, 1, 0, 0);
  grid->Add(column, 0, wxEXPAND);
  // Goes after all rows are added, since the fit is computed from them. The dialog then owns the
  // grid and, through it, the nested sizers, and the centring uses the final size.
  SetSizerAndFit(grid);
  Centre(wxBOTH);
}

AboutDialog::~AboutDialog() = default;
