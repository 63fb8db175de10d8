// The board-communication test tool under Xvfb, on the simulated device and
// the virtual clock: the worker bodies and the poll timer are driven by the
// test (a subclass records what the dialog launches), the rest is the real
// dialog with the events a user causes.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "station/CommtestDialog.h"
#include "station/CommtestLog.h"
#include "station/CommtestView.h"
#include "rundata/ErrorDescription.h"
#include "views/CanvasPanelCT.h"
#include "comm/SystemGeometry.h"
#include "tests/src/testengine/h5_compound.h"
#include "tests/src/testengine/h5_readback.h"
#include "tests/support/capture_log.h"
#include "tests/support/gui_test.h"
#include "tests/support/sim_bed.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"

namespace {

using Values = std::map<std::string, std::string>;

// Replaces the dialog's three launch points, so no thread and no real timer runs here. A launch is
// only noted in `launched`; the dialog then counts the worker as running until the test calls that
// worker's body itself. Everything else is inherited unchanged.
class DrivenCommtestDialog : public CommtestDialog {
 public:
  using CommtestDialog::CommtestDialog;
  std::vector<int> launched;
  bool timerOn = false;

 protected:
  // Returning true tells the dialog that the worker started. Nothing runs yet: the test calls
  // FindBrokenConnection() or RunScanIcTest() afterwards, on its own thread.
  bool LaunchWorker(int kind) override {
    launched.push_back(kind);
    return true;
  }
  // Only the flag changes; the ticks come from Tick(), which stops as soon as the dialog clears
  // it.
  void StartPollTimer() override { timerOn = true; }
  void StopPollTimer() override { timerOn = false; }
};

// A test calls the helpers in the order of a real run: Open, Initialise, RunCommandTest, then
// Tick. Each one needs the state the one before it left, and an ASSERT that fails in a helper
// leaves only that helper, not the test that called it.
class CommtestDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Station", wxDefaultPosition, wxSize(1024, 768));
  }
  // The dialog goes first because it is a child of the frame: a parent deletes its children, and
  // the unique_ptr would then delete the dialog a second time. Destroy() on a top-level window is
  // deferred, so the events are drained to let it happen before the next test.
  void TearDown() override {
    dialog.reset();
    frame->Destroy();
    guitest::Drain();
  }

  // The bus starts before the dialog exists, so the simulated device is in place with its settings
  // when the initialisation looks for it. `start` picks the device found at first, "none" for no
  // device; `automatic` chooses between the 30 s countdown and a run until Stop.
  void Open(const Values &values, const std::string &start = "normal", bool automatic = true) {
    bed.start_bus(start, values);
    dialog = std::make_unique<DrivenCommtestDialog>(frame, nullptr, logs.dir(), automatic);
  }

  // The initialisation runs to its done event.
  void Initialise() {
    // The start only records a launch, and the worker body then runs to its end in the next call.
    // Its done event is still queued at that point, so the event loop has to turn before the
    // dialog takes the outcome and, after a sound initialisation, launches the command test.
    ASSERT_TRUE(dialog->StartInitialization());
    dialog->FindBrokenConnection();
    ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsInitialisationDone(); }));
  }
  // The scan-controller command test runs to its result.
  void RunCommandTest() {
    // Guards the order of calls: the last launch must be the command test, which the dialog makes
    // itself once the initialisation has succeeded. After a failed one this assertion would stop
    // the helper.
    ASSERT_EQ(dialog->launched.back(), kCommtestScanIcCommands);
    dialog->RunScanIcTest();
    ASSERT_TRUE(guitest::RunUntil([&] { return !dialog->IsWorkerRunning(); }));
    guitest::Drain(std::chrono::milliseconds(20));
  }
  // Ticks of the poll timer, 100 ms of virtual time apart, while it runs.
  int Tick(int most) {
    // Returns the ticks really run, which is below `most` only when the dialog stopped its timer.
    // The tests use that number to tell exactly when a run ended: 300 ticks are 30 s of virtual
    // time.
    int ticks = 0;
    wxTimer timer;
    wxTimerEvent tick(timer);
    while (dialog->timerOn && ticks < most) {
      // The clock moves before the tick, so that the poll sees 100 ms of new traffic; 100000 is in
      // microseconds.
      bed.clock->advance_to_us(bed.clock->now_us() + 100000);
      dialog->OnTimer(tick);
      ++ticks;
    }
    guitest::Drain(std::chrono::milliseconds(20));
    return ticks;
  }

  // Sends the event straight to the button's handler, from where a command event travels up to the
  // dialog as a real click does. ProcessEvent is synchronous, so the effects can be checked as
  // soon as this returns.
  void Click(wxWindow *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }
  // Relies on Close being the first child of its panel; with another control there the cast gives
  // null.
  wxButton *CloseButton() { return dynamic_cast<wxButton *>(dialog->GetClosePanel()->GetChildren()[0]); }
  // wxDialog turns Escape into a button click in its char hook, so the event goes to the dialog
  // itself and not to a control.
  void PressEscape() {
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(dialog.get());
    dialog->GetEventHandler()->ProcessEvent(escape);
  }
  // Returns true when the dialog let the close pass. Without SetCanVeto(true) the dialog would
  // have no right to refuse, and the refusal could not be seen.
  bool CloseByTitleBar() {
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
    close.SetCanVeto(true);
    close.SetEventObject(dialog.get());
    dialog->GetEventHandler()->ProcessEvent(close);
    return !close.GetVeto();
  }
  // Builds the name from the dialog's own folder and start time, so it can be asked for before the
  // log exists.
  std::string LogPath() const {
    return CommtestLogPath(dialog->GetLogFolder(), dialog->GetStartTime()).utf8_string();
  }
  std::string ViewText() const { return dialog->GetView()->GetErrorText().utf8_string(); }

  // Members are destroyed in reverse order: the dialog would go before the log folder and the
  // simulated bus it uses, even without TearDown().
  VirtualSimBed bed;
  TempDir logs;
  // Not owned by a smart pointer, since wxWidgets deletes a top-level window itself after
  // Destroy().
  wxFrame *frame = nullptr;
  std::unique_ptr<DrivenCommtestDialog> dialog;
};

