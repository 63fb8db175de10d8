// The station's board-communication test tool: a modal dialog that checks the
// wiring between the bridge board and the scan controllers in three test
// kinds, one after the other:
//   0 the initialisation with the broken-connection search (CommtestInitThread),
//   1 the scan-controller command test (CommtestTestThread),
//   2 the board-communication test: the bridge drives packets through the
//     chain while a 100 ms timer polls the per-controller counters.
// Closing writes the run's log file (CommtestLog.h).
//
// Threads: the workers never touch the dialog's members. They report only by
// queued events, and their findings travel with their done event; the dialog
// takes them over on the GUI thread and publishes what its canvas paints
// through CommtestLiveData. While a worker runs, every close is refused, so
// the dialog outlives its workers.
//
//   CommtestDialog dialog(frame, application, logFolder, true);
//   dialog.ShowModal();
#pragma once

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "comm/BridgeCommander.h"
#include "station/CommtestWorkers.h"
#include "rundata/CommtestLiveData.h"
#include "rundata/CommtestStatistics.h"

class AsicIdentity;
class CommtestView;
class ProdStationBase;
class SystemGeometry;
class wxGauge;
class wxPanel;
class wxStaticText;

// The result of a worker stage or of the board-communication test: an int
// result (0 success), a text and an error type, all by value, and the
// worker's findings.
class CommtestResultEvent : public wxCommandEvent {
 public:
  CommtestResultEvent(wxEventType type = wxEVT_NULL, int result = 0, const wxString &text = wxEmptyString,
                      int errorType = 0);
  wxEvent *Clone() const override { return new CommtestResultEvent(*this); }

  int GetErrorType() const { return errorType_; }

  std::shared_ptr<CommtestInitOutcome> initOutcome;
  std::shared_ptr<ScanIcTestOutcome> scanIcOutcome;

 private:
  int errorType_;
};

wxDECLARE_EVENT(EVT_COMMTEST_INIT_DONE, CommtestResultEvent);
wxDECLARE_EVENT(EVT_COMMTEST_ERROR, CommtestResultEvent);

class CommtestDialog : public wxDialog, public CommtestProgress {
 public:
  static constexpr int kDurationMs = 30000;
  static constexpr int kPollPeriodMs = 100;
  static constexpr int kMaxPollFailures = 50;

  // application may be null (tests). An empty log folder is the working directory; a
  // missing one is created. In automatic mode the board-communication test
  // ends by itself and the bridge is reset whenever an outcome is shown;
  // otherwise it runs until Stop.
  CommtestDialog(wxWindow *parent, ProdStationBase *application, const wxString &logFolder, bool automatic);
  ~CommtestDialog() override;

  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  // Starts the initialisation; false when its thread does not run.
  bool StartInitialization();
  // The worker bodies (run on the worker threads; tests call them directly).
  int FindBrokenConnection();
  void RunScanIcTest();
  // The body of a worker kind as its thread runs it: what escapes the body
  // ends the stage as a software error that names it, through the stage's
  // own result event, so the dialog does not wait for ever.
  void RunWorker(int kind);

  // CommtestProgress, from the workers: queued to the dialog.
  void PostInitProgress(int value, const wxString &text) override;
  wxEvtHandler *BootProgressHandler() override { return this; }

