/*
 * Puts the editors of both components in one row with a spacer between them, which AlignEditor
 * finds as item 1 and widens.
 */
#include "pds/PdsConfigElementVectorPanel.h"

#include "pds/PdsConfigElement.h"

wxBEGIN_EVENT_TABLE(PdsConfigElementVectorPanel, wxPanel)
wxEND_EVENT_TABLE()

PdsConfigElementVectorPanel::PdsConfigElementVectorPanel(wxWindow *parent, PdsConfigElement *first,
                                                         PdsConfigElement *second)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      firstComponent(first),
      secondComponent(second) {
  sizer = new wxFlexGridSizer(1, 3, 0, 0);
  // CreateEditor also records each new panel in its component.
  sizer->Add(first->CreateEditor(this), 0, wxALL, 0);
  sizer->Add(30, -1);
  sizer->Add(second->CreateEditor(this), 0, wxALL, 0);
  sizer->AddGrowableCol(2);
  SetSizer(sizer);
}
