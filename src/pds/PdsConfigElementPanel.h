// The editor of one integer, float or string value of a parameter set (and
// of each component of a vector): an optional label, a centred value field
// with the element's validator, a spin button for integers and an optional
// unit text. Typing, Enter and the spin button store the text in the element
// and mark its set used.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

class PdsConfigElement;

class PdsConfigElementPanel : public wxPanel {
 public:
  PdsConfigElementPanel(wxWindow *parent, PdsConfigElement *element);
  ~PdsConfigElementPanel() override;

  // The spin button moved: its position goes into the field ("%i").
  void OnSpin(wxSpinEvent &event);
  // The field changed or Enter was pressed: the element takes the text.
  void OnText(wxCommandEvent &event);

  int labelWidth = 0;
  int totalWidth = 0;
  PdsConfigElement *element;
  wxTextCtrl *text = nullptr;
  wxSpinButton *spin = nullptr;
  wxFlexGridSizer *sizer = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};
