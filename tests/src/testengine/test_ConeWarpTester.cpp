// The cone-warp operator run and its jig dialog under Xvfb: the drawing to
// scale, the dialog's shape and its refusal to close during a run, and whole
// runs on a scripted tester (virtual clock for the run's sleeps, real time
// for the GUI thread) and on the simulated bridge with a test operator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/rawbmp.h>
#include <wx/timer.h>

#include "sim/sim_frame_producer.h"
#include "testengine/ConeWarp.h"
#include "testengine/ConeWarpDialog.h"
#include "testengine/ConeWarpTester.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "tests/src/testengine/fake_tester.h"
#include "tests/src/testengine/wrapper_on_bridge.h"
#include "tests/support/gui_test.h"
#include "tests/support/sim_bed.h"

namespace {

// ---- Drawing ----------------------------------------------------------------------

struct Picture {
  wxImage image;
  wxColour At(int x, int y) const {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
  }
  int Count(const wxColour &c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(y1, image.GetHeight()); y++)
      for (int x = std::max(0, x0); x < std::min(x1, image.GetWidth()); x++)
        if (At(x, y) == c) n++;
    return n;
  }
};

Picture Draw(int w, int h, const ConeWarpDisplayState &s) {
  wxBitmap bitmap(std::max(w, 1), std::max(h, 1));
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  DrawConeWarp(dc, w, h, s);
  dc.SelectObject(wxNullBitmap);
  return Picture{bitmap.ConvertToImage()};
}

// A 520 x 292.5 mm display on a 1920 x 1080 panel: 3.69 pixels a millimetre.
ConeWarpDisplayState FullHd() {
  ConeWarpDisplayState s;
  s.displayWidth = 520;
  s.displayHeight = 292.5f;
  s.centreX = 260;
  s.centreY = 146.25f;
  s.coneRadius = 50;
  return s;
}

TEST(ConeWarpDrawing, RingAroundTheJigToScale) {
  ConeWarpDisplayState s = FullHd();
  s.jigHidden = false;
  s.jigState = 1;
  const Picture p = Draw(1920, 1080, s);
  const int cx = 960, cy = 540;
  // Inner circle of 184 pixels, ring out to 276.
  EXPECT_EQ(p.At(cx + 180, cy), *wxBLACK);
  EXPECT_EQ(p.At(cx + 190, cy), *wxGREEN);
  EXPECT_EQ(p.At(cx, cy - 272), *wxGREEN);
  EXPECT_EQ(p.At(cx - 280, cy), *wxBLACK);
  s.jigState = 2;
  EXPECT_EQ(Draw(1920, 1080, s).At(cx + 230, cy), *wxBLUE);
  s.jigState = 0;
  EXPECT_EQ(Draw(1920, 1080, s).At(cx + 230, cy), *wxRED);
  s.jigState = 3;  // no such state: no ring
  EXPECT_EQ(Draw(1920, 1080, s).At(cx + 230, cy), *wxBLACK);
}

TEST(ConeWarpDrawing, StatusLineSitsAtAFifthOfTheHeight) {
  ConeWarpDisplayState s = FullHd();
  s.statusText = "Please clear the screen of all objects";
  const Picture p = Draw(1920, 1080, s);
  EXPECT_EQ(p.Count(*wxWHITE, 0, 0, 1920, 216), 0);
  EXPECT_GT(p.Count(*wxWHITE, 0, 216, 1920, 216 + 43), 100);
  EXPECT_EQ(p.Count(*wxWHITE, 0, 216 + 50, 1920, 1080), 0);
  // Centred: as much text left of the middle as right of it, roughly.
  const int left = p.Count(*wxWHITE, 0, 216, 960, 260), right = p.Count(*wxWHITE, 960, 216, 1920, 260);
  EXPECT_NEAR(left, right, (left + right) / 4);
}

