// Every window of the station as the operator sees it, on the screen the test
// runs on: each view of the main window in its states, the result views of
// failing units, the jig dialog, the warp analyser, the board-communication
// test running and ended, the configuration dialog and its PIN prompt. Each
// fails on a cut text, a control outside its parent, overlapping neighbours
// or a warning of the toolkit, and is saved as a PNG into the build folder's
// gallery.
#include <signal.h>
#include <sys/resource.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "apps/ErrorViewOrder.h"
#include "comm/SystemGeometry.h"
#include "platform/clock.h"
#include "sim/sim_frame_picture.h"
#include "sim/sim_scenario.h"
#include "station/CommtestDialog.h"
#include "station/CommtestView.h"
#include "station/ConfigurationDialog.h"
#include "station/WarpalyzerDialog.h"
#include "station/ProdStationPanel.h"
#include "station/StationEvents.h"
#include "station/TopFrame.h"
#include "testengine/ConeWarpDialog.h"
#include "test_app.h"
#include "tests/support/failing_flush.h"
#include "tests/support/fast_clock.h"
#include "tests/support/sim_bed.h"
#include "tests/src/views/views_test_support.h"
#include "tests/support/window_layout.h"
#include "views/CommunicationErrorViewDialog.h"
#include "views/ConeWarpErrorViewDialog.h"
#include "views/CanvasPanelCT.h"
#include "views/CanvasPanelPL.h"
#include "views/DisplayOffsetErrorViewDialog.h"
#include "views/SdiffErrorViewDialog.h"

namespace {

using windowlayout::GalleryPath;
using windowlayout::LookAndReport;

// A settings file whose configuration PIN is 1234.
const char kWithPin[] =
    "ConfigurationPinHash=$6$stationsalt$o7QF2GwwRX7I1ptkdtCLpIRP4NN1lFPXbq0rE0VcDMtR6gUyReEZHFfoHidWM0y"
    "IqHIpm1EgFLfCqCXgNs2yh1\n";

// Looks at every modal dialog as it shows, then closes it.
class LookAtModals : public windowlayout::LookAtModals {
 public:
  explicit LookAtModals(const std::string &prefix, const wxString &entry = wxString())
      : windowlayout::LookAtModals(
            [prefix](wxDialog *dialog, size_t index) { LookAndReport(dialog, prefix + std::to_string(index)); }, entry) {}
};

class WindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp &app = App();
    testSetup = app.folder.path("test-setup.txt");
  }
  // The station started on complete setup files, ready for a unit.
  void StartStation() {
    testing::internal::CaptureStdout();
    const bool started = App().Start(SetupNaming(testSetup, "ResultPath=" + App().folder.path("results") + "\n"),
                                     FullTestSetup());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    App().ShowReadyView(false);
  }
  void Progress(const wxEventTypeTag<wxCommandEvent> &type, const wxString &text, int value) {
    wxCommandEvent event(type);
    event.SetString(text);
    event.SetInt(value);
    App().ProcessEvent(event);
  }

  std::string testSetup;
};

TEST_F(WindowLayout, StationViews) {
  TestApp &app = App();
  // The start in a folder without setup files ended in the failed-start
  // view; its error dialog opens once the window system activates the frame.
  LookAndReport(app.GetFrame(), "init_failed");
  {
    LookAtModals modals("init_failed_error_");
    app.frameActive = true;
    wxActivateEvent activate(wxEVT_ACTIVATE, true, app.GetFrame()->GetId());
    activate.SetEventObject(app.GetFrame());
    app.GetFrame()->GetEventHandler()->ProcessEvent(activate);
    EXPECT_TRUE(guitest::RunUntil([&] { return !modals.seen.empty(); }));
    app.frameActive = false;
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, "Error");
  }

  StartStation();
  LookAndReport(app.GetFrame(), "ready");

  app.ShowInitView();
  Progress(EVT_INIT_PROGRESS, "Initializing board communication...", 40);
  LookAndReport(app.GetFrame(), "init");

  app.ShowValidateView();
  Progress(EVT_VALIDATE_PROGRESS, "Detecting Korvalen touch device...", 50);
  LookAndReport(app.GetFrame(), "validate");

  // The running view through the texts of a unit's steps.
  app.ShowRunningView();
  const std::vector<std::pair<std::string, bool>> steps = {
      {"Initiating...", false},
      {"Ram-boot: Waiting for Ram-boot to finish...", true},
      {"Measuring...", false},
      {"Display offset test...", false},
      {": Waiting for USB Device...", true},
  };
  int n = 0;
  for (const auto &[text, sub] : steps) {
    if (sub)
      Progress(EVT_TEST_SUBPROGRESS, wxString::FromUTF8(text), 30);
    else
      Progress(EVT_TEST_PROGRESS, wxString::FromUTF8(text), n);
    EXPECT_EQ(app.GetPanel()->runningText->GetLabel().utf8_string(), text);
    LookAndReport(app.GetFrame(), "running_" + std::to_string(++n));
  }

  app.ShowResult(0);
  LookAndReport(app.GetFrame(), "result_pass");
  app.LogFail("Detector Noise Test Failed");
  app.LogFail("SSLL Signal Test failed");
  app.ShowResult(1);
  LookAndReport(app.GetFrame(), "result_fail");
  app.ShowReadyView(false);
  app.LogError("Short circuit detected, check all connections between the touch controller and the edge boards",
               15);
  app.ShowResult(2);
  LookAndReport(app.GetFrame(), "result_error");
  app.ShowReadyView(false);
}

