// The cone-warp test with the operator: opens the full-screen jig dialog on
// the GUI thread, asks for a clear screen, counts down, lets the cone-warp
// step measure while the measurement says when to ask for the jig, shows the
// outcome, tries up to three times and closes the dialog. The verdict stays
// in the ConeWarp step.
//
// Run blocks the calling (work) thread. It asks the GUI thread to open and
// to close the dialog with calls queued to the application, which outlives
// every run; those calls hold only the state the two threads share, never
// the tester, so the tester may go (its owner deletes it on the work thread)
// while a call to open or close its dialog is still queued. The work thread
// touches no window: it learns that the dialog's modal loop runs from a flag
// set inside that loop, and talks to the dialog only through its setters.
// Both waits for the GUI thread are bounded: a dialog that is not in its
// modal loop within the wait, or not closed within it, ends the run with an
// error text (GetErrorText) and without waiting further; the dialog then
// closes whenever the GUI thread gets to it. A run whose dialog went away
// early stops updating it. Sleeps go through the clock seam.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

#include "comm/SystemGeometry.h"
#include "testengine/ConeWarp.h"
#include "testengine/ConeWarpDialog.h"
#include "testengine/ConeWarpListener.h"

class ConeWarpTester : public ConeWarpListener {
 public:
  ConeWarpTester(ConeWarp *step, SystemGeometry *geometry);
  ~ConeWarpTester() override;

  // The whole operator run; the result of the last attempt (false when the
  // step or a geometry with a display size is missing, no attempt was made,
  // or the GUI thread did not open or close the dialog in time).
  bool Run();
  // Why the last run ended without the dialog in step with it: "Jig dialog
  // did not open" (not in its modal loop within the wait, or no GUI at
  // all), "Jig dialog did not close" (not within the wait); empty otherwise.
  const wxString &GetErrorText() const { return errorText_; }

  void OnStarted() override;
  void OnWarmedUp() override;
  void OnUpdate(int32_t a, int32_t b, int32_t c) override;

  // Tests: called with the dialog's state after every change the run makes.
  void SetDialogObserver(std::function<void(const ConeWarpDisplayState &)> observer) {
    observer_ = std::move(observer);
  }
  // Longest real-time waits for the GUI thread to open the dialog (into its
  // modal loop) and to close it.
  void SetGuiWaitMs(int openMs, int closeMs) {
    openWaitMs_ = openMs;
    closeWaitMs_ = closeMs;
  }

 private:
  enum class DialogPhase { None, Showing, Modal, Gone };

  // What the two threads share about the dialog, held by a shared pointer:
  // the calls queued to the GUI thread keep it, not the tester.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    DialogPhase phase = DialogPhase::None;
    ConeWarpDialog *dialog = nullptr;  // set by the GUI thread while the dialog exists
    bool abandoned = false;            // Run gave up waiting for the dialog to open
    // What the GUI thread makes the dialog with; set before the call to open it.
    float displayWidth = 0;
    float displayHeight = 0;
    float coneRadius = 0;
    std::function<void(const ConeWarpDisplayState &)> observer;
  };

  // On the GUI thread, queued by Run.
  static void ShowDialog(const std::shared_ptr<Sync> &sync);
  static void CloseDialog(const std::shared_ptr<Sync> &sync);

  // Runs fn on the dialog while it is shown; nothing once it has gone.
  void WithDialog(const std::function<void(ConeWarpDialog &)> &fn);
  void Status(const wxString &text);

  ConeWarp *step;
  SystemGeometry *geometry;
  bool done = false;
  float displayWidth = 0;
  float displayHeight = 0;
  float coneRadius = 0;
  int maxAttempts = 3;
  int countdown = 3;

  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();  // the current run's
  int openWaitMs_ = 30000;
  int closeWaitMs_ = 30000;
  std::function<void(const ConeWarpDisplayState &)> observer_;
  wxString errorText_;
};
