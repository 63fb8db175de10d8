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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_ || phase_ != DialogPhase::None) return;
    phase_ = DialogPhase::Showing;
  }
  auto *d = new ConeWarpDialog(displayWidth, displayHeight, displayWidth * 0.5f, displayHeight * 0.5f, coneRadius);
  d->SetObserver(observer_);
  d->SetLocked(true);
  d->PushEventHandler(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog = d;
  }
  // Inside the modal loop: from now on the run may count on it.
  d->CallAfter([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == DialogPhase::Showing) phase_ = DialogPhase::Modal;
    changed_.notify_all();
  });
  d->ShowModal();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog = nullptr;
    phase_ = DialogPhase::Gone;
    changed_.notify_all();
  }
  d->RemoveEventHandler(this);
  d->Destroy();
}

void ConeWarpTester::OnTestDone(wxCommandEvent &) {
  ConeWarpDialog *d = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d = dialog;
  }
  if (d && d->IsModal()) d->EndModal(wxID_OK);
}

void ConeWarpTester::WithDialog(const std::function<void(ConeWarpDialog &)> &fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The dialog is destroyed only after the GUI thread cleared the pointer under this lock.
  if (dialog && phase_ == DialogPhase::Modal) fn(*dialog);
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
    std::unique_lock<std::mutex> lock(mutex_);
    const bool opened = changed_.wait_for(lock, std::chrono::milliseconds(guiWaitMs_),
                                          [this] { return phase_ != DialogPhase::None && phase_ != DialogPhase::Showing; });
    if (!opened || phase_ != DialogPhase::Modal) {
      abandoned_ = true;
      return false;
    }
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
    std::lock_guard<std::mutex> lock(mutex_);
    shown = dialog != nullptr;
  }
  if (shown) {
    wxPostEvent(this, wxCommandEvent(EVT_CONE_WARP_DONE, 0));
    std::unique_lock<std::mutex> lock(mutex_);
    // The GUI thread must be done with this tester before its owner deletes it.
    changed_.wait_for(lock, std::chrono::milliseconds(guiWaitMs_), [this] { return dialog == nullptr; });
  }
  return result;
}
