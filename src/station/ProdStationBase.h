// The production-station shell: the application object of a test station.
//
// It owns the main window, the run log and the first error of a run and the
// command-line state, and drives the cycle of one unit under test:
//
//   Initialising -> Ready -> Validating -> Running -> Result -> Ready ...
//                \-> Init failed
//
// The view shown is the state. Device validation and the test run on worker
// threads; post-processing, the result file and every window work on the GUI
// thread. Everything product-specific comes through ten hooks that a station
// application overrides:
//
//   PaintCustomPanel    GUI     draws the full-screen custom panel
//   InitStation         worker  one-time initialisation, 0 = success
//   RunTest             worker  the test: 0 PASS, 1 FAIL, anything else ERROR
//   ShowProductName     GUI     before every ready view after Next
//   PostProcessResult   GUI     may change the test result
//   ValidateSerialNumber GUI    accepts or rejects the serial number
//   ValidateDevice      worker  0 = go on to the test
//   WriteResultFile     GUI     0 = written
//   ShowErrorViews      GUI     the failure views of a run; true = go on to Next
//   OnHotKey            GUI     Ctrl+Alt+W, E, C
//
// In batch mode (options "batch-mode" or "no-gui") the station fills the
// serial number from the command line, runs one unit, prints a summary and
// ends with exit code 0 for PASS and 1 otherwise. Its messages then go to the
// console, never into a box that waits for a click (ConsoleMessages.h).
#pragma once

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/cmdline.h>
#include <wx/dc.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "rundata/RunLog.h"

class TopFrame;
class ProdStationPanel;
class CustomPanel;
class wxGauge;
class wxStaticText;

class ProdStationBase : public wxApp {
 public:
  // The views of the station; the view shown is the state of the run cycle.
  enum class View { None, Initialising, InitFailed, Ready, Validating, Running, Result };

  // Window ids the station's controls and posted clicks use.
  static constexpr int kSerialFieldId = 300;
  static constexpr int kStartId = 301;
  static constexpr int kNextId = 302;
  static constexpr int kCancelId = 303;
  static constexpr int kExitId = 304;
  static constexpr int kMenuExitId = 1002;

  ProdStationBase(const wxString &title, const wxString &stationName, int phaseGaugeRange);
  ~ProdStationBase() override;