TEST(ConeWarpDrawing, CountdownAndFaceTogether) {
  ConeWarpDisplayState s = FullHd();
  s.countdownHidden = false;
  s.countdownNumber = 3;
  s.resultHidden = false;
  s.resultPass = true;
  const Picture p = Draw(1920, 1080, s);
  // The number in the circle, the face above it.
  EXPECT_GT(p.Count(*wxYELLOW, 900, 490, 1020, 590), 50);
  EXPECT_GT(p.Count(*wxYELLOW, 700, 0, 1220, 300), 50);
  s.countdownHidden = true;
  EXPECT_EQ(Draw(1920, 1080, s).Count(*wxYELLOW, 900, 490, 1020, 590), 0);
}

TEST(ConeWarpDrawing, EmptyOrTinyPanelsAndNoDisplayWidthDrawWithoutFailing) {
  ConeWarpDisplayState s = FullHd();
  s.statusText = "x";
  s.jigHidden = s.countdownHidden = s.resultHidden = s.positionHidden = false;
  const Picture none = Draw(0, 0, s);
  EXPECT_EQ(none.At(0, 0), *wxWHITE);  // not even cleared
  Draw(20, 20, s);  // fonts under a pixel are left out
  // No scale without a display width: only the (empty) status line, on black.
  s.displayWidth = 0;
  s.statusText.clear();
  EXPECT_EQ(Draw(200, 100, s).Count(*wxBLACK, 0, 0, 200, 100), 200 * 100);
}

// ---- The dialog ------------------------------------------------------------------

TEST(ConeWarpDialogTest, CoversDisplayZeroWithoutCaptionAndRefusesToCloseWhileLocked) {
  auto *d = new ConeWarpDialog(520, 292.5f, 260, 146.25f, 50);
  EXPECT_EQ(d->GetTitle(), "Cone warp tester");
  EXPECT_EQ(d->GetSize(), wxDisplay(0u).GetClientArea().GetSize());
  for (long bit : {wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxRESIZE_BORDER, wxMAXIMIZE_BOX, wxMINIMIZE_BOX})
    EXPECT_FALSE(d->HasFlag(bit)) << bit;
  EXPECT_EQ(d->GetPanel()->GetState().statusText, "Press ENTER to start");
  d->SetLocked(true);
  bool stillModal = false;
  guitest::ShowModalAndAct(*d, [d, &stillModal] {
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(d);
    d->GetEventHandler()->ProcessEvent(escape);
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, d->GetId());
    close.SetCanVeto(true);
    close.SetEventObject(d);
    d->GetEventHandler()->ProcessEvent(close);
    guitest::Drain();
    stillModal = d->IsModal();
    d->SetLocked(false);
    d->EndModal(wxID_OK);
  });
  EXPECT_TRUE(stillModal);
  d->Destroy();
}

// ---- Runs on a scripted tester ----------------------------------------------------

// What the run showed: each new status, the countdown numbers, and the
// virtual time of each status.
struct Shown {
  std::mutex mutex;
  std::vector<std::string> statuses;
  std::vector<uint64_t> times;
  std::vector<int> countdown;
  std::function<void(const std::string &)> onStatus;

  void Observe(const ConeWarpDisplayState &s) {
    std::string status;
    {
      std::lock_guard<std::mutex> lock(mutex);
      status = s.statusText.utf8_string();
      if (!s.countdownHidden && (lastCountdownHidden || s.countdownNumber != lastNumber))
        countdown.push_back(s.countdownNumber);
      lastCountdownHidden = s.countdownHidden;
      lastNumber = s.countdownNumber;
      if (!statuses.empty() && statuses.back() == status) return;
      statuses.push_back(status);
      times.push_back(clock_now_ms());
    }
    if (onStatus) onStatus(status);
  }
  bool lastCountdownHidden = true;
  int lastNumber = -1;
};

// Jig dialogs on the screen (not waiting for their deferred deletion).
int OpenJigDialogs() {
  guitest::Drain();
  int n = 0;
  for (wxWindow *w : wxTopLevelWindows)
    if (dynamic_cast<ConeWarpDialog *>(w) && !w->IsBeingDeleted()) n++;
  return n;
}

// Runs the operator run on a work thread while this (GUI) thread runs the
// event loop; true when the run ended within the watchdog.
bool RunOnWorkThread(ConeWarpTester &tester, bool *result) {
  std::atomic<bool> finished{false};
  std::thread work([&] {
    *result = tester.Run();
    finished = true;
  });
  const bool ended = guitest::RunUntil([&] { return finished.load(); }, std::chrono::seconds(60));
  if (!ended) ADD_FAILURE() << "operator run did not end";
  work.join();
  guitest::Drain();
  return ended;
}

