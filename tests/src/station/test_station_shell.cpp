// The station shell under Xvfb with a scripted station: the run cycle through
// every view, the result fold, the keys per view, the menu, the progress
// handlers and the custom panel. One application object serves every test;
// each test starts from the ready view.
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/gauge.h>
#include <wx/regex.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "scripted_station.h"
#include "station/CustomPanel.h"
#include "station/MainMenuBarBase.h"
#include "station/ProdStationPanel.h"
#include "station/TopFrame.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_file.h"

using View = ProdStationBase::View;

namespace {

// The cast is unchecked. It holds because main hands a ScriptedStation to StartGuiTests as the
// application object.
ScriptedStation &Station() { return *static_cast<ScriptedStation *>(wxTheApp); }
ProdStationPanel &Panel() { return *Station().GetPanel(); }

// Sends the button event directly and returns after its handlers have run, so a test may read the
// view right after the call. It does not look at whether the button is shown or enabled, which
// lets a test press a button that the current view hides.
void Click(wxButton *button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

bool RunUntilView(View view) {
  return guitest::RunUntil([view] { return Station().GetView() == view; });
}

// A key as the toolkit delivers it: first the frame's key hook (from the
// focused control upwards), then, when nobody took it, the key-down event,
// which reaches the application object last. True when the key was consumed.
bool PressKey(wxWindow *target, int keyCode, bool ctrl = false, bool alt = false, bool shift = false) {
  // A new event is built for each pass, so the skipped state left by the key hook's handlers does
  // not carry over into the key-down event.
  for (wxEventType type : {wxEVT_CHAR_HOOK, wxEVT_KEY_DOWN}) {
    wxKeyEvent key(type);
    key.m_keyCode = keyCode;
    key.SetControlDown(ctrl);
    key.SetAltDown(alt);
    key.SetShiftDown(shift);
    key.SetEventObject(target);
    // ProcessEvent returns true when a handler took the event and did not skip it. A consumed key
    // hook therefore keeps the key-down event from being sent.
    if (target->GetEventHandler()->ProcessEvent(key)) return true;
  }
  return false;
}

wxString ResultText() { return Panel().resultText->GetLabel(); }
wxString Message() { return Panel().messageLine->GetLabel(); }

class StationShell : public ::testing::Test {
 protected:
  // Puts the shared application back to its starting state. Tests that loop over a table also call
  // it by hand before each row, since the fixture runs it just once per test. A field added to
  // ScriptedStation that records calls needs its reset here, or its contents leak into the next
  // row.
  void SetUp() override {
    ScriptedStation &s = Station();
    s.script = StationScript();
    s.validatedSerials.clear();
    s.writerGot.clear();
    s.postGot.clear();
    s.errorViewsCalls.clear();
    s.hotKeys.clear();
    s.productNameCalls = 0;
    s.testsRun = 0;
    s.SetErrorViewsPending(false);
    s.EnableSerialNumberEntry(true);
    // The counters are already zero here, and tests that expect exactly one product name call rely
    // on this call with false not asking for the name.
    s.ShowReadyView(false);
    // Called for its side effect: a request left by an earlier test is taken here and dropped.
    s.TakeCancelRequest();
    guitest::Drain();
  }

  // Enters the serial number, presses Start and waits until the result is
  // shown (a station that goes on by itself may have left it again).
  void RunUnit(const wxString &serial = "SN-1") {
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    Panel().serialField->ChangeValue(serial);
    Click(Panel().startButton);
    // The wait ends on the first entry in writerGot, so the vector must be empty before the call;
    // otherwise it returns before the new unit has run. A failed ASSERT leaves this helper but not
    // the calling test, which then goes on to its own checks.
    ASSERT_TRUE(guitest::RunUntil([] { return !Station().writerGot.empty(); }));
  }
};

}  // namespace

TEST(StationResultFold, Table) {
  struct Case {
    // The inputs are the results of the run, of post-processing and of the writer. The fold has
    // two steps: r and p give the value handed to the writer, and that value with w gives the
    // final result. For {1, 0, 3} the writer is handed 1, and its own 3 then becomes the final
    // value.
    int r, p, w;
    int handed, final;
  } cases[] = {
      {0, 0, 2, 0, 2},  // a result file that cannot be written turns a PASS into ERROR
      {1, 0, 0, 1, 1},  // post-processing cannot pass a failed test
      {1, 0, 3, 1, 3},  // a failing writer replaces a FAIL
      {0, 1, 0, 1, 1},  // post-processing may fail a passed test
      {2, 0, 0, 2, 2},  // an ERROR stays
      {7, 0, 5, 7, 7},  // any other value is an ERROR, whatever the writer says
      {0, 0, 0, 0, 0},
      {1, 1, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.p << "," << c.w);
    EXPECT_EQ(ProdStationBase::HandedToWriter(c.r, c.p), c.handed);
    // The second step gets the expected handed value, not the one just computed, so a mistake in
    // the first step does not also show up as a failure of the second.
    EXPECT_EQ(ProdStationBase::FoldResult(c.handed, c.w), c.final);
  }
}

TEST_F(StationShell, RunsTheCycleAndFoldsTheResult) {
  struct Case {
    int r, p, w;
    int handed;
    const char *shown;
  } cases[] = {
      {0, 0, 2, 0, "ERROR"}, {1, 0, 0, 1, "FAIL"}, {0, 1, 0, 1, "FAIL"}, {2, 0, 0, 2, "ERROR"},
      {7, 0, 0, 7, "ERROR"}, {0, 0, 0, 0, "PASS"}, {1, 0, 3, 1, "ERROR"},
  };
  // Rows that end as an ERROR open the modal error view while the frame is active, and nobody is
  // there to close it.
  guitest::ModalRecorder recorder;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.p << "," << c.w);
    // Empties writerGot and postGot from the row before. Without it RunUnit would return at once
    // and the one-element vectors below would not match.
    SetUp();
    Station().script.lines = {{'P', "step"}};
    Station().script.run = c.r;
    Station().script.post = c.p;
    Station().script.write = c.w;
    RunUnit();
    // Post-processing sees the raw run result while the writer sees the folded one: for {0, 1, 0}
    // these are 0 and 1. Comparing with one-element vectors also shows that each hook ran once per
    // unit.
    EXPECT_EQ(Station().postGot, std::vector<int>{c.r});
    EXPECT_EQ(Station().writerGot, std::vector<int>{c.handed});
    // The label is read instead of the view because an ERROR row may already have gone on to the
    // next unit, and the label keeps its text then.
    EXPECT_EQ(ResultText(), c.shown);
  }
}

