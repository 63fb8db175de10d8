// The editor of a two-component vector value: the editors of both
// components side by side, the second moved right so that the second
// components of a set's vectors start at one position.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>

class PdsConfigElement;

class PdsConfigElementVectorPanel : public wxPanel {
 public:
  PdsConfigElementVectorPanel(wxWindow *parent, PdsConfigElement *firstComponent, PdsConfigElement *secondComponent);
  ~PdsConfigElementVectorPanel() override = default;

  PdsConfigElement *firstComponent;
  PdsConfigElement *secondComponent;
  wxFlexGridSizer *sizer = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};
