// Layout of the station configuration dialog: a notebook with the pages
// "Serial Number", "Offset Test" and "Neighbour Test" and a "Close" button
// under it. The handlers here only let their events travel on;
// ConfigurationDialog gives them their work.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Steps shared by the configuration dialog layouts.
namespace ConfigurationLayout {
// Gives `page` its sizer, fits it and adds it to the notebook.
void AddPage(wxNotebook *notebook, wxPanel *page, wxSizer *sizer, const wxString &title, bool select);
// The notebook (stretching, 10 pixels around) over a centred "Close" button;
// sizes the dialog to fit and centres it. The new "Close" button.
wxButton *Finish(wxDialog *dialog, wxBoxSizer *mainSizer, wxNotebook *notebook);
}  // namespace ConfigurationLayout

class ConfigurationDialogBase : public wxDialog {
 public:
  explicit ConfigurationDialogBase(wxWindow *parent);
  ~ConfigurationDialogBase() override;

  wxNotebook *GetNotebook() const { return notebook_; }
  wxPanel *GetSerialNumberPage() const { return serialNumberPage_; }
  wxTextCtrl *GetPatternEntry() const { return patternEntry_; }
  wxButton *GetSaveButton() const { return saveButton_; }
  wxPanel *GetOffsetTestPage() const { return offsetTestPage_; }
  wxCheckBox *GetOffsetTestCheck() const { return offsetTestCheck_; }
  wxCheckBox *GetOffsetCalibrationCheck() const { return offsetCalibrationCheck_; }
  wxCheckBox *GetForceRunOffsetTestCheck() const { return forceRunOffsetTestCheck_; }
  wxPanel *GetNeighbourTestPage() const { return neighbourTestPage_; }
  wxCheckBox *GetNeighbourTestCheck() const { return neighbourTestCheck_; }
  wxButton *GetCloseButton() const { return closeButton_; }

 protected:
  virtual void OnPatternText(wxCommandEvent &event) { event.Skip(); }
  virtual void OnSave(wxCommandEvent &event) { event.Skip(); }
  virtual void OnOffsetTestCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnOffsetCalibrationCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnForceRunOffsetTestCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnNeighbourTestCheck(wxCommandEvent &event) { event.Skip(); }
  virtual void OnClose(wxCommandEvent &event) { event.Skip(); }

  wxBoxSizer *mainSizer_;
  wxNotebook *notebook_;
  wxPanel *serialNumberPage_;
  wxStaticText *patternLabel_;
  wxTextCtrl *patternEntry_;
  wxButton *saveButton_;
  wxPanel *offsetTestPage_;
  wxCheckBox *offsetTestCheck_;
  wxCheckBox *offsetCalibrationCheck_;
  wxCheckBox *forceRunOffsetTestCheck_;
  wxPanel *neighbourTestPage_;
  wxCheckBox *neighbourTestCheck_;
  wxButton *closeButton_;
};
