/*
 * Runs the board communication test in a modal dialog, from the search for a broken connection to
 * the log written at closing. Searching and the scan IC commands run on worker threads, which hand
 * their results back as queued events; the board test is driven by a timer that polls counters on
 * the GUI thread. Each finished stage arrives in an event handler that shows a failure, starts the
 * next test or shows the pass. The GUI thread publishes a snapshot in live_ after state changes,
 * and that is what the view is given to draw from.
 */
#include "station/CommtestDialog.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cmath>

#include "comm/SystemGeometry.h"
#include "comm/UnexpectedError.h"
#include "platform/clock.h"
#include "station/CommtestLog.h"
#include "station/CommtestView.h"
#include "station/MeasuredText.h"
#include "station/ProdStationBase.h"
#include "station/StationEvents.h"
#include "rundata/ErrorDescription.h"
#include "testengine/AsicIdentity.h"

wxDEFINE_EVENT(EVT_COMMTEST_INIT_DONE, CommtestResultEvent);
wxDEFINE_EVENT(EVT_COMMTEST_ERROR, CommtestResultEvent);

namespace {

constexpr int kGaugeRange = 100;
// These values select rows of the recovery table in ErrorDescription, so they have to agree with
// it: 17, for example, yields "Replace ED PCBA(s) marked red".
constexpr int kSoftwareError = 14;
constexpr int kTextOnly = 15;
constexpr int kTestDataError = 16;
constexpr int kScanIcCommandError = 17;
constexpr int kBoardcommError = 18;

// The key that shows and hides the outcome text.
constexpr int kToggleTextKey = 84;  // 'T'

// The station application as the workers see it.
class ApplicationHost : public CommtestHost {
 public:
  explicit ApplicationHost(ProdStationBase *application) : application_(application) {}
  // The two interfaces take the arguments in opposite order.
  void PostTestProgress(int phase, const wxString &text) override { application_->PostTestProgress(text, phase); }
  bool TakeCancelRequest() override { return application_->TakeCancelRequest(); }

 private:
  ProdStationBase *application_;
};

// Rounds to whole points and never goes below 1: a 9 point font times 4 becomes 36. The font is a
// copy, so the caller's stays as it is.
wxFont Scaled(wxFont font, double factor) {
  font.SetPointSize(std::max(1, static_cast<int>(std::lround(font.GetPointSize() * factor))));
  return font;
}

wxButton *BigButton(wxWindow *parent, wxWindowID id, const wxString &label) {
  auto *button = new wxButton(parent, id, label, wxDefaultPosition, wxSize(200, 100));
  button->SetFont(Scaled(button->GetFont(), 2));
  return button;
}

}  // namespace

// Result and text travel in the fields of wxCommandEvent. The handlers take a result of 0 as
// success and anything else as failure.
CommtestResultEvent::CommtestResultEvent(wxEventType type, int result, const wxString &text, int errorType)
    : wxCommandEvent(type), errorType_(errorType) {
  SetInt(result);
  SetString(text);
}

// The two worker threads: each runs one worker body of the dialog, which
// outlives it because every close is refused until the body's done event
// has arrived.
class CommtestWorkerThread : public wxThread {
 public:
  // A detached thread object deletes itself when Entry has returned, so nobody may keep or join a
  // pointer to it.
  CommtestWorkerThread(CommtestDialog *dialog, int kind) : wxThread(wxTHREAD_DETACHED), dialog_(dialog), kind_(kind) {}

 protected:
  ExitCode Entry() override {
    dialog_->RunWorker(kind_);
    // The last use of the dialog. Once the count is zero its destructor may proceed, so nothing
    // after this line may touch dialog_.
    --dialog_->workersAlive_;
    return 0;
  }

 private:
  CommtestDialog *dialog_;
  int kind_;
};

