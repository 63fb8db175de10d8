// The live picture of the board-communication test tool: the chain of edge
// boards coloured by the tool's current findings (red failing, yellow
// outlines and circles on marked boards and connections, grey beyond the
// scan controllers the bridge found) and, during the board-communication
// test, a countdown or the table of the packet counters. Its overlays stay
// hidden until the tool shows an outcome with ShowError.
//
// Every paint takes one snapshot of the tool's CommtestLiveData and draws
// from it alone; the tool's threads never touch the canvas.
#pragma once

#include <vector>

#include "rundata/CommtestLiveData.h"
#include "views/BoardChain.h"
#include "views/ErrorTextPanel.h"

class ErrorDescription;

// How the chain of n boards is drawn for the tool's flags.
BoardChainMarks CommtestMarks(const CommtestLiveState &state, int n);

// The fonts of the countdown keep the sizes of the first countdown paint,
// so a resize does not make the number jump while it counts down.
struct CountdownFonts {
  bool made = false;
  PictureFont number;
  PictureFont message;
};

// The whole picture for a client area of `size`: the chain and, in the
// board-communication test, the countdown or the counter table. Without a
// loaded geometry (null layout) the picture is black. `fonts` are sized at
// the first countdown drawn with them.
Picture DrawCommtestPicture(const wxSize &size, const BoardChainLayout *layout, const CommtestLiveState &state,
                            CountdownFonts &fonts, const TextMeasure &measure);

// The outcome texts of ShowError.
struct CommtestOutcomeTexts {
  wxString viewTitle;  // underlined above the heading; empty for none
  wxString heading;
  wxString message;
  std::vector<wxString> steps;
};
CommtestOutcomeTexts CommtestOutcomeTextsOf(const ErrorDescription *description, bool noError);

class CanvasPanelCT : public ErrorTextPanel {
 public:
  // live (which outlives the canvas) may be null: the picture stays black.
  CanvasPanelCT(wxWindow *parent, const CommtestLiveData *live);

  // The texts are written only by ShowError.
  void FillErrorText() override {}
  // Appends the outcome to the overlays: the tool's error with its
  // description, or with noError the end of a clean run.
  void ShowError(const ErrorDescription *description, bool noError);
  // Empties the three overlays.
  void ClearErrorText();
  void OnPaint(wxPaintEvent &event) override;

  // The picture of one snapshot, as the next paint draws it.
  Picture Draw(const wxSize &size, const CommtestLiveState &state, const TextMeasure &measure);
  const CountdownFonts &GetCountdownFonts() const { return m_countdownFonts; }

 private:
  const CommtestLiveData *m_live;
  CountdownFonts m_countdownFonts;
};
