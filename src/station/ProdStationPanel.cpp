/*
 * Builds the controls of the station's main window area and keeps its label texts broken to fit
 * the width. The constructor creates six sub-panels, gives each a sizer, then stacks them between
 * the status line and the message line. SetText remembers a label's whole text and breaks it at
 * once. OnSize watches for a new width and defers a fresh break of the remembered texts, followed
 * by a layout. The controls are children of their panels, so wxWidgets deletes them with the
 * window.
 */
#include "station/ProdStationPanel.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "station/MeasuredText.h"

namespace {

// Also enters the wrap width in WrapText, so a change here moves the line breaks too.
constexpr int kBorder = 10;
const wxSize kButtonSize(200, 100);
const wxSize kGaugeSize(600, 100);

wxPanel *MakeSubPanel(wxWindow *parent) {
  return new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
}

// The font is set before any sizer measures the label, so the first Fit already counts the
// enlarged text.
wxStaticText *MakeText(wxWindow *parent, const wxString &text, const wxFont &font) {
  auto *label = new MeasuredText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  label->SetFont(font);
  return label;
}

// A gauge whose bar fills the height it is given. GTK's theme draws a
// progress bar as a line a few pixels thick in the middle of its slot, which
// in a slot 100 pixels high reads as a divider, not as progress.
class TallGauge : public wxGauge {
 public:
  TallGauge(wxWindow *parent, int range, const wxSize &size)
      : wxGauge(parent, wxID_ANY, range, wxDefaultPosition, size, wxGA_HORIZONTAL | wxGA_SMOOTH,
                wxDefaultValidator, "gauge") {
#ifdef __WXGTK3__
    // Leaves 4 pixels of the slot free: a height of 100 gives a 96 pixel bar. The floor of 1 keeps
    // the CSS valid for tiny sizes or the default height of -1.
    const int bar = std::max(1, size.GetHeight() - 4);
    GTKApplyCssStyle(wxString::Format("progressbar trough, progressbar progress { min-height: %dpx; }", bar).utf8_str());
#endif
  }
};

// A range of zero or less becomes 1, so the gauge always has a positive range.
wxGauge *MakeGauge(wxWindow *parent, int range) { return new TallGauge(parent, std::max(range, 1), kGaugeSize); }

wxButton *MakeButton(wxWindow *parent, int id, const wxString &label, const wxFont &font) {
  auto *button = new wxButton(parent, id, label, wxDefaultPosition, kButtonSize);
  button->SetFont(font);
  return button;
}

// Every control of a vertical view: no stretch, border 10, centred.
void StackVertically(wxPanel *panel, std::initializer_list<wxWindow *> controls) {
  auto *box = new wxBoxSizer(wxVERTICAL);
  for (wxWindow *control : controls) box->Add(control, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
  // The panel owns the sizer from here on; Fit then shrinks the panel to the controls' minimum
  // size.
  panel->SetSizer(box);
  box->Fit(panel);
}

// A button the focus never lands on (Cancel: a stray Enter must not cancel a run).
class NoFocusButton : public wxButton {
 public:
  using wxButton::wxButton;
  // Refuses focus altogether, while the next override keeps Tab navigation from landing here.
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

}  // namespace

ProdStationPanel::ProdStationPanel(wxWindow *parent, const wxString &headingText, int phaseGaugeRange)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  // With a 10 point panel font these are 20, 40 and 160 points.
  const wxFont f2 = ScaledFont(2), f4 = ScaledFont(4), f16 = ScaledFont(16);

  serialPanel = MakeSubPanel(this);
  heading = MakeText(serialPanel, headingText, f4);
  serialPrompt = MakeText(serialPanel, "Enter serial number:", f2);
  // wxTE_PROCESS_ENTER makes Enter raise a text-enter event, so a serial number can be submitted
  // without the mouse.
  serialField = new wxTextCtrl(serialPanel, 300, wxEmptyString, wxDefaultPosition, wxSize(400, -1),
                               wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
  serialField->SetFont(f2);
  startButton = MakeButton(serialPanel, 301, "Start", f2);

  runningPanel = MakeSubPanel(this);
  runningText = MakeText(runningPanel, wxEmptyString, f4);
  phaseGauge = MakeGauge(runningPanel, phaseGaugeRange);
  subProgressGauge = MakeGauge(runningPanel, 100);
  // Created directly because MakeButton makes a plain wxButton; the size and font must therefore
  // be repeated here.
  cancelButton = new NoFocusButton(runningPanel, 303, "Cancel", wxDefaultPosition, kButtonSize);
  cancelButton->SetFont(f2);

  resultPanel = MakeSubPanel(this);
  resultText = MakeText(resultPanel, "PASS", f16);
  nextButton = MakeButton(resultPanel, 302, "Next", f2);

  initPanel = MakeSubPanel(this);
  initText = MakeText(initPanel, wxEmptyString, f4);
  initGauge = MakeGauge(initPanel, 100);

  validatePanel = MakeSubPanel(this);
  validateText = MakeText(validatePanel, wxEmptyString, f4);
  validateGauge = MakeGauge(validatePanel, 100);

  initFailedPanel = MakeSubPanel(this);
  initFailedText = MakeText(initFailedPanel, wxEmptyString, f4);
  exitButton = MakeButton(initFailedPanel, 304, "Exit", f2);

  statusLine = MakeText(this, wxEmptyString, f4);
  messageLine = MakeText(this, wxEmptyString, f4);
  messageLine->SetForegroundColour(wxColour(255, 0, 0));

  StackVertically(serialPanel, {heading, serialPrompt, serialField, startButton});
  StackVertically(runningPanel, {runningText, phaseGauge, subProgressGauge, cancelButton});
  StackVertically(initPanel, {initText, initGauge});
  StackVertically(validatePanel, {validateText, validateGauge});
  StackVertically(initFailedPanel, {initFailedText, exitButton});

  // Row 0 takes any spare height, which pushes the button below it towards the bottom edge.
  auto *resultGrid = new wxFlexGridSizer(1);
  resultGrid->AddGrowableCol(0);
  resultGrid->AddGrowableRow(0);
  resultGrid->Add(resultText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
  resultGrid->Add(nextButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
  resultPanel->SetSizer(resultGrid);

  auto *column = new wxFlexGridSizer(1);
  column->AddGrowableCol(0);
  column->AddGrowableRow(0);
  // Needs all six panels to exist already. The sizer collapses the row of a hidden view, so the
  // shown one moves up into its place. Nothing here hides a view: after construction all six are
  // visible until the panel's user hides some.
  for (int i = 0; i < kSubPanelCount; ++i) column->Add(SubPanel(i), 0, wxEXPAND | wxALL, kBorder);

  auto *main = new wxFlexGridSizer(3, 1, 0, 0);
  main->AddGrowableCol(0);
  // The three rows share spare height equally, as none is given a proportion of its own.
  for (int row = 0; row < 3; ++row) main->AddGrowableRow(row);
  main->Add(statusLine, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
  main->Add(column, 0, wxEXPAND, 0);
  main->Add(messageLine, 0, wxALIGN_CENTER, 0);
  SetSizer(main);
  Bind(wxEVT_SIZE, &ProdStationPanel::OnSize, this);
}

// The unbroken text is kept because Wrap puts line breaks into the label itself; breaking that
// again would keep the old breaks. Labels filled only by the constructor are not in the map and
// are never rewrapped.
void ProdStationPanel::SetText(wxStaticText *label, const wxString &text) {
  texts_[label] = text;
  WrapText(label, text);
}

void ProdStationPanel::WrapText(wxStaticText *label, const wxString &text) {
  // SetLabelText shows an ampersand as typed instead of reading it as a mnemonic mark.
  label->SetLabelText(text);
  // A panel not laid out yet has no width to break at: its first size event does it.
  const int width = GetClientSize().GetWidth() - 4 * kBorder;
  // The width leaves out four borders, one on each side of the view and one on each side of the
  // label: 1000 pixels give lines of at most 960.
  if (width > 0) label->Wrap(width);
  label->InvalidateBestSize();
}

void ProdStationPanel::WrapTexts() {
  // At 40 pixels or less there is no room for text, so the labels keep their present breaks.
  if (GetClientSize().GetWidth() <= 4 * kBorder) return;
  for (const auto &[label, text] : texts_) WrapText(label, text);
}

void ProdStationPanel::OnSize(wxSizeEvent &event) {
  // Lets the default handling of the size event go on as well.
  event.Skip();
  const int width = event.GetSize().GetWidth();
  // A change of height alone moves no line break. The initial -1 matches no real width, so the
  // first event gets through.
  if (width == wrapWidth_) return;
  wrapWidth_ = width;
  // Size events come while GTK lays the window out; a label's new text asks
  // GTK for a layout, which it drops then. The texts are broken again once
  // GTK is done.
  CallAfter([this] {
    // Wrapping comes before Layout because new breaks change the labels' heights.
    WrapTexts();
    Layout();
  });
}

wxPanel *ProdStationPanel::SubPanel(int index) const {
  // This order fixes the stacking and differs from the order in which the constructor creates the
  // panels.
  wxPanel *order[kSubPanelCount] = {initPanel, serialPanel, validatePanel, runningPanel, resultPanel, initFailedPanel};
  return index >= 0 && index < kSubPanelCount ? order[index] : nullptr;
}

wxFont ProdStationPanel::ScaledFont(int factor) const {
  wxFont font = GetFont();
  if (!font.IsOk()) font = *wxNORMAL_FONT;
  font.SetPointSize(std::max(1, font.GetPointSize() * factor));
  return font;
}