// Units measured from recordings of their frame picture on the simulated
// device, each failing its own way; the station opens the result views of
// each as after a run.
class WindowLayoutOfFailingUnits : public WindowLayout {
 protected:
  std::shared_ptr<platform::Clock> clock =
      std::make_shared<FastClock>(5, [] { return App().GetWrapper().HasTester(); });
  platform::ScopedClock scopedClock{clock};
  SimBed bed;

  void TearDown() override {
    bed.backend.reset();
    bed.bus.reset();
    App().ShowReadyView(false);
    App().ProcessPendingEvents();
  }

  // Measures the station's unit with `values` from a recording of it and
  // returns the failure-flag word of the run.
  int Measure(const std::map<std::string, std::string> &changes) {
    const std::string geometryPath = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";
    std::map<std::string, std::string> values = changes;
    values.emplace("controller.frame_rate_hz", "0");
    values.emplace("controller.frames.signal", "1000");
    values.emplace("bridge.geometry_file", geometryPath);
    sim::Scenario picture;
    for (const auto &[key, value] : values) picture.set(key, value);
    std::ifstream in(geometryPath, std::ios::binary);
    const std::string geometry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string recording = App().folder.path("unit.qvd");
    std::string error;
    EXPECT_TRUE(sim::write_frame_recording(recording, geometry, sim::FramePicture::from_scenario(picture), 40,
                                           &error))
        << error;
    testing::internal::CaptureStdout();
    const bool started = App().Start(SetupNaming(testSetup, "NoWarp=yes\nQVData=" + recording + "\n"),
                                     "AnalyzeFrames=8\n" + Without(FullTestSetup(), "AnalyzeFrames"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    App().ShowReadyView(false);
    char nothing[] = "";
    App().GetGeometry().LoadFromBufferAtConnector(nothing, true, 0);
    sim::Scenario scenario;
    EXPECT_TRUE(sim::Scenario::builtin("station", &scenario));
    for (const auto &[key, value] : values) scenario.set(key, value);
    bed.start_scenario(scenario);
    bed.wait_for_device();
    int result = -1;
    std::thread worker([&] { result = App().RunTest(); });
    worker.join();
    App().ProcessPendingEvents();
    EXPECT_EQ(result, 1);
    return App().GetFailureFlags();
  }

  void LookAtViews(const std::string &unit) {
    LookAtModals modals(unit + "_view_");
    App().ShowErrorViews(false);
    EXPECT_FALSE(modals.seen.empty());
  }
};

TEST_F(WindowLayoutOfFailingUnits, ResultViewsOfMeasuredUnits) {
  EXPECT_EQ(Measure({{"controller.frames.detector.5.noise", "100"}}) & FailureFlag::DetectorNoise,
            FailureFlag::DetectorNoise);
  LookAtViews("noisy_detector");
  EXPECT_NE(Measure({{"controller.frames.signal", "100"}}) & FailureFlag::ComponentSignal, 0);
  LookAtViews("low_signal");
}

// The warp analyser over a measured unit's side signals, with the verdict of
// a cone warp whose SS index lies above its upper limit and LL index below
// its lower one (a measurement a recording cannot carry, so the plot is
// given its values).
TEST_F(WindowLayoutOfFailingUnits, WarpAnalyserOfAMeasuredUnit) {
  Measure({{"controller.frames.detector.5.noise", "100"}});
  TestApp &app = App();
  WarpalyzerDialog dialog(app.GetFrame(), &app.GetSignalLevelSSLL(), &app.GetConeWarp(), &app.GetGeometry());
  CanvasPanelPL *plot = dialog.GetCanvas();
  EXPECT_GT(plot->llCount, 0);
  plot->hasWarp = true;
  plot->llWarp = -6.2f;
  plot->ssWarp = 52.4f;
  plot->llLowerLimit = plot->ssLowerLimit = -3.7f;
  plot->llUpperLimit = plot->ssUpperLimit = 40;
  plot->ssAboveLow = plot->llBelowLimit = true;
  plot->ssBelowLimit = plot->llAboveLow = false;
  LookAndReport(&dialog, "warp_analyser_measured");
  dialog.Hide();
}

// The result views whose failures a recording cannot carry (the board chain,
// the jig, the calibration program), with the values of a failing unit.
TEST_F(WindowLayout, ResultViewsOfTheOtherTests) {
  StartStation();
  wxWindow *frame = App().GetFrame();
  const float offsets[12] = {0.1f, -0.2f, 0.0f, 3.62f, 0.3f, 0.3f, -0.3f, 0.1f, 0.05f, 0.05f, 0.03f, 0.76f};
  const ConeWarpValues warp = viewtest::FailingConeWarp();
  struct View {
    std::string name;
    std::function<wxDialog *()> make;
  };
  const std::vector<View> views = {
      {"sdiff", [&] { return new SdiffErrorViewDialog(frame, SdiffValues{14.5f, 10, NAN, 0, NAN, 0, false}, true); }},
      {"cone_warp", [&] { return new ConeWarpErrorViewDialog(frame, warp, true); }},
      {"display_offset", [&] { return new DisplayOffsetErrorViewDialog(frame, offsets, 12, 2.5, 1.5, false); }},
      {"communication_link", [&] { return new CommunicationErrorViewDialog(frame, App().GetGeometry(), 3); }},
      {"communication_short",
       [&] { return new CommunicationErrorViewDialog(frame, App().GetGeometry(), kShortCircuitConnection); }},
  };
  const std::string geometryPath = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";
  std::ifstream in(geometryPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(App().GetGeometry().LoadFromBufferAtConnector(text.data(), true, 0));
  for (const View &view : views) {
    wxDialog *dialog = view.make();
    LookAndReport(dialog, view.name);
    dialog->Destroy();
    guitest::Drain(std::chrono::milliseconds(20));
  }
}

// The jig dialog of the cone-warp test in its steps.
TEST_F(WindowLayout, JigDialog) {
  ConeWarpDialog dialog(1428, 803, 714, 401, 75);
  dialog.SetStatusText("Please clear the screen of all objects");
  dialog.SetCountdown(3, false);
  LookAndReport(&dialog, "jig_countdown");
  dialog.SetCountdown(0, true);
  dialog.SetStatusText("Place the jig on the mark");
  dialog.SetJigState(1, false);
  dialog.SetConePosition(720, 405, false);
  LookAndReport(&dialog, "jig_placed");
  dialog.SetResultState(true, false);
  LookAndReport(&dialog, "jig_result");
  dialog.SetLocked(false);
}

// The board-communication test as the station opens it: while it boots the
// bridge (its status line), while the packet test counts down, and after it
// has ended, with its outcome text and with the counter table the T key shows.
class WindowLayoutOfCommtest : public WindowLayout {
 protected:
  // The dialog with its workers and poll timer driven by the test.
  class Driven : public CommtestDialog {
   public:
    using CommtestDialog::CommtestDialog;
    bool timerOn = false;

   protected:
    bool LaunchWorker(int) override { return true; }
    void StartPollTimer() override { timerOn = true; }
    void StopPollTimer() override { timerOn = false; }
  };

  void Tick(int most) {
    wxTimer timer;
    wxTimerEvent tick(timer);
    for (int i = 0; i < most && dialog->timerOn; ++i) {
      bed.clock->advance_to_us(bed.clock->now_us() + 100000);
      dialog->OnTimer(tick);
    }
    guitest::Drain(std::chrono::milliseconds(20));
  }

  VirtualSimBed bed;
  std::unique_ptr<Driven> dialog;
};

TEST_F(WindowLayoutOfCommtest, RunningAndEnded) {
  StartStation();
  bed.start_bus("normal", {{"bridge.scan_ics", "4"}});
  dialog = std::make_unique<Driven>(App().GetFrame(), nullptr, App().folder.path("commtest"), true);
  // Shown, the dialog starts its initialisation (as when it opens modally).
  dialog->Show();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsWorkerRunning(); }));
  dialog->PostInitProgress(30, "Ram-boot: Waiting for Ram-boot to finish...");
  guitest::Drain(std::chrono::milliseconds(20));
  LookAndReport(dialog.get(), "commtest_initialising");

