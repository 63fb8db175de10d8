// The station's menu bar: "File" with "Exit" (id 1002). Station applications
// add their own menus and items through ProdStationBase::AddMenuItem.
#pragma once

#include <wx/menu.h>

class MainMenuBarBase : public wxMenuBar {
 public:
  MainMenuBarBase();

  wxMenu *fileMenu = nullptr;
};