// What a run on a work thread that deletes its tester at the end came to.
struct DeletedRun {
  bool ended = false;  // the tester was deleted and no jig dialog is left, within the watchdog
  bool result = true;
  wxString error;
};

// Runs the operator run on a work thread that deletes the tester when the
// run ends, as the station does, while this (GUI) thread runs the event loop
// until the tester is gone and no jig dialog is left.
DeletedRun RunAndDeleteOnWorkThread(ConeWarpTester *tester, std::atomic<bool> &deleted) {
  DeletedRun run;
  std::thread work([&] {
    run.result = tester->Run();
    run.error = tester->GetErrorText();
    delete tester;
    deleted = true;
  });
  run.ended = guitest::RunUntil(
      [&] {
        if (!deleted) return false;
        for (wxWindow *w : wxTopLevelWindows)
          if (dynamic_cast<ConeWarpDialog *>(w) && !w->IsBeingDeleted()) return false;
        return true;
      },
      std::chrono::seconds(60));
  work.join();
  return run;
}

struct Attempt {
  enum Kind { Found, NotDetected, OffCentre, WorkerDies } kind;
};

const char *kClear = "Please clear the screen of all objects";
const char *kPlace = "Place the warp jig in the circle";
const char *kFound = "Warp jig Detected. You may remove the jig";
const char *kShutdown = "Shutting down...";