// Without an application host_ stays null, and the search is handed that null pointer. In
// automatic mode the board test ends by countdown; otherwise it runs until the operator stops it.
CommtestDialog::CommtestDialog(wxWindow *parent, ProdStationBase *application, const wxString &logFolder,
                               bool automatic)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxWANTS_CHARS, "dialog"),
      host_(application ? std::make_unique<ApplicationHost>(application) : nullptr),
      geometry_(std::make_shared<SystemGeometry>()),
      timer_(this),
      automatic_(automatic),
      errorTextShown_(automatic) {
  auto *top = wxDynamicCast(parent, wxTopLevelWindow);
  SetTitle((top ? top->GetTitle() : wxString()) + " - Boardcomm Test");
  // The size has to be taken over before the status width is worked out from it: a parent 1200
  // pixels wide gives a status line and gauge of 804.
  if (parent) SetSize(parent->GetSize());

  view_ = MakeCommtestView(this, &live_);
  view_->HideErrorText(true);

  const int wide = GetSize().GetWidth() * 67 / 100;
  infoPanel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
  status_ = "Commtest Initialization";
  statusText_ = new MeasuredText(infoPanel_, wxID_ANY, status_, wxDefaultPosition,
                                 wxSize(wide, -1), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  statusText_->SetFont(Scaled(GetFont(), 4));
  gauge_ = new wxGauge(infoPanel_, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(wide, -1),
                       wxGA_HORIZONTAL | wxGA_SMOOTH);
  auto *infoSizer = new wxBoxSizer(wxVERTICAL);
  infoSizer->Add(statusText_, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
  infoSizer->Add(gauge_, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
  infoSizer->AddSpacer(10);
  infoPanel_->SetSizer(infoSizer);

  // "Close" is made before "Stop": both carry the OK id, and the Escape key
  // and the title bar click the first one.
  closePanel_ = new wxPanel(this);
  auto *closeSizer = new wxBoxSizer(wxHORIZONTAL);
  closeSizer->Add(BigButton(closePanel_, wxID_OK, "Close"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  closePanel_->SetSizer(closeSizer);

  stopResetPanel_ = new wxPanel(this);
  auto *stopSizer = new wxBoxSizer(wxHORIZONTAL);
  stopSizer->Add(BigButton(stopResetPanel_, wxID_CLEAR, "Reset"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  stopSizer->AddSpacer(100);
  stopSizer->Add(BigButton(stopResetPanel_, wxID_OK, "Stop"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  stopResetPanel_->SetSizer(stopSizer);
  stopResetPanel_->Hide();

  auto *main = new wxFlexGridSizer(1);
  // Only row 0, the view, takes up spare height. Hidden panels claim no space in the sizer, so
  // showing or hiding one needs a new layout before the view fits again.
  main->AddGrowableRow(0);
  main->AddGrowableCol(0);
  main->Add(view_->GetWindow(), 1, wxEXPAND | wxALL, 10);
  main->Add(infoPanel_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 10);
  main->Add(closePanel_, 0, wxALIGN_CENTER_HORIZONTAL);
  main->Add(stopResetPanel_, 0, wxALIGN_CENTER_HORIZONTAL);
  SetSizer(main);

  logFolder_ = logFolder.empty() ? wxGetCwd() : logFolder;
  if (!wxFileName::DirExists(logFolder_)) ProdStationBase::EnsureFolder(logFolder_);

  Bind(wxEVT_CLOSE_WINDOW, &CommtestDialog::OnClose, this);
  Bind(wxEVT_BUTTON, &CommtestDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CommtestDialog::OnReset, this, wxID_CLEAR);
  Bind(wxEVT_TIMER, &CommtestDialog::OnTimer, this, timer_.GetId());
  Bind(EVT_INIT_PROGRESS, &CommtestDialog::OnInitProgress, this);
  Bind(EVT_COMMTEST_INIT_DONE, &CommtestDialog::OnInitDone, this);
  Bind(EVT_COMMTEST_ERROR, &CommtestDialog::OnCommtestError, this);

  if (parent) CentreOnParent();
  // Comes after all controls have been created, because the walk reaches just the windows that
  // exist now.
  BindKeyDown(this);
  PublishLiveState();
}

// The wait belongs in the body: members the workers use, such as bridge_, are destroyed right
// after it. Queuing an event does not need a running event loop, so a worker can finish while this
// thread sleeps.
CommtestDialog::~CommtestDialog() {
  timer_.Stop();
  // A worker still inside its body posts to this dialog; let it leave first.
  while (workersAlive_.load() > 0) wxMilliSleep(10);
}

// Key events do not travel from a child up to its parent, so the handler is bound to the whole
// window tree.
void CommtestDialog::BindKeyDown(wxWindow *window) {
  window->Bind(wxEVT_KEY_DOWN, &CommtestDialog::OnKeyDown, this);
  for (wxWindow *child : window->GetChildren()) BindKeyDown(child);
}

// wxWidgets calls this while the dialog is being initialised for showing, which makes it the start
// of the test.
bool CommtestDialog::TransferDataToWindow() {
  if (!StartInitialization()) ShowFailure("Initialization failed", kSoftwareError);
  return wxDialog::TransferDataToWindow();
}

// Reached through the standard OK handling after OnOk has skipped its event; this is where the log
// gets written.
bool CommtestDialog::TransferDataFromWindow() {
  bridge_.Reset();
  WriteLogFile();
  return wxDialog::TransferDataFromWindow();
}

// ---------------------------------------------------------------- workers

bool CommtestDialog::LaunchWorker(int kind) {
  auto *thread = new CommtestWorkerThread(this, kind);
  // Counted before Run, since a quick worker may finish and count itself down before Run returns.
  ++workersAlive_;
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    --workersAlive_;
    // A thread that did not start never reaches Entry and so does not delete itself.
    delete thread;
    return false;
  }
  return true;
}

bool CommtestDialog::StartInitialization() {
  startTime_ = wxDateTime::Now();
  ShowInitView();
  // Belongs to the GUI thread and is cleared when the done event is handled, whereas workersAlive_
  // is lowered by the worker itself. The first guards closing, the second destruction.
  workerRunning_ = true;
  if (!LaunchWorker(kCommtestSearch)) {
    workerRunning_ = false;
    return false;
  }
  return true;
}

void CommtestDialog::PostInitProgress(int value, const wxString &text) {
  wxCommandEvent event(EVT_INIT_PROGRESS);
  event.SetInt(value);
  event.SetString(text);
  // The queue owns the clone, so the local event may go out of scope. The gauge changes later,
  // when OnInitProgress runs on the GUI thread.
  wxQueueEvent(this, event.Clone());
}

int CommtestDialog::FindBrokenConnection() {
  CommtestInitialisation init(this, host_.get());
  const int result = init.FindBrokenConnection();
  const CommtestInitOutcome &outcome = init.Outcome();
  auto *event = new CommtestResultEvent(EVT_COMMTEST_INIT_DONE, outcome.result, outcome.text, outcome.errorType);
  // The outcome belongs to init, which is gone when this method returns, while the event is
  // handled later; it therefore carries a copy.
  event->initOutcome = std::make_shared<CommtestInitOutcome>(outcome);
  wxQueueEvent(this, event);
  return result;
}

void CommtestDialog::RunScanIcTest() {
  auto outcome = std::make_shared<ScanIcTestOutcome>(RunScanIcCommands(bridge_, scanIcCount_, this));
  clock_sleep_ms(20);
  // Read now, because the outcome is moved into the event before that is queued.
  const bool failed = outcome->failed;
  auto *event = new CommtestResultEvent(EVT_COMMTEST_ERROR, failed ? -1 : 0,
                                        failed ? "One or more scan ic commands failed" : "",
                                        kScanIcCommandError);
  event->scanIcOutcome = std::move(outcome);
  wxQueueEvent(this, event);
}

void CommtestDialog::RunWorker(int kind) {
  wxString error;
  const bool search = kind == kCommtestSearch;
  // A body that throws must still lead to a done event. Without one workerRunning_ would stay true
  // and OnOk would refuse to close the dialog.
  if (RunCatching([&] { search ? static_cast<void>(FindBrokenConnection()) : RunScanIcTest(); }, &error)) return;
  const wxString text = UnexpectedErrorLine("Commtest", error);
  if (search) {
    wxQueueEvent(this, new CommtestResultEvent(EVT_COMMTEST_INIT_DONE, -1, text, kSoftwareError));
    return;
  }
  // An outcome of its own, so the dialog takes the stage as ended.
  auto *event = new CommtestResultEvent(EVT_COMMTEST_ERROR, -1, text, kSoftwareError);
  event->scanIcOutcome = std::make_shared<ScanIcTestOutcome>();
  event->scanIcOutcome->failed = true;
  wxQueueEvent(this, event);
}

// ---------------------------------------------------------------- views

wxString CommtestDialog::GetStatusText() const { return status_; }

int CommtestDialog::GetGaugeValue() const { return gauge_->GetValue(); }

void CommtestDialog::RelayoutAndRefresh() {
  Layout();
  Refresh();
}

// A value of -1 keeps the gauge and a lower one advances it by one: at 40, -1 gives 40 and -2
// gives 41. At 100, -2 would give 101, which is out of range and ignored. An empty text leaves the
// status line unchanged.
void CommtestDialog::SetStatus(int value, const wxString &text) {
  if (value == -1) {
    value = gauge_->GetValue();
  } else if (value < -1) {
    value = gauge_->GetValue() + 1;
  }
  if (value >= 0 && value <= gauge_->GetRange()) gauge_->SetValue(value);
  if (!text.empty()) {
    // The status line keeps its width; a text wider than that goes on over
    // more lines, and the picture above gives up the height they need.
    status_ = text;
    statusText_->SetLabelText(text);
    // Wrap puts line breaks into the label, which is why status_ holds the text separately and
    // unbroken.
    statusText_->Wrap(statusText_->GetMinSize().GetWidth());
    // The cached best size still has the height of the previous text, and the layouts below would
    // use it.
    statusText_->InvalidateBestSize();
    infoPanel_->Layout();
    Layout();
  }
  statusText_->Refresh();
}

void CommtestDialog::ShowInitView() {
  SetStatus(0, "Commtest Initialization...");
  infoPanel_->Show();
  closePanel_->Hide();
  RelayoutAndRefresh();
}

void CommtestDialog::OnInitProgress(wxCommandEvent &event) { SetStatus(event.GetInt(), event.GetString()); }

void CommtestDialog::PublishLiveState() {
  CommtestLiveState state;
  state.phase = GetTestKind();
  state.scanIcCount = scanIcCount_;
  state.boardStates = statistics_.boardStates;
  state.linkStates = statistics_.linkStates;
  state.flagCount = statistics_.count;
  state.remainingMs = countdown_;
  state.errorTextShown = errorTextShown_;
  FormatStatistics(state.counterText, true);
  // A plain pointer into geometry_. Whoever replaces geometry_ must publish again before the view
  // draws, as OnInitDone does within one handler.
  state.geometry = geometry_->IsValid() ? geometry_.get() : nullptr;
  live_.Publish(std::move(state));
}

int CommtestDialog::FormatStatistics(wxString &text, bool useScanIcCount) const {
  // The leading :: is needed: the bare name would find this method instead of the free function.
  return ::FormatStatistics(counters_, text, useScanIcCount, scanIcCount_);
}

// Shared ending of failed stages. The text is also kept in errorText_, from which WriteLogFile
// takes it.
void CommtestDialog::ShowFailure(const wxString &text, int type) {
  if (automatic_) bridge_.Reset();
  errorText_ = text;
  closePanel_->Show();
  closePanel_->SetFocus();
  infoPanel_->Hide();
  const ErrorDescription description(text, type);
  view_->ShowError(&description, false);
  view_->HideErrorText(false);
  RelayoutAndRefresh();
}

void CommtestDialog::PostCommtestError(int result, const wxString &text, int type) {
  // Queued, so the timer handler finishes first. The event has no scanIcOutcome, which tells
  // OnCommtestError that no worker has ended.
  wxQueueEvent(this, new CommtestResultEvent(EVT_COMMTEST_ERROR, result, text, type));
}

// ---------------------------------------------------------------- test sequence

void CommtestDialog::OnInitDone(CommtestResultEvent &event) {
  workerRunning_ = false;
  initDone_ = true;
  // Empty when the search ended in an exception; the members then keep their earlier values.
  if (const auto &outcome = event.initOutcome) {
    usbProductString_ = outcome->usbProductString;
    usbProductId_ = outcome->usbProductId;
    usbVersionString_ = outcome->usbVersionString;
    testFirmwareVersion_ = outcome->testFirmwareVersion;
    scanIcCount_ = outcome->scanIcCount;
    boardCount_ = outcome->boardCount;
    if (outcome->geometry) geometry_ = outcome->geometry;
    if (outcome->identity) identity_ = outcome->identity;
    brokenConnection_ = outcome->brokenConnection;
    // Resizing goes before UpdateStates, which fills the statistics from the data taken over
    // above.
    if (outcome->statisticsSize != 0) statistics_.Resize(outcome->statisticsSize);
    if (outcome->searched) UpdateStates(false);
  }
  PublishLiveState();

  if (event.GetInt() != 0) {
    ShowFailure(event.GetString(), event.GetErrorType());
  } else if (bridge_.Open()) {
    wxString text;
    // StartNextTest leaves the type alone when it has no more tests, so the event's type is the
    // fallback.
    int type = event.GetErrorType();
    if (!StartNextTest(text, type)) ShowFailure(text, type);
  } else {
    ShowFailure("Communication error (test data)", kTestDataError);
  }
  RelayoutAndRefresh();
}

// Advances first, then starts. With two tests the calls use index 0 and 1; a third reaches 2, is
// set back to 1 and returns false, so the index stays on the last test.
bool CommtestDialog::StartNextTest(wxString &text, int &type) {
  ++testIndex_;
  if (testIndex_ >= static_cast<int>(testList_.size())) {
    testIndex_ = static_cast<int>(testList_.size()) - 1;
    text = "No more tests";
    return false;
  }
  PublishLiveState();
  switch (GetTestKind()) {
    case kCommtestScanIcCommands:
      workerRunning_ = true;
      if (LaunchWorker(kCommtestScanIcCommands)) return true;
      workerRunning_ = false;
      text = "Failed to start test (scan ic comm)";
      type = kSoftwareError;
      return false;
    case kCommtestBoardcomm:
      infoPanel_->Hide();
      if (!automatic_) {
        stopResetPanel_->Show();
        closePanel_->Hide();
      }
      RelayoutAndRefresh();
      if (StartBoardcommTest() == 0) {
        StartPollTimer();
        return true;
      }
      text = "Failed to start comm test (boardcomm)";
      type = kSoftwareError;
      return false;
    default:
      text = "No more tests";
      return false;
  }
}

// Switches the test off before on, so the start is made from the off state. The flag is set after
// both calls succeed; -2 and -3 tell which one failed, though the callers just compare with 0.
int CommtestDialog::StartBoardcommTest() {
  if (!bridge_.SetCommtestState(false)) return -2;
  if (!bridge_.SetCommtestState(true)) return -3;
  boardTestRunning_ = true;
  return 0;
}

void CommtestDialog::StartPollTimer() { timer_.Start(kPollPeriodMs); }

void CommtestDialog::StopPollTimer() { timer_.Stop(); }

void CommtestDialog::PollStatistics() {
  uint8_t raw[kCommtestStatsSize] = {};
  if (bridge_.PollCommtestStats(raw)) {
    // A success also clears the failure count, so pollFailures_ counts failures in a row. After a
    // failed poll counters_ keeps the last good values.
    counters_ = DecodeCommtestCounters(raw);
    pollFailures_ = 0;
    return;
  }
  ++pollFailures_;
  bridge_.Close();
  clock_sleep_ms(50);
  bridge_.Open();
}

void CommtestDialog::UpdateStates(bool reset) {
  CommtestStateInputs inputs;
  inputs.brokenConnection = &brokenConnection_;
  inputs.commands = &commands_;
  inputs.scanIcCount = scanIcCount_;
  inputs.counters = &counters_;
  inputs.boardTestRunning = boardTestRunning_;
  statistics_.UpdateStates(GetTestKind(), reset, inputs);
}

void CommtestDialog::OnTimer(wxTimerEvent &) {
  // Polling precedes the countdown check, so the final tick reads the counters before the test is
  // switched off, and the verdict rests on that reading.
  PollStatistics();
  countdown_ -= kPollPeriodMs;
  if (automatic_ && countdown_ <= 0) {
    StopPollTimer();
    if (bridge_.SetCommtestState(false)) boardTestRunning_ = false;
  }
  // States, snapshot and repaint follow in this order so that the picture shows the values of this
  // tick.
  UpdateStates(false);
  PublishLiveState();
  view_->GetWindow()->Refresh();

  if (pollFailures_ > kMaxPollFailures) {
    StopPollTimer();
    // The lost connection is the outcome; no verdict follows in this tick.
    PostCommtestError(-1, "USB Connection lost", kTestDataError);
    return;
  }
  // A running test has no verdict yet. Outside automatic mode each tick with a live connection
  // ends here until the operator stops the test.
  if (boardTestRunning_) return;
  if (CommtestVerdictPasses(counters_, scanIcCount_)) {
    PostCommtestError(0, "No communication error detected", kTextOnly);
  } else {
    PostCommtestError(-1, "Communication error(s) detected", kBoardcommError);
  }
}

// Handles successes as well as errors, from the scan IC worker and from the timer.
void CommtestDialog::OnCommtestError(CommtestResultEvent &event) {
  if (event.scanIcOutcome) {
    workerRunning_ = false;
    commands_ = event.scanIcOutcome->commands;
    UpdateStates(false);
    PublishLiveState();
  }
  if (event.GetInt() != 0) {
    ShowFailure(event.GetString(), event.GetErrorType());
    return;
  }
  // With two tests, index 0 is below 1 and the second test starts; at index 1 the sequence has
  // passed and the code below shows it.
  if (testIndex_ < static_cast<int>(testList_.size()) - 1) {
    wxString text;
    int type = kTextOnly;
    if (!StartNextTest(text, type)) ShowFailure(text, type);
    return;
  }
  if (automatic_) bridge_.Reset();
  view_->ShowError(nullptr, true);
  view_->HideErrorText(false);
  closePanel_->Show();
  closePanel_->SetFocus();
  RelayoutAndRefresh();
}

// ---------------------------------------------------------------- buttons, keys, closing

void CommtestDialog::OnOk(wxCommandEvent &event) {
  // The workers use the bridge and post to this dialog: it stays open
  // until they are done (Escape and the title bar arrive here too).
  if (workerRunning_) return;
  // If the timer kept running, its next tick would find boardTestRunning_ false and post a verdict
  // to a closing dialog.
  StopPollTimer();
  if (bridge_.SetCommtestState(false)) boardTestRunning_ = false;
  // Lets the dialog's standard OK handling run, which calls TransferDataFromWindow and ends the
  // modal loop.
  event.Skip();
}

void CommtestDialog::OnReset(wxCommandEvent &) {
  StopPollTimer();
  // Zeroed before UpdateStates, which is given a pointer to these counters.
  counters_ = CommtestCounterBlock{};
  statistics_.Reset();
  UpdateStates(true);
  view_->ClearErrorText();
  if (automatic_) {
    errorTextShown_ = true;
    view_->HideErrorText(true);
    stopResetPanel_->Hide();
    RelayoutAndRefresh();
  }
  if (StartBoardcommTest() == 0) StartPollTimer();
  // No tick can arrive before this handler returns, so the first one already counts down from the
  // full duration.
  countdown_ = duration_;
  PublishLiveState();
}

void CommtestDialog::OnKeyDown(wxKeyEvent &event) {
  if (event.GetKeyCode() == kToggleTextKey) {
    // Passes the flag before flipping it: while the text counts as shown, true is passed and hides
    // it. Key-down events give the same code for upper and lower case.
    view_->HideErrorText(errorTextShown_);
    errorTextShown_ = !errorTextShown_;
    PublishLiveState();
    RelayoutAndRefresh();
  }
  event.Skip();
}

void CommtestDialog::OnClose(wxCloseEvent &event) {
  // A close that cannot be vetoed goes on even while a worker is active.
  if (event.CanVeto() && (!initDone_ || workerRunning_)) {
    event.Veto();
    return;
  }
  bridge_.Reset();
  // Closing is a click on the first OK button, Close: the test stops and the
  // log is written. The dialog has no cancel button to fall back on.
  if (wxWindow *close = FindWindow(wxID_OK)) {
    // The close event is not skipped, so the dialog's own close handling does not run and closing
    // depends on this click. It travels from the button up to OnOk like a real one.
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(close);
    close->GetEventHandler()->ProcessEvent(click);
  }
}

bool CommtestDialog::WriteLogFile() {
  CommtestLogData data;
  data.folder = logFolder_;
  data.startTime = startTime_.IsValid() ? startTime_ : wxDateTime::Now();
  data.endTime = wxDateTime::Now();
  data.hostName = wxGetHostName();
  data.testFirmwareVersion = testFirmwareVersion_;
  data.errorText = errorText_;
  // The pointers borrow members of the dialog and are needed just for the call below.
  data.brokenConnection = &brokenConnection_;
  data.usbProductString = usbProductString_;
  data.usbProductId = usbProductId_;
  data.usbVersionString = usbVersionString_;
  data.identity = identity_.get();
  data.commands = &commands_;
  data.scanIcCount = scanIcCount_;
  data.counters = &counters_;
  const bool written = WriteCommtestLog(data);
  // Cleared after writing, since the log data points to this object; a further log would not
  // repeat the raw text.
  brokenConnection_.rawText.clear();
  return written;
}

wxString CommtestLogFolder(const wxString &resultFolder) {
  if (resultFolder.empty()) return "./Boardcomm Logs";
  // DirName reads the whole string as a folder, where the plain constructor would take the last
  // part as a file name. "/data/results" becomes "/data/results/Boardcomm_test_logs"; nothing is
  // created on disk.
  wxFileName folder = wxFileName::DirName(resultFolder);
  folder.AppendDir("Boardcomm_test_logs");
  return folder.GetPath();
}

// Blocks until the dialog closes, in automatic mode, and returns the modal return code, which is
// not the test verdict.
int OpenCommtestTool(wxWindow *parent, ProdStationBase *application, const wxString &logFolder) {
  CommtestDialog dialog(parent, application, logFolder, true);
  return dialog.ShowModal();
}
