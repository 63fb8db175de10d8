/*
 * Builds a one-column row around a set's own line, shows its state once laid out, and on
 * destruction detaches itself from the set.
 */
#include "pds/PdsConfigPanel.h"

#include "pds/PdsConfig.h"
#include "pds/PdsConfigPanelItem.h"

PdsConfigPanel::PdsConfigPanel(wxWindow *parent, PdsConfig *config, int index)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN), config_(config) {
  item = new PdsConfigPanelItem(this, config, index);
  sizer = new wxFlexGridSizer(0, 1, 0, 0);
  sizer->AddGrowableCol(0);
  sizer->AddGrowableRow(0);
  sizer->Add(item, 0, wxALL, 0);
  sizer->SetFlexibleDirection(wxVERTICAL);
  SetSizer(sizer);
  item->ShowState();
}

PdsConfigPanel::~PdsConfigPanel() {
  // A set that already points to another row keeps that pointer.
  if (config_ && config_->panel == this) config_->panel = nullptr;
}
