/*
 * Builds the settings window and routes its control events to virtual handlers. Each page is made
 * as a child of the notebook, filled through its own sizer and handed to AddPage. Finish comes
 * after the last page, because it measures the tab titles and fits the window to the pages
 * present. Handlers are bound once all controls exist, and the destructor takes the same bindings
 * off again.
 */
#include "station/ConfigurationDialogBase.h"

#include <algorithm>

namespace {

// A page whose check boxes stand in a column in the middle of the page.
wxBoxSizer *CentredColumn() {
  // The spacer above is only half of the centring: the caller adds a second one of equal
  // proportion after its last box. Without that, the boxes would sink to the bottom of the page.
  auto *column = new wxBoxSizer(wxVERTICAL);
  column->AddStretchSpacer(1);
  return column;
}

}  // namespace

// The page owns the sizer from here on. Fitting shrinks the page to the sizer's minimum, so the
// sizer must already hold its controls.
void ConfigurationLayout::AddPage(wxNotebook *notebook, wxPanel *page, wxSizer *sizer, const wxString &title,
                                  bool select) {
  page->SetSizer(sizer);
  page->Layout();
  sizer->Fit(page);
  notebook->AddPage(page, title, select);
}

// Returns the button so that the caller can keep it and bind its click.
wxButton *ConfigurationLayout::Finish(wxDialog *dialog, wxBoxSizer *mainSizer, wxNotebook *notebook) {
  // GTK asks no room for a notebook's tabs: it scrolls the ones that do not
  // fit out of sight. The notebook is made wide enough for all of them side
  // by side (each tab is its text with the theme's padding around it).
  constexpr int kTabPadding = 40;
  // With titles 90, 70 and 100 pixels wide, three tabs come to 260 + 3 * 40 = 380 pixels.
  int tabs = 0;
  for (size_t i = 0; i < notebook->GetPageCount(); ++i)
    tabs += notebook->GetTextExtent(notebook->GetPageText(i)).GetWidth() + kTabPadding;
  // The larger width wins, so wide page contents are not cut either; the height stays
  // unconstrained. This must precede the Fit below, which takes the minimum into account.
  notebook->SetMinSize(wxSize(std::max(notebook->GetBestSize().GetWidth(), tabs), wxDefaultCoord));
  mainSizer->Add(notebook, 1, wxEXPAND | wxALL, 10);
  auto *close = new wxButton(dialog, wxID_ANY, "Close");
  mainSizer->Add(close, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  dialog->SetSizer(mainSizer);
  dialog->Layout();
  mainSizer->Fit(dialog);
  // Centred last, since the position depends on the fitted size.
  dialog->Centre(wxBOTH);
  return close;
}

ConfigurationDialogBase::ConfigurationDialogBase(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Configuration", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  // Validation and data transfer reach into the notebook pages: the toolkit
  // walks all descendants (the recursive-validation style is its default).
  SetSizeHints(wxSize(250, -1), wxDefaultSize);

  mainSizer_ = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);

  serialNumberPage_ = new wxPanel(notebook_, wxID_ANY);
  auto *serialColumn = new wxBoxSizer(wxVERTICAL);
  patternLabel_ = new wxStaticText(serialNumberPage_, wxID_ANY, "Serial number pattern");
  serialColumn->Add(patternLabel_, 0, wxALL, 5);
  auto *entryRow = new wxBoxSizer(wxHORIZONTAL);
  patternEntry_ = new wxTextCtrl(serialNumberPage_, wxID_ANY, ".+", wxDefaultPosition, wxDefaultSize,
                                 wxTE_RICH | wxTE_PROCESS_ENTER);
  entryRow->Add(patternEntry_, 1, wxALL, 5);
  // This row and the one with the button both have proportion 1, so they share the page's spare
  // height equally.
  serialColumn->Add(entryRow, 1, wxEXPAND, 5);
  auto *saveRow = new wxBoxSizer(wxHORIZONTAL);
  saveButton_ = new wxButton(serialNumberPage_, wxID_ANY, "Save");
  saveRow->Add(saveButton_, 0, wxALL, 5);
  serialColumn->Add(saveRow, 1, wxEXPAND, 5);
  ConfigurationLayout::AddPage(notebook_, serialNumberPage_, serialColumn, "Serial Number", true);

  offsetTestPage_ = new wxPanel(notebook_, wxID_ANY);
  auto *offsetColumn = CentredColumn();
  offsetTestCheck_ = new wxCheckBox(offsetTestPage_, wxID_ANY, "Enable display offset test");
  offsetColumn->Add(offsetTestCheck_, 0, wxALL, 5);
  offsetCalibrationCheck_ = new wxCheckBox(offsetTestPage_, wxID_ANY, "Enable display offset calibration");
  offsetColumn->Add(offsetCalibrationCheck_, 0, wxALL, 5);
  forceRunOffsetTestCheck_ =
      new wxCheckBox(offsetTestPage_, wxID_ANY, "Run display offset test even if other tests fail");
  offsetColumn->Add(forceRunOffsetTestCheck_, 0, wxALL, 5);
  offsetColumn->AddStretchSpacer(1);
  ConfigurationLayout::AddPage(notebook_, offsetTestPage_, offsetColumn, "Offset Test", false);

  neighbourTestPage_ = new wxPanel(notebook_, wxID_ANY);
  auto *neighbourColumn = CentredColumn();
  neighbourTestCheck_ = new wxCheckBox(neighbourTestPage_, wxID_ANY, "Enable complete neighbour test");
  neighbourColumn->Add(neighbourTestCheck_, 0, wxALL, 5);
  neighbourColumn->AddStretchSpacer(1);
  ConfigurationLayout::AddPage(notebook_, neighbourTestPage_, neighbourColumn, "Neighbour Test", false);

  // All three titles must be in the notebook by now to count towards its width.
  closeButton_ = ConfigurationLayout::Finish(this, mainSizer_, notebook_);

  // The member pointers name virtual methods, so an event reaches the override in the derived
  // class although the binding is made here.
  patternEntry_->Bind(wxEVT_TEXT, &ConfigurationDialogBase::OnPatternText, this);
  saveButton_->Bind(wxEVT_BUTTON, &ConfigurationDialogBase::OnSave, this);
  offsetTestCheck_->Bind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnOffsetTestCheck, this);
  offsetCalibrationCheck_->Bind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnOffsetCalibrationCheck, this);
  forceRunOffsetTestCheck_->Bind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnForceRunOffsetTestCheck, this);
  neighbourTestCheck_->Bind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnNeighbourTestCheck, this);
  closeButton_->Bind(wxEVT_BUTTON, &ConfigurationDialogBase::OnClose, this);
}

// Runs after the derived part is gone but before the toolkit destroys the child windows. Every
// control is dereferenced here, so a page taken out of the notebook must keep its controls alive
// until then. Unbind finds a binding only by the same event type, method and object as in the
// constructor.
ConfigurationDialogBase::~ConfigurationDialogBase() {
  patternEntry_->Unbind(wxEVT_TEXT, &ConfigurationDialogBase::OnPatternText, this);
  saveButton_->Unbind(wxEVT_BUTTON, &ConfigurationDialogBase::OnSave, this);
  offsetTestCheck_->Unbind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnOffsetTestCheck, this);
  offsetCalibrationCheck_->Unbind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnOffsetCalibrationCheck, this);
  forceRunOffsetTestCheck_->Unbind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnForceRunOffsetTestCheck, this);
  neighbourTestCheck_->Unbind(wxEVT_CHECKBOX, &ConfigurationDialogBase::OnNeighbourTestCheck, this);
  closeButton_->Unbind(wxEVT_BUTTON, &ConfigurationDialogBase::OnClose, this);
}
