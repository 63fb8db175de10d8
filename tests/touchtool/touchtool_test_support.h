// Support for touchtool's GUI tests: every test program runs with the tool's
// own application object, started as the program starts it (command line
// of the test program, main window shown).
#pragma once

#include <wx/richtext/richtextctrl.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/gui_test.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/TopDialog.h"

inline KorvalenTestTool2App &App() { return *static_cast<KorvalenTestTool2App *>(wxTheApp); }
inline TopDialog &Window() { return *App().mainWindow; }

// One paragraph of the advice text as the reader sees it.
struct AdviceParagraph {
  bool bullet;
  std::string text;
  bool operator==(const AdviceParagraph &) const = default;
};

inline void PrintTo(const AdviceParagraph &p, std::ostream *os) {
  *os << (p.bullet ? "* " : "  ") << '"' << p.text << '"';
}

inline std::vector<AdviceParagraph> AdviceParagraphs() {
  std::vector<AdviceParagraph> out;
  wxRichTextBuffer &buffer = Window().adviceText->GetBuffer();
  for (wxRichTextObject *child : buffer.GetChildren()) {
    auto *para = wxDynamicCast(child, wxRichTextParagraph);
    if (!para) continue;
    const wxRichTextAttr &attr = para->GetAttributes();
    const bool bullet = attr.HasBulletStyle() && (attr.GetBulletStyle() & wxTEXT_ATTR_BULLET_STYLE_STANDARD) &&
                        attr.GetLeftIndent() == 10 && attr.GetLeftSubIndent() == 50;
    wxString text = para->GetTextForRange(para->GetRange());
    text.Replace("\n", "");
    out.push_back({bullet, text.utf8_string()});
  }
  return out;
}

#define TOUCHTOOL_GUI_TEST_MAIN()                                                                    \
  TOUCH_GUI_LSAN_SUPPRESSIONS                                                                        \
  int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv, new KorvalenTestTool2App); }
