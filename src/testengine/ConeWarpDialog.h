// The operator's window of the cone-warp test: a dialog without caption,
// titled "Cone warp tester", covering the work area of display 0 with one
// black ConeWarpPanel.
//
// The setters may be called from any thread: they change the panel's state
// under its lock and queue EVT_CONE_WARP_UPDATE to the dialog, whose handler
// repaints the panel on the GUI thread. While a run lasts the dialog refuses
// Escape and closing (SetLocked).
#pragma once

#include <functional>

#include <wx/dialog.h>
#include <wx/event.h>

#include "testengine/ConeWarpPanel.h"

wxDECLARE_EVENT(EVT_CONE_WARP_UPDATE, wxCommandEvent);

class ConeWarpDialog : public wxDialog {
 public:
  // All in mm: the display's size, the centre of the jig circle, the jig's radius.
  ConeWarpDialog(float displayWidth, float displayHeight, float centreX, float centreY, float radius);
  ~ConeWarpDialog() override;

  void SetStatusText(const wxString &text);
  void SetCountdown(int number, bool hide);
  void SetJigState(int state, bool hide);
  void SetResultState(bool pass, bool hide);
  void SetConePosition(float x, float y, bool hide);

  // Refuses Escape and closing while locked.
  void SetLocked(bool locked);
  // Called (on the calling thread) with the state after every setter.
  void SetObserver(std::function<void(const ConeWarpDisplayState &)> observer) { observer_ = std::move(observer); }

  ConeWarpPanel *GetPanel() const { return panel; }

 private:
  template <class Change>
  void Apply(Change change, int repaintNow);
  void OnUpdate(wxCommandEvent &event);
  void OnSkipEvent(wxKeyEvent &event);
  void OnClose(wxCloseEvent &event);

  ConeWarpPanel *panel = nullptr;
  bool locked_ = false;
  std::function<void(const ConeWarpDisplayState &)> observer_;
};
