/*
 * Creates the main window and settles who deletes its menu bar.
 */
#include "station/TopFrame.h"

#include "station/MainMenuBarBase.h"

TopFrame::TopFrame(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                   const wxSize &size, long style, const wxString &name)
    : wxFrame(parent, id, title, pos, size, style, name) {}

TopFrame::~TopFrame() {
  // An attached bar is left to wxFrame, which deletes it; deleting it here too would free it
  // twice.
  if (menuBar && GetMenuBar() != menuBar) delete menuBar;
  menuBar = nullptr;
}
