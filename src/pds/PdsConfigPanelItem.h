// The line of one parameter set in its row: the "Remove"/"Unused" button
// (an index label "N:" in a child's row), the set's name over its
// description, and the editors of its values, aligned within the set.
#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

class PdsConfig;
class PdsConfigPanel;

class PdsConfigPanelItem : public wxPanel {
 public:
  // Window id of the remove button.
  static constexpr int kRemoveId = 401;

  PdsConfigPanelItem(PdsConfigPanel *row, PdsConfig *config, int index);

  // "Remove": the set becomes unused; its row shows it.
  void OnRemove(wxCommandEvent &event);
  // Button label and enabling by the set's used state, title colour by its
  // failed write (rows with a button only).
  void ShowState();
  // Widens the title cell to width - 85 (the button column's share).
  void SetTitleCellWidth(int width);

  int titleWidth = 0;
  PdsConfig *config;
  wxButton *removeButton = nullptr;
  wxStaticText *title = nullptr;
  wxFlexGridSizer *sizer = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};
