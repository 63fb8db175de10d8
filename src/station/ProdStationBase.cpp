/*
 * Runs a test station as a wxWidgets application, with window work on the GUI thread and the long
 * hooks on worker threads. A Start click, real or posted, reaches StartRun, which checks the
 * serial number and starts validation; the done events then lead through OnValidateDone and
 * OnWorkDone to FinishRun and ShowResult, and Next returns to the ready view. Workers report back
 * through events queued to the application object and are counted, so that OnExit can wait for
 * them. The window pointers turn null when the frame is destroyed, which is why many methods test
 * panel_ or frame_ first.
 */
#include "station/ProdStationBase.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>

#include "station/ConsoleMessages.h"
#include "station/CustomPanel.h"
#include "station/FirstErrorView.h"
#include "station/MainMenuBarBase.h"
#include "station/ProdStationPanel.h"
#include "station/StationEvents.h"
#include "station/StationThreads.h"
#include "station/TopFrame.h"

namespace {

const wxColour kPassColour(0, 255, 0);
const wxColour kFailColour(255, 0, 0);

// In batch mode nobody can answer an assertion dialog: report and go on.
void PrintAssertAndContinue(const wxString &file, int line, const wxString &func, const wxString &cond,
                            const wxString &msg) {
  std::fprintf(stderr, "wx assertion \"%s\" failed in %s at %s:%d: %s\n", cond.utf8_str().data(),
               func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
}

// The station's icon: the default picture on a black square.
wxIconBundle MakeIcons() {
  wxIconBundle icons;
  for (int side : {16, 32, 48, 64, 128, 256}) {
    wxBitmap bitmap(side, side);
    {
      // The inner block ends the DC before the bitmap is copied into the icon: a bitmap must not
      // be used elsewhere while a memory DC still has it selected.
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxBLACK_BRUSH);
      dc.Clear();
      dc.SetPen(*wxGREY_PEN);
      dc.SetBrush(*wxRED_BRUSH);
      // An eighth of the side is left free on each edge: for side 16 the circle starts at 2, 2 and
      // is 16 - 4 = 12 wide.
      dc.DrawEllipse(side / 8, side / 8, side - side / 4, side - side / 4);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    icons.AddIcon(icon);
  }
  return icons;
}

}  // namespace

// The application object is the last handler wxWidgets asks about a window event, so clicks, Enter
// and keys that no window consumed arrive here. Worker events and posted clicks are queued to this
// object directly.
wxBEGIN_EVENT_TABLE(ProdStationBase, wxApp)
  EVT_MENU(wxID_ANY, ProdStationBase::OnMenu)
  EVT_TEXT_ENTER(ProdStationBase::kSerialFieldId, ProdStationBase::OnSerialEnter)
  EVT_BUTTON(ProdStationBase::kStartId, ProdStationBase::OnStartButton)
  EVT_BUTTON(ProdStationBase::kCancelId, ProdStationBase::OnCancelButton)
  EVT_BUTTON(ProdStationBase::kNextId, ProdStationBase::OnNextButton)
  EVT_BUTTON(ProdStationBase::kExitId, ProdStationBase::OnExitButton)
  EVT_KEY_DOWN(ProdStationBase::OnKeyDown)
  EVT_COMMAND(wxID_ANY, EVT_TEST_PROGRESS, ProdStationBase::OnTestProgress)
  EVT_COMMAND(wxID_ANY, EVT_TEST_SUBPROGRESS, ProdStationBase::OnTestSubProgress)
  EVT_COMMAND(wxID_ANY, EVT_TEST_PULSE, ProdStationBase::OnTestPulse)
  EVT_COMMAND(wxID_ANY, EVT_WORK_DONE, ProdStationBase::OnWorkDone)
  EVT_COMMAND(wxID_ANY, EVT_INIT_PROGRESS, ProdStationBase::OnInitProgress)
  EVT_COMMAND(wxID_ANY, EVT_INIT_DONE, ProdStationBase::OnInitDone)
  EVT_COMMAND(wxID_ANY, EVT_VALIDATE_PROGRESS, ProdStationBase::OnValidateProgress)
  EVT_COMMAND(wxID_ANY, EVT_VALIDATE_DONE, ProdStationBase::OnValidateDone)
  EVT_COMMAND(wxID_ANY, EVT_SHOW_CUSTOM_PANEL, ProdStationBase::OnShowCustomPanel)
  EVT_COMMAND(wxID_ANY, EVT_REFRESH_CUSTOM_PANEL, ProdStationBase::OnRefreshCustomPanel)
  EVT_COMMAND(wxID_ANY, EVT_STATUS_TEXT, ProdStationBase::OnStatusText)
wxEND_EVENT_TABLE()

ProdStationBase::ProdStationBase(const wxString &title, const wxString &stationName, int phaseGaugeRange)
    : title_(title), stationName_(stationName), phaseGaugeRange_(phaseGaugeRange) {
  // Filled in the constructor so that a derived constructor can already extend it with
  // AddCmdLineEntry. The parser reads entries up to the one of kind wxCMD_LINE_NONE, which must
  // stay last.
  cmdLineTable_ = {
      {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
       wxCMD_LINE_OPTION_HELP},
      {wxCMD_LINE_SWITCH, "b", "batch-mode", "run test in batch mode", wxCMD_LINE_VAL_NONE,
       wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_SWITCH, "g", "no-gui", "run test without gui (headless mode), this will also set batch-mode",
       wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_OPTION, "c", "config-file", "test configuration file", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_OPTION, "t", "test-input-file", "test input data file", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_OPTION, "s", "serial-number", "product serial number to use in batch mode", wxCMD_LINE_VAL_STRING,
       wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
  };
}

ProdStationBase::~ProdStationBase() = default;

// ---------------------------------------------------------------- Framework

bool ProdStationBase::OnInit() {
  // Parses the command line (OnInitCmdLine, OnCmdLineParsed).
  if (!wxApp::OnInit()) return false;
  // Returning false here makes wxWidgets end the program without calling OnRun, so a batch run
  // prints no summary in that case.
  if (!BuildMainWindow()) return false;
  // Laid out while the frame is still hidden; OnRun replaces it with the initialisation view
  // unless initialisation is no longer allowed.
  ShowReadyView(false);
  if (batchMode_) {
    PrintOut("== Batch Mode Start == \n");
    if (headless_) PrintOut("Headless Mode On\n");
  }
  // A headless station still has its frame and panels. They are just not shown, so the views, the
  // posted clicks and the closing work as they do with a window.
  if (!headless_) {
    frame_->Show();
    frame_->Layout();
    frame_->Refresh();
  }
  return true;
}

int ProdStationBase::OnRun() {
  if (initAllowed_ && !StartInitThread()) {
    LogError("Initialization failed...", 15);
    // In batch mode this only queues the closing of the frame. The main loop below must still be
    // entered to deliver it.
    ShowInitFailedView();
  }
  // Without a frame nothing could ever end the loop.
  if (frame_) wxApp::OnRun();
  if (!batchMode_) return 0;
  // Messages logged by a worker wait for the GUI thread; they belong before
  // the summary.
  wxLog::FlushActive();
  PrintBatchSummary();
  // FAIL and ERROR both become 1 for the calling process. exitCode_ starts at 2, so a batch run
  // whose frame closes before ExitBatch was called also ends with 1.
  return exitCode_ == 0 ? 0 : 1;
}

int ProdStationBase::OnExit() {
  // The program must not end under a worker that still uses the station.
  cancelRequest_ = true;
  // There is no time limit: a worker body that does not return holds up the exit. The cancel
  // request set above can shorten only a test that asks TakeCancelRequest.
  WaitForWorkers();
  wxApp::OnExit();
  return 0;
}

// The parser takes the entries over at this call, so an entry added later has no effect.
void ProdStationBase::OnInitCmdLine(wxCmdLineParser &parser) { parser.SetDesc(cmdLineTable_.data()); }

bool ProdStationBase::OnCmdLineParsed(wxCmdLineParser &parser) {
  if (parser.Found("batch-mode")) batchMode_ = true;
  // No window means nobody to click, so headless mode switches batch mode on as well.
  if (parser.Found("no-gui")) batchMode_ = headless_ = true;
  wxString value;
  if (parser.Found("config-file", &value)) {
    configFileOverride_ = value;
    PrintOut("ConfigFileName: " + value + "\n");
  }
  if (parser.Found("test-input-file", &value)) {
    testInputFile_ = value;
    PrintOut("TestInputFileName: " + value + "\n");
  }
  if (parser.Found("serial-number", &value)) {
    cmdLineSerialNumber_ = value;
    // Kept apart from the text so that an empty serial number given on purpose differs from none
    // given: OnInitDone uses the first as it is and replaces the second.
    cmdLineSerialGiven_ = true;
    PrintOut("SerialNumber: " + value + "\n");
  }
  if (batchMode_) {
    wxSetAssertHandler(PrintAssertAndContinue);
    // Before anything reads a settings file: its complaints, the toolkit's
    // among them, go to the console, not into a box nobody answers.
    SendMessagesToConsole();
  }
  return true;
}

// wxApp keeps the returned object and deletes it.
wxAppTraits *ProdStationBase::CreateTraits() { return new StationAppTraits; }

// ---------------------------------------------------------------- Command line

void ProdStationBase::AddCmdLineEntry(const wxCmdLineEntryDesc &entry) {
  auto end = std::find_if(cmdLineTable_.begin(), cmdLineTable_.end(),
                          [](const wxCmdLineEntryDesc &e) { return e.kind == wxCMD_LINE_NONE; });
  // An entry behind the end mark would never be read, so the new one goes just before it. The
  // entry holds plain character pointers, so its strings must live until the command line has been
  // parsed.
  cmdLineTable_.insert(end, entry);
}

wxString ProdStationBase::GetConfigFileName(const wxString &defaultName) const {
  // An override given as an empty text counts as none, and the default name is returned.
  if (configFileOverride_.empty()) return defaultName;
  PrintOut("Override config-file: " + configFileOverride_ + "\n");
  return configFileOverride_;
}

void ProdStationBase::ExitBatch(int code) {
  exitCode_ = code;
  if (!frame_) {
    ExitMainLoop();
    return;
  }
  // The close is queued, not carried out here, so the handler that called ExitBatch can finish
  // while frame and panel still exist. The event queue takes ownership of the event.
  auto *close = new wxCloseEvent(wxEVT_CLOSE_WINDOW, frame_->GetId());
  close->SetEventObject(frame_);
  // Makes the close subject to the check in OnFrameClose, which refuses it while workerActive_ is
  // set. The done handlers therefore clear that flag before anything can lead here.
  close->SetCanVeto(true);
  wxQueueEvent(frame_->GetEventHandler(), close);
}

void ProdStationBase::PrintOut(const wxString &text) const {
  // UTF-8 whatever the locale; a text goes out as it stands, never as a format.
  std::fputs(text.utf8_str().data(), stdout);
  // Flushed at once so that the lines appear in time when the output goes to a pipe or a file.
  std::fflush(stdout);
}

void ProdStationBase::PrintBatchSummary() const {
  PrintOut("\n");
  PrintOut("BatchResult: " + GetResultName(exitCode_) + "\n");
  PrintOut("--------\n");
  for (const wxString &line : GetRunLog()) PrintOut(line + "\n");
  PrintOut("--------\n");
  PrintOut("== Batch Mode End == \n");
}

// ---------------------------------------------------------------- Any thread

void ProdStationBase::PostTestProgress(const wxString &text, int phase) {
  QueueStationEvent(this, EVT_TEST_PROGRESS, text, phase);
}

// A value of 0 or more moves the gauge; a negative one leaves it alone (OnTestSubProgress). The
// empty text leaves the label unchanged.
void ProdStationBase::PostTestSubProgress(int value) { QueueStationEvent(this, EVT_TEST_SUBPROGRESS, wxString(), value); }

void ProdStationBase::PostStatusText(const wxString &text) { QueueStationEvent(this, EVT_STATUS_TEXT, text); }

wxString ProdStationBase::EnsureFolder(const wxString &path) {
  if (path.empty()) return wxString();
  {
    wxLogNull quiet;  // a folder that cannot be made is an empty result, not a message box
    if (!wxFileName::DirExists(path) && !wxFileName::Mkdir(path, 0777, wxPATH_MKDIR_FULL)) return wxString();
  }
  // Trailing slashes are reduced to exactly one: "/data//" is cut to "/data" and becomes "/data/".
  // The root "/" is kept by the length test and gets no second slash.
  wxString folder = path;
  while (folder.length() > 1 && folder.EndsWith("/")) folder.RemoveLast();
  if (!folder.EndsWith("/")) folder += "/";
  return folder;
}

// ---------------------------------------------------------------- Workers

template <class Thread>
bool ProdStationBase::StartWorker() {
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // Counted before the thread exists: a worker that finishes at once would otherwise take the
    // count below zero, and WaitForWorkers could miss one that is just starting.
    ++workersRunning_;
  }
  auto *thread = new Thread(this);
  if (RunThread(thread) != wxTHREAD_NO_ERROR) {
    // A thread that did not run will never call WorkerFinished, so its object and its place in the
    // count are given back here.
    delete thread;
    std::lock_guard<std::mutex> lock(workersMutex_);
    --workersRunning_;
    workersDone_.notify_all();
    return false;
  }
  // Setting this after the thread has started is early enough: the done event that clears it is
  // handled on the GUI thread, which is still busy in this method. StartWorker must therefore be
  // called on the GUI thread.
  workerActive_ = true;
  return true;
}

bool ProdStationBase::StartInitThread() {
  // The view changes before the start is attempted. If the thread does not run, the view stays as
  // it is and the caller has to choose the next one.
  ShowInitView();
  return StartWorker<InitThread>();
}

bool ProdStationBase::StartValidateThread() {
  ShowValidateView();
  return StartWorker<ValidateThread>();
}

// Unlike the two methods above, this one leaves the view alone; OnValidateDone has already shown
// the running view.
bool ProdStationBase::StartWorkThread() { return StartWorker<WorkThread>(); }

void ProdStationBase::WorkerFinished(wxEventType doneType, int result) {
  // Queued before the count goes down: as soon as the count is zero OnExit may continue and the
  // station may be destroyed, so nothing may be sent to it after that.
  QueueStationEvent(this, doneType, wxString(), result);
  // Notified under the lock: once the waiter sees no worker left, the station
  // may go, and the condition with it, while a notify after the unlock would
  // still be using it.
  std::lock_guard<std::mutex> lock(workersMutex_);
  --workersRunning_;
  workersDone_.notify_all();
}

void ProdStationBase::WaitForWorkers() {
  std::unique_lock<std::mutex> lock(workersMutex_);
  // The condition is checked before waiting and after each wake-up, so this returns at once when
  // no worker is left and is not misled by a stray wake-up.
  workersDone_.wait(lock, [this] { return workersRunning_ == 0; });
}

// ---------------------------------------------------------------- Run cycle

void ProdStationBase::OnInitDone(wxCommandEvent &event) {
  // Cleared before anything else, because the failed view below may queue a close in batch mode,
  // which OnFrameClose would refuse while the flag is set.
  workerActive_ = false;
  if (event.GetInt() != 0) {
    ShowInitFailedView();
    return;
  }
  ShowReadyView(false);
  if (batchMode_ && panel_) {
    // Must follow ShowReadyView, which empties the field. ChangeValue sets the text without
    // sending a text event.
    panel_->serialField->ChangeValue(cmdLineSerialGiven_ ? cmdLineSerialNumber_ : wxString("batch-mode"));
    PostClick(kStartId);
  }
}

void ProdStationBase::StartRun() {
  // The yield below lets a second click or Enter arrive while the first is still being handled;
  // starting_ turns it away. The view test drops a Start that comes in any other state.
  if (view_ != View::Ready || starting_ || !panel_) return;
  starting_ = true;
  // Taken once and before the yield, so that the three texts below describe the same moment, that
  // of the Start, even when midnight passes in between.
  const wxDateTime now = wxDateTime::Now();
  panel_->startButton->Disable();
  panel_->SetText(panel_->messageLine, wxEmptyString);
  Relayout();
  // Lets the disabled button and the emptied message line be painted. With true, a call made
  // inside another yield is ignored instead of being reported as an error.
  Yield(true);
  startTimestamp_ = now.Format("%Y%m%d_%H%M%S");
  startDate_ = now.Format("%Y-%m-%d");
  startTime_ = now.Format("%H:%M:%S");
  serialNumber_ = panel_->serialField->GetValue();
  starting_ = false;

  // With serial number entry switched off, the hook is not asked and the run goes on with whatever
  // the field holds.
  if (serialEntry_ && !ValidateSerialNumber(serialNumber_)) {
    if (batchMode_) {
      LogError("Invalid serial number!", 15);
      // This only queues the close, so the panel still exists for the lines below.
      ExitBatch(2);
    }
    panel_->startButton->Enable();
    panel_->SetText(panel_->messageLine, "Please enter a correct serial number!");
    Relayout();
    panel_->serialField->SetFocus();
    return;
  }
  if (!StartValidateThread()) {
    // Without its thread the validation never reports back: say so and go back.
    LogError("Device validation could not be started", ErrorDescription::kSoftwareErrorType);
    if (batchMode_)
      ExitBatch(2);
    else
      ShowReadyView(true);
  }
}

void ProdStationBase::OnValidateDone(wxCommandEvent &event) {
  workerActive_ = false;
  const int value = event.GetInt();
  // A refused device ends the cycle before the test, without post-processing and without a result
  // file. In batch mode the value itself becomes the batch result: 1 is kept as 1, not turned into
  // an error code.
  if (value != 0) {
    if (batchMode_)
      ExitBatch(value);
    else
      ShowReadyView(true);
    return;
  }
  ShowRunningView();
  // A Cancel pressed as the previous test ended must not end this one.
  cancelRequest_ = false;
  if (!StartWorkThread()) {
    // The run still ends as an ERROR with its result file.
    LogError("The test could not be started", ErrorDescription::kSoftwareErrorType);
    FinishRun(2);
  }
}

void ProdStationBase::OnWorkDone(wxCommandEvent &event) {
  workerActive_ = false;
  FinishRun(event.GetInt());
}

// For example, r = 0 with p = 1 gives 1, r = 1 with p = 0 stays 1, and r = 1 with p = 2 gives 2.
// With r = 3 the answer is 3 whatever p is.
int ProdStationBase::HandedToWriter(int r, int p) {
  if (r != 0 && r != 1) return r;
  if (r == 1 && p == 0) return 1;
  return p;
}

// For example, a = 0 with w = 2 gives 2, a = 1 with w = 0 stays 1, and a = 2 stays 2 even when the
// writer reports 0. A writer that returns 1 for a PASS turns it into a FAIL.
int ProdStationBase::FoldResult(int a, int w) {
  if (a == 0) return w;
  if (a == 1) return w != 0 ? w : 1;
  return a;
}

void ProdStationBase::FinishRun(int r) {
  const int p = PostProcessResult(r);
  const int a = HandedToWriter(r, p);
  // The writer is given the result before its own outcome is known, so a failed write shows in the
  // result view and the batch result, not in the value the writer received.
  const int w = WriteResultFile(a);
  ShowResult(FoldResult(a, w));
}

wxString ProdStationBase::FailureMessage(const wxString &firstFailure, int failureCount) {
  // With three failures the text is the first one followed by "and 2 other test failures". With a
  // count of 0 or 1 the first text is returned unchanged.
  if (failureCount <= 1) return firstFailure;
  return wxString::Format("%s\n and %d other test failures", firstFailure, failureCount - 1);
}

void ProdStationBase::ShowResult(int result) {
  if (!panel_) return;
  ShowOnly(View::Result, panel_->resultPanel);
  AttachMenuBar(true);
  panel_->SetText(panel_->messageLine, wxEmptyString);
  if (result == 0) {
    panel_->resultText->SetLabelText("PASS");
    panel_->resultPanel->SetBackgroundColour(kPassColour);
  } else if (result == 1) {
    panel_->resultText->SetLabelText("FAIL");
    panel_->resultPanel->SetBackgroundColour(kFailColour);
    panel_->SetText(panel_->messageLine, FailureMessage(GetFirstFailure(1), CountFailures()));
  } else {
    panel_->resultText->SetLabelText("ERROR");
    panel_->resultPanel->SetBackgroundColour(kFailColour);
    // Left out in batch mode, because an error with recovery actions would open a view that waits
    // for an operator.
    if (!batchMode_) ShowErrorDescription(panel_->messageLine);
  }
  panel_->nextButton->SetFocus();
  Relayout();
  if (batchMode_) {
    ExitBatch(result);
    return;
  }
  // When the hook returns true the station moves on by itself. The Next click is posted, so it is
  // handled after this method has returned. The pending flag is not reset here; the station
  // changes it through SetErrorViewsPending.
  if (errorViewsPending_ && ShowErrorViews(false)) PostClick(kNextId);
}

void ProdStationBase::NextUnit() {
  // Posted Next clicks can arrive late or in another state, for instance after the operator has
  // already pressed Next; they are dropped here.
  if (view_ != View::Result) return;
  ShowProductName();
  ShowReadyView(false);
}

void ProdStationBase::CancelRun() {
  // Only leaves a request. The view stays at Running until the test has returned and its done
  // event has been handled.
  if (view_ == View::Running) cancelRequest_ = true;
}

// ---------------------------------------------------------------- Run log

void ProdStationBase::ShowErrorDescription(wxWindow *label) {
  // A static text is set through the panel while there is one, any other window by its plain
  // label, and a null label is accepted and ignored.
  auto *text = dynamic_cast<wxStaticText *>(label);
  auto setLabel = [&](const wxString &value) {
    if (text && panel_)
      panel_->SetText(text, value);
    else if (text)
      text->SetLabelText(value);
    else if (label)
      label->SetLabel(value);
  };
  ErrorDescription *error = GetFirstError();
  if (!error) {
    setLabel(wxEmptyString);
    return;
  }
  if (!error->HasRecoveryActions()) {
    setLabel(error->GetText());
    return;
  }
  // With the frame in the background no error view opens and the label is merely emptied. After a
  // failed start OnFrameActivate makes up for this.
  if (IsFrameActive()) {
    ShowFirstErrorView(frame_, error);
    // Takes effect only in the result view; NextUnit ignores the click when this method was called
    // for the ready or the failed view.
    PostClick(kNextId);
  }
  setLabel(wxEmptyString);
}

void ProdStationBase::ConsoleLog(const wxString &phase, const wxString &text) {
  if (!batchMode_ || text.empty()) return;
  PrintOut("[" + phase + "] " + text + "\n");
}

bool ProdStationBase::IsFrameActive() const { return frame_ && frame_->IsActive(); }

// ---------------------------------------------------------------- Window

bool ProdStationBase::BuildMainWindow() {
  const wxRect area = wxDisplay(0u).GetClientArea();
  frame_ = new TopFrame(nullptr, wxID_ANY, wxEmptyString, area.GetPosition(), area.GetSize(),
                        wxDEFAULT_FRAME_STYLE & ~wxRESIZE_BORDER, "Korvalen Production");
  // Without a native window the frame is of no use: it is given up, and OnInit reports failure.
  if (!frame_->GetHandle()) {
    frame_->Destroy();
    frame_ = nullptr;
    return false;
  }
  frame_->SetTitle("Korvalen Production: " + title_);
  // Escape and Space act as Cancel and Next through the frame's key hook, not
  // through accelerators: those would eat every space typed in the serial field.
  frame_->Bind(wxEVT_CHAR_HOOK, &ProdStationBase::OnFrameCharHook, this);
  frame_->Bind(wxEVT_CLOSE_WINDOW, &ProdStationBase::OnFrameClose, this);
  frame_->Bind(wxEVT_DESTROY, &ProdStationBase::OnFrameDestroyed, this);
  frame_->Bind(wxEVT_ACTIVATE, &ProdStationBase::OnFrameActivate, this);
  frame_->Bind(wxEVT_SHOW, &ProdStationBase::OnFrameShown, this);
  // The bar is created empty and stays off the frame until AddMenuItem sets menuInUse.
  frame_->menuBar = new MainMenuBarBase();
  frame_->menuInUse = false;
  panel_ = new ProdStationPanel(frame_, stationName_, phaseGaugeRange_);
  customPanel_ = new CustomPanel(frame_, this);
  auto *sizer = new wxFlexGridSizer(1);
  sizer->AddGrowableCol(0);
  // Only the first row, that of the station panel, grows with the frame. OnShowCustomPanel
  // therefore sizes the custom panel in the second row itself.
  sizer->AddGrowableRow(0);
  sizer->Add(panel_, 0, wxEXPAND, 0);
  sizer->Add(customPanel_, 0, wxEXPAND, 0);
  frame_->SetSizer(sizer);
  frame_->SetIcons(MakeIcons());
  return true;
}

void ProdStationBase::OnFrameDestroyed(wxWindowDestroyEvent &event) {
  // Destroy events of child windows travel up to the frame as well, so the pointers are cleared
  // only when the frame itself goes. The panels are its children and die with it.
  if (event.GetEventObject() == frame_) {
    frame_ = nullptr;
    panel_ = nullptr;
    customPanel_ = nullptr;
  }
  event.Skip();
}

// A forced close, as from the Exit button or the Exit menu item, cannot be vetoed. It goes through
// even under a running worker, and OnExit then waits for that worker.
void ProdStationBase::OnFrameClose(wxCloseEvent &event) {
  // Closing under a running worker would end the program beneath it.
  if (event.CanVeto() && workerActive_) {
    event.Veto();
    return;
  }
  event.Skip();
}

void ProdStationBase::ShowOnly(View view, wxWindow *subPanel) {
  // Callers must have checked panel_, which the loop below uses without a test.
  view_ = view;
  for (int i = 0; i < ProdStationPanel::kSubPanelCount; ++i) {
    wxPanel *view = panel_->SubPanel(i);
    view->Show(view == subPanel);
  }
}

void ProdStationBase::AttachMenuBar(bool attach) {
  if (!frame_) return;
  if (attach) {
    // Under a window manager GTK first lays the new frame out at a width of
    // one or two pixels, before the manager has told it the frame's size; a
    // menu bar in it then gets less than its items need (GTK complains on
    // every start). The bar joins the frame once the frame is on the screen.
    if (frame_->IsShown() && !frameOnScreen_) return;
    // Without any menu item this changes nothing, so the views can ask for the bar
    // unconditionally.
    if (frame_->menuInUse && frame_->GetMenuBar() != frame_->menuBar) frame_->SetMenuBar(frame_->menuBar);
  } else if (frame_->GetMenuBar()) {
    // Taking the bar off does not delete it; frame_->menuBar keeps it for the next attach.
    frame_->SetMenuBar(nullptr);
  }
}

void ProdStationBase::OnFrameShown(wxShowEvent &event) {
  event.Skip();
  if (event.GetEventObject() != frame_ || !event.IsShown() || frameOnScreen_) return;
  frameOnScreen_ = true;
  // The cycle may already have moved on by the time the frame appears, and validation and test run
  // without a menu bar. ShowResult or ShowReadyView attaches it later in that case.
  if (view_ != View::Validating && view_ != View::Running) {
    AttachMenuBar(true);
    Relayout();
  }
}

void ProdStationBase::Relayout() {
  if (!panel_) return;
  for (int i = 0; i < ProdStationPanel::kSubPanelCount; ++i) {
    if (panel_->SubPanel(i)->IsShown()) panel_->SubPanel(i)->Layout();
  }
  panel_->Layout();
  frame_->Layout();
  panel_->Refresh();
}

// Goes to the application's own event table like a real click, but is handled only after the
// current handler has returned.
void ProdStationBase::PostClick(int id) { wxQueueEvent(this, new wxCommandEvent(wxEVT_BUTTON, id)); }

void ProdStationBase::SetGaugeValue(wxGauge *gauge, int value) {
  // A gauge accepts values from 0 to its range. With a range of 100, a reported 130 becomes 100
  // and -5 becomes 0.
  gauge->SetValue(std::clamp(value, 0, gauge->GetRange()));
}

void ProdStationBase::ShowInitView() {
  if (!panel_) return;
  ShowOnly(View::Initialising, panel_->initPanel);
  AttachMenuBar(true);
  Relayout();
}

void ProdStationBase::ShowReadyView(bool keepMessage) {
  if (!panel_) return;
  ShowOnly(View::Ready, panel_->serialPanel);
  AttachMenuBar(true);
  panel_->startButton->Enable();
  if (keepMessage)
    ShowErrorDescription(panel_->messageLine);
  else
    panel_->SetText(panel_->messageLine, wxEmptyString);
  panel_->serialField->ChangeValue(wxEmptyString);
  if (serialEntry_)
    panel_->serialField->SetFocus();
  else
    panel_->startButton->SetFocus();
  Relayout();
  // Cleared last, since ShowErrorDescription above still reads the first error from it. Entries of
  // the previous run or of the initialisation are gone from here on.
  runLog_.Clear();
}

void ProdStationBase::ShowValidateView() {
  if (!panel_) return;
  ShowOnly(View::Validating, panel_->validatePanel);
  // Keeps menu commands out of reach during validation and test. ShowRunningView does not touch
  // the bar, so it stays off until the next view that attaches it.
  AttachMenuBar(false);
  Relayout();
}

void ProdStationBase::ShowRunningView() {
  if (!panel_) return;
  ShowOnly(View::Running, panel_->runningPanel);
  Relayout();
}

void ProdStationBase::ShowInitFailedView() {
  if (!panel_) return;
  ShowOnly(View::InitFailed, panel_->initFailedPanel);
  AttachMenuBar(true);
  // Keeps OnRun from starting an initialisation after one has already failed.
  initAllowed_ = false;
  panel_->initFailedPanel->SetBackgroundColour(kFailColour);
  if (batchMode_) {
    ExitBatch(2);
  } else {
    ShowErrorDescription(panel_->initFailedText);
    panel_->exitButton->SetFocus();
    // A failed start is shown before the window system has made the new
    // frame the active window, so the error dialog the first error calls for
    // could not open: it opens once the frame is activated.
    ErrorDescription *error = GetFirstError();
    initErrorPending_ = error && error->HasRecoveryActions() && !IsFrameActive();
  }
  Relayout();
}

void ProdStationBase::OnFrameActivate(wxActivateEvent &event) {
  event.Skip();
  if (!event.GetActive() || !initErrorPending_) return;
  // Shown after the activation has been handled, not inside it, and only
  // while the frame is still the active window then.
  CallAfter([this] {
    // Checked again because the state may have changed since the call was queued, and several
    // activations may each have queued one.
    if (!initErrorPending_ || view_ != View::InitFailed || !panel_ || !IsFrameActive()) return;
    // Cleared before the dialog opens: closing it activates the frame again, which would otherwise
    // bring the same dialog back.
    initErrorPending_ = false;
    ShowErrorDescription(panel_->initFailedText);
  });
}

int ProdStationBase::AddMenuItem(const wxString &label, const wxString &menuTitle, const wxString &help) {
  // Needs the frame, so call this only after the main window has been built and while it exists.
  MainMenuBarBase *bar = frame_->menuBar;
  const int index = bar->FindMenu(menuTitle);
  wxMenu *menu = index == wxNOT_FOUND ? nullptr : bar->GetMenu(index);
  if (!menu) {
    menu = new wxMenu();
    bar->Append(menu, menuTitle);
  }
  // Generated ids are negative, so they cannot collide with the fixed positive ids of the
  // station's controls.
  const int id = wxWindow::NewControlId();
  menu->Append(new wxMenuItem(menu, id, label, help, wxITEM_NORMAL));
  frame_->menuInUse = true;
  AttachMenuBar(true);
  return id;
}

void ProdStationBase::SetTitles(const wxString &frameTitle, const wxString &heading) {
  // Stored first, so that titles set before the window exists are picked up by BuildMainWindow.
  title_ = frameTitle;
  stationName_ = heading;
  if (!panel_) return;
  frame_->SetTitle("Korvalen Production: " + frameTitle);
  panel_->SetText(panel_->heading, heading);
  Relayout();
}

void ProdStationBase::EnableSerialNumberEntry(bool on) {
  serialEntry_ = on;
  if (!panel_) return;
  panel_->SetText(panel_->serialPrompt, on ? "Enter serial number:" : "Press Start");
  panel_->serialField->Show(on);
  Relayout();
}

void ProdStationBase::AddLogoBitmaps(const wxString &leftFile, const wxString &rightFile) {
  if (!panel_ || !panel_->serialPanel->GetSizer()) return;
  // The PNG handler is registered once; wxImage owns it afterwards.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  auto load = [](const wxString &file) {
    wxLogNull quiet;  // a missing picture leaves an empty place, not a message box
    wxImage image;
    if (wxFileName::FileExists(file) && image.LoadFile(file, wxBITMAP_TYPE_PNG)) return wxBitmap(image);
    return wxBitmap();
  };
  wxWindow *parent = panel_->serialPanel;
  auto *box = new wxBoxSizer(wxHORIZONTAL);
  box->Add(new wxStaticBitmap(parent, wxID_ANY, load(leftFile), wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"), 0,
           wxLEFT, 100);
  box->AddStretchSpacer();
  box->Add(new wxStaticBitmap(parent, wxID_ANY, load(rightFile), wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"),
           0, wxRIGHT, 100);
  // Position 1 places the pictures below the first item of the serial panel, whose sizer must
  // already hold at least one. Each call inserts another row.
  panel_->serialPanel->GetSizer()->Insert(1, box, 0, wxEXPAND | wxALL, 10);
  panel_->logoBox = box;
  Relayout();
}

void ProdStationBase::PaintCustomPanel(wxDC &dc, const wxSize &size) {
  dc.SetPen(*wxGREY_PEN);
  dc.SetBrush(*wxRED_BRUSH);
  dc.DrawEllipse(CustomPanel::DefaultCircle(size));
}

// ---------------------------------------------------------------- Window events

void ProdStationBase::OnMenu(wxCommandEvent &event) {
  if (event.GetId() == kMenuExitId && frame_) {
    frame_->Close(true);
    return;
  }
  event.Skip();
}

void ProdStationBase::OnSerialEnter(wxCommandEvent &event) {
  if (startOnEnter_) StartRun();
}

void ProdStationBase::OnStartButton(wxCommandEvent &event) { StartRun(); }

void ProdStationBase::OnCancelButton(wxCommandEvent &event) { CancelRun(); }

void ProdStationBase::OnNextButton(wxCommandEvent &event) { NextUnit(); }

void ProdStationBase::OnExitButton(wxCommandEvent &event) {
  if (frame_) frame_->Close(true);
}

void ProdStationBase::OnFrameCharHook(wxKeyEvent &event) {
  if (event.GetModifiers() == wxMOD_NONE) {
    if (event.GetKeyCode() == WXK_ESCAPE && view_ == View::Running) {
      CancelRun();
      return;
    }
    if (event.GetKeyCode() == WXK_SPACE && view_ == View::Result) {
      // Returning without Skip consumes the key. Otherwise the Space would also press the focused
      // Next button.
      NextUnit();
      return;
    }
  }
  event.Skip();
}

void ProdStationBase::OnKeyDown(wxKeyEvent &event) {
  // Exactly Ctrl and Alt: with Shift held as well, the key is passed on.
  if (event.GetModifiers() != (wxMOD_CONTROL | wxMOD_ALT)) {
    event.Skip();
    return;
  }
  switch (event.GetKeyCode()) {
    case 'I':
      // Without pending error views, or with the frame in the background, the key is treated as an
      // ordinary one and passed on.
      if (errorViewsPending_ && IsFrameActive()) {
        if (ShowErrorViews(true)) PostClick(kNextId);
        return;
      }
      break;
    case 'W':
    case 'E':
    case 'C':
      // These keys are consumed whatever the hook returns.
      OnHotKey(event.GetKeyCode());
      return;
  }
  event.Skip();
}

// ---------------------------------------------------------------- Progress

void ProdStationBase::ShowPhaseProgress(wxGauge *gauge, wxStaticText *text, const wxString &phase,
                                        wxCommandEvent &event) {
  // An event without text moves the gauge alone and leaves the last message standing.
  SetGaugeValue(gauge, event.GetInt());
  ConsoleLog(phase, event.GetString());
  if (!event.GetString().empty()) {
    panel_->SetText(text, event.GetString());
    Relayout();
  }
}

void ProdStationBase::OnInitProgress(wxCommandEvent &event) {
  if (panel_) ShowPhaseProgress(panel_->initGauge, panel_->initText, "Init", event);
}

void ProdStationBase::OnValidateProgress(wxCommandEvent &event) {
  if (panel_) ShowPhaseProgress(panel_->validateGauge, panel_->validateText, "Validate", event);
}

void ProdStationBase::OnTestProgress(wxCommandEvent &event) {
  // Printed before the panel test, so the console still gets the line when the window is already
  // gone.
  ConsoleLog("Test", event.GetString());
  if (!panel_) return;
  // An empty text clears the label here, whereas OnTestSubProgress leaves it as it is.
  panel_->SetText(panel_->runningText, event.GetString());
  SetGaugeValue(panel_->phaseGauge, event.GetInt());
  Relayout();
}

void ProdStationBase::OnTestSubProgress(wxCommandEvent &event) {
  ConsoleLog("Test", event.GetString());
  if (!panel_) return;
  if (event.GetInt() >= 0) SetGaugeValue(panel_->subProgressGauge, event.GetInt());
  if (!event.GetString().empty()) {
    panel_->SetText(panel_->runningText, event.GetString());
    Relayout();
  }
}

void ProdStationBase::OnTestPulse(wxCommandEvent &event) {
  // The gauge runs without a definite value until the next SetValue.
  if (panel_) panel_->subProgressGauge->Pulse();
}

void ProdStationBase::OnStatusText(wxCommandEvent &event) {
  if (!panel_) return;
  panel_->SetText(panel_->statusLine, event.GetString());
  Relayout();
}

void ProdStationBase::OnShowCustomPanel(wxCommandEvent &event) {
  if (!panel_) return;
  if (event.GetInt() != 0) {
    panel_->Hide();
    customPanel_->Show();
    const wxRect area = wxDisplay(0u).GetClientArea();
    customPanel_->SetSize(area);
    // The position of a child window counts from its frame's client area, so 0, 0 is the corner of
    // the frame, not of the screen.
    customPanel_->SetSize(0, 0, area.GetWidth(), area.GetHeight());
    customPanel_->Refresh();
  } else {
    customPanel_->Hide();
    panel_->Show();
    // Hands the place back to the station panel through the frame's sizer.
    frame_->Layout();
  }
}

void ProdStationBase::OnRefreshCustomPanel(wxCommandEvent &event) {
  if (customPanel_) customPanel_->Refresh();
}
