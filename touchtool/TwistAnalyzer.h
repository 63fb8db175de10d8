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
// reads the state only after the worker's finished event, and ShowDialog
// returns only once its worker has let go of the analyzer (the worker clears
// workerRunning before that event goes out), so no lock is used for the state.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/event.h>

class H5Results;
class QVIntegrationTestWrapper;
class TwistDialog;
class wxWindow;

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

  // Shows a new twist dialog for the product modally on parent and destroys
  // it again; true when it ended on Pass. Returns only after the dialog's
  // worker (if one still runs after a forced close) has let go of the
  // analyzer; what is left of that thread touches only its own relay.
  bool ShowDialog(int productId, wxWindow *parent);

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
  // Set from the start of the dialog's worker until it has let go of the
  // analyzer, just before its finished event.
  std::atomic<bool> workerRunning{false};

 private:
  int productId = 0;
  bool simulate = false;
  QVIntegrationTestWrapper *wrapper;
  TwistDialog *dialog = nullptr;
  int limit = 0;
};
