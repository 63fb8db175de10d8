// The PIN-locked dialog in which a supervisor changes the station settings.
//
// Check boxes write their setting the moment they are clicked; the serial-number
// pattern is written by "Save", and only when it compiles. Pages of settings
// the station variant does not offer are left out. GUI thread only, modal.
#pragma once

#include <wx/string.h>

#include "station/ConfigurationDialogBase.h"
#include "station/UserConfig.h"

class ConfigurationDialog : public ConfigurationDialogBase {
 public:
  // `settings` outlives the dialog. With a parent, the dialog is at least a
  // quarter of the parent's width.
  ConfigurationDialog(wxWindow *parent, UserConfig *settings);

  // Loads the settings into the controls and runs the dialog modally. When a
  // setting cannot be read: the error box "Failed to read configuration" and
  // wxID_CANCEL, without showing the dialog.
  int ShowModal() override;

  // The dialog's copy of the pattern, bound to the pattern entry.
  const wxString &GetPattern() const { return pattern_; }

 protected:
  void OnPatternText(wxCommandEvent &event) override;
  void OnSave(wxCommandEvent &event) override;
  void OnOffsetTestCheck(wxCommandEvent &event) override;
  void OnOffsetCalibrationCheck(wxCommandEvent &event) override;
  void OnForceRunOffsetTestCheck(wxCommandEvent &event) override;
  void OnNeighbourTestCheck(wxCommandEvent &event) override;
  void OnClose(wxCommandEvent &event) override;

 private:
  bool LoadSettings();
  void RemovePage(wxWindow *page);
  // Ticks the box as the setting says; false when it cannot be read.
  bool ReadCheck(wxCheckBox *box, const wxString &key);
  // Writes the box's state under `key`; on failure reports it (with the
  // reason the settings give) and sets the box back. Whether the write
  // succeeded.
  bool WriteCheck(wxCheckBox *box, const wxString &key);
  // Unticks a dependent box and stores it as off; a failed write is reported.
  void SwitchOff(wxCheckBox *box, const wxString &key);

  UserConfig *settings_;
  wxString pattern_;
};

// Asks for the configuration PIN and, when it matches the hash in the
// settings, shows the ConfigurationDialog over `parent`. The prompt's result
// when it is not answered with OK, -1 after a wrong PIN ("Wrong PIN", or why
// the settings file could not be read when it could not), otherwise the
// dialog's modal result.
int ShowConfigurationDialog(wxWindow *parent, UserConfig *settings);
