// The cone-warp test with the operator: opens the full-screen jig dialog on
// the GUI thread, asks for a clear screen, counts down, lets the cone-warp
// step measure while the measurement says when to ask for the jig, shows the
// outcome, tries up to three times and closes the dialog. The verdict stays
// in the ConeWarp step.
//
// Run blocks the calling (work) thread; the GUI thread runs OnShowDialog and
// OnTestDone, reached only through EVT_CONE_WARP_SHOW and EVT_CONE_WARP_DONE
// posted to the tester. The work thread touches no window: it learns that
// the dialog's modal loop runs from a flag set inside that loop, and talks
// to the dialog only through its setters. Both waits for the GUI thread are
// bounded; a run whose dialog never opened returns false without an attempt,
// and one whose dialog went away stops updating it. Once the wait for the
// dialog to close has run out, Run returns and its owner may delete the
// tester while the dialog is still up: so the dialog holds nothing of the
// tester (the tester is not on its handler chain, and what the GUI thread
// does after the modal loop touches only the shared state), and the close
// request that the tester's own queue would lose with the tester is also
// queued to the dialog. Sleeps go through the clock seam.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/event.h>

#include "comm/SystemGeometry.h"
#include "testengine/ConeWarp.h"
#include "testengine/ConeWarpDialog.h"
#include "testengine/ConeWarpListener.h"

wxDECLARE_EVENT(EVT_CONE_WARP_SHOW, wxCommandEvent);
wxDECLARE_EVENT(EVT_CONE_WARP_DONE, wxCommandEvent);

class ConeWarpTester : public wxEvtHandler, public ConeWarpListener {
 public:
  ConeWarpTester(ConeWarp *step, SystemGeometry *geometry);
  ~ConeWarpTester() override;

  // The whole operator run; the result of the last attempt (false when the
  // step or a geometry with a display size is missing, or no attempt was made).
  bool Run();

  void OnShowDialog(wxCommandEvent &event);
  void OnTestDone(wxCommandEvent &event);

  void OnStarted() override;
  void OnWarmedUp() override;
  void OnUpdate(int32_t a, int32_t b, int32_t c) override;

  // Tests: called with the dialog's state after every change the run makes.
  void SetDialogObserver(std::function<void(const ConeWarpDisplayState &)> observer) {
    observer_ = std::move(observer);
  }
  // Longest real-time wait for the GUI thread to open or close the dialog.
  void SetGuiWaitMs(int ms) { guiWaitMs_ = ms; }

 private:
  enum class DialogPhase { None, Showing, Modal, Gone };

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

  // What the two threads share about the dialog. Held by a shared pointer so
  // that a call the GUI thread still has queued never reaches a deleted tester.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    DialogPhase phase = DialogPhase::None;
    ConeWarpDialog *dialog = nullptr;  // set by the GUI thread while the dialog exists
    bool abandoned = false;            // Run gave up waiting: a late show does nothing
  };
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  int guiWaitMs_ = 30000;
  std::function<void(const ConeWarpDisplayState &)> observer_;
};
