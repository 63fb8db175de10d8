/*
 * Builds the File menu, which the bar owns once appended.
 */
#include "station/MainMenuBarBase.h"

MainMenuBarBase::MainMenuBarBase() : wxMenuBar(0) {
  fileMenu = new wxMenu();
  fileMenu->Append(new wxMenuItem(fileMenu, 1002, "Exit\tALT+F4", wxEmptyString, wxITEM_NORMAL));
  Append(fileMenu, "File");
}
