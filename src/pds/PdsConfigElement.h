// The typed values of a parameter set: one element per sub-parameter of the
// set's query descriptor. An element keeps its value as text in the normal
// form of its type ("N/A" until it is first set), reads itself from a
// parameter reply, appends itself to a parameter message and converts itself
// to and from the set's one-line text form.
//
// Messages and replies go through the process-wide writer and reader cursors
// of qvprotocol_config.h: only one set is read or written at a time in the
// process.
#pragma once

#include <wx/string.h>

#include <cstdint>

class PdsConfig;
class PdsConfigElementPanel;
class PdsConfigElementVectorPanel;
class wxValidator;
class wxWindow;

class PdsConfigElement {
 public:
  PdsConfigElement(PdsConfig *owner, int index, const wxString &name, const wxString &unit);
  virtual ~PdsConfigElement();
  PdsConfigElement(const PdsConfigElement &) = delete;
  PdsConfigElement &operator=(const PdsConfigElement &) = delete;

  // valueText = Normalize(text); editorStale takes the flag.
  virtual void SetValueText(const wxString &text, bool refreshEditor);
  virtual wxString GetValueText();
  // Takes the element's value from the reply the reader cursor holds; with
  // valid false the value text keeps (numbers) or loses (strings) its value.
  virtual void LoadFromReply(bool valid) = 0;
  // Adds the value to the message the writer cursor builds. False, adding
  // nothing, when the value text cannot be sent (it does not parse, or does
  // not fit the wire format).
  virtual bool AppendToMessage() = 0;
  // Takes the element's values off the front of `values`; whether they parsed.
  virtual bool ParseToken(wxString &values) { return Parse(values, true); }
  // The same without changing the element: whether ParseToken would succeed.
  bool CheckToken(wxString &values) { return Parse(values, false); }
  // ParseToken (apply) or CheckToken (not apply).
  virtual bool Parse(wxString &values, bool apply) = 0;
  // The element's part of the set's text form (a leading space after the first).
  virtual wxString ToText() = 0;
  // Why the set's text form cannot hold the value so that it reads back the
  // same; empty when it can.
  virtual wxString TextCannotHold() const { return wxString(); }
  // Prints name, value and unit on standard output, without line end.
  virtual void Dump() = 0;
  // The normal form of a text: the text's value when it parses, else the
  // current value.
  virtual wxString Normalize(const wxString &text) = 0;

  void SetRange(int32_t min, int32_t max);
  void SetRange(float min, float max);

  // The editor (GUI thread only). CreateEditor builds the element's editor
  // on parent and keeps it in `editor`.
  virtual wxWindow *CreateEditor(wxWindow *parent);
  // A new validator for the editor's text field, and the spin button of
  // integers (null for the others).
  virtual wxValidator *CreateValidator() = 0;
  virtual wxWindow *CreateSpinControl(wxWindow *parent) = 0;
  // Shows the value in the editor: while the set is used the value text
  // (normal form first with renormalise; otherwise only when it changed
  // since it was last shown), "N/A" while it is unused.
  virtual void UpdateEditor(bool renormalise);
  // Width of the value field.
  virtual int GetEditorWidth() { return 70; }
  // Widths of the editor's label column, of the rest of it and (vectors) of
  // the second component's label; 0 without editor.
  virtual int GetEditorLabelWidth();
  virtual int GetEditorValueWidth();
  virtual int GetEditorSecondLabelWidth() { return 0; }
  // Gives the editor's label column the set's common width.
  virtual void AlignEditor(int labelWidth, int valueWidth, int secondLabelWidth);
  // The user changed the value: an unused set (and every list set above
  // it) becomes used, and its row shows it.
  void MarkUsed();

  PdsConfig *owner;
  int index;
  wxString name;
  wxString unit;
  bool editorStale = false;
  wxString valueText;
  bool hasRange = false;
  bool rangeIsInt = false;
  union {
    int32_t i;
    float f;
  } minimum, maximum;
  PdsConfigElementPanel *editor = nullptr;

 protected:
  // A space in front of every element's text but the first.
  wxString Separator() const { return index > 0 ? wxString(" ") : wxString(); }
};

class PdsConfigElementInt : public PdsConfigElement {
 public:
  using PdsConfigElement::PdsConfigElement;
  wxValidator *CreateValidator() override;
  wxWindow *CreateSpinControl(wxWindow *parent) override;
  // Moves the editor's spin button (when there is one) to v.
  void MoveSpin(int32_t v);
  void LoadFromReply(bool valid) override;
  bool AppendToMessage() override;
  wxString ToText() override;
  void Dump() override;
  wxString Normalize(const wxString &text) override;
  bool Parse(wxString &values, bool apply) override;

