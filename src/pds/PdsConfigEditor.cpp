// The editor operations of the parameter sets and their values: the rows
// and value editors they build and keep up to date (GUI thread only).
#include <wx/valnum.h>
#include <wx/valtext.h>

#include <algorithm>
#include <cfloat>
#include <climits>

#include "pds/PdsConfig.h"
#include "pds/PdsConfigDevice.h"
#include "pds/PdsConfigElementPanel.h"
#include "pds/PdsConfigElementVectorPanel.h"
#include "pds/PdsConfigPanel.h"
#include "pds/PdsConfigPanelItem.h"

// ------------------------------------------------------------------ elements

wxWindow *PdsConfigElement::CreateEditor(wxWindow *parent) {
  // The parent window owns the panel; `editor` is a plain back pointer, which the panel's
  // destructor clears.
  editor = new PdsConfigElementPanel(parent, this);
  return editor;
}

int PdsConfigElement::GetEditorLabelWidth() { return editor ? editor->labelWidth : 0; }

int PdsConfigElement::GetEditorValueWidth() { return editor ? editor->totalWidth - editor->labelWidth : 0; }

void PdsConfigElement::AlignEditor(int labelWidth, int, int) {
  if (!editor) return;
  // Both widths move by the same amount, so GetEditorValueWidth stays as it was: a label of 40 in
  // a total of 120, widened to 60, gives a total of 140 and still leaves 80.
  editor->totalWidth += labelWidth - editor->labelWidth;
  editor->labelWidth = labelWidth;
  editor->sizer->GetItem(static_cast<size_t>(0))->SetMinSize(labelWidth, -1);
}

void PdsConfigElement::UpdateEditor(bool renormalise) {
  if (!editor) return;
  if (!owner->used) {
    // ChangeValue, unlike SetValue, sends no text event: with one, OnText would mark the unused
    // set used again. valueText keeps the value meanwhile.
    editor->text->ChangeValue("N/A");
    return;
  }
  if (renormalise) {
    valueText = Normalize(valueText);
  } else if (!editorStale) {
    return;
  }
  editor->text->ChangeValue(valueText);
  editorStale = false;
}

void PdsConfigElement::MarkUsed() {
  // The set and every list set above it: only used sets are written, so an
  // edit in an entry of an unused list would otherwise be lost.
  for (PdsConfig *set = owner; set; set = set->listParent) {
    if (set->used) continue;
    set->SetUsed(true);
    // Not inside the field's own change notification: the refresh rewrites
    // the fields, the edited one included.
    if (editor) {
      // The set is marked at once and the refresh waits. Queued on the field's panel, it is
      // dropped if that window is destroyed first.
      editor->CallAfter([set] { set->UpdatePanel(true); });
    } else {
      set->UpdatePanel(true);
    }
  }
}

wxValidator *PdsConfigElementInt::CreateValidator() {
  auto *v = new wxIntegerValidator<int>();
  // minimum and maximum are unions: their integer members hold limits only after the int32_t
  // version of SetRange.
  if (hasRange && rangeIsInt) v->SetRange(minimum.i, maximum.i);
  else v->SetRange(INT_MIN, INT_MAX);
  return v;
}

