// The twist dialog's worker: RAM-boots the product's bridge, lets the
// analyzer measure and judge, resets the bridge so that the device returns
// to its touch firmware and waits for it, also when the measurement threw.
// Detached; it reports only through the dialog's relay and ends with
// EVT_TWIST_FINISHED. While it runs the analyzer's worker flag is set; the
// flag clears just before the finished event goes out, once the worker is
// done with the analyzer. It never holds the dialog: the relay and the flag,
// which it co-owns, are all it touches after that.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <functional>
#include <memory>

class TwistAnalyzer;
class TwistDialog;
class TwistEventRelay;
class TwistWorkerFlag;

class WorkerThread : public wxThread {
 public:
  // Takes the dialog's relay and run number, the analyzer's worker flag
  // and steps at construction (on the GUI thread).
  WorkerThread(TwistAnalyzer *analyzer, TwistDialog *dialog);
  ~WorkerThread() override;

 protected:
  ExitCode Entry() override;

 private:
  // The RAM boot, measurement and return to touch mode; whether all went
  // well. What it throws (after the return to touch mode) ends the run in
  // the error state, with a line on standard output.
  bool Work(wxCommandEvent &progress);

  TwistAnalyzer *analyzer;
  std::shared_ptr<TwistWorkerFlag> flag;
  std::shared_ptr<TwistEventRelay> relay;
  long run;  // the dialog's run this worker does
  // The analyzer's steps for tests; empty: the real ones.
  std::function<bool(wxEvtHandler *, wxCommandEvent *)> steps;
};