TEST(ConeWarpTesterRun, ScriptedAttemptsShowTheirOutcomes) {
  struct Case {
    const char *name;
    std::vector<Attempt::Kind> attempts;
    bool result;
    int count;
    std::vector<std::string> statuses;
  };
  const std::string notDetected = "Warp jig not detected! ";
  const std::vector<Case> cases = {
      {"success at once", {Attempt::Found}, true, 1, {kClear, kPlace, kFound, kShutdown}},
      {"not detected three times",
       {Attempt::NotDetected, Attempt::NotDetected, Attempt::NotDetected},
       false,
       3,
       {kClear, kPlace, notDetected + "Restarting test...", kClear, kPlace, notDetected + "Restarting test...", kClear,
        kPlace, notDetected + "Test failed", kShutdown}},
      {"not detected, off centre, in place",
       {Attempt::NotDetected, Attempt::OffCentre, Attempt::Found},
       true,
       3,
       {kClear, kPlace, notDetected + "Restarting test...", kClear, kPlace,
        "Incorrect warp jig position! Restarting test...", kClear, kPlace, kFound, kShutdown}},
      {"measurement error first", {Attempt::WorkerDies}, false, 1,
       {kClear, "Measurement error. Exiting...", kShutdown}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConeBed bed;
    FakeTesterPort &fake = bed.fake;
    QVIntegrationTestWrapper &wrapper = bed.wrapper;
    fake.script().beforeConeWarp = [&c](int attempt, FakeScript &s) {
      const Attempt::Kind kind = c.attempts.at(static_cast<size_t>(attempt));
      s.coneStartCodes = {{1000, -11}};
      s.coneDetectCodes = {{500, kind == Attempt::NotDetected ? -13 : -12}};
      s.diesAtMs = kind == Attempt::WorkerDies ? 0 : -1;
      if (s.coneRecord) qvsignalquality_cone_warp_data_free(s.coneRecord);
      // The built-in display is 100 x 60 mm: the jig belongs at (50, 30).
      s.coneRecord = ConeRecord(kind == Attempt::OffCentre ? 90 : 50, 30, -20, 20, 0.3f, -20, 20, 0.3f);
    };
    ConeWarp step(&wrapper);
    Shown shown;
    ConeWarpTester tester(&step, &wrapper.GetGeometry());
    tester.SetDialogObserver([&shown](const ConeWarpDisplayState &s) { shown.Observe(s); });
    bool result = !c.result;
    ASSERT_TRUE(RunOnWorkThread(tester, &result));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(tester.GetErrorText(), "");
    EXPECT_EQ(step.GetMeasureCount(), c.count);
    EXPECT_EQ(shown.statuses, c.statuses);
    std::vector<int> countdowns;
    for (int i = 0; i < c.count; i++) countdowns.insert(countdowns.end(), {3, 2, 1});
    EXPECT_EQ(shown.countdown, countdowns);
    // No pause for the operator after a measurement error.
    if (c.attempts.back() == Attempt::WorkerDies) {
      ASSERT_GE(shown.times.size(), 2u);
      EXPECT_LT(shown.times.back() - shown.times[shown.times.size() - 2], 3000u);
    }
  }
}

TEST(ConeWarpTesterRun, StepInErrorEndsBeforeAnyMeasurement) {
  ConeBed bed;
  FakeTesterPort &fake = bed.fake;
  QVIntegrationTestWrapper &wrapper = bed.wrapper;
  ConeWarp step(&wrapper);
  // A detection without a result: the step is in state 3.
  fake.script().coneStartCodes = {{500, -11}};
  fake.script().coneDetectCodes = {{100, -12}};
  ConeWarpTester none(nullptr, nullptr);
  EXPECT_FALSE(step.Run(50, 30, &none));
  ASSERT_EQ(step.GetState(), 3);
  const size_t calls = fake.coneCalls().size();

  Shown shown;
  ConeWarpTester tester(&step, &wrapper.GetGeometry());
  tester.SetDialogObserver([&shown](const ConeWarpDisplayState &s) { shown.Observe(s); });
  bool result = true;
  ASSERT_TRUE(RunOnWorkThread(tester, &result));
  EXPECT_FALSE(result);
  EXPECT_EQ(shown.statuses, (std::vector<std::string>{"Error detected. Exiting...", kShutdown}));
  EXPECT_EQ(fake.coneCalls().size(), calls);
}

TEST(ConeWarpTesterRun, MissingStepOrGeometryOpensNoWindow) {
  VirtualClockBed clockBed;
  FakeTesterPort fake(clockBed.clock);
  QVIntegrationTestWrapper wrapper(fake.port());
  ConeWarp step(&wrapper);
  SystemGeometry empty;
  EXPECT_FALSE(ConeWarpTester(nullptr, &wrapper.GetGeometry()).Run());
  EXPECT_FALSE(ConeWarpTester(&step, nullptr).Run());
  EXPECT_FALSE(ConeWarpTester(&step, &empty).Run());
  guitest::Drain();
  EXPECT_EQ(OpenJigDialogs(), 0);
}

// A GUI thread that never opens the dialog: the run gives up after its wait,
// and the late show event then opens nothing.
TEST(ConeWarpTesterRun, DialogThatNeverOpensEndsTheRunWithoutAnAttempt) {
  VirtualClockBed clockBed;
  FakeTesterPort fake(clockBed.clock);
  QVIntegrationTestWrapper wrapper(fake.port());
  PreloadGeometry(wrapper);
  ConeWarp step(&wrapper);
  {
    ConeWarpTester tester(&step, &wrapper.GetGeometry());
    tester.SetGuiWaitMs(50, 50);
    EXPECT_FALSE(tester.Run());  // this thread is the GUI thread: nothing shows meanwhile
    EXPECT_EQ(tester.GetErrorText(), "Jig dialog did not open");
    guitest::Drain();
    EXPECT_EQ(OpenJigDialogs(), 0);
  }
  EXPECT_EQ(step.GetMeasureCount(), 0);
  EXPECT_TRUE(fake.coneCalls().empty());
}

// Should the dialog end while the run lasts, the run goes on without it.
TEST(ConeWarpTesterRun, DialogEndedEarlyIsLeftAlone) {
  ConeBed bed;
  FakeTesterPort &fake = bed.fake;
  QVIntegrationTestWrapper &wrapper = bed.wrapper;
  fake.script().coneStartCodes = {{1000, -11}};
  fake.script().coneDetectCodes = {{500, -12}};
  fake.script().coneRecord = ConeRecord(50, 30, -20, 20, 0.3f, -20, 20, 0.3f);
  ConeWarp step(&wrapper);
  Shown shown;
  std::atomic<bool> ended{false};
  shown.onStatus = [&ended](const std::string &status) {
    if (status != kClear || ended.exchange(true)) return;
    wxTheApp->CallAfter([] {
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<ConeWarpDialog *>(w); d && d->IsModal()) d->EndModal(wxID_CANCEL);
    });
  };
  ConeWarpTester tester(&step, &wrapper.GetGeometry());
  tester.SetDialogObserver([&shown](const ConeWarpDisplayState &s) { shown.Observe(s); });
  bool result = false;
  ASSERT_TRUE(RunOnWorkThread(tester, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(step.GetMeasureCount(), 1);
  EXPECT_EQ(OpenJigDialogs(), 0);
}

// A GUI thread late to close the dialog: the run ends after its wait with an
// error, and its owner deletes the tester while the dialog is still up. The
// dialog holds nothing of the tester, and it still closes once the GUI
// thread gets to it.
TEST(ConeWarpTesterRun, DialogStillUpWhenTheRunEndsOutlivesTheTester) {
  ConeBed bed;
  bed.fake.script().coneStartCodes = {{1000, -11}};
  bed.fake.script().coneDetectCodes = {{500, -12}};
  bed.fake.script().coneRecord = ConeRecord(50, 30, -20, 20, 0.3f, -20, 20, 0.3f);
  ConeWarp step(&bed.wrapper);
  std::atomic<bool> deleted{false};
  std::atomic<bool> guiHeld{false};
  std::atomic<int> chainHeldTheTester{-1};  // -1: not looked at
  Shown shown;
  shown.onStatus = [&](const std::string &status) {
    if (status != kFound) return;
    // Holds the GUI thread, from before the run asks it to close the dialog
    // until the run has ended and its tester is gone.
    wxTheApp->CallAfter([&] {
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<ConeWarpDialog *>(w); d && d->IsModal())
          chainHeldTheTester = d->GetEventHandler() != d ? 1 : 0;
      guiHeld = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!deleted && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!guiHeld && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  auto *tester = new ConeWarpTester(&step, &bed.wrapper.GetGeometry());
  tester->SetGuiWaitMs(30000, 100);
  tester->SetDialogObserver([&shown](const ConeWarpDisplayState &s) { shown.Observe(s); });
  // Ends a dialog left open, so that the fault fails the test instead of hanging it.
  wxTimer watchdog;
  watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<ConeWarpDialog *>(w); d && d->IsModal()) {
        ADD_FAILURE() << "the jig dialog stayed open";
        d->EndModal(wxID_CANCEL);
      }
  });
  watchdog.StartOnce(30000);
  const DeletedRun run = RunAndDeleteOnWorkThread(tester, deleted);
  watchdog.Stop();
  EXPECT_TRUE(run.ended);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.error, "Jig dialog did not close");
  EXPECT_EQ(chainHeldTheTester, 0);
  EXPECT_EQ(OpenJigDialogs(), 0);
}

