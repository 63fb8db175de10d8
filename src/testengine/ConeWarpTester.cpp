#include "testengine/ConeWarpTester.h"

#include <chrono>

#include "platform/clock.h"

wxDEFINE_EVENT(EVT_CONE_WARP_SHOW, wxCommandEvent);
wxDEFINE_EVENT(EVT_CONE_WARP_DONE, wxCommandEvent);

namespace {
constexpr uint64_t kCycleMs = 100;
constexpr uint64_t kCountdownStepMs = 1000;
constexpr uint64_t kOutcomeMs = 3000;
}  // namespace

ConeWarpTester::ConeWarpTester(ConeWarp *s, SystemGeometry *g) : step(s), geometry(g) {
  if (geometry && geometry->IsValid()) geometry->GetDisplaySize(&displayWidth, &displayHeight);
  if (step) coneRadius = step->GetConeDiameter() * 0.5f;
  Bind(EVT_CONE_WARP_SHOW, &ConeWarpTester::OnShowDialog, this);
  Bind(EVT_CONE_WARP_DONE, &ConeWarpTester::OnTestDone, this);
}

ConeWarpTester::~ConeWarpTester() = default;

void ConeWarpTester::OnShowDialog(wxCommandEvent &) {
  std::shared_ptr<Sync> sync = sync_;
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    if (sync->abandoned || sync->phase != DialogPhase::None) return;
    sync->phase = DialogPhase::Showing;
  }
  auto *d = new ConeWarpDialog(displayWidth, displayHeight, displayWidth * 0.5f, displayHeight * 0.5f, coneRadius);
  d->SetObserver(observer_);
  d->SetLocked(true);
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    sync->dialog = d;
  }
  // Runs inside the modal loop: from then on the run may count on the dialog.
  d->CallAfter([sync] {
    std::lock_guard<std::mutex> lock(sync->mutex);
    if (sync->phase == DialogPhase::Showing) sync->phase = DialogPhase::Modal;
    sync->changed.notify_all();
  });
  d->ShowModal();
  // The tester may be gone by now (its run stopped waiting for this): from
  // here on only the shared state and the dialog are touched.
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    sync->dialog = nullptr;
    sync->phase = DialogPhase::Gone;
    sync->changed.notify_all();
  }
  d->Destroy();
}

void ConeWarpTester::OnTestDone(wxCommandEvent &) {
  ConeWarpDialog *d = nullptr;
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    d = sync_->dialog;
  }
  if (d && d->IsModal()) d->EndModal(wxID_OK);
}

void ConeWarpTester::WithDialog(const std::function<void(ConeWarpDialog &)> &fn) {
  std::lock_guard<std::mutex> lock(sync_->mutex);
  // The dialog is destroyed only after the GUI thread cleared the pointer under this lock.
  if (sync_->dialog && sync_->phase == DialogPhase::Modal) fn(*sync_->dialog);
}

void ConeWarpTester::Status(const wxString &text) {
  WithDialog([&text](ConeWarpDialog &d) { d.SetStatusText(text); });
}

void ConeWarpTester::OnStarted() {}

void ConeWarpTester::OnWarmedUp() {
  WithDialog([](ConeWarpDialog &d) {
    d.SetStatusText(wxS("Place the warp jig in the circle"));
    d.SetJigState(2, false);
  });
}

void ConeWarpTester::OnUpdate(int32_t, int32_t, int32_t) {}

bool ConeWarpTester::Run() {
  // Nothing to draw to scale without a display size.
  if (!step || !geometry || !geometry->IsValid() || !(displayWidth > 0) || !(displayHeight > 0)) return false;
  const float targetX = displayWidth * 0.5f, targetY = displayHeight * 0.5f;

  wxPostEvent(this, wxCommandEvent(EVT_CONE_WARP_SHOW, 0));
  {
    std::unique_lock<std::mutex> lock(sync_->mutex);
    const auto wait = std::chrono::milliseconds(guiWaitMs_);
    if (!sync_->changed.wait_for(lock, wait, [this] { return sync_->phase != DialogPhase::None; })) {
      sync_->abandoned = true;  // the show event, should it still come, does nothing
      return false;
    }
    // Being shown: the GUI thread is at it and ends in the modal loop (or, if
    // the dialog went at once, in Gone; it then no longer needs this tester).
    sync_->changed.wait(lock, [this] { return sync_->phase != DialogPhase::Showing; });
    if (sync_->phase != DialogPhase::Modal) return false;
  }

  int attempts = 0;
  bool result = false;
  done = false;
  for (bool first = true;; first = false) {
    if (!first) clock_sleep_ms(kCycleMs);
    if (done) break;
    if (step->GetState() == 3) {
      Status(wxS("Error detected. Exiting..."));
      done = true;
      continue;
    }
    Status(wxS("Please clear the screen of all objects"));
    for (int n = countdown; n >= 1; n--) {
      WithDialog([n](ConeWarpDialog &d) { d.SetCountdown(n, false); });
      clock_sleep_ms(kCountdownStepMs);
    }
    WithDialog([](ConeWarpDialog &d) { d.SetCountdown(0, true); });

    result = step->Run(targetX, targetY, this);
    attempts++;
    step->SetMeasureCount(attempts);

    const int state = step->GetState();
    if (state == 3 || state == 0) {
      done = true;
      Status(wxS("Measurement error. Exiting..."));
      WithDialog([](ConeWarpDialog &d) { d.SetJigState(0, true); });
      continue;
    }
    if (result) {
      done = true;
      Status(wxS("Warp jig Detected. You may remove the jig"));
      WithDialog([](ConeWarpDialog &d) {
        d.SetJigState(1, false);
        d.SetResultState(true, false);
      });
    } else {
      wxString first_text, second_text = wxS("Restarting test...");
      if (attempts >= maxAttempts) {
        done = true;
        second_text = wxS("Test failed");
      }
      if (state == 2 || state == 5) {
        first_text = wxS("Warp jig not detected!");
      } else if (state == 4) {
        first_text = wxS("Incorrect warp jig position!");
      } else {
        first_text = wxS("Test failed");
        second_text.clear();
        done = true;
      }
      WithDialog([](ConeWarpDialog &d) {
        d.SetJigState(0, false);
        d.SetResultState(false, false);
      });
      Status(wxString::Format("%s %s", first_text, second_text));
    }
    clock_sleep_ms(kOutcomeMs);
    WithDialog([](ConeWarpDialog &d) {
      d.SetConePosition(0, 0, true);
      d.SetJigState(0, true);
      d.SetResultState(false, true);
    });
  }

  Status(wxS("Shutting down..."));
  bool shown = false;
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    shown = sync_->phase != DialogPhase::Gone;
  }
  if (shown) {
    wxPostEvent(this, wxCommandEvent(EVT_CONE_WARP_DONE, 0));
    std::unique_lock<std::mutex> lock(sync_->mutex);
    if (!sync_->changed.wait_for(lock, std::chrono::milliseconds(guiWaitMs_),
                                 [this] { return sync_->phase == DialogPhase::Gone; })) {
      // The GUI thread is late: the run ends without it. The close request
      // in this tester's queue dies with the tester, so the dialog gets its
      // own; it is valid here, as it is destroyed only after the pointer was
      // cleared under this lock.
      if (ConeWarpDialog *d = sync_->dialog) {
        d->CallAfter([d] {
          if (d->IsModal()) d->EndModal(wxID_OK);
        });
      }
    }
  }
  return result;
}
