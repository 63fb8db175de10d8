// Helpers of the result-view tests: an overlay dumped as paragraphs, a host
// window that gives a canvas an exact client size, and the events an
// operator causes on a dialog.
#pragma once

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/richtext/richtextctrl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/SystemGeometry.h"
#include "views/CanvasPanelConeWarp.h"
#include "tests/support/gui_test.h"

namespace viewtest {

// The cone-warp values of a unit whose SS warp is too large and whose LL warp
// lies below its lower limit.
inline ConeWarpValues FailingConeWarp() {
  ConeWarpValues v;
  v.state = 1;
  v.hasMeasurement = true;
  v.ssWarp = 52.4f;
  v.llWarp = -6.2f;
  v.ssUpper = v.llUpper = 40;
  v.ssLower = v.llLower = -3.7f;
  v.llBelowLimit = v.ssAboveLow = true;
  return v;
}

// Loads a geometry of tests/data/geometry at connector position 0.
inline bool LoadGeometry(SystemGeometry &geometry, const std::string &name) {
  std::ifstream in(std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string buffer = text.str();
  return !buffer.empty() && geometry.LoadFromBufferAtConnector(buffer.data(), true, 0);
}

// One paragraph per line: the bullet ("1." numbered with its number, "*"
// standard) with its indents as "(left,sub)", then the runs, underlined runs
// between underscores; a run not written in white is marked "!".
inline std::vector<std::string> DumpOverlay(wxRichTextCtrl *text) {
  std::vector<std::string> lines;
  wxRichTextParagraphLayoutBox &buffer = text->GetBuffer();
  for (wxRichTextObjectList::compatibility_iterator node = buffer.GetChildren().GetFirst(); node;
       node = node->GetNext()) {
    auto *paragraph = wxDynamicCast(node->GetData(), wxRichTextParagraph);
    if (!paragraph) continue;
    std::string line;
    const wxRichTextAttr &attr = paragraph->GetAttributes();
    if (attr.HasBulletStyle() && attr.GetBulletStyle() != wxTEXT_ATTR_BULLET_STYLE_NONE) {
      if (attr.GetBulletStyle() & wxTEXT_ATTR_BULLET_STYLE_ARABIC)
        line += std::to_string(attr.GetBulletNumber()) +
                ((attr.GetBulletStyle() & wxTEXT_ATTR_BULLET_STYLE_PERIOD) ? "." : "");
      else if (attr.GetBulletStyle() & wxTEXT_ATTR_BULLET_STYLE_STANDARD)
        line += "*";
      else
        line += "?";
      line += "(" + std::to_string(attr.GetLeftIndent()) + "," + std::to_string(attr.GetLeftSubIndent()) + ") ";
    }
    for (wxRichTextObjectList::compatibility_iterator child = paragraph->GetChildren().GetFirst(); child;
         child = child->GetNext()) {
      auto *run = wxDynamicCast(child->GetData(), wxRichTextPlainText);
      if (!run || run->GetText().empty()) continue;
      const wxRichTextAttr &a = run->GetAttributes();
      std::string t = run->GetText().utf8_string();
      if (!a.HasTextColour() || a.GetTextColour() != wxColour(255, 255, 255)) t = "!" + t;
      if (a.HasFontUnderlined() && a.GetFontUnderlined()) t = "_" + t + "_";
      line += t;
    }
    lines.push_back(line);
  }
  // The buffer always ends in one empty paragraph of its own.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The instruction block every view writes, with the given steps.
inline std::vector<std::string> InstructionDump(const std::vector<std::string> &steps) {
  std::vector<std::string> out = {"_RCA/Rework instructions_", "", "Please follow the steps below and retest when applicable",
                                  ""};
  for (size_t i = 0; i < steps.size(); ++i) out.push_back(std::to_string(i + 1) + ".(0,150) " + steps[i]);
  return out;
}

inline std::vector<std::string> LegendDump(const std::string &heading, const std::vector<std::string> &items) {
  std::vector<std::string> out = {"_" + heading + "_"};
  for (const std::string &item : items) out.push_back("*(0,100) " + item);
  return out;
}

// A shown frame holding a plain panel: a canvas made with Host() as parent
// keeps exactly the size it is given.
class CanvasHost {
 public:
  CanvasHost() {
    frame_ = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(1200, 1000));
    panel_ = new wxPanel(frame_);
    frame_->Show();
  }
  ~CanvasHost() { frame_->Destroy(); }
  wxWindow *Host() const { return panel_; }
  wxFrame *Frame() const { return frame_; }

  // Gives the window its size and lets it handle the size event.
  static void Resize(wxWindow *window, int w, int h) {
    window->SetSize(0, 0, w, h);
    wxSizeEvent event(wxSize(w, h), window->GetId());
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
    guitest::Drain(std::chrono::milliseconds(20));
  }

 private:
  wxFrame *frame_;
  wxPanel *panel_;
};

// The operator's actions on a dialog.
inline void Click(wxButton *button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Ticks or unticks a check box, as a click on it does.
inline void Click(wxCheckBox *box) {
  box->SetValue(!box->GetValue());
  wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
  click.SetEventObject(box);
  click.SetInt(box->GetValue());
  box->ProcessWindowEvent(click);
}

inline void PressEscape(wxDialog *dialog) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(dialog);
  dialog->GetEventHandler()->ProcessEvent(key);
}

inline void CloseBox(wxDialog *dialog) {
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
  close.SetEventObject(dialog);
  close.SetCanVeto(true);
  dialog->GetEventHandler()->ProcessEvent(close);
}

inline wxButton *FindButton(wxWindow *top, const wxString &label) {
  for (wxWindow *child : top->GetChildren()) {
    if (auto *b = dynamic_cast<wxButton *>(child); b && b->GetLabel() == label) return b;
    if (wxButton *found = FindButton(child, label)) return found;
  }
  return nullptr;
}

}  // namespace viewtest
