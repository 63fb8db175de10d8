// The twist analyzer: judges the two diagonal measures of a measurement,
// BLTR (bottom-left to top-right) and BRTL (bottom-right to top-left),
// against the product's twist limit. A measure below the limit means the
// glass is twisted; which of the two is low tells which opposite corners to
// push and which to pull.
//
// The check run judges its own measurement with Run(none, none, false). The
// twist dialog (ShowDialog) lets two operators correct the glass: its worker
// RAM-boots the bridge, measures again with Run(dialog, progress, true) and
// returns the device to touch mode. In test mode the analyzer simulates its
// verdicts instead of measuring.
//
// Threads: Run with measure true runs on the dialog's worker; the GUI thread
// reads the state only after the worker's finished event, or once the
// worker has let go of the analyzer (it clears its flag before that event
// goes out), so no lock is used for the state.
//
// Who owns what the worker touches: the dialog belongs to ShowDialog, and
// the worker never holds it; it reaches it only through the relay, which it
// co-owns and which drops or passes on what it is given once the dialog has
// gone. The flag that says whether the worker runs is co-owned too: the
// worker's last acts are on that flag and the relay. The analyzer, and the
// wrapper and device it hands the worker, stay until the worker has let go:
// a worker that outlives the bounded wait of ShowDialog is heard of by the
// late target (the application, which keeps its window from closing and
// from starting anything on the wrapper until then), and the analyzer's
// destructor waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/event.h>

class H5Results;
class QVIntegrationTestWrapper;
class TwistDialog;
class TwistEventRelay;
class wxWindow;

// Whether the twist dialog's worker runs, shared by the analyzer and the
// worker: set as the dialog starts a worker, cleared as the worker lets go
// of the analyzer.
class TwistWorkerFlag {
 public:
  void Begin();
  // Clears the flag and wakes whoever waits for it.
  void End();
  bool Running() const;
  // Waits until the flag is clear, at most timeoutMs on the clock seam;
  // whether it is clear.
  bool WaitForEnd(uint64_t timeoutMs);
  // Waits until the flag is clear, however long that takes.
  void WaitForEnd();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
};

enum class TwistState {
  NotRun = 0,       // no evaluation, or a real evaluation in progress
  Pass = 1,         // neither diagonal below the limit
  Error = 2,        // the measurement failed or produced no result
  TwistedBrtl = 3,  // the BRTL measure is below the limit
  TwistedBltr = 4,  // the BLTR measure is below the limit
};

class TwistAnalyzer {
 public:
  // The wrapper is the application's and must outlive the analyzer.
  explicit TwistAnalyzer(QVIntegrationTestWrapper *wrapper);
  // Waits for a worker still running (it uses the analyzer and the
  // wrapper); its events go nowhere from then on.
  ~TwistAnalyzer();
  TwistAnalyzer(const TwistAnalyzer &) = delete;
  TwistAnalyzer &operator=(const TwistAnalyzer &) = delete;

  // From now on verdicts are simulated: Pass, TwistedBltr, TwistedBrtl,
  // Pass, ... one per Run.
  void EnableSimulation();
  bool IsSimulating() const { return simulate; }
  void SetLimit(int limit) { this->limit = limit; }
  int GetLimit() const { return limit; }

  // One evaluation; true when it gave a verdict (Pass or a twist). With
  // measure true it first measures (the "_IntegrationTest" set, no
  // recording), reporting progress as queued copies of event at target
  // (both may be null); otherwise it judges the wrapper's last measurement.
  // A measure that is not a number is never below the limit.
  bool Run(wxEvtHandler *target, wxCommandEvent *event, bool measure);

  // Longest the GUI thread waits in ShowDialog for a worker still running
  // after the dialog's modal loop ended, on the clock seam.
  static constexpr int kWorkerWaitMs = 5000;

  // Shows a new twist dialog for the product modally on parent and destroys
  // it again; true when it ended on Pass. A worker that still runs after a
  // close that could not be vetoed is waited for up to kWorkerWaitMs; one
  // that runs longer is left to end on its own (WorkerRunning stays true),
  // and its events, the finished one last, go to the late target.
  bool ShowDialog(int productId, wxWindow *parent);

  // Whether the dialog's worker still runs (has not let go of the analyzer).
  bool WorkerRunning() const { return worker_->Running(); }
  // The flag the dialog sets as it starts a worker and the worker clears.
  const std::shared_ptr<TwistWorkerFlag> &WorkerFlag() const { return worker_; }
  // Where the events of a worker that outlived its dialog go: a handler
  // that outlives every worker (the application); null drops them.
  void SetLateWorkerTarget(wxEvtHandler *target) { lateTarget_ = target; }

  // Tests: what the dialog's worker does in place of the RAM boot, the
  // measurement and the return to touch mode; its result is the run's. It
  // runs on the worker thread, reporting through target and progress.
  using WorkerSteps = std::function<bool(wxEvtHandler *target, wxCommandEvent *progress)>;
  void SetWorkerSteps(WorkerSteps steps) { workerSteps_ = std::move(steps); }
  const WorkerSteps &GetWorkerSteps() const { return workerSteps_; }

  // The group "_TwistAnalyzer" of the result file. Reports nothing: an
  // error of the HDF5 library while the table is written leaves the group
  // without its "Test Result".
  void WriteResult(H5Results &results);

  // The BLTR and BRTL values written to the result file: the measure
  // truncated toward zero when the wrapper holds a finished measurement,
  // else (and for a measure that is not a number or does not fit) 0.
  void GetResultValues(int32_t *bltr, int32_t *brtl) const;

  int GetProductId() const { return productId; }
  QVIntegrationTestWrapper *GetWrapper() const { return wrapper; }
  TwistDialog *GetDialog() const { return dialog; }

  // The verdict of the last evaluation; read directly by the check run.
  TwistState state = TwistState::NotRun;

 private:
  int productId = 0;
  bool simulate = false;
  QVIntegrationTestWrapper *wrapper;
  TwistDialog *dialog = nullptr;
  int limit = 0;
  std::shared_ptr<TwistWorkerFlag> worker_ = std::make_shared<TwistWorkerFlag>();
  wxEvtHandler *lateTarget_ = nullptr;
  // The relay of the last dialog: a worker still running may hold it.
  std::shared_ptr<TwistEventRelay> lastRelay_;
  WorkerSteps workerSteps_;
};
