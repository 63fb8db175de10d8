#include "station/MessageBox.h"

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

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

}  // namespace

int WrappedMessageBox::ShowModal() {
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
