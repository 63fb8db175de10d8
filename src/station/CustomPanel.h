// A full-screen drawing panel, hidden until the station application asks for
// it. Its picture comes from the owner's PaintCustomPanel hook, drawn on a
// black bitmap first so that it does not flicker.
#pragma once

#include <wx/panel.h>

class ProdStationBase;

class CustomPanel : public wxPanel {
 public:
  CustomPanel(wxWindow *parent, ProdStationBase *owner);

  // The shell's own picture: a red circle with a grey outline in the centre,
  // its diameter half the panel's height.
  static wxRect DefaultCircle(const wxSize &size);

 private:
  void OnEraseBackground(wxEraseEvent &event) {}
  void OnPaint(wxPaintEvent &event);

  ProdStationBase *owner_;

  wxDECLARE_EVENT_TABLE();
};
