// Every finding of a check run as the main window shows it: status word and
// colour, numbered message, advice lists, run-log lines and buttons. The
// outcomes are chosen through the test mode, as `touchtool -m N` does. Test
// mode stays on for the rest of the process (its twist analyzer simulates
// from then on), so these cases run in a program of their own.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "touchtool/OutcomeMessages.h"
#include "tests/touchtool/touchtool_test_support.h"

namespace {

// Closes the advice of findings that list next steps. It speaks of the message ID, whereas the
// other sentence speaks of the error code.
const std::string kWithNextSteps =
    "If the problem persists, please note the message ID, then store the test data by clicking the \"Save "
    "results\" button and contact your display manufacturer for support";
const std::string kWithoutNextSteps =
    "Please note the error code, then store the test data by clicking the \"Save results\" button and contact "
    "your display manufacturer for support";

// Shows the finding of test mode m as the program does at start-up.
void ShowTestMode(int m) {
  // Emptied first, because the wait below takes the first log line as the sign that the finding
  // has arrived.
  App().runLog.Clear();
  App().testMode = m;
  App().ApplyTestMode();
  // The finding is shown through the event loop and not within ApplyTestMode, so the loop has to
  // run. On a timeout the assertion leaves this helper only, and the calling test goes on to its
  // own checks.
  ASSERT_TRUE(guitest::RunUntil([] { return !App().runLog.empty(); }));
  // The log can fill before the window has handled the rest of the events, so these are finished
  // before a caller reads any widget.
  guitest::Drain();
  App().testMode = -1;
}

// Gives the log as standard strings, so that order and number of lines are compared along with the
// texts.
std::vector<std::string> RunLog() {
  std::vector<std::string> out;
  for (const wxString &line : App().runLog) out.push_back(line.utf8_string());
  return out;
}

// The colours of the result panel by meaning; Expected turns them into values.
enum Colour { MainPanel, Red, Green, Orange };

using Texts = std::vector<std::string>;

// Wording that several findings share. Each use adds its own beginning, such as "Replace the USB
// cable ".
const std::string kUsbCable = "between the touch device and the test computer";
const std::string kNoBlocking = "No object is touching the glass during the test";
const std::string kNoDebris =
    "The glass and inner frame where the glass meets the bezel is free from debris, packaging materials, tape, "
    "paper or dirt";

// Each finding as the operator must see it, texts written out as the program
// must show them (not taken from the program's own table).
struct FindingCase {
  // The number given to -m, which is not the message ID: mode 1 shows ID 02, mode 5 shows ID 01
  // and mode 3 shows ID 05.
  int mode;
  TestOutcome outcome;
  // "Attention" goes with orange and "FAIL" with red. Of these findings only the internal
  // connection failure is a "FAIL".
  std::string word;
  Colour colour;
  std::string title;
  std::string logText;  // empty: none
  // When empty, the heading "Make sure that:" disappears together with the list, as for the broken
  // system.
  Texts makeSure;
  Texts nextSteps;      // without the closing "Rerun the test"
};

// Modes 1 to 11, one row for each. The remaining modes used here, 0, 12 and 99, show no advice
// list of their own and have separate tests.
const FindingCase kCases[] = {
    {1, NoDevice, "Attention", Orange, "Message ID: 02 - No Korvalen touch device detected", "No device found",
     {"The USB cable is connected " + kUsbCable},
     {"Connect the USB cable " + kUsbCable, "Replace the USB cable " + kUsbCable}},
    {2, UnknownSystem, "Attention", Orange,
     "Message ID: 03 - Korvalen Test Tool 2.0 does not support the current Korvalen touch device", "Unknown system",
     {"You are using the latest version of Korvalen Test Tool 2.0"},
     {"Install the latest version of Korvalen Test Tool 2.0"}},
    {8, BrokenSystem, "Attention", Orange, "Message ID: 08 - Touch controller or usb communication error detected",
     "Broken system", {},
     {"Replace the USB cable " + kUsbCable,
      "If field service is possible, contact your display manufacturer to replace the touch controller"}},
    {7, BrokenComponents, "Attention", Orange,
     "Message ID: 07 - Blocked touch sensor signals or broken touch sensor components", "Broken components",
     {kNoBlocking, kNoDebris}, {"Remove any blocking objects"}},
    {6, HighSdiffNoise, "Attention", Orange, "Message ID: 04 - High noise level", "High sdiff noise",
     {"There are no bright light sources or sunlight directed towards the system",
      "There are no other IR touch systems or other IR sources disturbing the system"},
     {"Block any direct sunlight", "Turn off any light sources directed towards the system"}},
    {3, LowSignalLevel, "Attention", Orange, "Message ID: 05 - Low touch sensor signals detected",
     "Low signal level (SS/LL)",
     {kNoBlocking, kNoDebris,
      "The system is mounted flat against the wall or stand and not too high so that the display is tilted "
      "downwards toward the users. A forward leaning installation is not supported",
      "The system is not damaged or deformed"},
     {"Remove any blocking objects",
      "Clean the system with a cloth if it is dirty. Especially the inner frame where the glass meets the bezel",
      "Adjust the installation if the system is not installed in a vertical position"}},
    {4, TwistedSystem, "Attention", Orange, "Message ID: 06 - Glass twist detected", "Twisted System",
     {"There are no obstructions, surrounds, or walls putting pressure on the display bezel"},
     {"Press the \"Twist analyzer\" button and follow the instructions on how to resolve the twist problem"}},
    {5, SlowUsb, "Attention", Orange, "Message ID: 01 - Slow USB connection", "USB connection is not in high speed",
     {"The USB cable is directly connected to a USB 2.0 High Speed compatible port on the test computer without any "
      "USB hubs in between",
      "The USB cable is in good condition and not damaged", "The USB cable is USB 2.0 High Speed compatible"},
     {"Remove any USB hubs connected " + kUsbCable, "Replace the USB cable " + kUsbCable}},
    {10, InternalConnectionFailure, "FAIL", Red, "Message ID: 10 - Internal touch sensor connection failure", "", {},
     {}},
    {9, ExternalConnectionFailure, "Attention", Orange,
     "Message ID: 09 - Connection failure between the touch controller and the touch sensor", "", {},
     {"If field service is possible, contact your display manufacturer to check the cable connections between the "
      "touch sensor frame and the touch controller or to replace the touch controller"}},
    {11, ShortCircuit, "Attention", Orange, "Message ID: 11 - Short circuit detected", "", {},
     {"If field service is possible, contact your display manufacturer to check that the cables between the touch "
      "sensor frame and the touch controller is properly connected and that the cables are not switched"}},
};

// Fixed values for the three signal colours. The neutral case has none and takes the main panel's
// colour at the time of the call, since that depends on the desktop theme.
wxColour Expected(Colour c) {
  switch (c) {
    case Red: return wxColour(255, 128, 128, 255);
    case Green: return wxColour(128, 255, 128, 255);
    case Orange: return wxColour(255, 128, 0, 255);
    default: return Window().mainPanel->GetBackgroundColour();
  }
}

// The advice a finding must show: title, blank, the "Make sure that:" block,
// the "Next steps:" block with "Rerun the test" last, and the closing
// sentence (the one for findings without next steps when there are none).
std::vector<AdviceParagraph> ExpectedAdvice(const FindingCase &c) {
  // Builds the paragraphs in display order. The flag in each pair marks a bullet; headings, blank
  // lines and sentences have false. For mode 2 this gives ten paragraphs: title, blank, heading,
  // one bullet, blank, heading, two bullets, blank and closing sentence.
  std::vector<AdviceParagraph> out = {{false, c.title}, {false, ""}};
  if (!c.makeSure.empty()) {
    out.push_back({false, "Make sure that:"});
    for (const std::string &t : c.makeSure) out.push_back({true, t});
    // The blank line belongs to the block, so a finding without this block has a single blank
    // between its title and what follows.
    out.push_back({false, ""});
  }
  if (!c.nextSteps.empty()) {
    out.push_back({false, "Next steps:"});
    for (const std::string &t : c.nextSteps) out.push_back({true, t});
    // Common to the findings with next steps, so it is added here and left out of the table rows.
    out.push_back({true, "Rerun the test"});
    out.push_back({false, ""});
    out.push_back({false, kWithNextSteps});
  } else {
    // The internal connection failure takes this branch: it has neither list, so its advice is
    // just title, blank line and this sentence.
    out.push_back({false, kWithoutNextSteps});
  }
  return out;
}

TEST(TouchtoolFindings, EachFindingShowsItsMessageAndAdvice) {
  for (const FindingCase &c : kCases) {
    SCOPED_TRACE("test mode " + std::to_string(c.mode));
    // The cases run in one window, one after another. A finding must therefore also undo what the
    // previous one left, such as the twist analyzer button.
    ShowTestMode(c.mode);
    EXPECT_EQ(App().outcome, c.outcome);
    // The same text appears in brackets in the first log line below.
    EXPECT_EQ(App().resultText, "Test Mode");
    EXPECT_EQ(Window().statusWord->GetLabel().utf8_string(), c.word);
    EXPECT_EQ(Window().resultPanel->GetBackgroundColour(), Expected(c.colour));
    EXPECT_EQ(AdviceParagraphs(), ExpectedAdvice(c));

    std::vector<std::string> log = {"Analyze Finished [Test Mode]"};
    // A finding without a log text adds no line at all, not an empty one. Modes 9, 10 and 11 thus
    // leave a log of one line.
    if (!c.logText.empty()) log.push_back(c.logText);
    EXPECT_EQ(RunLog(), log);

    // Without a device there is nothing measured to save. The button and the application's own
    // flag are checked separately so that they cannot drift apart.
    EXPECT_EQ(Window().saveResultsButton->IsEnabled(), c.outcome != NoDevice);
    EXPECT_EQ(App().resultsAvailable, c.outcome != NoDevice);
    // Shown for the twisted system alone, whose advice tells the operator to press it.
    EXPECT_EQ(Window().twistAnalyzerButton->IsShown(), c.outcome == TwistedSystem);
    EXPECT_TRUE(Window().startButton->IsEnabled());
    EXPECT_TRUE(Window().mayClose);
  }
}

// Two findings written out in full, without ExpectedAdvice. A mistake in that helper that happened
// to match the program would show here. Mode 1 has both blocks and mode 11 has the next steps
// only.
TEST(TouchtoolFindings, BulletTextsOfTwoFindingsAsWritten) {
  ShowTestMode(1);
  const std::vector<AdviceParagraph> noDevice = {
      {false, "Message ID: 02 - No Korvalen touch device detected"},
      {false, ""},
      {false, "Make sure that:"},
      {true, "The USB cable is connected between the touch device and the test computer"},
      {false, ""},
      {false, "Next steps:"},
      {true, "Connect the USB cable between the touch device and the test computer"},
      {true, "Replace the USB cable between the touch device and the test computer"},
      {true, "Rerun the test"},
      {false, ""},
      {false, kWithNextSteps},
  };
  EXPECT_EQ(AdviceParagraphs(), noDevice);

  ShowTestMode(11);
  const std::vector<AdviceParagraph> shortCircuit = {
      {false, "Message ID: 11 - Short circuit detected"},
      {false, ""},
      {false, "Next steps:"},
      {true, "If field service is possible, contact your display manufacturer to check that the cables between the "
             "touch sensor frame and the touch controller is properly connected and that the cables are not "
             "switched"},
      {true, "Rerun the test"},
      {false, ""},
      {false, kWithNextSteps},
  };
  EXPECT_EQ(AdviceParagraphs(), shortCircuit);
}

TEST(TouchtoolFindings, SystemOkReplacesTheAdviceWithOneSentence) {
  // 12 follows the last finding and 99 lies far beyond it; both must end as a passed test.
  for (int mode : {12, 99}) {
    ShowTestMode(mode);
    EXPECT_EQ(App().outcome, SystemOk);
    EXPECT_EQ(Window().statusWord->GetLabel(), "PASS");
    EXPECT_EQ(Window().resultPanel->GetBackgroundColour(), Expected(Green));
    // The text is compared whole, so no title, bullet or closing sentence of an earlier finding
    // may remain around it.
    EXPECT_EQ(Window().adviceText->GetValue(), "The system is OK, all tests passed");
    EXPECT_EQ(RunLog(), (std::vector<std::string>{"Analyze Finished [Test Mode]", "System OK, all tests passed"}));
    EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
    EXPECT_FALSE(Window().twistAnalyzerButton->IsShown());
  }
}

TEST(TouchtoolFindings, NotAnalyzedAfterAnotherFindingKeepsItsAdvice) {
  ShowTestMode(6);
  // A copy of the advice for mode 6, taken before the second finding is shown.
  const std::vector<AdviceParagraph> advice = AdviceParagraphs();
  ShowTestMode(0);
  EXPECT_EQ(App().outcome, NotAnalyzed);
  EXPECT_EQ(Window().statusWord->GetLabel(), "");
  EXPECT_EQ(Window().resultPanel->GetBackgroundColour(), Expected(MainPanel));
  // This outcome blanks the status word and the colour but leaves the advice text alone, in
  // contrast to a passed test, which replaces it.
  EXPECT_EQ(AdviceParagraphs(), advice);
  EXPECT_EQ(RunLog(), (std::vector<std::string>{"Analyze Finished [Test Mode]", "Not analyzed"}));
  EXPECT_FALSE(Window().saveResultsButton->IsEnabled());
}

TEST(TouchtoolFindings, TheFinishedRunBlanksTheStatusLineAndReleasesTheWindow) {
  // Puts a text in the status line and 60 on the gauge, so that the blank line and the 0 expected
  // later are real changes.
  App().PostTestProgress("Measure...", 60);
  guitest::Drain();
  // Button and closing flag are set by hand to what they are during a run. The finding must
  // release both, or the operator could neither start again nor close the window.
  Window().startButton->Disable();
  Window().mayClose = false;
  ShowTestMode(4);
  // The blank status line is a single space and not an empty label, so a comparison with "" would
  // fail.
  EXPECT_EQ(Window().statusLine->GetLabel(), " ");
  EXPECT_EQ(Window().gauge->GetValue(), 0);
  EXPECT_TRUE(Window().startButton->IsEnabled());
  EXPECT_TRUE(Window().mayClose);
}

}  // namespace

TOUCHTOOL_GUI_TEST_MAIN()