// The state before any worker starts: the search is the current stage, and both the outcome text
// and the Stop and Reset buttons are hidden.
TEST_F(CommtestDialogTest, BuildsItsWindowOverTheStation) {
  Open({});
  EXPECT_EQ(dialog->GetTitle(), "Station - Boardcomm Test");
  EXPECT_EQ(dialog->GetSize(), frame->GetSize());
  EXPECT_FALSE(dialog->GetStopResetPanel()->IsShown());
  EXPECT_TRUE(dialog->GetView()->IsErrorTextHidden());
  // Close comes before Stop, so Escape and the title bar click Close.
  EXPECT_EQ(dialog->FindWindow(wxID_OK), CloseButton());
  EXPECT_EQ(dialog->GetTestKind(), kCommtestSearch);
}

// Follows one good run from end to end: initialisation, command test, 30 s of board communication,
// the verdict on screen, and then the log, read back from the disk.
TEST_F(CommtestDialogTest, AutomaticRunPassesAndWritesItsLogOnClose) {
  Open({{"bridge.scan_ics", "4"}});
  Initialise();
  EXPECT_EQ(dialog->GetScanIcCount(), 4u);
  EXPECT_NE(dialog->GetLiveData().Snapshot().geometry, nullptr);
  RunCommandTest();
  ASSERT_EQ(dialog->GetTestKind(), kCommtestBoardcomm);
  EXPECT_TRUE(dialog->IsBoardTestRunning());
  EXPECT_FALSE(dialog->GetInfoPanel()->IsShown());

  // 1000 is only an upper bound. The countdown of 30 s takes 300 ticks of 100 ms, after which the
  // dialog stops the timer and ends the loop.
  EXPECT_EQ(Tick(1000), 300);
  EXPECT_FALSE(dialog->IsBoardTestRunning());
  EXPECT_EQ(dialog->GetCountdown(), 0);
  EXPECT_EQ(ViewText().rfind("No error detected", 0), 0u) << ViewText();
  EXPECT_FALSE(dialog->GetView()->IsErrorTextHidden());
  EXPECT_TRUE(dialog->GetClosePanel()->IsShown());
  const CommtestLiveState live = dialog->GetLiveData().Snapshot();
  EXPECT_EQ(live.boardStates, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(live.phase, kCommtestBoardcomm);
  EXPECT_EQ(live.counterText.Freq('\n'), 5);

  // The end of the test alone writes no log; closing the dialog does.
  ASSERT_FALSE(std::filesystem::exists(LogPath()));
  Click(CloseButton());
  ASSERT_TRUE(std::filesystem::exists(LogPath()));

  H5Readback file(LogPath());
  std::string text;
  ASSERT_TRUE(file.ScalarString("/Error", &text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(file.ScalarString("/_Device/USB PID", &text));
  EXPECT_EQ(text, "0x008D");
  ASSERT_TRUE(file.ScalarString("/Production_fw_version", &text));
  EXPECT_EQ(text, "01.00");
  ASSERT_TRUE(file.ScalarString("/Execution_time", &text));
  EXPECT_EQ(text.substr(text.size() - 2), " s");
  EXPECT_TRUE(file.Exists("/_AsicID"));
  // The connection text is written only when the search found something wrong, while the search's
  // raw results are there for a sound chain too.
  EXPECT_FALSE(file.Exists("/_Setup/Connection"));
  EXPECT_TRUE(file.Exists("/_Setup/BrokenConnect results"));

  CompoundTable counters;
  ASSERT_TRUE(ReadCompound(LogPath(), "/_CommTest/Result", &counters));
  // Five 4-byte counters and two 2-byte ones: 5 * 4 + 2 * 2 = 24 bytes, with no padding. The
  // layout string below pins each name, offset and width for readers of the log.
  EXPECT_EQ(counters.rowSize, 24u);
  EXPECT_EQ(counters.rows, 4u);
  EXPECT_EQ(counters.layout,
            "Packet_count@0:u4, Packet_timeout@4:u4, CRC_error@8:u4, Frame_sync_error@12:u4, Loss_of_link@16:u4, "
            "Buffer_overrun@20:u2, Rx_overflow@22:u2");
  // 30 s of traffic at 100 packets a second.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(counters.Unsigned(i, "Packet_count"), 3000u);

  CompoundTable commands;
  ASSERT_TRUE(ReadCompound(LogPath(), "/_AsicCommands/Result", &commands));
  // Eight 4-byte fields, 8 * 4 = 32 bytes: the controller's number and seven command results.
  EXPECT_EQ(commands.rowSize, 32u);
  EXPECT_EQ(commands.rows, 4u);
  EXPECT_EQ(commands.layout,
            "Asic_Id@0:u4, Enable_analog@4:u4, Set_DC_DAC_0@8:u4, Set_DC_DAC_127@12:u4, Set_TIA_Gain_0@16:u4, "
            "Set_TIA_Gain_7@20:u4, Set_OTP_trim@24:u4, Calibrate_ADC@28:u4");
  EXPECT_EQ(commands.Unsigned(3, "Asic_Id"), 3u);
  EXPECT_EQ(commands.Unsigned(3, "Calibrate_ADC"), 1u);
  // Controller 0 is never addressed by the command test, so its results stay 0, and the run passes
  // all the same.
  EXPECT_EQ(commands.Unsigned(0, "Calibrate_ADC"), 0u);
}

// Controller 2 delivers 90 packets a second where the others deliver 100, so over 30 s it would
// count 2700 against 3000. No command fails; the lag alone marks board 2 and the link entry before
// it.
TEST_F(CommtestDialogTest, ControllerFallingBehindFailsTheBoardcommTest) {
  Open({{"bridge.scan_ics", "4"}, {"bridge.ic2.packets_per_s", "90"}});
  Initialise();
  RunCommandTest();
  Tick(1000);
  EXPECT_EQ(dialog->GetErrorText(), "Communication error(s) detected");
  const CommtestLiveState live = dialog->GetLiveData().Snapshot();
  EXPECT_EQ(live.boardStates[2], 1);
  EXPECT_EQ(live.linkStates[1], 2);
}

// Every poll fails from the first tick on. Fifty failures in a row are borne and the 51st, after
// 5.1 s, reports the loss and stops the timer, well before the countdown would end.
TEST_F(CommtestDialogTest, LostConnectionIsReportedOnce) {
  Open({{"bridge.fault.CTPS", "refuse"}});
  Initialise();
  RunCommandTest();
  EXPECT_EQ(Tick(1000), 51);
  EXPECT_EQ(dialog->GetErrorText(), "USB Connection lost");
  const std::string text = ViewText();
  EXPECT_EQ(text.find("USB Connection lost"), text.rfind("USB Connection lost")) << text;
  // The loss stops the timer but leaves the test marked as running; that mark falls when the
  // countdown ends or the user closes the dialog.
  EXPECT_TRUE(dialog->IsBoardTestRunning());
}

// Puts both endings into one tick: 249 good ticks and 51 failing ones make 300, the length of the
// countdown. The lost connection must win, with neither the pass nor the fail verdict added to it.
TEST_F(CommtestDialogTest, ConnectionLostInTheLastTickPostsNoVerdict) {
  Open({{"bridge.scan_ics", "4"}});
  Initialise();
  RunCommandTest();
  EXPECT_EQ(Tick(249), 249);
  // From here every poll fails; the 51st failure is the tick the countdown ends.
  bed.bus->set_value("bridge.fault.CTPS", "refuse");
  EXPECT_EQ(Tick(1000), 51);
  EXPECT_EQ(dialog->GetCountdown(), 0);
  EXPECT_FALSE(dialog->IsBoardTestRunning());
  EXPECT_EQ(dialog->GetErrorText(), "USB Connection lost");
  EXPECT_EQ(ViewText().find("No error detected"), std::string::npos) << ViewText();
  EXPECT_EQ(ViewText().find("Communication error(s) detected"), std::string::npos) << ViewText();
}

// The initialisation uses up a part of the bridge's 10 s that the test does not fix, so the number
// of good ticks is left open. More than 51 in all shows that some polls succeeded before the
// failures began.
TEST_F(CommtestDialogTest, BridgeLeavingDuringTheTestLosesTheConnection) {
  // The bridge appears during the boot and leaves 10 s later.
  Open({{"bridge.lifetime_ms", "10000"}});
  Initialise();
  RunCommandTest();
  // From then on every poll fails; the 51st failure in a row ends the test.
  const int ticks = Tick(1000);
  EXPECT_GT(ticks, 51);
  EXPECT_EQ(dialog->GetErrorText(), "USB Connection lost");
}

// A failed command test is final: the dialog stays at that stage and the poll timer is never
// started, so no board test follows.
TEST_F(CommtestDialogTest, RefusedCommandOnOneControllerMarksItsBoard) {
  Open({{"bridge.scan_ics", "4"}, {"bridge.ic2.fault.SCMD", "refuse"}});
  Initialise();
  RunCommandTest();
  EXPECT_EQ(dialog->GetErrorText(), "One or more scan ic commands failed");
  EXPECT_EQ(dialog->GetTestKind(), kCommtestScanIcCommands);
  EXPECT_FALSE(dialog->timerOn);
  const CommtestLiveState live = dialog->GetLiveData().Snapshot();
  EXPECT_EQ(live.boardStates, (std::vector<int>{0, 0, 1, 0}));
  // The description carried type 17: its repair steps are shown.
  wxArrayString steps;
  // The expected steps are taken from the same table by type, so the test holds when their wording
  // changes.
  ASSERT_TRUE(ErrorDescription("", 17).GetRecoveryActions(steps));
  ASSERT_FALSE(steps.empty());
  EXPECT_NE(ViewText().find(steps[0].utf8_string()), std::string::npos);
  EXPECT_NE(ViewText().find("FAIL - Scan IC communication"), std::string::npos) << ViewText();
  EXPECT_NE(ViewText().find("Broken scan ic detected"), std::string::npos) << ViewText();
}

// Draw() returns a list of drawing operations instead of pixels, which lets the test count shapes
// and read texts.
TEST_F(CommtestDialogTest, CanvasPaintsTheToolsLiveState) {
  Open({{"bridge.scan_ics", "4"}});
  auto *canvas = dynamic_cast<CanvasPanelCT *>(dialog->GetView()->GetWindow());
  ASSERT_NE(canvas, nullptr);
  const wxSize size(1000, 800);
  // A fixed size for each character, 10 wide and 12 high, keeps the layout independent of the
  // fonts installed.
  auto measure = [](const wxString &text, const PictureFont &) {
    return wxSize(10 * static_cast<int>(text.length()), 12);
  };
  // Before the geometry is loaded: black.
  EXPECT_TRUE(canvas->Draw(size, dialog->GetLiveData().Snapshot(), measure).Empty());
  Initialise();
  RunCommandTest();
  EXPECT_EQ(Tick(10), 10);
  // The countdown (the outcome text is hidden while it runs) over the chain
  // of four boards and the TC.
  const CommtestLiveState live = dialog->GetLiveData().Snapshot();
  ASSERT_NE(live.geometry, nullptr);
  Picture p = canvas->Draw(size, live, measure);
  EXPECT_EQ(p.OfKind(PictureOp::Rectangle).size(), static_cast<size_t>(live.geometry->GetBoardCount()) + 1u);
  std::vector<PictureOp> texts = p.OfKind(PictureOp::Text);
  ASSERT_EQ(texts.size(), 3u);
  // Ten ticks are 1 s, so 29 of the 30 seconds are left.
  EXPECT_EQ(texts[1].text, "29");
  // T shows the counter table instead.
  wxKeyEvent t(wxEVT_KEY_DOWN);
  t.m_keyCode = 'T';
  t.SetEventObject(canvas);
  canvas->GetEventHandler()->ProcessEvent(t);
  texts = canvas->Draw(size, dialog->GetLiveData().Snapshot(), measure).OfKind(PictureOp::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].text.Find("Communication Test Active!\n\n  ScanIC"), 0) << texts[1].text;
  // Two line breaks come from the heading and five from the counter table of four controllers.
  EXPECT_EQ(texts[1].text.Freq('\n'), 7);
  EXPECT_EQ(texts[1].text.Find('\r'), wxNOT_FOUND);
}

// Without the automatic mode no countdown ends the run: 400 ticks go past the 300 of an automatic
// one. They are 40 s at 100 packets a second, hence the 4000 in the counter text.
TEST_F(CommtestDialogTest, WithoutAutomaticModeTheTestRunsUntilStop) {
  Open({{"bridge.scan_ics", "4"}}, "normal", false);
  Initialise();
  RunCommandTest();
  EXPECT_TRUE(dialog->GetStopResetPanel()->IsShown());
  EXPECT_FALSE(dialog->GetClosePanel()->IsShown());
  EXPECT_EQ(Tick(400), 400);  // no countdown end
  EXPECT_TRUE(dialog->IsBoardTestRunning());
  EXPECT_NE(dialog->GetLiveData().Snapshot().counterText.Find("4000"), wxNOT_FOUND);

  // Reset: cleared counters and states, a fresh test.
  wxWindow *reset = dialog->FindWindow(wxID_CLEAR);
  ASSERT_NE(reset, nullptr);
  Click(reset);
  EXPECT_TRUE(dialog->timerOn);
  EXPECT_EQ(dialog->GetCountdown(), CommtestDialog::kDurationMs);
  wxString zeros;
  // An empty block formatted for the same four controllers gives the text expected after Reset. It
  // can be compared exactly because no tick has run since the click, so no poll has added packets.
  CommtestCounterBlock none{};
  FormatStatistics(none, zeros, true, 4);
  EXPECT_EQ(dialog->GetLiveData().Snapshot().counterText, zeros);
  EXPECT_EQ(Tick(10), 10);

  // Stop ends the test and the dialog, with the log.
  wxWindow *stop = dialog->GetStopResetPanel()->GetChildren()[1];
  ASSERT_EQ(stop->GetId(), wxID_OK);
  Click(stop);
  EXPECT_FALSE(dialog->timerOn);
  EXPECT_FALSE(dialog->IsBoardTestRunning());
  EXPECT_TRUE(std::filesystem::exists(LogPath()));
}

// Key-down events do not travel up to parent windows in wxWidgets, so the key is sent to the Close
// button to show that the dialog listens there too. The view and the live state that the canvas
// paints from must change together.
TEST_F(CommtestDialogTest, TKeyTogglesTheOutcomeTextFromAnyControl) {
  Open({}, "none");
  Initialise();
  EXPECT_EQ(dialog->GetErrorText(), "Failed to detect Korvalen touch device");
  ASSERT_FALSE(dialog->GetView()->IsErrorTextHidden());
  wxKeyEvent t(wxEVT_KEY_DOWN);
  t.m_keyCode = 'T';
  t.SetEventObject(CloseButton());
  CloseButton()->GetEventHandler()->ProcessEvent(t);
  EXPECT_TRUE(dialog->GetView()->IsErrorTextHidden());
  EXPECT_FALSE(dialog->GetLiveData().Snapshot().errorTextShown);
  CloseButton()->GetEventHandler()->ProcessEvent(t);
  EXPECT_FALSE(dialog->GetView()->IsErrorTextHidden());
  EXPECT_TRUE(dialog->GetLiveData().Snapshot().errorTextShown);
}

// Title bar, Escape and the Close button are all refused while a worker counts as running, first
// in the initialisation and then in the command test. Once no worker is left, Escape closes the
// dialog even in the middle of the board test, stopping it and writing the log.
TEST_F(CommtestDialogTest, CloseIsRefusedWhileAWorkerRuns) {
  Open({{"bridge.scan_ics", "4"}});
  ASSERT_TRUE(dialog->StartInitialization());
  EXPECT_FALSE(CloseByTitleBar());
  PressEscape();
  Click(CloseButton());
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  dialog->FindBrokenConnection();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsInitialisationDone(); }));
  // The command test now runs on the dialog's bridge connection.
  ASSERT_TRUE(dialog->IsWorkerRunning());
  EXPECT_FALSE(CloseByTitleBar());
  PressEscape();
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  RunCommandTest();
  PressEscape();
  EXPECT_FALSE(dialog->timerOn);
  EXPECT_FALSE(dialog->IsBoardTestRunning());
  EXPECT_TRUE(std::filesystem::exists(LogPath()));
}

