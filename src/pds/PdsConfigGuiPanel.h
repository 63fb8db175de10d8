// One notebook page of the parameter editor ("Production" or "Customer"):
// a scrolled panel whose vertical sizer stacks the rows of its sets.
#pragma once

#include <wx/panel.h>
#include <wx/scrolwin.h>

class PdsConfigDevice;

class PdsConfigGuiPanel : public wxScrolled<wxPanel> {
 public:
  PdsConfigGuiPanel(wxWindow *parent, PdsConfigDevice *device);

  PdsConfigDevice *device;
};
