/*
 * Builds the twist dialog, shows verdicts in it and controls when a measurement may start or the
 * window may close. The constructor lays out the widgets and queues an opening event if the
 * analyzer already holds a verdict. Pressing Run raises the run number, sets the analyzer's worker
 * flag and starts a worker thread, whose events come back through the relay to the progress and
 * finished handlers on the GUI thread. The finished handler takes its words, colours and picture
 * from the analyzer's state and unlocks the dialog. The number in the event ties an ending to its
 * run, so a stale one is ignored.
 */
#include "touchtool/TwistDialog.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "touchtool/Pictures.h"
#include "touchtool/WorkerThread.h"
#include "touchtool/wxImagePanel.h"

namespace touchtool {

wxDEFINE_EVENT(EVT_TWIST_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_TWIST_FINISHED, wxCommandEvent);

}  // namespace touchtool

using touchtool::EVT_TWIST_FINISHED;
using touchtool::EVT_TWIST_PROGRESS;

// Both twist events are matched with wxID_ANY, so the id they are sent with does not matter; only
// the type selects the handler. The char hook sees a key before the focused child does, so Escape
// works wherever the focus is.
wxBEGIN_EVENT_TABLE(TwistDialog, wxDialog)
  EVT_CLOSE(TwistDialog::OnClose)
  EVT_BUTTON(ID_TWIST_EXIT, TwistDialog::OnExitButton)
  EVT_BUTTON(ID_RUN_TWIST, TwistDialog::OnRunTwistAnalyzer)
  EVT_COMMAND(wxID_ANY, EVT_TWIST_FINISHED, TwistDialog::OnTwistFinished)
  EVT_COMMAND(wxID_ANY, EVT_TWIST_PROGRESS, TwistDialog::OnTwistProgress)
  EVT_CHAR_HOOK(TwistDialog::OnCharHook)
wxEND_EVENT_TABLE()

namespace {

const char kFirstInstruction[] =
    " * Before continuing ensure that the system is firmly\n   attached to the wall/stand\n"
    " * Two persons are needed for this operation\n * See image below for illustration on how to push/pull";
const char kSecondInstruction[] =
    "1. Push/pull according to text in the corners\n2. Remove hands from system\n"
    "3. Press \"Run twist analyzer\"\n4. If \"PASS\" / OK in all corners press \"Exit\" and rerun the test\n"
    "5. If \"Attention\" / PUSH/PULL in corners goto step 1";

const wxColour kRed(255, 0, 0);
const wxColour kGreen(0, 255, 0);
const wxColour kAttention(255, 128, 0);

// Scales relative to the control's own font, so a 9 point default with factor 3 becomes 27 points.
// The result never drops below 1 point.
wxFont ScaledFont(const wxFont &font, double factor) {
  wxFont scaled = font;
  scaled.SetFractionalPointSize(std::max(1.0, font.GetFractionalPointSize() * factor));
  return scaled;
}

}  // namespace

TwistDisplay TwistDisplayFor(TwistState state) {
  switch (state) {
    case TwistState::Pass:
      return {{"OK", "OK", "OK", "OK"}, kGreen, "System is not twisted", "PASS", kGreen, TwistDisplay::Ok};
    // The corners run top-left, top-right, bottom-left, bottom-right, so here top-left and
    // bottom-right are pulled while the other diagonal is pushed. TwistedBltr is the exact
    // reverse.
    case TwistState::TwistedBrtl:
      return {{"PULL", "PUSH", "PUSH", "PULL"}, kRed, "System is twisted", "Attention", kAttention,
              TwistDisplay::Pull};
    case TwistState::TwistedBltr:
      return {{"PUSH", "PULL", "PULL", "PUSH"}, kRed, "System is twisted", "Attention", kAttention,
              TwistDisplay::Push};
    case TwistState::NotRun:
    case TwistState::Error:
      break;
  }
  // Reached by breaking out of the switch, and also by a value outside the enumeration. Unchanged
  // keeps the picture of the previous verdict on screen.
  return {{"ERROR", "ERROR", "ERROR", "ERROR"}, kRed, "Twist Analyzer failed", "ERROR", kRed,
          TwistDisplay::Unchanged};
}