// With the break after board 2, boards 0 and 1 keep state 0, board 2 gets 2 and board 3, behind
// the break, gets 3. The log is written for a failed run as well, with the connection text a sound
// one lacks.
TEST_F(CommtestDialogTest, TitleBarCloseAfterAFailedInitialisationWritesTheLog) {
  Open({{"bridge.chain", "broken"}, {"bridge.broken_after", "2"}});
  Initialise();
  EXPECT_EQ(dialog->GetErrorText(), "Communication link broken (2)");
  EXPECT_EQ(dialog->GetLiveData().Snapshot().boardStates, (std::vector<int>{0, 0, 2, 3}));
  EXPECT_TRUE(CloseByTitleBar());
  ASSERT_TRUE(std::filesystem::exists(LogPath()));
  H5Readback file(LogPath());
  std::string text;
  ASSERT_TRUE(file.ScalarString("/_Setup/Connection", &text));
  EXPECT_EQ(text, "Communication link broken after ED-board 2");
  ASSERT_TRUE(file.ScalarString("/Error", &text));
  EXPECT_EQ(text, "Communication link broken (2)");
  // A broken chain enumerates nothing and no command ran.
  EXPECT_FALSE(file.Exists("/_CommTest"));
  EXPECT_FALSE(file.Exists("/_AsicCommands"));
}