  int32_t value = 0;
};

class PdsConfigElementFloat : public PdsConfigElement {
 public:
  using PdsConfigElement::PdsConfigElement;
  // A text that parses is a value given for the element: see ValueToSend.
  void SetValueText(const wxString &text, bool refreshEditor) override;
  wxValidator *CreateValidator() override;
  wxWindow *CreateSpinControl(wxWindow *) override { return nullptr; }
  void LoadFromReply(bool valid) override;
  bool AppendToMessage() override;
  wxString ToText() override;
  void Dump() override;
  wxString Normalize(const wxString &text) override;
  bool Parse(wxString &values, bool apply) override;

  // The value to send: the value last read, exactly, while no value given
  // since differs from it at the precision the device keeps, or the value
  // given is the one shown for it (a value read as 0.123 and shown as 0.12
  // goes back as 0.123, also after the text was renormalised or exported
  // and imported again); else the text's. *asRead tells which. False when
  // the text is no number.
  bool ValueToSend(float *out, bool *asRead = nullptr) const;
  // Takes a value read from the device (exact: a vector component's wire
  // value in units of 1/256 is exact as a double).
  void LoadValue(double exact);
  // The value text when it is a number, else "0.0".
  wxString NumberText() const;
  // The device keeps the value in steps of 1/stepsPerUnit (a vector
  // component: 256); 0 keeps it as a 32-bit float.
  void SetStepsPerUnit(int steps) { stepsPerUnit_ = steps; }

  float value = 0;

 private:
  // A value given as text, d as parsed: whether the value read still stands
  // is decided on d, not on its two-decimal text (1.2312 given for a vector
  // component read as 1.234375 is a change, although both show as 1.23;
  // 1.23 itself is the shown value given back).
  void TakeGiven(double d);

  int stepsPerUnit_ = 0;
  bool hasRead_ = false;
  bool keepsRead_ = false;
  float readValue_ = 0;
  double readExact_ = 0;
  double readShown_ = 0;  // the value of the text it is shown as
};

class PdsConfigElementStr : public PdsConfigElement {
 public:
  using PdsConfigElement::PdsConfigElement;
  wxValidator *CreateValidator() override;
  wxWindow *CreateSpinControl(wxWindow *) override { return nullptr; }
  int GetEditorWidth() override { return 250; }
  void LoadFromReply(bool valid) override;
  bool AppendToMessage() override;
  wxString ToText() override;
  void Dump() override;
  wxString Normalize(const wxString &text) override;
  bool Parse(wxString &values, bool apply) override;
  // A line break (the line of the set ends there), or in any string but the
  // set's last a quote that a space follows (the value ends there).
  wxString TextCannotHold() const override;

  wxString rawValue;
};

class PdsConfigElementVector : public PdsConfigElement {
 public:
  PdsConfigElementVector(PdsConfig *owner, int index, const wxString &name, const wxString &unit);
  wxWindow *CreateEditor(wxWindow *parent) override;
  wxValidator *CreateValidator() override;
  wxWindow *CreateSpinControl(wxWindow *) override { return nullptr; }
  void UpdateEditor(bool renormalise) override;
  int GetEditorLabelWidth() override;
  int GetEditorValueWidth() override;
  int GetEditorSecondLabelWidth() override;
  void AlignEditor(int labelWidth, int valueWidth, int secondLabelWidth) override;
  void LoadFromReply(bool valid) override;
  bool AppendToMessage() override;
  wxString ToText() override;
  void Dump() override;
  wxString Normalize(const wxString &text) override;
  bool Parse(wxString &values, bool apply) override;

  PdsConfigElementFloat first;
  PdsConfigElementFloat second;
  PdsConfigElementVectorPanel *vectorEditor = nullptr;

 private:
  // The raw wire values last read, so that a component nobody changed goes
  // back bit-exact.
  int32_t raw_[2] = {0, 0};
};

// Splits off the first value of a value list: the text before the first
// space (all of it when there is none); `values` becomes what follows that
// space, leading white space removed.
wxString TakeToken(wxString &values);
// Removes ASCII white space at the start / end.
wxString TrimLeft(const wxString &text);
wxString TrimRight(const wxString &text);