TEST_F(StationShell, PassFailAndTheirMessages) {
  struct Case {
    // P and F script PASS and FAIL lines. The message quotes the first FAIL line and counts the
    // rest: with b, c and "d & e" failing it shows b and "2 other", and the PASS line a is not
    // counted. The background and the large text follow the run result, not the lines, as the
    // second row shows.
    std::vector<std::pair<char, wxString>> lines;
    int run;
    const char *shown;
    wxColour background;
    const char *message;
  } cases[] = {
      {{{'P', "a"}}, 0, "PASS", wxColour(0, 255, 0), ""},
      {{{'P', "a"}}, 1, "FAIL", wxColour(255, 0, 0), ""},  // a FAIL without a FAIL line
      {{{'F', "a"}}, 1, "FAIL", wxColour(255, 0, 0), "FAIL: a"},
      {{{'P', "a"}, {'F', "b"}, {'F', "c"}, {'F', "d & e"}},
       1,
       "FAIL",
       wxColour(255, 0, 0),
       "FAIL: b\n and 2 other test failures"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();
    Station().script.lines = c.lines;
    Station().script.run = c.run;
    RunUnit("unit 7");
    EXPECT_EQ(ResultText(), c.shown);
    EXPECT_EQ(Panel().resultPanel->GetBackgroundColour(), c.background);
    EXPECT_EQ(Message(), c.message);
    EXPECT_EQ(Station().validatedSerials, std::vector<wxString>{"unit 7"});
    EXPECT_EQ(Station().GetSerialNumber(), "unit 7");
    // The result stays until Next, which asks for the product name and
    // starts the next unit with an empty run log.
    EXPECT_EQ(Station().GetView(), View::Result);
    EXPECT_FALSE(Station().GetRunLog().empty());
    Click(Panel().nextButton);
    EXPECT_EQ(Station().GetView(), View::Ready);
    EXPECT_EQ(Station().productNameCalls, 1);
    EXPECT_TRUE(Station().GetRunLog().empty());
    EXPECT_EQ(Station().GetFirstError(), nullptr);
    EXPECT_EQ(Panel().serialField->GetValue(), "");
  }
}

TEST_F(StationShell, ErrorOpensTheErrorViewAndGoesOn) {
  guitest::ModalRecorder recorder;
  // A run result of 2 with the frame active is what opens the error view. The message line stays
  // empty in this case.
  Station().script.run = 2;
  RunUnit();
  EXPECT_EQ(ResultText(), "ERROR");
  EXPECT_EQ(Message(), "");
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].title, "Error");
  // Closing the error view goes on to the next unit.
  guitest::Drain();
  EXPECT_EQ(Station().GetView(), View::Ready);
  EXPECT_EQ(Station().productNameCalls, 1);
}

