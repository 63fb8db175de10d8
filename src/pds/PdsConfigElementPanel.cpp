/*
 * Lays out one element's editor as a row of four cells, for label, field, spin button and unit,
 * and passes edits on. An edit is stored in the element first, then marks its set used, then
 * notifies that set, so the refreshes this causes find the new text in place. The widths measured
 * while building serve later to align the rows of a set.
 */
#include "pds/PdsConfigElementPanel.h"

#include <wx/stattext.h>

#include "pds/PdsConfig.h"
#include "pds/pds_numbers.h"

wxBEGIN_EVENT_TABLE(PdsConfigElementPanel, wxPanel)
wxEND_EVENT_TABLE()

PdsConfigElementPanel::PdsConfigElementPanel(wxWindow *parent, PdsConfigElement *element_)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), element(element_) {
  wxValidator *validator = element->CreateValidator();
  text = new wxTextCtrl(this, wxID_ANY, "N/A", wxDefaultPosition, wxSize(element->GetEditorWidth(), -1),
                        wxTE_PROCESS_ENTER | wxTE_CENTRE, validator ? *validator : wxDefaultValidator);
  // The control works on its own clone of the validator.
  delete validator;
  totalWidth = text->GetSize().x;
  spin = static_cast<wxSpinButton *>(element->CreateSpinControl(this));

  sizer = new wxFlexGridSizer(1, 4, 0, 0);
  if (!element->name.empty()) {
    auto *label = new wxStaticText(this, wxID_ANY, element->name);
    sizer->Add(label, 0, wxLEFT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    labelWidth = label->GetSize().x;
    totalWidth += labelWidth;
  } else {
    // An empty cell keeps the later ones in their columns; AlignEditor relies on item 0 being the
    // label's cell.
    sizer->Add(0, 0);
  }
  sizer->Add(text, 0, wxEXPAND | wxLEFT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
  if (spin) {
    sizer->Add(spin, 0, wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    totalWidth += spin->GetSize().x;
  } else {
    sizer->Add(0, 0);
  }
  if (!element->unit.empty()) {
    auto *unit = new wxStaticText(this, wxID_ANY, element->unit);
    sizer->Add(unit, 0, wxLEFT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    totalWidth += unit->GetSize().x;
  } else {
    sizer->Add(0, 0);
  }
  sizer->AddGrowableCol(3);
  SetSizer(sizer);

  // Bound last, so that filling the new field cannot reach OnText and mark the set used.
  if (spin) Bind(wxEVT_SPIN, &PdsConfigElementPanel::OnSpin, this, spin->GetId());
  Bind(wxEVT_TEXT_ENTER, &PdsConfigElementPanel::OnText, this, text->GetId());
  Bind(wxEVT_TEXT, &PdsConfigElementPanel::OnText, this, text->GetId());
}

PdsConfigElementPanel::~PdsConfigElementPanel() {
  if (spin) Unbind(wxEVT_SPIN, &PdsConfigElementPanel::OnSpin, this, spin->GetId());
  Unbind(wxEVT_TEXT_ENTER, &PdsConfigElementPanel::OnText, this, text->GetId());
  Unbind(wxEVT_TEXT, &PdsConfigElementPanel::OnText, this, text->GetId());
  // The element outlives its windows only when they are destroyed first.
  if (element && element->editor == this) element->editor = nullptr;
}

void PdsConfigElementPanel::OnSpin(wxSpinEvent &event) {
  // SetValue sends a text event: OnText stores the value first.
  text->SetValue(pds::FormatInt(event.GetPosition()));
  element->SetValueText(text->GetValue(), false);
  element->MarkUsed();
  element->owner->OnElementChanged();
}

void PdsConfigElementPanel::OnText(wxCommandEvent &) {
  // Without the stale flag the field keeps what was typed: in a used set "1.2" stays, while a
  // float's valueText is "1.20".
  element->SetValueText(text->GetValue(), false);
  int32_t v;
  if (spin && pds::ParseInt(text->GetValue(), &v)) spin->SetValue(v);
  element->MarkUsed();
  element->owner->OnElementChanged();
}