  // Handlers.
  void OnInitProgress(wxCommandEvent &event);
  void OnInitDone(CommtestResultEvent &event);
  void OnCommtestError(CommtestResultEvent &event);
  void OnTimer(wxTimerEvent &event);
  void OnOk(wxCommandEvent &event);
  void OnReset(wxCommandEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void OnClose(wxCloseEvent &event);

  // State, for the application and for tests.
  const CommtestLiveData &GetLiveData() const { return live_; }
  int GetTestKind() const { return testList_[static_cast<size_t>(testIndex_)]; }
  bool IsInitialisationDone() const { return initDone_; }
  bool IsWorkerRunning() const { return workerRunning_; }
  bool IsBoardTestRunning() const { return boardTestRunning_; }
  const wxString &GetErrorText() const { return errorText_; }
  wxString GetStatusText() const;
  int GetGaugeValue() const;
  const CommtestStatistics &GetStatistics() const { return statistics_; }
  unsigned GetScanIcCount() const { return scanIcCount_; }
  int GetCountdown() const { return countdown_; }
  bool IsErrorTextShownFlag() const { return errorTextShown_; }
  const wxString &GetLogFolder() const { return logFolder_; }
  const wxDateTime &GetStartTime() const { return startTime_; }
  CommtestView *GetView() const { return view_.get(); }
  wxPanel *GetClosePanel() const { return closePanel_; }
  wxPanel *GetStopResetPanel() const { return stopResetPanel_; }
  wxPanel *GetInfoPanel() const { return infoPanel_; }

  // The counters of the last poll, and the whole table.
  int FormatStatistics(wxString &text, bool useScanIcCount) const;
  // Writes the log file (false when it could not be written).
  bool WriteLogFile();

 protected:
  // Starts a worker on its own thread (kind 0 the initialisation, kind 1 the
  // scan-controller command test); false when it does not run.
  virtual bool LaunchWorker(int kind);
  // The 100 ms poll timer.
  virtual void StartPollTimer();
  virtual void StopPollTimer();

 private:
  friend class CommtestWorkerThread;

  void BindKeyDown(wxWindow *window);
  void SetStatus(int value, const wxString &text);
  void ShowInitView();
  bool StartNextTest(wxString &text, int &type);
  int StartBoardcommTest();
  void PollStatistics();
  void UpdateStates(bool reset);
  void ShowFailure(const wxString &text, int type);
  void PostCommtestError(int result, const wxString &text, int type);
  void PublishLiveState();
  void RelayoutAndRefresh();

  std::unique_ptr<CommtestHost> host_;
  std::shared_ptr<SystemGeometry> geometry_;
  BridgeCommander bridge_;
  wxTimer timer_;
  unsigned scanIcCount_ = 0;
  int boardCount_ = 0;
  CommtestCounterBlock counters_{};
  std::vector<ScanIcCommandRecord> commands_;
  CommtestStatistics statistics_;
  BrokenConnectionRecord brokenConnection_;
  std::shared_ptr<AsicIdentity> identity_;
  wxString usbProductString_;
  wxString usbProductId_;
  wxString usbVersionString_;
  wxString testFirmwareVersion_;
  wxString errorText_;
  wxDateTime startTime_;
  wxString logFolder_;
  bool automatic_;
  bool errorTextShown_;
  int countdown_ = kDurationMs;
  int duration_ = kDurationMs;
  int pollFailures_ = 0;
  bool initDone_ = false;
  bool boardTestRunning_ = false;
  std::array<int, 3> testList_{{kCommtestSearch, kCommtestScanIcCommands, kCommtestBoardcomm}};
  int testIndex_ = 0;

  // Set on the GUI thread when a worker is launched, cleared when its done
  // event arrives; workersAlive_ counts threads that have not yet left their
  // body, so the destructor never runs under one.
  bool workerRunning_ = false;
  std::atomic<int> workersAlive_{0};

  CommtestLiveData live_;
  std::unique_ptr<CommtestView> view_;
  wxPanel *infoPanel_ = nullptr;
  wxStaticText *statusText_ = nullptr;
  // The status line's whole text, before it is broken into lines.
  wxString status_;
  wxGauge *gauge_ = nullptr;
  wxPanel *closePanel_ = nullptr;
  wxPanel *stopResetPanel_ = nullptr;
};

// The log folder of the tool for the station's result folder: a folder
// "Boardcomm_test_logs" in it, or "./Boardcomm Logs" without one.
wxString CommtestLogFolder(const wxString &resultFolder);

// Opens the tool modally over parent in automatic mode, as the station's
// hot key and error view do; returns when it was closed.
int OpenCommtestTool(wxWindow *parent, ProdStationBase *application, const wxString &logFolder);