TEST_F(StationShell, ErrorWhileAnotherWindowIsInFront) {
  guitest::ModalRecorder recorder;
  Station().script.run = 2;
  // With the frame inactive no error view opens. Nothing is closed, so nothing moves the station
  // on, and the ERROR stays on the result view.
  Station().script.frameActive = false;
  RunUnit();
  EXPECT_EQ(ResultText(), "ERROR");
  EXPECT_EQ(Message(), "");
  EXPECT_TRUE(recorder.seen.empty());
  guitest::Drain();
  EXPECT_EQ(Station().GetView(), View::Result);
}

TEST_F(StationShell, RejectedSerialNumberStaysReady) {
  // The station goes on from this refusal without a SetUp: the same ready view must accept the
  // corrected number further down.
  Panel().serialField->ChangeValue("bad serial");
  Click(Panel().startButton);
  guitest::Drain();
  EXPECT_EQ(Station().GetView(), View::Ready);
  EXPECT_EQ(Message(), "Please enter a correct serial number!");
  EXPECT_TRUE(Panel().startButton->IsEnabled());
  EXPECT_EQ(Station().testsRun, 0);
  // Outside batch mode the refusal is not an error of the run.
  EXPECT_TRUE(Station().GetRunLog().empty());
  // Enter in the field starts as Start does.
  Panel().serialField->ChangeValue("good");
  // The event carries the field's id as well as the field itself, so a handler bound by id finds
  // it just as one bound to the control does.
  wxCommandEvent enter(wxEVT_TEXT_ENTER, ProdStationBase::kSerialFieldId);
  enter.SetEventObject(Panel().serialField);
  Panel().serialField->ProcessWindowEvent(enter);
  EXPECT_TRUE(RunUntilView(View::Result));
  EXPECT_EQ(ResultText(), "PASS");
}

TEST_F(StationShell, RefusedValidationReturnsToReady) {
  struct Case {
    // The dialog depends on the error type and on the active frame, not on validate being 1 or 2.
    // Types 1 and 12 open one dialog when the frame is active, type 1 opens none when it is not,
    // and type 15 opens none even in an active frame.
    int validate, type;
    bool active;
    size_t dialogs;
    const char *message;
  } cases[] = {
      {1, 1, true, 1, ""},
      {2, 12, true, 1, ""},
      {1, 1, false, 0, ""},
      {2, 15, true, 0, "ERROR: Device not found"},  // text-only errors stay in the message line
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.validate << " type " << c.type);
    SetUp();
    // Made anew for each row, so its count starts at zero and can be compared with that row's
    // dialogs.
    guitest::ModalRecorder recorder;
    Station().script.validate = c.validate;
    Station().script.validateErrorType = c.type;
    Station().script.frameActive = c.active;
    Panel().serialField->ChangeValue("SN-2");
    Click(Panel().startButton);
    // Both conditions also hold before the click, so the wait has meaning because Click leaves the
    // ready view before it returns. The run log is part of the condition because going back to
    // ready empties it, whereas the message line is kept and checked below.
    ASSERT_TRUE(guitest::RunUntil([] { return Station().GetView() == View::Ready && Station().GetRunLog().empty(); }));
    guitest::Drain();
    EXPECT_EQ(Station().GetView(), View::Ready);
    EXPECT_EQ(recorder.seen.size(), c.dialogs);
    EXPECT_EQ(Message(), c.message);
    EXPECT_EQ(Station().testsRun, 0);
    EXPECT_TRUE(Station().writerGot.empty());
  }
}

