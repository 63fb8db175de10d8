/*
 * Builds a one-page configuration dialog and connects its controls to virtual handlers that a
 * derived class can override. The page and its rows are assembled first, the shared layout helper
 * then supplies the close button, and the events are connected last. The destructor takes the same
 * connections off again.
 */
#include "station/BootstrapConfigurationDialogBase.h"

#include "station/ConfigurationDialogBase.h"

BootstrapConfigurationDialogBase::BootstrapConfigurationDialogBase(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Configuration", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  // At least 250 pixels wide; the -1 leaves the height without a minimum.
  SetSizeHints(wxSize(250, -1), wxDefaultSize);

  mainSizer_ = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);

  serialNumberPage_ = new wxPanel(notebook_, wxID_ANY);
  auto *column = new wxBoxSizer(wxVERTICAL);
  serialNumberCheck_ = new wxCheckBox(serialNumberPage_, wxID_ANY, "Enable serial number input");
  column->Add(serialNumberCheck_, 0, wxALL, 5);
  autoStartCheck_ = new wxCheckBox(serialNumberPage_, wxID_ANY, "Enable autostart on serial number input");
  column->Add(autoStartCheck_, 0, wxALL, 5);
  auto *patternRow = new wxBoxSizer(wxHORIZONTAL);
  patternLabel_ = new wxStaticText(serialNumberPage_, wxID_ANY, "Serial number pattern");
  patternRow->Add(patternLabel_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  patternEntry_ = new wxTextCtrl(serialNumberPage_, wxID_ANY, ".+");
  // Proportion 1 gives the entry all the spare width of its row, while the label keeps its own
  // size.
  patternRow->Add(patternEntry_, 1, wxALL, 5);
  column->Add(patternRow, 0, wxEXPAND, 5);
  saveButton_ = new wxButton(serialNumberPage_, wxID_ANY, "Save");
  column->Add(saveButton_, 0, wxALL, 5);
  ConfigurationLayout::AddPage(notebook_, serialNumberPage_, column, "Serial Number", true);

  closeButton_ = ConfigurationLayout::Finish(this, mainSizer_, notebook_);

  // Binding waits until closeButton_ has been assigned above. The member pointers name virtual
  // functions, so an override in a derived class receives the event.
  serialNumberCheck_->Bind(wxEVT_CHECKBOX, &BootstrapConfigurationDialogBase::OnSerialNumberCheck, this);
  autoStartCheck_->Bind(wxEVT_CHECKBOX, &BootstrapConfigurationDialogBase::OnAutoStartCheck, this);
  patternEntry_->Bind(wxEVT_TEXT, &BootstrapConfigurationDialogBase::OnPatternText, this);
  saveButton_->Bind(wxEVT_BUTTON, &BootstrapConfigurationDialogBase::OnSave, this);
  closeButton_->Bind(wxEVT_BUTTON, &BootstrapConfigurationDialogBase::OnClose, this);
}

BootstrapConfigurationDialogBase::~BootstrapConfigurationDialogBase() {
  // Unbind finds a connection by event type, method and handler object, so these lines must mirror
  // the Bind calls. The controls still exist here: the base window destroys its children after
  // this body.
  serialNumberCheck_->Unbind(wxEVT_CHECKBOX, &BootstrapConfigurationDialogBase::OnSerialNumberCheck, this);
  autoStartCheck_->Unbind(wxEVT_CHECKBOX, &BootstrapConfigurationDialogBase::OnAutoStartCheck, this);
  patternEntry_->Unbind(wxEVT_TEXT, &BootstrapConfigurationDialogBase::OnPatternText, this);
  saveButton_->Unbind(wxEVT_BUTTON, &BootstrapConfigurationDialogBase::OnSave, this);
  closeButton_->Unbind(wxEVT_BUTTON, &BootstrapConfigurationDialogBase::OnClose, this);
}