  dialog->FindBrokenConnection();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsInitialisationDone(); }));
  dialog->RunScanIcTest();
  ASSERT_TRUE(guitest::RunUntil([&] { return !dialog->IsWorkerRunning() && dialog->timerOn; }));
  Tick(10);
  LookAndReport(dialog.get(), "commtest_running");

  Tick(1000);
  ASSERT_FALSE(dialog->timerOn);
  LookAndReport(dialog.get(), "commtest_ended");
  wxKeyEvent t(wxEVT_KEY_DOWN);
  t.m_keyCode = 'T';
  t.SetEventObject(dialog.get());
  dialog->GetEventHandler()->ProcessEvent(t);
  LookAndReport(dialog.get(), "commtest_ended_counters");
  dialog->Hide();
  dialog.reset();
}

// The board-communication test (Ctrl+Alt+C) on the unit the station ships
// with (tests/data/scenarios/station_run.scenario): a sound unit, whose
// every scan controller counts the same packets and no error, so the test
// ends clean with every board of its frame on the chain and green.
TEST_F(WindowLayoutOfCommtest, ShippedUnitEndsWithoutError) {
  StartStation();
  sim::Scenario unit;
  std::string error;
  ASSERT_TRUE(sim::Scenario::load_file(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/station_run.scenario", &unit,
                                       &error))
      << error;
  bed.start_scenario(unit);
  dialog = std::make_unique<Driven>(App().GetFrame(), nullptr, App().folder.path("commtest_unit"), true);
  dialog->Show();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsWorkerRunning(); }));
  dialog->FindBrokenConnection();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsInitialisationDone(); }));
  dialog->RunScanIcTest();
  ASSERT_TRUE(guitest::RunUntil([&] { return !dialog->IsWorkerRunning() && dialog->timerOn; }));
  Tick(1000);
  ASSERT_FALSE(dialog->timerOn);

  const std::string text = dialog->GetView()->GetErrorText().utf8_string();
  EXPECT_EQ(text.rfind("No error detected", 0), 0u) << text;
  EXPECT_EQ(dialog->GetErrorText().utf8_string(), "");
  const CommtestLiveState live = dialog->GetLiveData().Snapshot();
  EXPECT_EQ(live.boardStates, std::vector<int>(dialog->GetScanIcCount(), 0));
  EXPECT_EQ(dialog->GetScanIcCount(), static_cast<unsigned>(unit.get_int("bridge.scan_ics", 0)));
  // Position 0 of the chain is the touch controller's, board b position b.
  ASSERT_NE(live.geometry, nullptr);
  const int boards = live.geometry->GetBoardCount();
  EXPECT_EQ(static_cast<unsigned>(boards) + 1, dialog->GetScanIcCount());
  EXPECT_EQ(CommtestMarks(live, boards).looks, std::vector<BoardLook>(static_cast<size_t>(boards), BoardLook::Reached));
  LookAndReport(dialog.get(), "commtest_shipped_unit");
  dialog->Hide();
  dialog.reset();
}

