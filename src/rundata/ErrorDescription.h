// The first error of a station run: the run-log line that reported it and its
// error type, which selects the repair steps ("recovery actions") shown to the
// operator. The board-communication test makes descriptions of its own and
// hands them to its result views.
#pragma once

#include <wx/arrstr.h>
#include <wx/clntdata.h>
#include <wx/string.h>

class ErrorDescription : public wxClientData {
 public:
  // Types 0 to 21 have recovery lists (type 15 an empty one).
  static constexpr int kTypeCount = 22;
  // Errors shown as their text only, without repair steps.
  static constexpr int kTextOnlyType = 15;
  // A test step ended in none of its defined states; a worker did not start.
  static constexpr int kSoftwareErrorType = 14;

  ErrorDescription(const wxString &text, int type) : text_(text), type_(type) {}

  wxString GetText() const { return text_; }
  int GetType() const { return type_; }
  // False for the text-only type, true for every other (even one out of range).
  bool HasRecoveryActions() const { return type_ != kTextOnlyType; }
  // Empties the list and appends the type's recovery actions in order. False
  // with an empty list for a type outside 0 to 21.
  bool GetRecoveryActions(wxArrayString &list) const;

 private:
  wxString text_;
  int type_;
};