  // ---- Framework
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser &parser) override;
  bool OnCmdLineParsed(wxCmdLineParser &parser) override;

  // ---- Hooks (see the header comment)
  virtual void PaintCustomPanel(wxDC &dc, const wxSize &size);
  virtual int InitStation() { return 0; }
  virtual int RunTest() = 0;
  virtual void ShowProductName() {}
  virtual int PostProcessResult(int result) { return result; }
  virtual bool ValidateSerialNumber(const wxString &serialNumber) = 0;
  virtual int ValidateDevice() = 0;
  virtual int WriteResultFile(int result) = 0;
  virtual bool ShowErrorViews(bool requestedByHotKey) { return false; }
  virtual bool OnHotKey(int keyCode) { return false; }

  // ---- For station applications, any thread
  void PostTestProgress(const wxString &text, int phase);
  void PostTestSubProgress(int value);
  void PostStatusText(const wxString &text);
  // The cancel request of the running test, cleared in the same step.
  bool TakeCancelRequest() { return cancelRequest_.exchange(false); }
  wxString GetSerialNumber() const { return serialNumber_; }
  wxString GetStartTimestamp() const { return startTimestamp_; }
  wxString GetStartTime() const { return startTime_; }
  wxString GetStartDate() const { return startDate_; }
  // The folder with all missing parents created, ending in one "/"; empty for
  // an empty path or a folder that cannot be made.
  static wxString EnsureFolder(const wxString &path);

  // ---- For station applications, GUI thread
  wxString GetExecutionTime() const { return executionTime_; }
  TopFrame *GetFrame() const { return frame_; }
  // Each shows its view and starts its worker; false when the thread does not run.
  bool StartInitThread();
  bool StartValidateThread();
  bool StartWorkThread();

  // ---- Run log and first error (the test thread or the GUI thread, one at a time)
  int LogPass(const wxString &text) { return runLog_.LogPass(text); }
  int LogFail(const wxString &text) { return runLog_.LogFail(text); }
  int LogError(const wxString &text, int type) { return runLog_.LogError(text, type); }
  wxArrayString GetRunLog() const { return runLog_.GetRunLog(); }
  static wxString GetResultName(int result) { return RunLog::GetResultName(result); }
  int CountFailures() const { return runLog_.CountFailures(); }
  wxString GetFirstFailure(int result) const { return runLog_.GetFirstFailure(result); }
  ErrorDescription *GetFirstError() const { return runLog_.GetFirstError(); }
  // Shows the first error: its text in the label for a text-only error, else
  // the error view (the label is then emptied).
  void ShowErrorDescription(wxWindow *label);
  // In batch mode prints "[phase] text" on standard output; nothing for an empty text.
  void ConsoleLog(const wxString &phase, const wxString &text);
  // Set by the test sequence when a failure with its own error view was recorded.
  void SetErrorViewsPending(bool pending) { errorViewsPending_ = pending; }
  bool GetErrorViewsPending() const { return errorViewsPending_; }

  // ---- Command line
  // Adds an entry before the end of the table; call it in the constructor.
  void AddCmdLineEntry(const wxCmdLineEntryDesc &entry);
  wxString GetConfigFileName(const wxString &defaultName) const;
  wxString GetTestInputFileName() const { return testInputFile_; }
  // Stores the batch result and asks the frame to close (ends the main loop
  // when there is no frame).
  void ExitBatch(int code);
  bool IsBatchMode() const { return batchMode_; }
  bool IsHeadless() const { return headless_; }
  int GetExitCode() const { return exitCode_; }

  // ---- Window
  // Adds an item to the menu of that title (created when missing), shows the
  // menu bar from then on, and returns the item's new id.
  int AddMenuItem(const wxString &label, const wxString &menuTitle, const wxString &help);
  void SetTitles(const wxString &frameTitle, const wxString &heading);
  void EnableSerialNumberEntry(bool on);
  void AddLogoBitmaps(const wxString &leftFile, const wxString &rightFile);
  ProdStationPanel *GetPanel() const { return panel_; }
  CustomPanel *GetCustomPanel() const { return customPanel_; }
  View GetView() const { return view_; }

  void ShowInitView();
  void ShowReadyView(bool keepMessage);
  void ShowValidateView();
  void ShowRunningView();
  void ShowResult(int result);
  void ShowInitFailedView();

  // The text of a FAIL result's message line.
  static wxString FailureMessage(const wxString &firstFailure, int failureCount);
  // What the result-file writer is given, from the test's result r and the
  // post-processed result p: post-processing cannot turn a FAIL into a PASS,
  // and an ERROR stays as the test gave it.
  static int HandedToWriter(int r, int p);
  // The final result from what the writer was given (a) and its result (w):
  // a writer's failure replaces a PASS or a FAIL, an ERROR stays.
  static int FoldResult(int a, int w);

 protected:
  // Whether the station window is in front; error dialogs open only then.
  virtual bool IsFrameActive() const;
  // Runs a worker thread; a station under test may refuse to.
  virtual wxThreadError RunThread(wxThread *thread) { return thread->Run(); }
  // The station's log target (ConsoleMessages.h), from the first message on.
  wxAppTraits *CreateTraits() override;

  // ---- Window events (the static table)
  void OnMenu(wxCommandEvent &event);
  void OnSerialEnter(wxCommandEvent &event);
  void OnStartButton(wxCommandEvent &event);
  void OnCancelButton(wxCommandEvent &event);
  void OnNextButton(wxCommandEvent &event);
  void OnExitButton(wxCommandEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  // Escape and Space, seen by the frame before any control.
  void OnFrameCharHook(wxKeyEvent &event);
  void OnFrameClose(wxCloseEvent &event);

  // ---- Station events
  void OnTestProgress(wxCommandEvent &event);
  void OnTestSubProgress(wxCommandEvent &event);
  void OnTestPulse(wxCommandEvent &event);
  void OnWorkDone(wxCommandEvent &event);
  void OnInitProgress(wxCommandEvent &event);
  void OnInitDone(wxCommandEvent &event);
  void OnValidateProgress(wxCommandEvent &event);
  void OnValidateDone(wxCommandEvent &event);
  void OnShowCustomPanel(wxCommandEvent &event);
  void OnRefreshCustomPanel(wxCommandEvent &event);
  void OnStatusText(wxCommandEvent &event);

 private:
  friend class InitThread;
  friend class ValidateThread;
  friend class WorkThread;

  bool BuildMainWindow();
  // Enters the view: its sub-panel shown, the five others hidden.
  void ShowOnly(View view, wxWindow *subPanel);
  void AttachMenuBar(bool attach);
  void Relayout();
  void PostClick(int id);
  void StartRun();
  void CancelRun();
  void NextUnit();
  // Ends a run whose test gave r: post-processing, result file, result view.
  void FinishRun(int r);
  void OnFrameDestroyed(wxWindowDestroyEvent &event);
  void OnFrameActivate(wxActivateEvent &event);
  void OnFrameShown(wxShowEvent &event);
  void PrintOut(const wxString &text) const;
  void PrintBatchSummary() const;
  // Runs on the worker: queues the done event, then lets OnExit go on.
  void WorkerFinished(wxEventType doneType, int result);
  template <class Thread>
  bool StartWorker();
  void WaitForWorkers();
  static void SetGaugeValue(wxGauge *gauge, int value);
  // The init and validate views' progress: gauge, console line, text.
  void ShowPhaseProgress(wxGauge *gauge, wxStaticText *text, const wxString &phase, wxCommandEvent &event);

  wxString title_;
  wxString stationName_;
  wxString serialNumber_;
  wxString cmdLineSerialNumber_;
  bool cmdLineSerialGiven_ = false;
  wxString startTimestamp_;
  wxString startTime_;
  wxString startDate_;
  wxString executionTime_;
  bool serialEntry_ = true;
  int phaseGaugeRange_;
  TopFrame *frame_ = nullptr;
  ProdStationPanel *panel_ = nullptr;
  CustomPanel *customPanel_ = nullptr;
  std::atomic<bool> cancelRequest_{false};
  std::atomic<bool> errorViewsPending_{false};
  bool initAllowed_ = true;
  // The failed start's error dialog waits for the frame to become active.
  bool initErrorPending_ = false;
  // Whether the frame has appeared on the screen: the menu bar waits for it.
  bool frameOnScreen_ = false;
  wxString configFileOverride_;
  bool headless_ = false;
  RunLog runLog_;
  bool batchMode_ = false;
  const bool startOnEnter_ = true;
  int exitCode_ = 2;
  wxString testInputFile_;
  std::vector<wxCmdLineEntryDesc> cmdLineTable_;

  View view_ = View::None;
  // Set while Start works, which lets pending window events run once.
  bool starting_ = false;
  // Set (GUI thread) while a worker's done event is outstanding: the frame
  // does not close under a running worker.
  bool workerActive_ = false;
  // Workers whose body has not returned yet; OnExit waits for them.
  std::mutex workersMutex_;
  std::condition_variable workersDone_;
  int workersRunning_ = 0;

  wxDECLARE_EVENT_TABLE();
};