// The warp analyser, the configuration dialog behind its PIN prompt.
TEST_F(WindowLayout, StationTools) {
  StartStation();
  {
    LookAtModals modals("warp_analyser_");
    EXPECT_TRUE(App().OnHotKey('W'));
    EXPECT_EQ(modals.seen.size(), 1u);
  }
  // The PIN prompt: a wrong PIN is refused with a message box, the
  // station's PIN opens the dialog.
  App().folder.write("user.config", kWithPin);
  StartStation();
  {
    LookAtModals modals("wrong_pin_", "4321");
    ShowConfigurationDialog(App().GetFrame(), App().GetSettings());
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_EQ(modals.seen[1].message, "Wrong PIN");
  }
  {
    LookAtModals modals("configuration_", "1234");
    ShowConfigurationDialog(App().GetFrame(), App().GetSettings());
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_EQ(modals.seen[1].title, "Configuration");
  }
  // A settings file that cannot be read: the box after the PIN prompt names
  // the file and the reason, a long text that must wrap within the box.
  App().folder.write("user.config", "\xEF\xBB\xBFkeep=1\xFF\n");
  {
    // The start's warning about the file (a message box of the toolkit's
    // log) is not what is looked at here.
    wxLogNull quiet;
    StartStation();
  }
  {
    LookAtModals modals("unreadable_settings_", "1234");
    ShowConfigurationDialog(App().GetFrame(), App().GetSettings());
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_NE(modals.seen[1].message.find("cannot be read"), wxString::npos) << modals.seen[1].message;
  }
  // The tests after this one start from a sound file (a damaged one would
  // open the toolkit's log box at their start).
  App().folder.write("user.config", kWithPin);
}

