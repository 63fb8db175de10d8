// The black full-screen panel of the cone-warp jig dialog: a status line, the
// circle the jig goes into (with a ring in the colour of the jig's state), a
// countdown, a smiling or frowning face after an attempt and a position
// marker, all drawn to scale from millimetres of the display.
//
// What the panel shows is one ConeWarpDisplayState. The work thread changes
// it through the dialog's setters and the paint handler copies it, both
// under the panel's lock; DrawConeWarp draws a state on any device context,
// so tests check the drawing without a window.
#pragma once

#include <mutex>

#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/string.h>

struct ConeWarpDisplayState {
  wxString statusText;
  bool jigHidden = true;
  int jigState = 0;  // 0 failed (red), 1 detected (green), 2 waiting (blue)
  int countdownNumber = 0;
  bool countdownHidden = true;
  float displayWidth = 0;   // mm
  float displayHeight = 0;  // mm
  float positionX = 0;      // mm
  float positionY = 0;
  bool positionHidden = true;
  float coneRadius = 0;  // mm
  float centreX = 0;     // mm
  float centreY = 0;
  bool resultHidden = true;
  bool resultPass = false;
};

// Draws the state on a width x height area (pixels). An empty area, or a
// display without a positive width (no scale), draws nothing; texts whose
// font would be less than a pixel high are left out.
void DrawConeWarp(wxDC &dc, int width, int height, const ConeWarpDisplayState &state);

class ConeWarpPanel : public wxPanel {
 public:
  ConeWarpPanel(wxWindow *parent, float displayWidth, float displayHeight, float centreX, float centreY,
                float radius, int id);
  ~ConeWarpPanel() override;

  // Changes the state under the lock (any thread).
  template <class Change>
  void Modify(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_);
  }
  ConeWarpDisplayState GetState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

 private:
  void OnPaint(wxPaintEvent &event);
  void OnEraseBackground(wxEraseEvent &event);
  void OnKeyDown(wxKeyEvent &event);

  mutable std::mutex mutex_;
  ConeWarpDisplayState state_;
};
