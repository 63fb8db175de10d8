/*
 * Lays out a set's line in three columns: button or index label, title, value editors. The
 * constructor has the set create one editor per element, aligns them to the widest parts found,
 * and ends by showing the state. Removal clears the set's flags first, then has the set update its
 * children and panel, and lays out the page last.
 */
#include "pds/PdsConfigPanelItem.h"

#include <algorithm>

#include "pds/PdsConfig.h"
#include "pds/PdsConfigPanel.h"

wxBEGIN_EVENT_TABLE(PdsConfigPanelItem, wxPanel)
  EVT_BUTTON(PdsConfigPanelItem::kRemoveId, PdsConfigPanelItem::OnRemove)
wxEND_EVENT_TABLE()

namespace {

// Width of the button column that the title width is measured with.
constexpr int kTitleExtra = 115;
// Both the fixed width of the index label and the share taken off in SetTitleCellWidth().
constexpr int kButtonColumn = 85;

}  // namespace

PdsConfigPanelItem::PdsConfigPanelItem(PdsConfigPanel *row, PdsConfig *config_, int index)
    : wxPanel(row, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), config(config_) {
  title = new wxStaticText(this, wxID_ANY, config->name + "\n" + config->description);
  sizer = new wxFlexGridSizer(0, 3, 0, 0);
  if (index < 0) {
    removeButton = new wxButton(this, kRemoveId, wxEmptyString);
    removeButton->Disable();
    sizer->Add(removeButton, 0, wxALL, 5);
  } else {
    auto *label = new wxStaticText(this, wxID_ANY, wxString::Format("%d:", index), wxDefaultPosition,
                                   wxSize(kButtonColumn, -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    sizer->Add(label, 0, wxALL | wxALIGN_RIGHT, 5);
  }
  sizer->Add(title, 0, wxALL, 5);

  auto *values = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  const int count = static_cast<int>(config->elements.GetCount());
  auto *grid = new wxFlexGridSizer(count, 1, 0, 0);
  int labelWidth = 0, valueWidth = 0, secondLabelWidth = 0;
  for (int i = 0; i < count; ++i) {
    grid->Add(config->CreateElementEditor(values, i), 0, wxALL, 0);
    labelWidth = std::max(labelWidth, config->GetElementLabelWidth(i));
    valueWidth = std::max(valueWidth, config->GetElementValueWidth(i));
    secondLabelWidth = std::max(secondLabelWidth, config->GetElementSecondLabelWidth(i));
  }
  // A second pass, because the widest parts are known only once every editor exists: labels 40 and
  // 60 wide both get 60.
  for (PdsConfigElement *e : config->elements) e->AlignEditor(labelWidth, valueWidth, secondLabelWidth);
  grid->AddGrowableCol(0);
  // A set without values has no last row to grow.
  if (count > 0) grid->AddGrowableRow(static_cast<size_t>(count - 1));
  values->SetSizer(grid);
  sizer->Add(values, 0, wxALL, 5);

  sizer->AddGrowableCol(2);
  sizer->AddGrowableRow(0);
  SetSizer(sizer);
  ShowState();
  // A title 200 wide gives 315; passing 315 to SetTitleCellWidth() then sets a minimum width of
  // 230.
  titleWidth = title->GetSize().x + kTitleExtra;
}

void PdsConfigPanelItem::ShowState() {
  if (!removeButton) return;
  removeButton->SetLabel(config->used ? "Remove" : "Unused");
  removeButton->Enable(config->used);
  title->SetForegroundColour(config->writeFailed ? *wxRED : *wxBLACK);
  title->Refresh();
}

void PdsConfigPanelItem::SetTitleCellWidth(int width) {
  titleWidth = width;
  // Kept at 1 or more because -1 in a wxSize means the default size, which a width of 84 would
  // otherwise produce.
  title->SetMinSize(wxSize(std::max(width - kButtonColumn, 1), -1));
}

void PdsConfigPanelItem::OnRemove(wxCommandEvent &) {
  config->used = false;
  config->valid = false;
  config->writeFailed = false;
  config->UpdateChildren();
  config->UpdatePanel(false);
  // The page holding the row.
  if (wxWindow *page = GetParent() ? GetParent()->GetParent() : nullptr) {
    page->Layout();
    page->Refresh();
  }
}
