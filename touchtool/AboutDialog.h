// The About box: program title, build text, a link to the toolkit's home
// page labelled with the toolkit version the program runs with, and OK.
// The caller builds it on the stack and shows it modally.
#pragma once

#include <wx/dialog.h>

class wxHyperlinkCtrl;
class wxStaticText;

class AboutDialog : public wxDialog {
 public:
  AboutDialog(wxWindow *parent, const wxString &title, const wxString &build);
  ~AboutDialog() override;

  wxStaticText *titleText = nullptr;
  wxStaticText *buildText = nullptr;
  wxHyperlinkCtrl *toolkitLink = nullptr;
};
