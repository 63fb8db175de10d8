// The main window of touchtool: title and logo, the product name and
// firmware version of the device found, the status word on its coloured
// panel, the advice text, a status line with a gauge, and the buttons About,
// Twist analyzer, Start and Save results. It holds no logic: the buttons'
// events travel up to the application object, which fills the controls.
#pragma once

#include <wx/frame.h>

class wxButton;
class wxGauge;
class wxPanel;
class wxRichTextCtrl;
class wxStaticText;
class wxTextCtrl;

enum TopDialogButtonId {
  ID_ABOUT = 101,
  ID_START = 102,
  ID_TWIST_ANALYZER = 103,
  ID_SAVE_RESULTS = 104,
};

class TopDialog : public wxFrame {
 public:
  // size: the client area of the primary display; the frame never grows
  // beyond it.
  TopDialog(const wxString &title, const wxSize &size);
  ~TopDialog() override;

  // Children, owned by the window tree.
  wxPanel *mainPanel = nullptr;
  wxTextCtrl *productNameField = nullptr;
  wxTextCtrl *firmwareVersionField = nullptr;
  wxPanel *resultPanel = nullptr;
  wxStaticText *statusWord = nullptr;
  wxStaticText *statusLine = nullptr;
  wxGauge *gauge = nullptr;
  wxRichTextCtrl *adviceText = nullptr;
  wxButton *saveResultsButton = nullptr;
  wxButton *aboutButton = nullptr;
  wxButton *startButton = nullptr;
  wxButton *twistAnalyzerButton = nullptr;
  wxWindow *logoPanel = nullptr;
  // Clear while a check run or a save is in progress: the window then
  // refuses to close.
  bool mayClose = true;

 private:
  void OnClose(wxCloseEvent &event);

  wxDECLARE_EVENT_TABLE();
};
