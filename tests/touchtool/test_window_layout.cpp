// Every window of touchtool as the operator sees it, on the screen the test
// runs on: the main window before a run, during one and after each outcome
// (also as the test mode shows it) and on a window too short for the
// advice, the twist dialog in each verdict, the information dialog and the
// About box. Each fails on a cut text, a control outside its parent,
// overlapping neighbours or a warning of the toolkit, and is saved as a PNG
// into the build folder's gallery.
#include <wx/button.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <utility>

#include "tests/support/window_layout.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchtool/AttachFilePanel.h"
#include "touchtool/GetInformationDialog.h"
#include "touchtool/OutcomeMessages.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/TwistDialog.h"

namespace {

using windowlayout::GalleryPath;
using windowlayout::LookAndReport;

// The advice shows whole, without scrolling, on the screens the test runs on.
void ExpectAdviceWhole(const std::string &name) {
  wxRichTextCtrl *advice = Window().adviceText;
  advice->LayoutContent();
  const int shown = advice->GetClientSize().y;
  EXPECT_LE(advice->GetBuffer().GetCachedSize().y, shown) << name << ": the advice is taller than its control";
  EXPECT_LE(advice->GetVirtualSize().y, shown) << name << ": the advice scrolls";
}

// The check run's end as the analysis thread reports it.
void Finish(TestOutcome outcome, const wxString &resultText) {
  App().outcome = outcome;
  wxCommandEvent finished(touchtool::EVT_ANALYZE_FINISHED, 0);
  finished.SetString(resultText);
  App().ProcessEvent(finished);
  guitest::Drain();
}

struct Outcome {
  TestOutcome outcome;
  const char *name;
  const char *resultText;
};

// Outcomes 1 to 12, each under its message number (or status word).
const Outcome kOutcomes[] = {
    {NoDevice, "message_02_no_device", "FAIL: No device"},
    {UnknownSystem, "message_03_unknown_system", "FAIL: Unknown system"},
    {BrokenSystem, "message_08_broken_system", "FAIL: Broken system"},
    {BrokenComponents, "message_07_broken_components", "FAIL: Broken components"},
    {HighSdiffNoise, "message_04_high_noise", "FAIL: High sdiff noise"},
    {LowSignalLevel, "message_05_low_signal", "FAIL: Low signal level"},
    {TwistedSystem, "message_06_twist", "FAIL: Twisted system"},
    {SlowUsb, "message_01_slow_usb", "FAIL: Slow USB"},
    {InternalConnectionFailure, "message_10_internal_connection", "FAIL: Communication error (bridge 4)"},
    {ExternalConnectionFailure, "message_09_external_connection", "FAIL: Communication error (bridge 0)"},
    {ShortCircuit, "message_11_short_circuit", "FAIL: Short circuit"},
    {SystemOk, "pass", "PASS"},
};

TEST(WindowLayoutTouchtool, MainWindowBeforeDuringAndAfterEachOutcome) {
  LookAndReport(&Window(), "main_start");

  App().PostTestProgress("Ram-boot: Waiting for Ram-boot to finish...", 40);
  guitest::Drain();
  LookAndReport(&Window(), "main_running");

  for (const Outcome &o : kOutcomes) {
    SCOPED_TRACE(o.name);
    Finish(o.outcome, o.resultText);
    EXPECT_EQ(Window().statusWord->GetLabel(), StatusWordFor(o.outcome));
    LookAndReport(&Window(), std::string("main_") + o.name);
    ExpectAdviceWhole(o.name);
  }
}

// A window shorter than the longest advice (a small screen, or the operator
// made it so): the advice scrolls, with a scroll bar to see, and writing it
// draws nothing the toolkit refuses.
TEST(WindowLayoutTouchtool, AnAdviceTallerThanItsControlScrolls) {
  const wxSize full = Window().GetSize();
  Window().SetSize(full.x, full.y - 300);
  Window().Layout();
  guitest::Drain();
  Finish(LowSignalLevel, "FAIL: Low signal level");
  windowlayout::ShowAndSettle(&Window());
  wxRichTextCtrl *advice = Window().adviceText;
  EXPECT_GT(advice->GetVirtualSize().y, advice->GetClientSize().y);
  EXPECT_TRUE(advice->HasScrollbar(wxVERTICAL));
  for (const std::string &said : windowlayout::TakeToolkitWarnings()) ADD_FAILURE() << "the toolkit said: " << said;
  EXPECT_TRUE(windowlayout::SaveScreenshot(&Window(), GalleryPath("main_message_05_short_window")));
  Window().SetSize(full);
  Window().Layout();
  guitest::Drain();
}

// The test mode shows its outcome at start-up through the same way.
TEST(WindowLayoutTouchtool, MainWindowInTestMode) {
  for (const int mode : {3, 4, 10}) {
    SCOPED_TRACE(mode);
    App().testMode = mode;
    App().ApplyTestMode();
    guitest::Drain();
    EXPECT_EQ(Window().statusWord->GetLabel(), StatusWordFor(TestModeOutcome(mode)));
    LookAndReport(&Window(), "main_test_mode_" + std::to_string(mode));
    ExpectAdviceWhole("test mode " + std::to_string(mode));
  }
  App().testMode = -1;
}

TEST(WindowLayoutTouchtool, TwistDialogInEachVerdict) {
  TwistAnalyzer &analyzer = App().twistAnalyzer;
  const TwistState saved = analyzer.state;
  analyzer.state = TwistState::NotRun;
  {
    TwistDialog dialog(&analyzer, &Window());
    LookAndReport(&dialog, "twist_first_showing");
    wxCommandEvent progress(touchtool::EVT_TWIST_PROGRESS, 0);
    progress.SetString("Ram-boot: Waiting for Ram-boot to finish...");
    progress.SetInt(60);
    dialog.GetEventHandler()->ProcessEvent(progress);
    LookAndReport(&dialog, "twist_running");
    const std::pair<TwistState, const char *> verdicts[] = {
        {TwistState::TwistedBrtl, "twist_twisted_brtl"},
        {TwistState::TwistedBltr, "twist_twisted_bltr"},
        {TwistState::Pass, "twist_pass"},
        {TwistState::Error, "twist_error"},
    };
    for (const auto &[state, name] : verdicts) {
      analyzer.state = state;
      wxCommandEvent finished(touchtool::EVT_TWIST_FINISHED, 0);
      dialog.GetEventHandler()->ProcessEvent(finished);
      EXPECT_EQ(dialog.topVerdict->GetLabel(), TwistDisplayFor(state).verdict);
      LookAndReport(&dialog, name);
    }
    dialog.Hide();
  }
  analyzer.state = saved;
  guitest::Drain();
}

TEST(WindowLayoutTouchtool, InformationDialogAndAboutBox) {
  GetInformationDialog &information = *App().informationDialog;
  {
    // Empty, as every save shows it first.
    windowlayout::LookAtModals modals([](wxDialog *dialog, size_t) { LookAndReport(dialog, "information_empty"); });
    information.ShowModal();
    ASSERT_EQ(modals.seen.size(), 1u);
  }
  {
    // With free text and a file attached, as the operator filled it in.
    windowlayout::LookAtModals modals([&information](wxDialog *dialog, size_t) {
      information.freeText->ChangeValue("Unit 4711, second shift\nThe bezel was loose at the top right corner");
      information.attachPanel->attachButton->SetLabel("Remove");
      information.attachPanel->pathField->ChangeValue("/home/operator/reports/unit-4711/photo-of-the-bezel.jpg");
      information.Layout();
      LookAndReport(dialog, "information_filled");
    });
    information.ShowModal();
    ASSERT_EQ(modals.seen.size(), 1u);
  }
  {
    windowlayout::LookAtModals modals([](wxDialog *dialog, size_t) { LookAndReport(dialog, "about"); });
    wxCommandEvent about(wxEVT_BUTTON, ID_ABOUT);
    App().ProcessEvent(about);
    ASSERT_EQ(modals.seen.size(), 1u);
  }
}

}  // namespace

TOUCH_GUI_LSAN_SUPPRESSIONS

int main(int argc, char **argv) {
  return windowlayout::RunLayoutTests(argc, argv, new KorvalenTestTool2App, "touchtool");
}
