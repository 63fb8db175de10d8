// The twist dialog: a full-screen dialog that guides two operators through
// a glass-twist correction. They push and pull the display's corners as the
// corner words say, press "Run twist analyzer", and a worker thread
// RAM-boots the bridge, measures again, judges and returns the device to
// touch mode; the dialog then shows "PUSH", "PULL" or "OK" per corner with a
// picture, until the verdict is "PASS".
//
// The worker reaches the dialog only through a TwistEventRelay, which passes
// queued events on while the dialog lives; once it is gone they go to
// whatever handler the relay was given instead (one that outlives the
// worker), or nowhere.
#pragma once

#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/event.h>

#include <memory>
#include <mutex>

#include "touchtool/TwistAnalyzer.h"

class wxButton;
class wxGauge;
class wxImagePanel;
class wxPanel;
class wxStaticText;

namespace touchtool {

// String: the status line (empty leaves it); integer: the gauge, 0 to 100.
wxDECLARE_EVENT(EVT_TWIST_PROGRESS, wxCommandEvent);
// Integer: 1 when the worker's RAM boot, measurement or return to touch mode
// failed, else 0. The dialog shows the analyzer's state, not the event.
// Extra long: the number of the run it ends (TwistDialog::CurrentRun; 0 for
// the verdict the dialog shows as it opens).
wxDECLARE_EVENT(EVT_TWIST_FINISHED, wxCommandEvent);

}  // namespace touchtool

enum TwistDialogId {
  ID_RUN_TWIST = 105,
  ID_TWIST_EXIT = 106,
};

// What the dialog shows for a verdict.
struct TwistDisplay {
  enum Picture { Push, Pull, Ok, Unchanged };
  // Top-left, top-right, bottom-left, bottom-right.
  const char *corners[4];
  wxColour cornerColour;
  const char *status;
  const char *verdict;  // both verdict words
  wxColour verdictColour;
  Picture picture;  // the one picture shown; Unchanged leaves them as they are
};
TwistDisplay TwistDisplayFor(TwistState state);

// Passes events queued to it on to its target, at first the dialog; drops
// them while it has none. Safe from any thread.
class TwistEventRelay : public wxEvtHandler {
 public:
  explicit TwistEventRelay(wxEvtHandler *target) : target_(target) {}
  void QueueEvent(wxEvent *event) override;
  void AddPendingEvent(const wxEvent &event) override { QueueEvent(event.Clone()); }
  // From now on events go to target (null: dropped).
  void Retarget(wxEvtHandler *target);
  // Drops target if events still go to it: it is going away.
  void Forget(wxEvtHandler *target);

 private:
  std::mutex mutex_;
  wxEvtHandler *target_;
};

class TwistDialog : public wxDialog {
 public:
  TwistDialog(TwistAnalyzer *analyzer, wxWindow *parent);
  ~TwistDialog() override;

  void OnRunTwistAnalyzer(wxCommandEvent &event);
  void OnExitButton(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);
  void OnTwistProgress(wxCommandEvent &event);
  void OnTwistFinished(wxCommandEvent &event);

  // The way in for the worker and whatever it calls.
  std::shared_ptr<TwistEventRelay> GetRelay() const { return relay_; }
  // The number of the last run started (0 before the first): a worker ends
  // its finished event with the number it was started under.
  long CurrentRun() const { return run_; }

  // Clear while the worker runs: the dialog then refuses to close.
  bool mayClose = true;
  TwistAnalyzer *analyzer;
  // Children, owned by the window tree.
  wxPanel *mainPanel = nullptr;
  wxButton *exitButton = nullptr;
  wxButton *runButton = nullptr;
  // Top-left, top-right, bottom-left, bottom-right.
  wxStaticText *cornerLabels[4] = {};
  wxStaticText *statusLine = nullptr;
  wxGauge *gauge = nullptr;
  wxImagePanel *pushPicture = nullptr;
  wxImagePanel *pullPicture = nullptr;
  wxImagePanel *okPicture = nullptr;
  wxStaticText *topVerdict = nullptr;
  wxStaticText *bottomVerdict = nullptr;

 private:
  // Escape asks the dialog to close, as the close box would.
  void OnCharHook(wxKeyEvent &event);

  std::shared_ptr<TwistEventRelay> relay_;
  long run_ = 0;

  wxDECLARE_EVENT_TABLE();
};
