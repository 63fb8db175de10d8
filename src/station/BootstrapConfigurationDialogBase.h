// A second layout of the configuration dialog, for stations that take the
// serial number from an input of their own: switches for that input and for
// starting a run on it, and the serial-number pattern. The station does not
// open it; its handlers only let their events travel on.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class BootstrapConfigurationDialogBase : public wxDialog {
 public:
  explicit BootstrapConfigurationDialogBase(wxWindow *parent);
  ~BootstrapConfigurationDialogBase() override;

 protected:
  virtual void OnSerialNumberCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnAutoStartCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnPatternText(wxCommandEvent &event) { event.Skip(); }
  virtual void OnSave(wxCommandEvent &event) { event.Skip(); }
  virtual void OnClose(wxCommandEvent &event) { event.Skip(); }

  wxBoxSizer *mainSizer_;
  wxNotebook *notebook_;
  wxPanel *serialNumberPage_;
  wxCheckBox *serialNumberCheck_;  // UserConfigKey::SerialNumberEnabled
  wxCheckBox *autoStartCheck_;     // UserConfigKey::AutoStartEnabled
  wxStaticText *patternLabel_;
  wxTextCtrl *patternEntry_;
  wxButton *saveButton_;
  wxButton *closeButton_;
};