// Holds the GUI thread at the start of the first event `matches` picks, until
// `release` holds (at most 10 s), as a GUI thread busy elsewhere would.
class GuiHold : public wxEventFilter {
 public:
  GuiHold(std::function<bool(wxEvent &)> matches, std::function<bool()> release)
      : matches_(std::move(matches)), release_(std::move(release)) {
    wxEvtHandler::AddFilter(this);
  }
  ~GuiHold() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent &event) override {
    if (held || !wxThread::IsMain() || !matches_(event)) return Event_Skip;
    held = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release_() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    releasedInTime = release_();
    return Event_Skip;
  }
  bool held = false;
  bool releasedInTime = false;

 private:
  std::function<bool(wxEvent &)> matches_;
  std::function<bool()> release_;
};

bool IsRequestToTheApp(const wxEvent &e) {
  return e.GetEventType() == wxEVT_ASYNC_METHOD_CALL && e.GetEventObject() == wxTheApp;
}

// The GUI thread late for each of the run's requests: the run gives up on it
// within its wait, ends with a clear error and its owner deletes the tester
// on the work thread while the GUI thread is still about to take the
// request up. Nothing the GUI thread then does touches the tester (the
// sanitizers see to that), and no jig dialog stays open.
TEST(ConeWarpTesterRun, AGuiThreadLateForARequestFindsTheRunEndedAndItsTesterGone) {
  struct Case {
    const char *name;
    // The event the GUI thread is held at; shuttingDown: the run said so.
    std::function<bool(wxEvent &, bool shuttingDown)> holdAt;
    int openWaitMs, closeWaitMs;  // the wait that runs out is short, the other one generous
    const char *error;
    int attempts;
  };
  const Case cases[] = {
      {"the request to show the dialog", [](wxEvent &e, bool) { return IsRequestToTheApp(e); }, 100, 30000,
       "Jig dialog did not open", 0},
      {"the dialog made, its modal loop not yet running",
       [](wxEvent &e, bool) {
         return e.GetEventType() == wxEVT_ASYNC_METHOD_CALL && dynamic_cast<ConeWarpDialog *>(e.GetEventObject());
       },
       100, 30000, "Jig dialog did not open", 0},
      {"the request to close the dialog",
       [](wxEvent &e, bool shuttingDown) { return shuttingDown && IsRequestToTheApp(e); }, 30000, 100,
       "Jig dialog did not close", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConeBed bed;
    bed.fake.script().coneStartCodes = {{1000, -11}};
    bed.fake.script().coneDetectCodes = {{500, -12}};
    bed.fake.script().coneRecord = ConeRecord(50, 30, -20, 20, 0.3f, -20, 20, 0.3f);
    ConeWarp step(&bed.wrapper);
    std::atomic<bool> shuttingDown{false}, deleted{false};
    auto *tester = new ConeWarpTester(&step, &bed.wrapper.GetGeometry());
    tester->SetGuiWaitMs(c.openWaitMs, c.closeWaitMs);
    tester->SetDialogObserver([&shuttingDown](const ConeWarpDisplayState &s) {
      if (s.statusText == kShutdown) shuttingDown = true;
    });
    GuiHold hold([&](wxEvent &e) { return c.holdAt(e, shuttingDown); }, [&] { return deleted.load(); });
    const DeletedRun run = RunAndDeleteOnWorkThread(tester, deleted);
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(hold.held);
    EXPECT_TRUE(hold.releasedInTime) << "the run waited for the GUI thread without a bound";
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(step.GetMeasureCount(), c.attempts);
    EXPECT_EQ(OpenJigDialogs(), 0);
  }
}

// ---- One run on the simulated bridge ------------------------------------------------

class ConeWarpTesterOnBridge : public WrapperOnBridge {};

TEST_F(ConeWarpTesterOnBridge, OperatorPlacesTheJigAndTheRunPasses) {
  StartBridge({{"controller.frame_rate_hz", "1000"},
               {"bridge.geometry_file", std::string(TOUCH_TEST_DATA_DIR) + "/geometry/cone_360x280.geometry"},
               {"controller.frames.signal", "800"},
               {"controller.frames.noise", "4"}});
  QVIntegrationTestWrapper wrapper;
  IntegrationTestParameters p = FewFrames();
  ASSERT_TRUE(wrapper.Setup(p, wxEmptyString));
  ASSERT_TRUE(wrapper.Measure(nullptr, nullptr, true)) << wrapper.GetErrorText();
  sim::FrameProducer *producer = sim::FrameProducer::of(*bus->devices().at(0)).get();
  ConeWarp step(&wrapper);
  Shown shown;
  shown.onStatus = [producer](const std::string &status) {
    if (status == kPlace) producer->place_cone(180, 140);
  };
  ConeWarpTester tester(&step, &wrapper.GetGeometry());
  tester.SetDialogObserver([&shown](const ConeWarpDisplayState &s) { shown.Observe(s); });
  bool result = false;
  ASSERT_TRUE(RunOnWorkThread(tester, &result));
  wrapper.Close();
  EXPECT_TRUE(result);
  EXPECT_EQ(step.GetMeasureCount(), 1);
  EXPECT_EQ(step.GetState(), 1);
  EXPECT_EQ(OpenJigDialogs(), 0);
}

}  // namespace

TOUCH_GUI_TEST_MAIN()
