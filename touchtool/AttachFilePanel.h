// The attach row of the information dialog: one button and a read-only
// field with the attached file's path. The button's label is the row's whole
// state: "Attach file" while nothing is attached, "Remove" while the field
// holds a path.
#pragma once

#include <wx/panel.h>

class wxButton;
class wxTextCtrl;

enum { ID_ATTACH_BUTTON = 108 };

class AttachFilePanel : public wxPanel {
 public:
  explicit AttachFilePanel(wxWindow *parent);
  ~AttachFilePanel() override;

  // "Attach file": asks for a file and, when one is chosen, shows its path
  // and turns the label to "Remove". "Remove": clears the path.
  void OnAttachButton(wxCommandEvent &event);

  // Back to "Attach file" with an empty field.
  void Clear();

  wxButton *attachButton = nullptr;
  wxTextCtrl *pathField = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};