TEST_F(StationShell, WorkersThatDoNotStart) {
  guitest::ModalRecorder recorder;
  // No validation thread: an error of the run, back to the ready view.
  Station().script.refused = {"validate"};
  Panel().serialField->ChangeValue("SN-3");
  Click(Panel().startButton);
  EXPECT_EQ(Station().GetView(), View::Ready);
  EXPECT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(Station().testsRun, 0);
  guitest::Drain();

  // No test thread: the run ends as an ERROR and its result file is written.
  SetUp();
  Station().script.refused = {"work"};
  // Keeps the error view from opening and leading on to the next unit. Returning to ready clears
  // the first error, and the checks below still need it.
  Station().script.frameActive = false;
  RunUnit();
  EXPECT_EQ(ResultText(), "ERROR");
  // A test thread that does not start counts as a run result of 2, and the fold hands that on
  // unchanged.
  EXPECT_EQ(Station().writerGot, std::vector<int>{2});
  EXPECT_EQ(Station().testsRun, 0);
  ASSERT_NE(Station().GetFirstError(), nullptr);
  EXPECT_EQ(Station().GetFirstError()->GetType(), ErrorDescription::kSoftwareErrorType);
}

// A hook that throws: its run ends as an ERROR with a line that says so,
// and the unit still gets its result file.
TEST_F(StationShell, AWorkerThatThrowsEndsItsRunAsAnError) {
  guitest::ModalRecorder recorder;
  Station().script.throwing = {"work"};
  // As with a refused worker, the inactive frame holds the result view so that the run log and the
  // first error can still be read.
  Station().script.frameActive = false;
  RunUnit();
  EXPECT_EQ(ResultText(), "ERROR");
  EXPECT_EQ(Station().writerGot, std::vector<int>{2});
  EXPECT_EQ(Station().GetRunLog(),
            wxArrayString(1, "ERROR: The test stopped by an unexpected error (scripted failure)"));
  ASSERT_NE(Station().GetFirstError(), nullptr);
  EXPECT_EQ(Station().GetFirstError()->GetType(), ErrorDescription::kSoftwareErrorType);

  // Validation that throws refuses the unit and shows its error.
  SetUp();
  // A second recorder for the validation half, so its count covers that half alone. SetUp has made
  // the frame active again, hence the one dialog expected.
  guitest::ModalRecorder shown;
  Station().script.throwing = {"validate"};
  Panel().serialField->ChangeValue("SN-4");
  Click(Panel().startButton);
  ASSERT_TRUE(guitest::RunUntil([] { return Station().GetView() == View::Ready && Station().GetRunLog().empty(); }));
  guitest::Drain();
  EXPECT_EQ(shown.seen.size(), 1u);
  EXPECT_EQ(Station().testsRun, 0);
  EXPECT_TRUE(Station().writerGot.empty());
}

TEST_F(StationShell, ErrorViewsAfterAFailure) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    SetUp();
    Station().script.lines = {{'F', "noise"}};
    // A FAIL, not an ERROR, so no modal error view gets in the way and the move to the next unit
    // can come from the error views alone.
    Station().script.run = 1;
    Station().script.errorViewsShown = shown;
    // Has to follow SetUp, which clears the flag.
    Station().SetErrorViewsPending(true);
    RunUnit();
    EXPECT_EQ(Station().errorViewsCalls, std::vector<bool>{false});
    guitest::Drain();
    // Views that were shown lead on to the next unit by themselves.
    EXPECT_EQ(Station().GetView(), shown ? View::Ready : View::Result);
  }
}

