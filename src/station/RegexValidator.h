// Ties a text entry to a pattern string and colours the entry while the
// operator types: green when the text compiles as a station regular
// expression (CompileStationRegex), red when it does not.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>
#include <wx/validate.h>

class RegexValidator : public wxValidator {
 public:
  // `bound` belongs to the caller and outlives the validator; may be null.
  explicit RegexValidator(wxString *bound);
  RegexValidator(const RegexValidator &other);

  // A new validator bound to the same string, for the same window.
  wxValidator *Clone() const override;
  // Compiles the entry's text, colours the entry and says whether it compiled.
  // False when the window is not a text entry.
  bool Validate(wxWindow *parent) override;
  // Puts the bound string into the entry, raising the entry's text event so
  // that its handler recolours it. True with nothing done when no string is
  // bound.
  bool TransferToWindow() override;
  // Copies the entry's text into the bound string.
  bool TransferFromWindow() override;

  // The text colours of a pattern that compiles and of one that does not.
  static wxColour ValidColour();
  static wxColour InvalidColour();

 private:
  wxString *bound_;
};