// The rows build on each other: each expects the gauge and the status line as the row before left
// them. An empty text keeps the old status, and -1 changes the text without moving the gauge.
TEST_F(CommtestDialogTest, StatusLineAndGaugeFollowTheProgressPosts) {
  Open({});
  struct Post {
    int value;
    const char *text;
    int gauge;
    const char *status;
  } posts[] = {
      {50, "Flashing device...", 50, "Flashing device..."},
      {-2, "", 51, "Flashing device..."},  // one step further
      {-1, "Verifying...", 51, "Verifying..."},
      {150, "", 51, "Verifying..."},  // beyond the gauge's range: kept
      {0, "", 0, "Verifying..."},
  };
  for (const Post &p : posts) {
    dialog->PostInitProgress(p.value, p.text);
    // A post is only queued; the gauge moves when the event loop handles it.
    guitest::Drain(std::chrono::milliseconds(10));
    EXPECT_EQ(dialog->GetGaugeValue(), p.gauge) << p.value;
    EXPECT_EQ(dialog->GetStatusText(), p.status) << p.value;
  }
}

// The folder disappears while the dialog is open. The close must go through all the same, and the
// direct call afterwards shows that the failure is reported by the return value.
TEST_F(CommtestDialogTest, LogThatCannotBeCreatedIsSkipped) {
  Open({}, "none");
  Initialise();
  std::filesystem::remove_all(logs.dir());
  ASSERT_TRUE(CloseByTitleBar());
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  EXPECT_FALSE(dialog->WriteLogFile());
}