TEST_F(StationShell, CancelAndCloseWhileRunning) {
  // Holds the scripted test until Cancel arrives, so the running view lasts long enough for the
  // close attempt.
  Station().script.waitForCancel = true;
  Panel().serialField->ChangeValue("SN-4");
  Click(Panel().startButton);
  ASSERT_TRUE(RunUntilView(View::Running));
  // The frame does not close under a running test.
  EXPECT_FALSE(Station().GetFrame()->Close(false));
  EXPECT_FALSE(Station().GetFrame()->IsBeingDeleted());
  Click(Panel().cancelButton);
  ASSERT_TRUE(RunUntilView(View::Result));
  EXPECT_EQ(ResultText(), "FAIL");
  EXPECT_EQ(Message(), "FAIL: Cancelled");

  // A Cancel that came too late for its test does not end the next one.
  Station().ShowRunningView();
  Click(Panel().cancelButton);
  Station().ShowReadyView(false);
  // The reset is done by hand because SetUp would take the leftover cancel request and hide what
  // is tested here. The script must be replaced too, as it still waits for a cancel, and writerGot
  // must be emptied for RunUnit's wait.
  Station().script = StationScript();
  Station().writerGot.clear();
  RunUnit();
  EXPECT_FALSE(Station().cancelledAtStart);
  EXPECT_EQ(ResultText(), "PASS");
}

TEST_F(StationShell, InitialisationViews) {
  Station().script.init = 0;
  ASSERT_TRUE(Station().StartInitThread());
  EXPECT_EQ(Station().GetView(), View::Initialising);
  EXPECT_TRUE(RunUntilView(View::Ready));

  // Any failure text would come from a logged error. This run logs none, so the text of the failed
  // view is expected to be empty.
  Station().script.init = 4;
  ASSERT_TRUE(Station().StartInitThread());
  ASSERT_TRUE(RunUntilView(View::InitFailed));
  EXPECT_EQ(Panel().initFailedPanel->GetBackgroundColour(), wxColour(255, 0, 0));
  EXPECT_TRUE(Panel().initFailedPanel->IsShown());
  EXPECT_EQ(Panel().initFailedText->GetLabel(), "");

  // A text-only first error is the init-failed view's text.
  Station().LogError("Initialization failed...", 15);
  // The view is shown a second time so that it picks up the error that was just logged.
  Station().ShowInitFailedView();
  EXPECT_EQ(Panel().initFailedText->GetLabel(), "ERROR: Initialization failed...");
  // Start, Next and Cancel do nothing there.
  for (wxButton *button : {Panel().startButton, Panel().nextButton, Panel().cancelButton}) Click(button);
  guitest::Drain();
  EXPECT_EQ(Station().GetView(), View::InitFailed);
  // A request accepted in this view would be left for the first test that runs later.
  EXPECT_FALSE(Station().TakeCancelRequest());
}

TEST_F(StationShell, StampsAndExecutionTimeOnTheVirtualClock) {
  // With the virtual clock installed the execution time comes out as exactly the scripted 1234 ms,
  // however long the real run takes. ScopedClock limits the replacement to this test.
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(clock);
  Station().script.runMs = 1234;
  RunUnit();
  EXPECT_EQ(Station().GetExecutionTime(), "1234ms");
  // The patterns fix the layout of the stamps without assuming a date. The last check ties two of
  // them together: the timestamp must begin with the four year digits of the start date.
  EXPECT_TRUE(wxRegEx("^[0-9]{8}_[0-9]{6}$").Matches(Station().GetStartTimestamp()));
  EXPECT_TRUE(wxRegEx("^[0-9]{4}-[0-9]{2}-[0-9]{2}$").Matches(Station().GetStartDate()));
  EXPECT_TRUE(wxRegEx("^[0-9]{2}:[0-9]{2}:[0-9]{2}$").Matches(Station().GetStartTime()));
  EXPECT_TRUE(Station().GetStartTimestamp().StartsWith(Station().GetStartDate().Left(4)));
}

TEST_F(StationShell, StartWithoutSerialEntry) {
  Station().EnableSerialNumberEntry(false);
  EXPECT_EQ(Panel().serialPrompt->GetLabel(), "Press Start");
  EXPECT_FALSE(Panel().serialField->IsShown());
  // RunUnit still writes its default serial into the hidden field. The empty validatedSerials
  // shows that this text is not validated when entry is off.
  RunUnit();
  EXPECT_TRUE(Station().validatedSerials.empty());
  EXPECT_EQ(ResultText(), "PASS");
  // SetUp would switch entry on again for the next test; doing it here checks that the prompt and
  // the field come back.
  Station().EnableSerialNumberEntry(true);
  EXPECT_EQ(Panel().serialPrompt->GetLabel(), "Enter serial number:");
  EXPECT_TRUE(Panel().serialField->IsShown());
}