wxWindow *PdsConfigElementInt::CreateSpinControl(wxWindow *parent) {
  auto *spin = new wxSpinButton(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  // An inverted range is not passed on, because std::clamp in MoveSpin needs a low limit that is
  // not above the high one.
  if (hasRange && rangeIsInt && minimum.i <= maximum.i) spin->SetRange(minimum.i, maximum.i);
  return spin;
}

void PdsConfigElementInt::MoveSpin(int32_t v) {
  if (!editor || !editor->spin) return;
  // The limit applies to the button alone: with a range of 0 to 10 a value of 15 puts it at 10,
  // while value and text keep 15.
  editor->spin->SetValue(std::clamp(v, editor->spin->GetMin(), editor->spin->GetMax()));
}

wxValidator *PdsConfigElementFloat::CreateValidator() {
  auto *v = new wxFloatingPointValidator<float>();
  if (hasRange && !rangeIsInt) v->SetRange(minimum.f, maximum.f);
  return v;
}

wxValidator *PdsConfigElementStr::CreateValidator() { return new wxTextValidator(wxFILTER_NONE); }

wxValidator *PdsConfigElementVector::CreateValidator() {
  auto *v = new wxFloatingPointValidator<float>();
  if (hasRange && !rangeIsInt) {
    v->SetRange(minimum.f, maximum.f);
    v->SetPrecision(2);
  }
  return v;
}

wxWindow *PdsConfigElementVector::CreateEditor(wxWindow *parent) {
  // The base `editor` of a vector stays null; each component gets a panel of its own in its
  // `editor`. The base versions of the methods below would therefore do nothing.
  vectorEditor = new PdsConfigElementVectorPanel(parent, &first, &second);
  return vectorEditor;
}

void PdsConfigElementVector::UpdateEditor(bool renormalise) {
  if (!vectorEditor) return;
  first.UpdateEditor(renormalise);
  second.UpdateEditor(renormalise);
}

int PdsConfigElementVector::GetEditorLabelWidth() { return vectorEditor ? first.GetEditorLabelWidth() : 0; }

int PdsConfigElementVector::GetEditorValueWidth() { return vectorEditor ? first.GetEditorValueWidth() : 0; }

int PdsConfigElementVector::GetEditorSecondLabelWidth() {
  return vectorEditor ? second.GetEditorLabelWidth() : 0;
}

void PdsConfigElementVector::AlignEditor(int labelWidth, int valueWidth, int secondLabelWidth) {
  if (!vectorEditor) return;
  first.AlignEditor(labelWidth, 0, 0);
  // The spacer makes up what this first component lacks to the common value width, plus a gap of
  // 30: with 120 in common and 100 here it becomes 50 wide.
  const int pad = first.editor ? valueWidth - first.GetEditorValueWidth() : valueWidth;
  vectorEditor->sizer->GetItem(static_cast<size_t>(1))->SetMinSize(pad + 30, 1);
  second.AlignEditor(secondLabelWidth, 0, 0);
}

// ---------------------------------------------------------------------- sets

PdsConfigElement *PdsConfig::ElementAt(int index) const {
  return elements.Item(static_cast<size_t>(index))->GetData();
}

wxWindow *PdsConfig::CreateElementEditor(wxWindow *parent, int index) {
  return ElementAt(index)->CreateEditor(parent);
}

int PdsConfig::GetElementLabelWidth(int index) { return ElementAt(index)->GetEditorLabelWidth(); }
int PdsConfig::GetElementValueWidth(int index) { return ElementAt(index)->GetEditorValueWidth(); }
int PdsConfig::GetElementSecondLabelWidth(int index) { return ElementAt(index)->GetEditorSecondLabelWidth(); }

void PdsConfig::OnElementChanged() {
  UpdateChildren();
  // With false the field being typed in keeps its text, since OnText stored it without setting
  // editorStale.
  if (childCountChanged) UpdatePanel(false);
}

wxWindow *PdsConfig::CreatePanel(wxWindow *parent, int index) {
  if (panel) return nullptr;
  panel = new PdsConfigPanel(parent, this, index);
  return panel;
}

int PdsConfig::GetTitleWidth() const { return panel ? panel->item->titleWidth : -1; }

void PdsConfig::SetTitleWidth(int width) {
  titleWidth = width;
  if (panel) panel->item->SetTitleCellWidth(width);
}

void PdsConfig::UpdatePanel(bool renormalise) {
  // Builds a panel that was put off until now. The request is cleared first, so it is carried out
  // once.
  if (!panel && panelPending && panelParent) {
    panelPending = false;
    CreatePanel(panelParent, panelIndex);
    // A non-negative index means that the parent is another set's panel, which the cast relies on.
    if (panel && panelIndex >= 0) {
      static_cast<PdsConfigPanel *>(panelParent)->sizer->Add(panel, 0, wxALL, 0);
      panel->item->SetTitleCellWidth(titleWidth);
    }
  }
  if (panel) {
    panel->item->ShowState();
    panel->Show(shown);
  }
  for (PdsConfigElement *e : elements) e->UpdateEditor(renormalise);
  for (size_t i = 0; i < children.GetCount(); ++i) children[i].UpdatePanel(renormalise);
  if (panel && childCountChanged) {
    // Cleared before the device refresh, so that a call back into UpdatePanel does not start
    // another one. Without a panel the flag stays set for a later call.
    childCountChanged = false;
    if (device) device->RefreshEditor();
  }
}

// Drops the window pointers of this set and of the sets below it without destroying a window. The
// pending request goes too, so UpdatePanel cannot build on the old parent.
void PdsConfig::ForgetEditor() {
  panel = nullptr;
  panelPending = false;
  panelParent = nullptr;
  for (PdsConfigElement *e : elements) {
    e->editor = nullptr;
    if (auto *v = dynamic_cast<PdsConfigElementVector *>(e)) {
      v->vectorEditor = nullptr;
      v->first.editor = nullptr;
      v->second.editor = nullptr;
    }
  }
  for (size_t i = 0; i < children.GetCount(); ++i) children[i].ForgetEditor();
}
