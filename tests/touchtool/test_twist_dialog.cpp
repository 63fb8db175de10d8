// The twist dialog on the simulated device and in simulation, the Twist
// analyzer button of the main window, and the product limits a RAM boot
// applies.
#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/sim_scenario.h"
#include "tests/support/sim_bed.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchtool/TwistDialog.h"
#include "touchtool/wxImagePanel.h"

namespace {

using Corners = std::array<std::string, 4>;

// Runs steps inside the twist dialog's modal loop, polled every 10 ms: each
// waits until its condition holds, then acts. A watchdog ends the loop, so
// a dialog that never closes fails the test instead of hanging it.
class DialogScript {
 public:
  using Check = std::function<bool(TwistDialog &)>;
  using Act = std::function<void(TwistDialog &)>;

  DialogScript &When(Check check, Act act) {
    steps_.push_back({std::move(check), std::move(act)});
    return *this;
  }
  DialogScript &Then(Act act) {
    return When([](TwistDialog &) { return true; }, std::move(act));
  }

  // ShowDialog with the steps; its result.
  bool Show(TwistAnalyzer &analyzer, int productId, std::chrono::seconds watchdog = std::chrono::seconds(60)) {
    bool result = false;
    Drive(analyzer, [&] { result = analyzer.ShowDialog(productId, &Window()); }, watchdog);
    return result;
  }

  // The steps on the dialog that `open` shows through the analyzer.
  void Drive(TwistAnalyzer &analyzer, const std::function<void()> &open,
             std::chrono::seconds watchdog = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
      TwistDialog *dialog = analyzer.GetDialog();
      if (!dialog || !dialog->IsModal() || acting_) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "twist dialog still open after the watchdog, at step " << next_;
        dialog->EndModal(-1);
        return;
      }
      if (next_ < steps_.size() && steps_[next_].check(*dialog)) {
        acting_ = true;
        steps_[next_++].act(*dialog);
        acting_ = false;
      }
    });
    timer.Start(10);
    open();
    timer.Stop();
    EXPECT_EQ(next_, steps_.size()) << "steps not reached";
  }

 private:
  struct Step {
    Check check;
    Act act;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool acting_ = false;
};

void Click(wxButton *button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

void PressEscape(wxWindow &window) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(&window);
  window.GetEventHandler()->ProcessEvent(key);
}

Corners CornerWords(TwistDialog &d) {
  Corners words;
  for (int i = 0; i < 4; ++i) words[static_cast<size_t>(i)] = d.cornerLabels[i]->GetLabel().utf8_string();
  return words;
}

// Which pictures are shown: push, pull, OK.
std::array<bool, 3> Pictures(TwistDialog &d) {
  return {d.pushPicture->IsShown(), d.pullPicture->IsShown(), d.okPicture->IsShown()};
}

bool Idle(TwistDialog &d) { return d.mayClose && d.runButton->IsEnabled() && d.exitButton->IsEnabled(); }
bool Running(TwistDialog &d) { return !d.mayClose && !d.runButton->IsEnabled() && !d.exitButton->IsEnabled(); }

// What a verdict looks like on the dialog.
struct Shown {
  Corners corners;
  wxColour cornerColour;
  std::string status;
  std::string verdict;
  wxColour verdictColour;
  std::array<bool, 3> pictures;
};

const wxColour kRed(255, 0, 0), kGreen(0, 255, 0), kAttention(255, 128, 0);
const Shown kShownPass{{"OK", "OK", "OK", "OK"}, kGreen, "System is not twisted", "PASS", kGreen, {false, false, true}};
const Shown kShownBrtl{{"PULL", "PUSH", "PUSH", "PULL"}, kRed, "System is twisted", "Attention", kAttention,
                       {false, true, false}};
const Shown kShownBltr{{"PUSH", "PULL", "PULL", "PUSH"}, kRed, "System is twisted", "Attention", kAttention,
                       {true, false, false}};

void ExpectShown(TwistDialog &d, const Shown &s) {
  EXPECT_EQ(CornerWords(d), s.corners);
  for (wxStaticText *label : d.cornerLabels) EXPECT_EQ(label->GetForegroundColour(), s.cornerColour);
  EXPECT_EQ(d.statusLine->GetLabel().utf8_string(), s.status);
  EXPECT_EQ(d.topVerdict->GetLabel().utf8_string(), s.verdict);
  EXPECT_EQ(d.bottomVerdict->GetLabel().utf8_string(), s.verdict);
  EXPECT_EQ(d.topVerdict->GetForegroundColour(), s.verdictColour);
  EXPECT_EQ(d.bottomVerdict->GetForegroundColour(), s.verdictColour);
  EXPECT_EQ(Pictures(d), s.pictures);
}

class TwistDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App().runLog.Clear();
    guitest::Drain();
  }
  // A simulating analyzer on the application's wrapper (simulation never
  // measures, and a second wrapper would take the tester's callback).
  TwistAnalyzer simulated{&App().wrapper};
};

TEST_F(TwistDialogTest, CoversTheWorkingAreaWithoutFrameAndOpensOnTheLastVerdict) {
  struct Case {
    TwistState state;
    const Shown *shown;  // null: nothing shown yet
    bool result;
  } cases[] = {
      {TwistState::NotRun, nullptr, false},
      {TwistState::Error, nullptr, false},
      {TwistState::Pass, &kShownPass, true},
      {TwistState::TwistedBrtl, &kShownBrtl, false},
      {TwistState::TwistedBltr, &kShownBltr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    TwistAnalyzer analyzer{&App().wrapper};
    analyzer.state = c.state;
    DialogScript script;
    script.Then([&](TwistDialog &d) {
      EXPECT_EQ(d.GetPosition(), wxPoint(0, 0));
      EXPECT_EQ(d.GetSize(), wxDisplay(0u).GetClientArea().GetSize());
      EXPECT_EQ(d.GetWindowStyleFlag() & (wxBORDER_MASK | wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
                static_cast<long>(wxBORDER_NONE));
      EXPECT_EQ(d.GetTitle(), "Twist Analyzer");
      EXPECT_EQ(d.runButton->GetLabel(), "Run twist analyzer");
      EXPECT_EQ(d.exitButton->GetLabel(), "Exit");
      EXPECT_EQ(d.pushPicture->GetMinSize(), wxSize(232, 350));
      EXPECT_EQ(d.pullPicture->GetMinSize(), wxSize(238, 350));
      EXPECT_EQ(d.okPicture->GetMinSize(), wxSize(169, 350));
    });
    if (c.shown) {
      script.When([](TwistDialog &d) { return !d.cornerLabels[0]->GetLabel().empty(); },
                  [&](TwistDialog &d) { ExpectShown(d, *c.shown); });
    } else {
      // Give a queued verdict the chance to show; none may come.
      script.When([n = 0](TwistDialog &) mutable { return ++n > 10; }, [](TwistDialog &d) {
        EXPECT_EQ(CornerWords(d), (Corners{"", "", "", ""}));
        EXPECT_EQ(d.statusLine->GetLabel(), "Info");
        EXPECT_EQ(Pictures(d), (std::array<bool, 3>{false, false, false}));
      });
    }
    script.Then([](TwistDialog &d) { Click(d.exitButton); });
    EXPECT_EQ(script.Show(analyzer, 0xB1), c.result);
    EXPECT_EQ(analyzer.GetDialog(), nullptr);
  }
}

TEST_F(TwistDialogTest, SimulatedRunsCycleAndRefuseToCloseWhileRunning) {
  simulated.EnableSimulation();
  std::vector<std::string> verdicts;
  DialogScript script;
  script.When(Idle, [](TwistDialog &) {});
  auto run = [&]() {
    script.When(Idle, [](TwistDialog &d) {
      Click(d.runButton);
      // The worker's finished event waits for the loop: the run is on.
      EXPECT_TRUE(Running(d));
      EXPECT_EQ(CornerWords(d), (Corners{"", "", "", ""}));
      EXPECT_FALSE(d.Close(false));
      PressEscape(d);
      EXPECT_TRUE(d.IsModal());
    });
    script.When(Idle, [&](TwistDialog &d) {
      verdicts.push_back(d.topVerdict->GetLabel().utf8_string() + " " + CornerWords(d)[0]);
    });
  };
  for (int i = 0; i < 4; ++i) run();
  script.Then([](TwistDialog &d) { ExpectShown(d, kShownPass); });
  // Escape closes an idle dialog, as Exit does.
  script.Then([](TwistDialog &d) { PressEscape(d); });
  EXPECT_TRUE(script.Show(simulated, 0xB1));
  EXPECT_EQ(verdicts, (std::vector<std::string>{"PASS OK", "Attention PUSH", "Attention PULL", "PASS OK"}));
}

// Run pressed before the dialog showed the verdict it opened on: that late
// verdict neither ends the run (buttons, closing) nor stands for its result.
TEST_F(TwistDialogTest, TheOpeningVerdictHandledAfterRunLeavesTheRunAlone) {
  simulated.EnableSimulation();  // TwistedBrtl, shown as the dialog opens; the run passes
  auto *d = new TwistDialog(&simulated, &Window());
  Click(d->runButton);
  ASSERT_TRUE(Running(*d));
  // The opening verdict is first in the dialog's queue; one event is handled.
  static_cast<wxEvtHandler *>(d)->ProcessPendingEvents();
  EXPECT_TRUE(Running(*d));
  EXPECT_EQ(CornerWords(*d), (Corners{"", "", "", ""}));
  Click(d->runButton);  // refused while the run lasts
  ASSERT_TRUE(guitest::RunUntil([&] { return Idle(*d); }, std::chrono::seconds(30)));
  ExpectShown(*d, kShownPass);
  ASSERT_TRUE(guitest::RunUntil([&] { return !simulated.WorkerRunning(); }, std::chrono::seconds(30)));
  EXPECT_EQ(simulated.state, TwistState::Pass) << "one run only";
  delete d;
}

// Notes, as each worker's finished event comes in, whether that worker still
// holds the analyzer.
class WatchedDialog : public TwistDialog {
 public:
  using TwistDialog::TwistDialog;
  void QueueEvent(wxEvent *event) override {
    if (event->GetEventType() == touchtool::EVT_TWIST_FINISHED && !wxThread::IsMain()) {
      ++finished;
      if (analyzer->WorkerRunning()) ++finishedWhileHeld;
    }
    TwistDialog::QueueEvent(event);
  }
  std::atomic<int> finished{0};
  std::atomic<int> finishedWhileHeld{0};
};

// A worker lets go of the analyzer before its finished event goes out: the
// dialog may start the next worker on that event, and a worker still ending
// would clear the flag of the new one.
TEST_F(TwistDialogTest, AWorkerLetsGoOfTheAnalyzerBeforeItsEndIsHeard) {
  simulated.EnableSimulation();
  auto *d = new WatchedDialog(&simulated, &Window());
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(guitest::RunUntil([&] { return Idle(*d); }, std::chrono::seconds(30)));
    Click(d->runButton);
    EXPECT_TRUE(simulated.WorkerRunning());
    ASSERT_TRUE(guitest::RunUntil([&] { return Idle(*d) && d->finished == run; }, std::chrono::seconds(30)));
  }
  EXPECT_EQ(d->finishedWhileHeld, 0);
  EXPECT_FALSE(simulated.WorkerRunning());
  delete d;
}

TEST_F(TwistDialogTest, ResultIsOneOnlyOnPass) {
  simulated.EnableSimulation();  // TwistedBrtl: the next run passes
  DialogScript script;
  script.When(Idle, [](TwistDialog &d) { Click(d.runButton); })
      .When(Idle, [](TwistDialog &d) { Click(d.runButton); })
      .When(Idle, [](TwistDialog &d) { Click(d.exitButton); });
  EXPECT_FALSE(script.Show(simulated, 0xB1));
  EXPECT_EQ(simulated.state, TwistState::TwistedBltr);
}

TEST_F(TwistDialogTest, ProgressMovesTheGaugeAndAnEmptyTextKeepsTheStatusLine) {
  DialogScript script;
  script.Then([](TwistDialog &d) {
    wxCommandEvent progress(touchtool::EVT_TWIST_PROGRESS, 0);
    progress.SetString("Ram-boot: 40%");
    progress.SetInt(40);
    d.GetRelay()->QueueEvent(progress.Clone());
    progress.SetString("");
    progress.SetInt(140);
    d.GetRelay()->QueueEvent(progress.Clone());
  });
  script.When([](TwistDialog &d) { return d.gauge->GetValue() == 100; }, [](TwistDialog &d) {
    EXPECT_EQ(d.statusLine->GetLabel(), "Ram-boot: 40%");
    Click(d.exitButton);
  });
  EXPECT_FALSE(script.Show(simulated, 0xB1));
}

// ---------------------------------------------------------- the main window

TEST_F(TwistDialogTest, TwistAnalyzerButtonShowsTheDialogAndReadiesTheWindow) {
  for (const bool resultsAvailable : {true, false}) {
    SCOPED_TRACE(resultsAvailable);
    App().runLog.Clear();
    App().resultsAvailable = resultsAvailable;
    Window().startButton->Disable();
    Window().saveResultsButton->Disable();
    bool opened = false;
    DialogScript script;
    script.Then([&](TwistDialog &d) {
      opened = true;
      EXPECT_EQ(d.GetParent(), &Window());
      EXPECT_EQ(App().twistAnalyzer.GetProductId(), App().productId);
      Click(d.exitButton);
    });
    // The click travels up from the main window to the application.
    script.Drive(App().twistAnalyzer, [] { Click(Window().twistAnalyzerButton); });
    EXPECT_TRUE(opened);
    EXPECT_EQ(App().runLog, wxArrayString(1, "Analyze Twist started"));
    EXPECT_TRUE(Window().startButton->IsEnabled());
    EXPECT_EQ(Window().saveResultsButton->IsEnabled(), resultsAvailable);
    EXPECT_TRUE(Window().mayClose);
  }
}

// A worker that hangs (until the test lets it go) and a close that cannot
// be vetoed: ShowDialog waits for it no longer than its bound, on the clock
// seam (a virtual clock here, so the wait costs no real time), and the run
// log says so. The window then stays as during a run until the worker's
// end reaches the application. A watchdog lets the worker go after a while,
// so that a ShowDialog waiting without bound fails the test instead of
// hanging it.
TEST_F(TwistDialogTest, AWorkerThatHangsHoldsTheWindowNotTheGuiThread) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void Open() {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      changed.notify_all();
    }
    // Whether it opened within the time.
    bool Wait(std::chrono::seconds span) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, span, [this] { return open; });
    }
  } worker, testDone;
  TwistAnalyzer &analyzer = App().twistAnalyzer;
  analyzer.SetWorkerSteps([&worker](wxEvtHandler *, wxCommandEvent *) {
    worker.Wait(std::chrono::seconds(3600));
    return false;
  });
  std::atomic<bool> watchdogFired{false};
  std::thread watchdog([&] {
    if (testDone.Wait(std::chrono::seconds(30))) return;
    watchdogFired = true;
    worker.Open();
  });
  App().resultsAvailable = true;
  {
    platform::ScopedClock virtualTime(std::make_shared<platform::VirtualClock>());
    DialogScript script;
    script.When(Idle, [](TwistDialog &d) { Click(d.runButton); })
        .When(Running, [](TwistDialog &d) { EXPECT_TRUE(d.Close(true)); });
    script.Drive(analyzer, [] { Click(Window().twistAnalyzerButton); });
  }
  EXPECT_FALSE(watchdogFired) << "ShowDialog waited for the worker beyond its bound";
  EXPECT_TRUE(analyzer.WorkerRunning());
  EXPECT_EQ(analyzer.GetDialog(), nullptr);
  auto runLog = [] {
    std::vector<std::string> lines;
    for (const wxString &line : App().runLog) lines.push_back(line.utf8_string());
    return lines;
  };
  std::vector<std::string> log = {"Analyze Twist started", "Analyze Twist still running 5 s after its dialog closed"};
  EXPECT_EQ(runLog(), log);
  EXPECT_FALSE(Window().mayClose);
  EXPECT_FALSE(Window().startButton->IsEnabled());
  EXPECT_FALSE(Window().saveResultsButton->IsEnabled());
  EXPECT_FALSE(Window().twistAnalyzerButton->IsEnabled());

  worker.Open();
  EXPECT_TRUE(guitest::RunUntil([] { return Window().mayClose; }, std::chrono::seconds(30)));
  EXPECT_FALSE(analyzer.WorkerRunning());
  log.push_back("Analyze Twist ended");
  EXPECT_EQ(runLog(), log);
  EXPECT_TRUE(Window().startButton->IsEnabled());
  EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
  EXPECT_TRUE(Window().twistAnalyzerButton->IsEnabled());

  testDone.Open();
  watchdog.join();
  analyzer.SetWorkerSteps(nullptr);
  App().resultsAvailable = false;
  guitest::Drain();
}

TEST_F(TwistDialogTest, NoTwistWhileTheWindowIsBusy) {
  // A save (or a check) in progress keeps the window from closing.
  Window().mayClose = false;
  Window().startButton->Disable();
  Window().saveResultsButton->Disable();
  Click(Window().twistAnalyzerButton);
  guitest::Drain();
  EXPECT_EQ(App().twistAnalyzer.GetDialog(), nullptr);
  EXPECT_TRUE(App().runLog.empty());
  EXPECT_FALSE(Window().startButton->IsEnabled());
  EXPECT_FALSE(Window().saveResultsButton->IsEnabled());
  EXPECT_FALSE(Window().mayClose);
  Window().mayClose = true;
  Window().startButton->Enable();
}

}  // namespace

