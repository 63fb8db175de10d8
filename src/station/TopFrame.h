// The station's main window. It holds the menu bar, attached or not; all
// behaviour sits in the station application.
#pragma once

#include <wx/frame.h>

class MainMenuBarBase;

class TopFrame : public wxFrame {
 public:
  TopFrame(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos, const wxSize &size,
           long style, const wxString &name);
  // A menu bar that is not attached is the frame's own to delete.
  ~TopFrame() override;

  MainMenuBarBase *menuBar = nullptr;
  bool menuInUse = false;
};
