// The row of one parameter set in the editor: a sunken panel holding the
// set's own line (PdsConfigPanelItem) and, below it, the rows of a list
// set's children.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>

class PdsConfig;
class PdsConfigPanelItem;

class PdsConfigPanel : public wxPanel {
 public:
  // The row of config on parent; index is the position shown in a child's
  // row (-1 for a set of the connection's list, which gets a button).
  PdsConfigPanel(wxWindow *parent, PdsConfig *config, int index);
  ~PdsConfigPanel() override;

  PdsConfigPanelItem *item = nullptr;
  wxFlexGridSizer *sizer = nullptr;

 private:
  PdsConfig *config_;
};
