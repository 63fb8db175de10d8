// The twist dialog's worker: RAM-boots the product's bridge, lets the
// analyzer measure and judge, resets the bridge so that the device returns
// to its touch firmware and waits for it, also when the measurement threw.
// Detached; it reports only through the dialog's relay and ends with
// EVT_TWIST_FINISHED. While it runs the analyzer's workerRunning flag is
// set; the flag clears just before the finished event goes out, the last
// moment the worker touches the analyzer.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <memory>

class TwistAnalyzer;
class TwistDialog;
class TwistEventRelay;

class WorkerThread : public wxThread {
 public:
  // Takes the dialog's relay at construction (on the GUI thread).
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
  TwistDialog *dialog;  // never dereferenced off the GUI thread
  std::shared_ptr<TwistEventRelay> relay;
  long run;  // the dialog's run this worker does
};