TEST_F(StationShell, KeysPerView) {
  enum Effect { kNothing, kCancel, kNext, kHotKey, kErrorViews };
  struct Case {
    View view;
    int key;
    bool ctrl, alt, shift;
    // Both flags matter for Ctrl+Alt+I, which is consumed when error views are pending and the
    // frame is active, and not when either is missing. The hot key C is taken even with the frame
    // inactive, and pending views do not make X a hot key.
    bool pending, active;
    bool consumed;
    Effect effect;
  } cases[] = {
      {View::Running, WXK_ESCAPE, false, false, false, false, true, true, kCancel},
      {View::Ready, WXK_ESCAPE, false, false, false, false, true, false, kNothing},
      {View::Result, WXK_ESCAPE, false, false, false, false, true, false, kNothing},
      {View::Result, WXK_SPACE, false, false, false, false, true, true, kNext},
      // A space typed in the serial field stays a space.
      {View::Ready, WXK_SPACE, false, false, false, false, true, false, kNothing},
      {View::Running, WXK_SPACE, false, false, false, false, true, false, kNothing},
      {View::Validating, WXK_SPACE, false, false, false, false, true, false, kNothing},
      {View::Ready, 'W', true, true, false, false, true, true, kHotKey},
      {View::Result, 'E', true, true, false, false, true, true, kHotKey},
      {View::Running, 'C', true, true, false, false, false, true, kHotKey},
      {View::Ready, 'W', true, true, true, false, true, false, kNothing},
      {View::Ready, 'W', true, false, false, false, true, false, kNothing},
      {View::Ready, 'X', true, true, false, true, true, false, kNothing},
      {View::Result, 'I', true, true, false, false, true, false, kNothing},
      {View::Result, 'I', true, true, false, true, false, false, kNothing},
      {View::Result, 'I', true, true, false, true, true, true, kErrorViews},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << static_cast<int>(c.view) << " key " << c.key << " ctrl " << c.ctrl
                                    << " alt " << c.alt << " shift " << c.shift);
    SetUp();
    ScriptedStation &s = Station();
    // A key travels from its target upwards, so the target must be a window of the view under
    // test. The serial field serves the ready view, and the switch replaces it for the others.
    wxWindow *target = Panel().serialField;
    switch (c.view) {
      case View::Running:
        s.ShowRunningView();
        target = Panel().runningPanel;
        break;
      case View::Validating:
        s.ShowValidateView();
        target = Panel().validatePanel;
        break;
      case View::Result:
        s.ShowResult(0);
        target = Panel().nextButton;
        break;
      default:
        break;
    }
    // Set after SetUp and after the view change, so neither can undo the row's flags before the
    // key is pressed.
    s.SetErrorViewsPending(c.pending);
    s.script.frameActive = c.active;
    EXPECT_EQ(PressKey(target, c.key, c.ctrl, c.alt, c.shift), c.consumed);
    // All effects are checked for each row, so a key that does its own job and something else as
    // well fails too. For Space on the result view, the view must become Ready with one product
    // name call, while the cancel, hot key and error view records stay empty.
    EXPECT_EQ(s.TakeCancelRequest(), c.effect == kCancel);
    EXPECT_EQ(s.GetView(), c.effect == kNext ? View::Ready : c.view);
    EXPECT_EQ(s.productNameCalls, c.effect == kNext ? 1 : 0);
    EXPECT_EQ(s.hotKeys, c.effect == kHotKey ? std::vector<int>{c.key} : std::vector<int>{});
    EXPECT_EQ(s.errorViewsCalls, c.effect == kErrorViews ? std::vector<bool>{true} : std::vector<bool>{});
  }
  // Escape and Space are no accelerators: those would eat typed spaces.
  const wxAcceleratorTable *accelerators = Station().GetFrame()->GetAcceleratorTable();
  EXPECT_TRUE(!accelerators || !accelerators->IsOk());
}

