#include "station/RegexValidator.h"

#include <wx/colour.h>
#include <wx/textctrl.h>

#include "station/StationRegex.h"

namespace {

wxTextCtrl *TextEntryOf(wxWindow *window) { return dynamic_cast<wxTextCtrl *>(window); }

}  // namespace

RegexValidator::RegexValidator(wxString *bound) : bound_(bound) {}

RegexValidator::RegexValidator(const RegexValidator &other) : wxValidator(other), bound_(other.bound_) {}

wxValidator *RegexValidator::Clone() const { return new RegexValidator(*this); }

wxColour RegexValidator::ValidColour() { return wxColour(0, 128, 0); }

wxColour RegexValidator::InvalidColour() { return wxColour(255, 0, 0); }

bool RegexValidator::Validate(wxWindow *) {
  wxTextCtrl *entry = TextEntryOf(GetWindow());
  if (entry == nullptr) return false;
  const bool valid = IsValidStationRegex(entry->GetValue());
  // A single-line entry on GTK has no rich text: the colour of the whole text
  // is what the operator sees.
  entry->SetForegroundColour(valid ? ValidColour() : InvalidColour());
  entry->Refresh();
  return valid;
}

bool RegexValidator::TransferToWindow() {
  if (bound_ == nullptr) return true;
  wxTextCtrl *entry = TextEntryOf(GetWindow());
  if (entry == nullptr) return false;
  entry->SetValue(*bound_);  // not ChangeValue: the text event recolours the entry
  return true;
}

bool RegexValidator::TransferFromWindow() {
  wxTextCtrl *entry = TextEntryOf(GetWindow());
  if (entry == nullptr) return false;
  if (bound_ != nullptr) *bound_ = entry->GetValue();
  return true;
}
