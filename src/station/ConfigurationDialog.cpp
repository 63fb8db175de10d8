/*
 * Lets an operator who knows the PIN edit the station's settings. ShowConfigurationDialog checks
 * the PIN and opens the dialog, whose ShowModal loads the settings first and drops the pages of
 * settings that are not offered. Check boxes are written as soon as they are clicked, while the
 * serial number pattern waits for Save. After a refused write the handlers try to bring the
 * control back to what is stored, so the dialog does not show a value the file lacks.
 */
#include "station/ConfigurationDialog.h"

#include <wx/textdlg.h>

#include "station/ConfigurationPin.h"
#include "station/MessageBox.h"
#include "station/RegexValidator.h"

namespace {

const char kSaveFailed[] = "Failed to save configuration!";

void ShowErrorBox(const wxString &message) {
  WrappedMessageBox box(message, "Error", wxICON_ERROR);
  box.ShowModal();
}

// A failed write says why, when the settings know.
void ShowSaveFailed(const UserConfig &settings) {
  const wxString &why = settings.GetWriteError();
  ShowErrorBox(why.empty() ? wxString(kSaveFailed) : wxString(kSaveFailed) + "\n\n" + why);
}

// A write that reached the file but may not last says so.
void ShowSaveWarning(const UserConfig &settings) {
  const wxString &warning = settings.GetWriteWarning();
  if (warning.empty()) return;
  WrappedMessageBox box("The configuration was saved, but may be lost in a power cut.\n\n" + warning, "Warning",
                 wxICON_WARNING);
  box.ShowModal();
}

}  // namespace

ConfigurationDialog::ConfigurationDialog(wxWindow *parent, UserConfig *settings)
    : ConfigurationDialogBase(parent), settings_(settings) {
  // The validator works on pattern_ by address. LoadSettings fills that member and OnSave writes
  // it, so it has to live as long as the entry.
  patternEntry_->SetValidator(RegexValidator(&pattern_));
  if (parent != nullptr) {
    // A quarter of the parent's width at least: 1200 pixels give 300. The height is left to the
    // layout.
    SetMinSize(wxSize(parent->GetSize().GetWidth() / 4, wxDefaultCoord));
    Layout();
    Fit();
    Centre(wxBOTH);
  }
}

int ConfigurationDialog::ShowModal() {
  // Must come before the base call: showing the dialog transfers pattern_ to the entry, and a
  // failed read must not open it with made-up values.
  if (!LoadSettings()) {
    ShowErrorBox("Failed to read configuration");
    return wxID_CANCEL;
  }
  return ConfigurationDialogBase::ShowModal();
}

// A key that is not among the known ones only removes its page. A known key that cannot be read
// fails the whole load.
bool ConfigurationDialog::LoadSettings() {
  const wxArrayString known = settings_->GetKnownKeys();
  auto offered = [&known](const char *key) { return known.Index(key) != wxNOT_FOUND; };

  if (!offered(UserConfigKey::SerialNumberPattern)) {
    RemovePage(serialNumberPage_);
  } else if (!settings_->ReadString(UserConfigKey::SerialNumberPattern, &pattern_)) {
    return false;
  }

  if (!offered(UserConfigKey::OffsetTestEnabled)) {
    RemovePage(offsetTestPage_);
  } else {
    if (!ReadCheck(offsetTestCheck_, UserConfigKey::OffsetTestEnabled)) return false;
    const bool testOn = offsetTestCheck_->GetValue();
    offsetCalibrationCheck_->Enable(testOn);
    forceRunOffsetTestCheck_->Enable(testOn);
    if (!testOn) {
      // The dependents mean nothing without the test; stored as off so the
      // file says what the station does.
      settings_->WriteBool(UserConfigKey::OffsetCalibrationEnabled, false);
      settings_->WriteBool(UserConfigKey::ForceRunOffsetTest, false);
    }
    // Read back after the writes above, so the boxes show what is stored even if switching off was
    // refused.
    if (!ReadCheck(offsetCalibrationCheck_, UserConfigKey::OffsetCalibrationEnabled)) return false;
    if (!ReadCheck(forceRunOffsetTestCheck_, UserConfigKey::ForceRunOffsetTest)) return false;
  }

  if (!offered(UserConfigKey::NeighbourTestEnabled)) {
    RemovePage(neighbourTestPage_);
  } else if (!ReadCheck(neighbourTestCheck_, UserConfigKey::NeighbourTestEnabled)) {
    return false;
  }

  if (notebook_->GetPageCount() > 0) notebook_->SetSelection(0);
  return true;
}

void ConfigurationDialog::RemovePage(wxWindow *page) {
  const int index = notebook_->FindPage(page);
  // wxNotebook's RemovePage takes the page out without destroying it, so the controls on it stay
  // valid for the other methods.
  if (index != wxNOT_FOUND) notebook_->RemovePage(index);
}

// Checks the pattern on every edit. The answer is ignored because OnSave validates again and
// refuses there.
void ConfigurationDialog::OnPatternText(wxCommandEvent &) {
  if (wxValidator *validator = patternEntry_->GetValidator()) validator->Validate(patternEntry_->GetParent());
}

