// The station's message box: its text wrapped to fit the screen, its icon
// drawn whatever the desktop's theme shows.
#pragma once

#include <wx/generic/msgdlgg.h>
#include <wx/string.h>

// GTK's own message box draws no icon and is as narrow as its message, and a
// window manager's title bar then cuts the caption ("Error" over "Wrong PIN"
// shows as "E... r"); the toolkit's generic box is as wide as its longest
// line, also when that is wider than the screen. This box wraps its text to
// fit the screen and keeps the width its caption and the title bar's buttons
// need. Both are settled as it is built, before it shows: a shown window does
// not shrink.
class WrappedMessageBox : public wxGenericMessageDialog {
 public:
  // `icon`: one of the wxICON_ flags.
  WrappedMessageBox(const wxString &message, const wxString &caption, long icon)
      : wxGenericMessageDialog(nullptr, message, caption, wxOK | icon | wxCENTRE) {}

  // The toolkit's generic ShowModal, building the box with the text wrapped
  // (its message stays as it was given).
  int ShowModal() override;

 private:
  bool built_ = false;
};
