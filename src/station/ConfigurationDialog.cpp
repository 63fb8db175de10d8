#include "station/ConfigurationDialog.h"

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
#include <wx/textdlg.h>

#include <algorithm>

#include "station/ConfigurationPin.h"
#include "station/RegexValidator.h"

namespace {

const char kSaveFailed[] = "Failed to save configuration!";

// How a message box's labels measure text: in the toolkit's default font.
class LabelText {
 public:
  LabelText() { dc_.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)); }
  int Width(const wxString &text) { return dc_.GetTextExtent(text).GetWidth(); }
  // The widest a line may be: half the screen the box centres on, and no
  // more than a comfortable line to read.
  int LineWidth() {
    const wxRect area = wxDisplay(0u).GetClientArea();
    return std::max(1, std::min(area.width / 2, 70 * static_cast<int>(dc_.GetCharWidth())));
  }

 private:
  wxScreenDC dc_;
};

// `text` in lines no wider than `width`: broken at spaces, and a word wider
// than a line (a long folder) after a '/' or, where there is none, wherever
// it must.
wxString WrapToWidth(const wxString &text, int width, LabelText &measure) {
  auto widthOf = [&measure](const wxString &piece) { return measure.Width(piece); };
  wxString out;
  bool first = true;
  auto endLine = [&out, &first](const wxString &line) {
    out += first ? line : "\n" + line;
    first = false;
  };
  for (const wxString &paragraph : wxSplit(text, '\n', 0)) {
    wxString line;
    for (wxString word : wxSplit(paragraph, ' ', 0)) {
      const wxString longer = line.empty() ? word : line + " " + word;
      if (widthOf(longer) <= width) {
        line = longer;
        continue;
      }
      if (!line.empty()) endLine(line);
      while (word.length() > 1 && widthOf(word) > width) {
        size_t fits = 1;
        while (fits + 1 < word.length() && widthOf(word.Left(fits + 1)) <= width) ++fits;
        const size_t slash = word.Left(fits).find_last_of('/');
        const size_t cut = slash != wxString::npos && slash > 0 ? slash + 1 : fits;
        endLine(word.Left(cut));
        word = word.Mid(cut);
      }
      line = word;
    }
    endLine(line);
  }
  return out;
}

// GTK's own message box is as narrow as its message, and a window manager's
// title bar then cuts the caption ("Error" over "Wrong PIN" shows as
// "E... r"); the toolkit's generic box is as wide as its longest line, also
// when that is wider than the screen. This box wraps its text to fit the
// screen and keeps the width its caption and the title bar's buttons need.
// Both are settled as it is built, before it shows: a shown window does not
// shrink.
class MessageBox : public wxGenericMessageDialog {
 public:
  MessageBox(const wxString &message, const wxString &caption, long icon)
      : wxGenericMessageDialog(nullptr, message, caption, wxOK | icon | wxCENTRE) {}

  // The toolkit's generic ShowModal, building the box with the text wrapped
  // (its message stays as it was given).
  int ShowModal() override {
    WX_HOOK_MODAL_DIALOG();
    if (!built_) {
      built_ = true;
      const wxString message = GetMessage();
      LabelText measure;
      SetMessage(WrapToWidth(message, measure.LineWidth(), measure));
      DoCreateMsgdialog();
      SetMessage(message);
      constexpr int kTitleBarButtons = 150;
      wxFont title = GetFont().Bold();
      title.SetFractionalPointSize(title.GetFractionalPointSize() * 1.5);
      int caption = 0;
      GetTextExtent(GetTitle(), &caption, nullptr, nullptr, nullptr, &title);
      SetMinSize(wxSize(2 * caption + kTitleBarButtons, wxDefaultCoord));
      Fit();
      Centre(wxBOTH);
    }
    return wxDialog::ShowModal();
  }

 private:
  bool built_ = false;
};

void ShowErrorBox(const wxString &message) {
  MessageBox box(message, "Error", wxICON_ERROR);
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
  MessageBox box("The configuration was saved, but may be lost in a power cut.\n\n" + warning, "Warning",
                 wxICON_WARNING);
  box.ShowModal();
}

}  // namespace

ConfigurationDialog::ConfigurationDialog(wxWindow *parent, UserConfig *settings)
    : ConfigurationDialogBase(parent), settings_(settings) {
  patternEntry_->SetValidator(RegexValidator(&pattern_));
  if (parent != nullptr) {
    SetMinSize(wxSize(parent->GetSize().GetWidth() / 4, wxDefaultCoord));
    Layout();
    Fit();
    Centre(wxBOTH);
  }
}

int ConfigurationDialog::ShowModal() {
  if (!LoadSettings()) {
    ShowErrorBox("Failed to read configuration");
    return wxID_CANCEL;
  }
  return ConfigurationDialogBase::ShowModal();
}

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
  if (index != wxNOT_FOUND) notebook_->RemovePage(index);
}

void ConfigurationDialog::OnPatternText(wxCommandEvent &) {
  if (wxValidator *validator = patternEntry_->GetValidator()) validator->Validate(patternEntry_->GetParent());
}

void ConfigurationDialog::OnSave(wxCommandEvent &) {
  if (!Validate()) {
    ShowErrorBox("The configuration is invalid!");
    return;
  }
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
  box->SetValue(!on);
  return false;
}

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
  if (!WriteCheck(offsetTestCheck_, UserConfigKey::OffsetTestEnabled)) return;
  const bool testOn = offsetTestCheck_->GetValue();
  offsetCalibrationCheck_->Enable(testOn);
  forceRunOffsetTestCheck_->Enable(testOn);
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
  if (IsModal()) {
    EndModal(wxID_CLOSE);
  } else {
    Hide();
  }
}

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