// The one test here with the plain dialog, whose LaunchWorker() is not replaced. It lives on the
// stack, so it is gone before TearDown() destroys the frame, and without a device no command test
// follows the initialisation.
TEST_F(CommtestDialogTest, InitialisationRunsOnItsOwnThread) {
  bed.start_bus("none");
  CommtestDialog real(frame, nullptr, logs.dir(), true);
  ASSERT_TRUE(real.StartInitialization());
  ASSERT_TRUE(guitest::RunUntil([&] { return real.IsInitialisationDone(); }));
  EXPECT_EQ(real.GetErrorText(), "Failed to detect Korvalen touch device");
  EXPECT_FALSE(real.IsWorkerRunning());
}

// A log the disk cannot take whole (it fills while the log is written) is
// reported to the tool, and on the console with the file and the reason, and
// leaves no cut log looking like a whole one; the process goes on.
TEST(CommtestLog, ALogTheDiskCannotTakeIsReportedAndLeavesNothing) {
  TempDir logs;
  const CommtestCounterBlock counters{};
  CommtestLogData data;
  data.folder = logs.dir();
  data.startTime = wxDateTime(1, wxDateTime::Jan, 2025, 12, 0, 0);
  data.endTime = data.startTime + wxTimeSpan::Seconds(42);
  data.hostName = "bench";
  data.errorText = wxString('e', 16384);  // more than the disk takes
  data.scanIcCount = 20;
  // The log data holds a pointer to the counters, so the block must outlive the write.
  data.counters = &counters;
  // The callback's return value and the text it captures come back in `run`. The error text of
  // 16384 characters is four times the limit of 4096 given here, so the write fails partway.
  const LimitedRun run = RunLimited(WriteLimit::FullDisk, [&data](std::string *printed) {
    const CaptureLog log;
    const bool written = WriteCommtestLog(data);
    *printed = log.text();
    return written;
  }, 4096);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.ran) << "writing the log ended the process";
  EXPECT_FALSE(run.ok);
  // An empty folder shows that neither the log nor its unfinished new copy stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(logs.dir()));
  EXPECT_NE(run.text.find(CommtestLogPath(data.folder, data.startTime).utf8_string() +
                          ": cannot write its new copy: File too large\n"),
            std::string::npos)
      << run.text;
}

// Without a result folder the logs go below the working directory, under a different folder name.
// A trailing slash on the result folder is not doubled.
TEST(CommtestLogFolder, FollowsTheResultFolder) {
  EXPECT_EQ(CommtestLogFolder(""), "./Boardcomm Logs");
  EXPECT_EQ(CommtestLogFolder("/data/results"), "/data/results/Boardcomm_test_logs");
  EXPECT_EQ(CommtestLogFolder("/data/results/"), "/data/results/Boardcomm_test_logs");
}

}  // namespace