void ConfigurationDialog::OnSave(wxCommandEvent &) {
  if (!Validate()) {
    ShowErrorBox("The configuration is invalid!");
    return;
  }
  // The transfer has to precede the write, since it is pattern_ that is stored and not the entry's
  // text.
  if (!TransferDataFromWindow()) {
    ShowErrorBox(kSaveFailed);
  } else if (!settings_->WriteString(UserConfigKey::SerialNumberPattern, pattern_)) {
    ShowSaveFailed(*settings_);
    // The entry shows what is saved, not what was refused.
    if (settings_->ReadString(UserConfigKey::SerialNumberPattern, &pattern_)) {
      if (wxValidator *validator = patternEntry_->GetValidator()) validator->TransferToWindow();
    }
  } else {
    ShowSaveWarning(*settings_);
  }
}

// The box is left untouched when the read fails.
bool ConfigurationDialog::ReadCheck(wxCheckBox *box, const wxString &key) {
  bool on = false;
  if (!settings_->ReadBool(key, &on)) return false;
  box->SetValue(on);
  return true;
}

bool ConfigurationDialog::WriteCheck(wxCheckBox *box, const wxString &key) {
  const bool on = box->GetValue();
  if (settings_->WriteBool(key, on)) {
    ShowSaveWarning(*settings_);
    return true;
  }
  ShowSaveFailed(*settings_);
  // The click had already changed the box, so the opposite of its value is what it showed before.
  // Setting it from code raises no new check event, so nothing is written again.
  box->SetValue(!on);
  return false;
}

// Unlike WriteCheck, this cannot derive the former value from the box, which it has just cleared
// itself. After a refusal it therefore reads the setting back.
void ConfigurationDialog::SwitchOff(wxCheckBox *box, const wxString &key) {
  box->SetValue(false);
  if (settings_->WriteBool(key, false)) {
    ShowSaveWarning(*settings_);
    return;
  }
  ShowSaveFailed(*settings_);
  // The box shows what is saved (the file may mark the setting unchangeable).
  bool on = false;
  if (settings_->ReadBool(key, &on)) box->SetValue(on);
}

void ConfigurationDialog::OnOffsetTestCheck(wxCommandEvent &) {
  // After a refusal WriteCheck has put the box back, so the dependents already match it and must
  // not be touched.
  if (!WriteCheck(offsetTestCheck_, UserConfigKey::OffsetTestEnabled)) return;
  const bool testOn = offsetTestCheck_->GetValue();
  offsetCalibrationCheck_->Enable(testOn);
  forceRunOffsetTestCheck_->Enable(testOn);
  // Switching the test on only unlocks the dependents. They stay off until they are ticked
  // themselves.
  if (testOn) return;
  SwitchOff(offsetCalibrationCheck_, UserConfigKey::OffsetCalibrationEnabled);
  SwitchOff(forceRunOffsetTestCheck_, UserConfigKey::ForceRunOffsetTest);
}

void ConfigurationDialog::OnOffsetCalibrationCheck(wxCommandEvent &) {
  WriteCheck(offsetCalibrationCheck_, UserConfigKey::OffsetCalibrationEnabled);
}

void ConfigurationDialog::OnForceRunOffsetTestCheck(wxCommandEvent &) {
  WriteCheck(forceRunOffsetTestCheck_, UserConfigKey::ForceRunOffsetTest);
}

void ConfigurationDialog::OnNeighbourTestCheck(wxCommandEvent &) {
  WriteCheck(neighbourTestCheck_, UserConfigKey::NeighbourTestEnabled);
}

void ConfigurationDialog::OnClose(wxCommandEvent &) {
  // EndModal is valid only while a modal loop runs; a dialog shown modelessly is hidden instead.
  if (IsModal()) {
    EndModal(wxID_CLOSE);
  } else {
    Hide();
  }
}

// Returns -1 for missing settings or a refused PIN, the prompt's own answer when it was cancelled,
// and otherwise the dialog's result.
int ShowConfigurationDialog(wxWindow *parent, UserConfig *settings) {
  wxCHECK_MSG(settings != nullptr, -1, "no settings to configure");
  wxPasswordEntryDialog prompt(parent, "Enter PIN to unlock configuration", "Unlock configuration", wxEmptyString,
                               wxOK | wxCANCEL | wxCENTRE);
  const int answer = prompt.ShowModal();
  if (answer != wxID_OK) return answer;

  // No hash in the file: nothing unlocks. Nor does anything when the file
  // could not be read, and then the box says why rather than blaming the PIN.
  wxString pinHash;
  if (!settings->ReadString(UserConfigKey::ConfigurationPinHash, &pinHash)) pinHash.clear();
  if (!ConfigurationPinMatches(prompt.GetValue(), pinHash)) {
    const wxString &readError = settings->GetReadError();
    ShowErrorBox(readError.empty() ? wxString("Wrong PIN")
                                   : readError + "\n\nThe configuration cannot be changed until the file is mended.");
    return -1;
  }
  ConfigurationDialog dialog(parent, settings);
  return dialog.ShowModal();
}