TEST_F(StationShell, ProgressHandlersClampTheirGauges) {
  ScriptedStation &s = Station();
  s.ShowRunningView();
  struct Case {
    // The rows build on each other: -1 is expected to leave 100 because the row before clamped 198
    // to 100. A negative value is treated differently by the phase gauge, where -4 becomes 0.
    wxEventType type;
    const char *text;
    int value;
    wxGauge *gauge;
    int expected;
  } cases[] = {
      {EVT_TEST_SUBPROGRESS, "", 198, Panel().subProgressGauge, 100},
      {EVT_TEST_SUBPROGRESS, "", -1, Panel().subProgressGauge, 100},  // -1 leaves the gauge
      {EVT_TEST_SUBPROGRESS, "Half", 50, Panel().subProgressGauge, 50},
      {EVT_TEST_PROGRESS, "Phase 9", 9, Panel().phaseGauge, 5},
      {EVT_TEST_PROGRESS, "", -4, Panel().phaseGauge, 0},
      {EVT_INIT_PROGRESS, "Init", 250, Panel().initGauge, 100},
      {EVT_VALIDATE_PROGRESS, "Validate", 30, Panel().validateGauge, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The event is only queued here. The handler runs during the Drain, so the gauge cannot be
    // read before it.
    QueueStationEvent(&s, c.type, c.text, c.value);
    guitest::Drain(std::chrono::milliseconds(5));
    EXPECT_EQ(c.gauge->GetValue(), c.expected);
  }
  EXPECT_EQ(Panel().runningText->GetLabel(), "");  // the empty text of the last test progress
  EXPECT_EQ(Panel().initText->GetLabel(), "Init");
  EXPECT_EQ(Panel().validateText->GetLabel(), "Validate");
  QueueStationEvent(&s, EVT_TEST_PULSE);
  QueueStationEvent(&s, EVT_STATUS_TEXT, "RQ-VN74 & more");
  guitest::Drain(std::chrono::milliseconds(5));
  // GetLabelText removes mnemonic markers, so the ampersand comes back only if it was escaped when
  // the label was set.
  EXPECT_EQ(Panel().statusLine->GetLabelText(), "RQ-VN74 & more");
  // Outside batch mode nothing goes to the console.
  testing::internal::CaptureStdout();
  s.ConsoleLog("Test", "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(StationShell, WindowTitlesAndMenu) {
  ScriptedStation &s = Station();
  TopFrame *frame = s.GetFrame();
  EXPECT_EQ(frame->GetTitle(), "Korvalen Production: Scripted Station");
  EXPECT_EQ(frame->GetName(), "Korvalen Production");
  EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
  EXPECT_EQ(Panel().heading->GetLabel(), "Scripted Test Station");
  s.SetTitles("Other Station [X]", "Other Heading");
  EXPECT_EQ(frame->GetTitle(), "Korvalen Production: Other Station [X]");
  EXPECT_EQ(Panel().heading->GetLabel(), "Other Heading");
  // The application is shared, and this test expects these titles at its start, so they are put
  // back.
  s.SetTitles("Scripted Station", "Scripted Test Station");

  // Menu items stay in the frame after a test, so the missing menu bar can be expected only while
  // no menu has been put in use.
  if (!frame->menuInUse) {
    EXPECT_EQ(frame->GetMenuBar(), nullptr);
  }
  const int configure = s.AddMenuItem("Configure", "Edit", "");
  const int other = s.AddMenuItem("Other", "Edit", "help");
  EXPECT_NE(configure, other);
  ASSERT_EQ(frame->GetMenuBar(), frame->menuBar);
  // Both items name the same menu, so they share one Edit menu instead of adding two.
  EXPECT_EQ(frame->menuBar->GetMenuCount(), 2u);
  EXPECT_NE(frame->menuBar->FindMenu("Edit"), wxNOT_FOUND);
  EXPECT_EQ(frame->menuBar->FindMenuItem("Edit", "Configure"), configure);
  EXPECT_NE(frame->menuBar->FindItem(1002), nullptr);
  // The menu bar is away while a unit is validated or tested.
  s.ShowValidateView();
  EXPECT_EQ(frame->GetMenuBar(), nullptr);
  s.ShowRunningView();
  EXPECT_EQ(frame->GetMenuBar(), nullptr);
  s.ShowReadyView(false);
  EXPECT_EQ(frame->GetMenuBar(), frame->menuBar);
  // Items the shell does not know are left to the application.
  wxCommandEvent item(wxEVT_MENU, configure);
  // ProcessEvent returns false when no handler takes the event, which is how the application can
  // tell that the item is still its own to handle.
  EXPECT_FALSE(s.ProcessEvent(item));
}

TEST_F(StationShell, LogoBitmapsGoBelowTheHeading) {
  ProdStationPanel &panel = Panel();
  const size_t before = panel.serialPanel->GetSizer()->GetItemCount();
  // The files do not exist, yet the box must still be inserted with its three items: the layout
  // does not depend on the pictures loading.
  Station().AddLogoBitmaps("/nonexistent/left.png", "/nonexistent/right.png");
  ASSERT_EQ(panel.serialPanel->GetSizer()->GetItemCount(), before + 1);
  EXPECT_EQ(panel.serialPanel->GetSizer()->GetItem(1)->GetSizer(), panel.logoBox);
  EXPECT_EQ(panel.logoBox->GetItemCount(), 3u);
  // Taken out again so that other tests see the usual view.
  panel.serialPanel->GetSizer()->Detach(panel.logoBox);
  panel.logoBox->Clear(true);
  delete panel.logoBox;
  panel.logoBox = nullptr;
}

TEST_F(StationShell, CustomPanelAndItsDefaultPicture) {
  // The circle is centred: with a diameter of 150 in a 400 by 300 area, the left edge is (400 -
  // 150) / 2 = 125 and the top is (300 - 150) / 2 = 75.
  EXPECT_EQ(CustomPanel::DefaultCircle(wxSize(400, 300)), wxRect(125, 75, 150, 150));
  wxBitmap bitmap(400, 300);
  {
    // The inner scope ends the memory DC before the conversion below, because a bitmap should not
    // be read while it is still selected into a DC.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    Station().PaintCustomPanel(dc, wxSize(400, 300));
  }
  const wxImage image = bitmap.ConvertToImage();
  auto pixel = [&](int x, int y) { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
  // The centre is (200, 150) and the radius 75. The point at x 140 is 60 away and so red; x 120
  // and y 70 are both 80 away and keep the black background.
  EXPECT_EQ(pixel(200, 150), wxColour(255, 0, 0));
  EXPECT_EQ(pixel(140, 150), wxColour(255, 0, 0));
  EXPECT_EQ(pixel(120, 150), wxColour(0, 0, 0));
  EXPECT_EQ(pixel(200, 70), wxColour(0, 0, 0));
  EXPECT_EQ(pixel(5, 5), wxColour(0, 0, 0));

  QueueStationEvent(&Station(), EVT_SHOW_CUSTOM_PANEL, "", 1);
  guitest::Drain(std::chrono::milliseconds(5));
  EXPECT_TRUE(Station().GetCustomPanel()->IsShown());
  EXPECT_FALSE(Panel().IsShown());
  // Queued ahead of the event that hides the panel, so the refresh is handled while the custom
  // panel is still shown.
  QueueStationEvent(&Station(), EVT_REFRESH_CUSTOM_PANEL);
  QueueStationEvent(&Station(), EVT_SHOW_CUSTOM_PANEL, "", 0);
  guitest::Drain(std::chrono::milliseconds(5));
  EXPECT_FALSE(Station().GetCustomPanel()->IsShown());
  EXPECT_TRUE(Panel().IsShown());
}

TEST(StationEnsureFolder, MakesFoldersAndEndsWithOneSlash) {
  TempDir dir;
  const wxString base = wxString::FromUTF8(dir.dir());
  {
    // An ordinary file that stands where a folder is wanted. The two rows that go through it must
    // give an empty string.
    FILE *f = fopen(dir.path("file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // An empty result means that there is no usable folder, for an empty path as well as for a
  // failure. The order of the rows counts: the first a/b/c row has to create three levels, and the
  // next one finds them in place and must give the same answer.
  struct Case {
    wxString path;
    wxString expected;
  } cases[] = {
      {"", ""},
      {base, base + "/"},
      {base + "///", base + "/"},
      {base + "/a/b/c", base + "/a/b/c/"},
      {base + "/a/b/c/", base + "/a/b/c/"},
      {base + "/file", ""},
      {base + "/file/sub", ""},
      {"/", "/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.utf8_string());
    EXPECT_EQ(ProdStationBase::EnsureFolder(c.path), c.expected);
  }
  // The returned string alone would not prove that the folders were made.
  EXPECT_TRUE(wxDirExists(base + "/a/b/c"));
}

TOUCH_GUI_LSAN_SUPPRESSIONS
int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv, new ScriptedStation); }