// A setting saved on a full disk (a file-size limit while the box is
// clicked) with the station in a long folder: the box that says so wraps its
// text to the screen and names the settings file and its folder, never the
// hidden new file beside it.
TEST_F(WindowLayout, SettingsNotSavedOnAFullDisk) {
  const std::string folder = App().folder.path("station-settings-of-production-line-4");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/user.config") << kWithPin;
  App().settingsFile = folder + "/user.config";
  StartStation();

  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*signalBefore)(int) = signal(SIGXFSZ, SIG_IGN);
  std::string failure;
  {
    // Each window shows for real; the disk is whole again before any is
    // built, looked at and saved.
    guitest::ModalRecorder modals([&](wxDialog *dialog, const guitest::ModalSeen &) {
      setrlimit(RLIMIT_FSIZE, &before);
      dialog->CallAfter([&before, dialog] {
        if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog)) {
          prompt->SetValue("1234");
        } else if (auto *configuration = dynamic_cast<ConfigurationDialog *>(dialog)) {
          const struct rlimit full = {8, before.rlim_max};
          setrlimit(RLIMIT_FSIZE, &full);
          viewtest::Click(configuration->GetNeighbourTestCheck());
          setrlimit(RLIMIT_FSIZE, &before);
        } else {
          LookAndReport(dialog, "settings_not_saved_on_a_full_disk");
        }
        dialog->EndModal(wxID_OK);
      });
      return wxID_NONE;
    });
    ShowConfigurationDialog(App().GetFrame(), App().GetSettings());
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(modals.seen.size(), 3u) << "the PIN prompt, the dialog and the box";
    if (modals.seen.size() == 3) failure = modals.seen[2].message;
  }
  signal(SIGXFSZ, signalBefore);
  EXPECT_EQ(failure.rfind("Failed to save configuration!\n\nThe settings file user.config in the folder " + folder +
                              " cannot be written (cannot write its new copy: File too large)",
                          0),
            0u)
      << failure;
  EXPECT_EQ(failure.find("/.user.config."), std::string::npos) << failure;
  std::ifstream saved(folder + "/user.config");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), kWithPin);

  App().settingsFile.clear();
  StartStation();
}

// A setting whose file took its place but whose folder could not be flushed
// to disk: the box warns that the save may be lost in a power cut.
TEST_F(WindowLayout, SettingsSavedButMayBeLostInAPowerCut) {
  App().folder.write("user.config", kWithPin);
  StartStation();
  std::string warning;
  {
    guitest::ModalRecorder modals([](wxDialog *dialog, const guitest::ModalSeen &) {
      dialog->CallAfter([dialog] {
        if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog)) {
          prompt->SetValue("1234");
        } else if (auto *configuration = dynamic_cast<ConfigurationDialog *>(dialog)) {
          const ScopedReplaceFlush failing(FailFolderFlush);
          viewtest::Click(configuration->GetNeighbourTestCheck());
        } else {
          LookAndReport(dialog, "settings_saved_but_may_be_lost_in_a_power_cut");
        }
        dialog->EndModal(wxID_OK);
      });
      return wxID_NONE;
    });
    ShowConfigurationDialog(App().GetFrame(), App().GetSettings());
    EXPECT_EQ(modals.seen.size(), 3u) << "the PIN prompt, the dialog and the box";
    if (modals.seen.size() == 3) warning = modals.seen[2].message;
  }
  EXPECT_EQ(warning.rfind("The configuration was saved, but may be lost in a power cut.", 0), 0u) << warning;
  App().folder.write("user.config", kWithPin);
}

}  // namespace

int main(int argc, char **argv) {
  return windowlayout::RunLayoutTests(argc, argv, new TestApp, "station");
}
