// The station's main panel: six stacked views of which one is shown at a
// time, a status line above and a red message line below them. It holds
// controls only; the station application handles their events.
#pragma once

#include <wx/panel.h>

#include <map>

class wxBoxSizer;
class wxButton;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

class ProdStationPanel : public wxPanel {
 public:
  ProdStationPanel(wxWindow *parent, const wxString &heading, int phaseGaugeRange);

  // Serial entry (the ready view).
  wxPanel *serialPanel;
  wxStaticText *heading;
  wxStaticText *serialPrompt;
  wxTextCtrl *serialField;
  wxButton *startButton;
  // Running.
  wxPanel *runningPanel;
  wxStaticText *runningText;
  wxGauge *phaseGauge;
  wxGauge *subProgressGauge;
  wxButton *cancelButton;
  // Result.
  wxPanel *resultPanel;
  wxStaticText *resultText;
  wxButton *nextButton;
  // Initialising.
  wxPanel *initPanel;
  wxStaticText *initText;
  wxGauge *initGauge;
  // Validating.
  wxPanel *validatePanel;
  wxStaticText *validateText;
  wxGauge *validateGauge;
  // Initialisation failed.
  wxPanel *initFailedPanel;
  wxStaticText *initFailedText;
  wxButton *exitButton;
  // Around the views.
  wxStaticText *statusLine;
  wxStaticText *messageLine;
  // The logo pictures' row on the serial-entry view, when added.
  wxBoxSizer *logoBox = nullptr;

  // The six views in the order they are stacked.
  wxPanel *SubPanel(int index) const;
  static constexpr int kSubPanelCount = 6;

  // The panel's font with its point size multiplied by factor (floor 1 point).
  wxFont ScaledFont(int factor) const;

  // Shows `text` on one of the panel's labels, broken into lines that fit the
  // panel's width; the lines are broken again whenever the panel is resized.
  void SetText(wxStaticText *label, const wxString &text);
  // Breaks every label's text again at the panel's present width.
  void WrapTexts();

 private:
  void OnSize(wxSizeEvent &event);
  // Shows `text` on `label`, broken at the panel's present width.
  void WrapText(wxStaticText *label, const wxString &text);

  // The whole text of each label set through SetText, before line breaks.
  std::map<wxStaticText *, wxString> texts_;
  int wrapWidth_ = -1;
};