// Takes ownership of the event: the target's queue gets it, or it is deleted here. The lock stays
// held during the hand-over, so Forget cannot return, and the dialog cannot finish being
// destroyed, between the null test and the call.
void TwistEventRelay::QueueEvent(wxEvent *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_)
    target_->QueueEvent(event);
  else
    delete event;
}

void TwistEventRelay::Retarget(wxEvtHandler *target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

void TwistEventRelay::Forget(wxEvtHandler *target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The comparison protects an earlier Retarget: if events already go to another handler, the
  // dying dialog must not cut that one off.
  if (target_ == target) target_ = nullptr;
}

TwistDialog::TwistDialog(TwistAnalyzer *analyzer, wxWindow *parent)
    // Neither title bar nor frame.
    : wxDialog(parent, wxID_ANY, "Twist Analyzer", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "dialog"),
      analyzer(analyzer),
      relay_(std::make_shared<TwistEventRelay>(this)) {
  // Escape reaches OnClose through the char hook, not a cancel button.
  SetEscapeId(wxID_NONE);

  // The client area leaves out taskbars and similar bars, so the buttons at the bottom are not
  // covered by them.
  const wxRect area = wxDisplay(0u).GetClientArea();
  SetSize(area.GetSize());
  Move(0, 0);

  mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  mainPanel->SetBackgroundColour(*wxBLACK);

  for (wxStaticText *&label : cornerLabels) {
    label = new wxStaticText(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxALIGN_CENTRE_HORIZONTAL, "staticText");
    label->SetForegroundColour(*wxWHITE);
    label->SetFont(ScaledFont(label->GetFont(), 3));
  }
  topVerdict = new wxStaticText(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL);
  bottomVerdict = new wxStaticText(mainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
  const wxFont verdictFont = ScaledFont(topVerdict->GetFont(), 6);
  topVerdict->SetFont(verdictFont);
  bottomVerdict->SetFont(verdictFont);

  // The two equal spacers share the spare width, which pushes the corner labels to the edges and
  // keeps the verdict between them.
  auto cornerRow = [this](wxStaticText *left, wxStaticText *verdict, wxStaticText *right) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(left, 0, wxALL, 20);
    row->AddStretchSpacer(1);
    row->Add(verdict, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer(1);
    // The spacers keep it at the right end.
    row->Add(right, 0, wxALL, 20);
    return row;
  };
  wxBoxSizer *topRow = cornerRow(cornerLabels[0], topVerdict, cornerLabels[1]);
  wxBoxSizer *bottomRow = cornerRow(cornerLabels[2], bottomVerdict, cornerLabels[3]);

  auto *firstInstruction = new wxStaticText(mainPanel, wxID_ANY, kFirstInstruction, wxDefaultPosition,
                                            wxDefaultSize, wxALIGN_LEFT, "staticText");
  auto *secondInstruction = new wxStaticText(mainPanel, wxID_ANY, kSecondInstruction, wxDefaultPosition,
                                             wxDefaultSize, wxALIGN_LEFT, "staticText");
  const wxFont instructionFont = ScaledFont(firstInstruction->GetFont(), 2);
  for (wxStaticText *text : {firstInstruction, secondInstruction}) {
    text->SetForegroundColour(*wxWHITE);
    text->SetFont(instructionFont);
  }

  const EmbeddedPicture push = PushPicture();
  const EmbeddedPicture pull = PullPicture();
  const EmbeddedPicture ok = OkPicture();
  pushPicture = new wxImagePanel(mainPanel, push.bytes, push.length);
  pullPicture = new wxImagePanel(mainPanel, pull.bytes, pull.length);
  okPicture = new wxImagePanel(mainPanel, ok.bytes, ok.length);
  auto *pictureRow = new wxBoxSizer(wxHORIZONTAL);
  for (wxImagePanel *picture : {pushPicture, pullPicture, okPicture}) {
    // A sizer gives hidden windows no room, so whichever picture is shown later is centred alone.
    picture->Hide();
    pictureRow->Add(picture, 0, wxALIGN_CENTER_VERTICAL);
  }

  auto *mainColumn = new wxBoxSizer(wxVERTICAL);
  mainColumn->Add(topRow, 0, wxEXPAND);
  mainColumn->AddStretchSpacer(1);
  mainColumn->Add(firstInstruction, 0, wxALIGN_CENTER_HORIZONTAL);
  mainColumn->AddSpacer(10);
  mainColumn->Add(pictureRow, 0, wxALIGN_CENTER_HORIZONTAL);
  mainColumn->AddSpacer(10);
  mainColumn->Add(secondInstruction, 0, wxALIGN_CENTER_HORIZONTAL);
  mainColumn->AddStretchSpacer(1);
  // Last in the column, after a stretchable spacer: at the bottom.
  mainColumn->Add(bottomRow, 0, wxEXPAND);
  auto *mainGrid = new wxFlexGridSizer(1, 10, 10);
  // The column receives the spare height only through this growable row; without it the stretch
  // spacers inside would have nothing to share and the bottom corners would not reach the bottom.
  mainGrid->AddGrowableRow(0);
  mainGrid->AddGrowableCol(0);
  mainGrid->Add(mainColumn, 0, wxEXPAND);
  mainPanel->SetSizerAndFit(mainGrid);

  auto *buttonPanel =
      new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  exitButton = new wxButton(buttonPanel, ID_TWIST_EXIT, "Exit", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button");
  runButton = new wxButton(buttonPanel, ID_RUN_TWIST, "Run twist analyzer", wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "button");
  statusLine = new wxStaticText(buttonPanel, wxID_ANY, "Info", wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL);
  gauge = new wxGauge(buttonPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                      wxDefaultValidator, "gauge");
  auto *buttonRow = new wxBoxSizer(wxHORIZONTAL);
  buttonRow->AddStretchSpacer(1);
  buttonRow->Add(exitButton, 0, wxALL, 10);
  buttonRow->Add(runButton, 0, wxALL, 10);
  buttonRow->AddStretchSpacer(1);
  auto *buttonGrid = new wxFlexGridSizer(1, 0, 0);
  buttonGrid->AddGrowableCol(0);
  buttonGrid->Add(statusLine, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  buttonGrid->Add(gauge, 0, wxEXPAND | wxBOTTOM, 10);
  buttonGrid->Add(buttonRow, 0, wxEXPAND);
  buttonPanel->SetSizerAndFit(buttonGrid);

  auto *dialogGrid = new wxFlexGridSizer(1, 0, 0);
  // Row 0, the main panel, takes all spare height, while the button panel keeps the height it was
  // fitted to.
  dialogGrid->AddGrowableRow(0);
  dialogGrid->AddGrowableCol(0);
  dialogGrid->Add(mainPanel, 0, wxEXPAND);
  dialogGrid->Add(buttonPanel, 0, wxEXPAND);
  // Set without fitting, since fitting would shrink the dialog from the display size given above.
  SetSizer(dialogGrid);
  Centre(wxBOTH);
  Layout();
  Refresh();

  // The last verdict shows as soon as the dialog runs, unless a run was
  // started before then (the event carries run 0).
  const TwistState state = analyzer->state;
  // NotRun and Error are left out, so in those states the dialog opens with blank corners instead
  // of an error.
  if (state == TwistState::Pass || state == TwistState::TwistedBrtl || state == TwistState::TwistedBltr) {
    wxCommandEvent shown(EVT_TWIST_FINISHED, 0);
    shown.SetInt(1);
    shown.SetExtraLong(0);
    QueueEvent(shown.Clone());
  }
}

// A worker may still share ownership of the relay after the dialog is gone. Forgetting the dialog
// here, before the base classes are torn down, keeps later events away from it.
TwistDialog::~TwistDialog() { relay_->Forget(this); }

void TwistDialog::OnRunTwistAnalyzer(wxCommandEvent &) {
  // One worker at a time on the analyzer and its measurement, also when an
  // earlier dialog's worker outlived it.
  if (!mayClose || analyzer->WorkerRunning()) return;
  // From here until OnTwistFinished accepts an event with this run's number, the buttons stay
  // disabled and vetoable closes are refused.
  exitButton->Disable();
  runButton->Disable();
  mayClose = false;
  for (wxStaticText *label : cornerLabels) label->SetLabel(wxEmptyString);

  // Must come before the worker is constructed, because its constructor copies the current run
  // number. The first run is 1, which makes the opening event's 0 stale.
  ++run_;
  // Set before the thread starts: a worker that ended quickly would otherwise clear the flag first
  // and leave it set for good.
  analyzer->WorkerFlag()->Begin();
  auto *worker = new WorkerThread(analyzer, this);
  // Once started, the detached thread deletes itself, so the pointer must not be used after a
  // successful Run.
  if (worker->Run() != wxTHREAD_NO_ERROR) {
    delete worker;  // never started: not yet deleting itself
    analyzer->WorkerFlag()->End();
    // No evaluation took place: the last verdict must not count as current.
    analyzer->state = TwistState::Error;
    // Goes through the same handler as a worker's ending, with the current run number, so that the
    // buttons and closing are released there.
    wxCommandEvent failed(EVT_TWIST_FINISHED, 0);
    failed.SetString("Failed to start analyze");
    failed.SetExtraLong(run_);
    QueueEvent(failed.Clone());
  }
}

void TwistDialog::OnExitButton(wxCommandEvent &) { Close(false); }

void TwistDialog::OnClose(wxCloseEvent &event) {
  // A close that cannot be vetoed goes through even in the middle of a run. The modal result is 1
  // only for Pass, so a twisted or failed state returns 0.
  if (mayClose || !event.CanVeto()) {
    if (IsModal()) EndModal(analyzer->state == TwistState::Pass ? 1 : 0);
    return;
  }
  event.Veto();
}

void TwistDialog::OnCharHook(wxKeyEvent &event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    // Passing false makes this a close that can be vetoed, so Escape is refused during a run just
    // like the Exit path.
    Close(false);
    return;
  }
  // Without Skip, all other keys would stop here and the controls would lose Tab and typing.
  event.Skip();
}

void TwistDialog::OnTwistProgress(wxCommandEvent &event) {
  // Out-of-range values are pinned to the gauge's limits: 130 shows as 100, -5 as 0.
  gauge->SetValue(std::clamp(event.GetInt(), 0, 100));
  if (!event.GetString().empty()) {
    statusLine->SetLabel(event.GetString());
    Layout();
    Refresh();
  }
}

void TwistDialog::OnTwistFinished(wxCommandEvent &event) {
  // Only the end of the last run started counts: the opening verdict handled
  // after Run was pressed would otherwise free the buttons mid-run.
  if (event.GetExtraLong() != run_) return;
  // The state is read now, not carried by the event, so whoever sends the event must have set the
  // state first.
  const TwistDisplay display = TwistDisplayFor(analyzer->state);
  if (display.picture != TwistDisplay::Unchanged) {
    pushPicture->Show(display.picture == TwistDisplay::Push);
    pullPicture->Show(display.picture == TwistDisplay::Pull);
    okPicture->Show(display.picture == TwistDisplay::Ok);
  }
  for (int i = 0; i < 4; ++i) {
    cornerLabels[i]->SetForegroundColour(display.cornerColour);
    cornerLabels[i]->SetLabel(display.corners[i]);
  }
  statusLine->SetLabel(display.status);
  for (wxStaticText *verdict : {topVerdict, bottomVerdict}) {
    verdict->SetForegroundColour(display.verdictColour);
    verdict->SetLabel(display.verdict);
  }
  exitButton->Enable();
  runButton->Enable();
  mayClose = true;
  // The new labels and picture differ in size from the old ones, so the inner panel is laid out
  // again before the dialog.
  mainPanel->Layout();
  Layout();
  Refresh();
}
