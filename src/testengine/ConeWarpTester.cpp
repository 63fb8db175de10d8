#include "testengine/ConeWarpTester.h"

#include <wx/app.h>

#include <chrono>

#include "platform/clock.h"

namespace {
constexpr uint64_t kCycleMs = 100;
constexpr uint64_t kCountdownStepMs = 1000;
constexpr uint64_t kOutcomeMs = 3000;
}  // namespace

ConeWarpTester::ConeWarpTester(ConeWarp *s, SystemGeometry *g) : step(s), geometry(g) {
  if (geometry && geometry->IsValid()) geometry->GetDisplaySize(&displayWidth, &displayHeight);
  if (step) coneRadius = step->GetConeDiameter() * 0.5f;
}

ConeWarpTester::~ConeWarpTester() = default;

void ConeWarpTester::ShowDialog(const std::shared_ptr<Sync> &sync) {
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    if (sync->abandoned || sync->phase != DialogPhase::None) return;
    sync->phase = DialogPhase::Showing;
  }
  auto *d = new ConeWarpDialog(sync->displayWidth, sync->displayHeight, sync->displayWidth * 0.5f,
                               sync->displayHeight * 0.5f, sync->coneRadius);
  d->SetObserver(sync->observer);
  d->SetLocked(true);
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    sync->dialog = d;
  }
  // Runs inside the modal loop: from then on the run may count on the
  // dialog, unless it stopped waiting for it, in which case the dialog goes.
  d->CallAfter([sync, d] {
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> lock(sync->mutex);
      abandoned = sync->abandoned;
      if (!abandoned && sync->phase == DialogPhase::Showing) sync->phase = DialogPhase::Modal;
      sync->changed.notify_all();
    }
    if (abandoned && d->IsModal()) d->EndModal(wxID_CANCEL);
  });
  d->ShowModal();
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    sync->dialog = nullptr;
    sync->phase = DialogPhase::Gone;
    sync->changed.notify_all();
  }
  d->Destroy();
}

void ConeWarpTester::CloseDialog(const std::shared_ptr<Sync> &sync) {
  ConeWarpDialog *d = nullptr;
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    d = sync->dialog;
  }
  // Valid: the dialog is destroyed on this thread, after its pointer was cleared.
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
  errorText_.clear();
  // Nothing to draw to scale without a display size.
  if (!step || !geometry || !geometry->IsValid() || !(displayWidth > 0) || !(displayHeight > 0)) return false;
  const float targetX = displayWidth * 0.5f, targetY = displayHeight * 0.5f;

  // A state of its own each run: calls of an earlier run may still be queued.
  auto sync = std::make_shared<Sync>();
  sync->displayWidth = displayWidth;
  sync->displayHeight = displayHeight;
  sync->coneRadius = coneRadius;
  sync->observer = observer_;
  sync_ = sync;
  if (!wxTheApp) {
    errorText_ = wxS("Jig dialog did not open");
    return false;
  }
  wxTheApp->CallAfter([sync] { ShowDialog(sync); });
  {
    std::unique_lock<std::mutex> lock(sync->mutex);
    // Shown means in its modal loop, or already gone again (it then no
    // longer needs this run).
    const bool answered = sync->changed.wait_for(lock, std::chrono::milliseconds(openWaitMs_), [&sync] {
      return sync->phase == DialogPhase::Modal || sync->phase == DialogPhase::Gone;
    });
    if (!answered) {
      // A show still to come does nothing; a dialog on its way closes as
      // soon as its loop runs.
      sync->abandoned = true;
      errorText_ = wxS("Jig dialog did not open");
      return false;
    }
    if (sync->phase != DialogPhase::Modal) return false;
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
    std::lock_guard<std::mutex> lock(sync->mutex);
    shown = sync->phase != DialogPhase::Gone;
  }
  if (shown) {
    wxTheApp->CallAfter([sync] { CloseDialog(sync); });
    std::unique_lock<std::mutex> lock(sync->mutex);
    if (!sync->changed.wait_for(lock, std::chrono::milliseconds(closeWaitMs_),
                                [&sync] { return sync->phase == DialogPhase::Gone; })) {
      // The close request stays queued to the application and closes the
      // dialog whenever the GUI thread gets to it, this tester gone or not.
      errorText_ = wxS("Jig dialog did not close");
      return false;
    }
  }
  return result;
}
