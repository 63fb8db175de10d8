// The touchtool shell: command line, progress and device-information
// events, the main window's layout and close rule, the About box and the
// picture panel.
#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <string>
#include <thread>
#include <vector>

#include "touchtool/AboutDialog.h"
#include "touchtool/OutcomeMessages.h"
#include "touchtool/Pictures.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/wxImagePanel.h"
#include "tests/touchtool/touchtool_test_support.h"

namespace {

// Runs the application's own command-line handling over args (without the
// program name); returns the parser's verdict (0 parsed).
int ParseCommandLine(const std::vector<std::string> &args) {
  std::vector<wxString> argv = {"touchtool"};
  for (const std::string &a : args) argv.push_back(wxString::FromUTF8(a));
  wxCmdLineParser parser;
  std::vector<const wxChar *> raw;
  // The entries of raw point into the strings of argv, so argv is filled completely first; a later
  // push_back could move the strings and leave the pointers dangling.
  for (const wxString &a : argv) raw.push_back(a.wc_str());
  raw.push_back(nullptr);
  parser.SetCmdLine(static_cast<int>(argv.size()), const_cast<wxChar **>(raw.data()));
  App().OnInitCmdLine(parser);
  // False keeps the parser from showing its usage text when the arguments are wrong; the caller
  // gets the verdict instead.
  const int verdict = parser.Parse(false);
  if (verdict == 0) App().OnCmdLineParsed(parser);
  return verdict;
}

// OnInit over a whole command line, as the program starts it. The
// application's own argument list is put back afterwards.
bool InitWith(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"touchtool"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> raw;
  // Same order as in ParseCommandLine: all is complete before pointers into it are taken, and the
  // list ends with a null pointer as a C argv does.
  for (std::string &a : all) raw.push_back(a.data());
  raw.push_back(nullptr);
  const int savedArgc = App().argc;
  std::vector<std::string> saved;
  // The old arguments are copied as UTF-8 strings because Init below replaces the application's
  // list. There is no early return after this, so they are put back whether OnInit succeeds or
  // not.
  for (int i = 0; i < savedArgc; ++i) saved.push_back(App().argv[i].utf8_string());
  App().argc = static_cast<int>(all.size());
  App().argv.Init(App().argc, raw.data());
  const bool started = App().OnInit();
  std::vector<char *> back;
  for (std::string &a : saved) back.push_back(a.data());
  back.push_back(nullptr);
  App().argc = savedArgc;
  App().argv.Init(savedArgc, back.data());
  return started;
}

// Each row is parsed on its own and checks both fields, so an option that is absent must leave its
// default: an empty path, or -1 for the mode. The last row shows that mode 0 is a value of its own
// and not the same as no mode.
TEST(TouchtoolCommandLine, OptionsSetTheTestFileAndTheTestMode) {
  struct Case {
    std::vector<std::string> args;
    std::string testFile;
    int testMode;
  };
  const Case cases[] = {
      {{}, "", -1},
      {{"-t", "frames.qvdat"}, "frames.qvdat", -1},
      {{"--test=frames.qvdat"}, "frames.qvdat", -1},  // the long form is always the test file
      {{"-m", "4"}, "", 4},
      {{"-m", "12"}, "", 12},
      {{"-m", "99"}, "", 99},
      {{"-m=-3"}, "", -3},
      {{"-t", "a.qvdat", "-m", "0"}, "a.qvdat", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A leftover path makes the rows without a test file meaningful: they expect an empty path, so
    // parsing has to clear the old one.
    App().testFilePath = "stale";
    App().testMode = -1;
    ASSERT_EQ(ParseCommandLine(c.args), 0);
    EXPECT_EQ(App().testFilePath.utf8_string(), c.testFile);
    EXPECT_EQ(App().testMode, c.testMode);
  }
  // The application object is shared by the tests, so the last row's mode 0 must not stay behind.
  App().testMode = -1;
}

// The two arrays are read in parallel by index. Zero and the negative modes give NotAnalyzed, 1 to
// 11 each pick one fault, and 12 and above, tried here with 12 and 99, give SystemOk. For example,
// index 6 pairs mode 4 with TwistedSystem.
TEST(TouchtoolCommandLine, TestModeValuesSelectTheirOutcome) {
  const int modes[] = {-5, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99};
  const TestOutcome expected[] = {NotAnalyzed,   NotAnalyzed,    NotAnalyzed,   NoDevice,
                                  UnknownSystem, LowSignalLevel, TwistedSystem, SlowUsb,
                                  HighSdiffNoise, BrokenComponents, BrokenSystem, ExternalConnectionFailure,
                                  InternalConnectionFailure, ShortCircuit, SystemOk, SystemOk};
  for (size_t i = 0; i < std::size(modes); ++i) EXPECT_EQ(TestModeOutcome(modes[i]), expected[i]) << modes[i];
}

TEST(TouchtoolCommandLine, ABadCommandLineEndsStartUpWithoutADialog) {
  guitest::ModalRecorder modal;
  // Four ways to be wrong: a mode that is no number, an unknown long option, an option without its
  // value, and an unknown short option.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-m", "x"}, {"--no-such-option"}, {"-m"}, {"-x", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_FALSE(InitWith(args));
  }
  EXPECT_TRUE(modal.seen.empty());
}

TEST(TouchtoolCommandLine, NegativeTestModeShowsNothingAtStart) {
  // The log is emptied first, so that anything found in it afterwards comes from this call.
  App().runLog.Clear();
  App().testMode = -2;
  App().ApplyTestMode();
  guitest::Drain();
  EXPECT_TRUE(App().runLog.empty());
  App().testMode = -1;
}

TEST(TouchtoolProgress, StatusLineAndGaugeFollowTheEvents) {
  // The post only queues an event; the window's controls change when Drain runs the event loop.
  App().PostTestProgress("Capture dataset 1", 40);
  guitest::Drain();
  EXPECT_EQ(Window().statusLine->GetLabel(), "Capture dataset 1");
  EXPECT_EQ(Window().gauge->GetValue(), 40);

  struct Case {
    std::string text;
    int value;
    std::string line;
    int gauge;
  };
  const Case cases[] = {
      {"", 70, "Capture dataset 1", 70},  // empty text keeps the status line
      {" ", 10, " ", 10},                 // one blank empties it
      {"", 150, " ", 100},
      {"", -5, " ", 0},
  };
  // The rows depend on their order, since each starts from the status line the one before left.
  // The gauge is held to its range of 0 to 100, so 150 shows as 100 and -5 as 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.value));
    App().PostTestProgress(c.text, c.value);
    guitest::Drain();
    EXPECT_EQ(Window().statusLine->GetLabel().utf8_string(), c.line);
    EXPECT_EQ(Window().gauge->GetValue(), c.gauge);
  }
}

TEST(TouchtoolProgress, PostingFromAWorkerThreadReachesTheWindow) {
  std::thread worker([] {
    App().PostDeviceInfo("From thread", "07.11");
    App().PostProgressValue(33);
  });
  worker.join();
  // The progress value was posted last, so once the gauge shows 33 the device texts posted before
  // it are expected in their fields and need no wait of their own.
  ASSERT_TRUE(guitest::RunUntil([] { return Window().gauge->GetValue() == 33; }));
  EXPECT_EQ(Window().productNameField->GetValue(), "From thread");
  EXPECT_EQ(Window().firmwareVersionField->GetValue(), "07.11");
}

// Selector 0 sets the product name and 1 the firmware version; another number, here 7, changes
// neither. The expected texts carry over from row to row, starting with the pair posted first.
TEST(TouchtoolDeviceInfo, SelectorChoosesTheField) {
  App().PostDeviceInfo("Old name", "01.00");
  guitest::Drain();
  struct Case {
    int selector;
    std::string text, name, version;
  };
  const Case cases[] = {
      {0, "Touch 55", "Touch 55", "01.00"},
      {1, "66.16", "Touch 55", "66.16"},
      {7, "ignored", "Touch 55", "66.16"},
  };
  for (const Case &c : cases) {
    wxCommandEvent event(touchtool::EVT_DEVICE_INFO, 0);
    event.SetInt(c.selector);
    event.SetString(c.text);
    // QueueEvent takes ownership and deletes the event later, so it gets a heap copy and not the
    // local one.
    App().QueueEvent(event.Clone());
    guitest::Drain();
    EXPECT_EQ(Window().productNameField->GetValue().utf8_string(), c.name) << c.selector;
    EXPECT_EQ(Window().firmwareVersionField->GetValue().utf8_string(), c.version) << c.selector;
  }
}

TEST(TouchtoolDeviceInfo, ResetEmptiesTheWindowAndKeepsNotAvailable) {
  App().PostDeviceInfo("Touch 55", "66.16");
  guitest::Drain();
  // Values other than the defaults, so that the checks below can tell a reset from fields that
  // were never set.
  App().productId = 0x29;
  App().highSpeed = true;
  App().ResetDeviceInfo();
  guitest::Drain();
  EXPECT_EQ(Window().productNameField->GetValue(), "");
  EXPECT_EQ(Window().firmwareVersionField->GetValue(), "");
  EXPECT_EQ(App().productNameText, "N/A");
  EXPECT_EQ(App().productIdText, "N/A");
  EXPECT_EQ(App().firmwareVersionText, "N/A");
  EXPECT_EQ(App().productId, 0);
  EXPECT_FALSE(App().highSpeed);
  EXPECT_EQ(App().outcome, NotAnalyzed);
}

TEST(TouchtoolMainWindow, StartsIdleWithinTheDisplay) {
  // The unsigned literal selects the constructor that takes a display index; a plain 0 could also
  // be read as a null window pointer.
  const wxRect area = wxDisplay(0u).GetClientArea();
  EXPECT_EQ(App().screenWidth, area.width);
  EXPECT_EQ(App().screenHeight, area.height);
  EXPECT_LE(Window().GetSize().x, area.width);
  EXPECT_LE(Window().GetSize().y, area.height);
  EXPECT_EQ(Window().GetMaxSize(), wxSize(area.width, area.height));
  EXPECT_EQ(Window().GetTitle(), "Korvalen Test Tool 2.0");
  EXPECT_TRUE(Window().IsShown());
  EXPECT_TRUE(Window().startButton->IsEnabled());
  EXPECT_TRUE(Window().aboutButton->IsEnabled());
  EXPECT_TRUE(Window().mayClose);
  EXPECT_EQ(Window().gauge->GetRange(), 100);
  EXPECT_TRUE(Window().GetIcons().GetIconCount() == 6);
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Window().GetIcons().GetIconByIndex(i).GetWidth(), sizes[i]);
}

TEST(TouchtoolMainWindow, FrameStaysInsideASmallDisplay) {
  // The advice area alone asks for 500 pixels.
  auto *frame = new TopDialog("small", wxSize(420, 380));
  EXPECT_LE(frame->GetSize().x, 420);
  EXPECT_LE(frame->GetSize().y, 380);
  EXPECT_EQ(frame->GetMaxSize(), wxSize(420, 380));
  // Destroying a top-level window only marks it for deletion, and Drain lets the event loop carry
  // that out before the next test.
  frame->Destroy();
  guitest::Drain();
}

// Sends the frame a close request as the window manager would; true when
// the frame vetoed it.
bool SendClose(wxFrame *frame, bool canVeto) {
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
  close.SetEventObject(frame);
  close.SetCanVeto(canVeto);
  // The event is processed directly and at once, so the handler's veto can be read from this same
  // object on return.
  frame->GetEventHandler()->ProcessEvent(close);
  return close.GetVeto();
}

TEST(TouchtoolMainWindow, CloseIsRefusedWhileARunIsInProgress) {
  auto *frame = new TopDialog("close", wxSize(1000, 900));
  // Stands for a run in progress, without starting one.
  frame->mayClose = false;
  EXPECT_TRUE(SendClose(frame, true));
  EXPECT_FALSE(wxPendingDelete.Member(frame));
  // A close that cannot be vetoed (shutdown) goes through regardless.
  EXPECT_FALSE(SendClose(frame, false));
  // Membership in the pending list shows that the close handler destroyed the frame. It has to be
  // checked before Drain, after which the pointer may no longer be valid.
  EXPECT_TRUE(wxPendingDelete.Member(frame));
  guitest::Drain();

  auto *idle = new TopDialog("close", wxSize(1000, 900));
  EXPECT_FALSE(SendClose(idle, true));
  EXPECT_TRUE(wxPendingDelete.Member(idle));
  guitest::Drain();
}

TEST(TouchtoolMainWindow, HidingTheTwistButtonLeavesStartInPlace) {
  TopDialog &w = Window();
  w.twistAnalyzerButton->Show();
  w.mainPanel->Layout();
  // The positions with the button shown are the reference. Layout is called before each
  // measurement because showing or hiding a control does not by itself move its neighbours.
  const wxPoint start = w.startButton->GetPosition();
  const wxPoint save = w.saveResultsButton->GetPosition();
  const wxSize row = w.startButton->GetContainingSizer()->GetMinSize();
  w.twistAnalyzerButton->Hide();
  w.mainPanel->Layout();
  EXPECT_EQ(w.startButton->GetPosition(), start);
  EXPECT_EQ(w.saveResultsButton->GetPosition(), save);
  // The row keeps the hidden button's room.
  EXPECT_EQ(w.startButton->GetContainingSizer()->GetMinSize(), row);
}

TEST(TouchtoolPictures, PanelsTakeThePictureSizes) {
  EXPECT_EQ(Window().logoPanel->GetMinSize(), wxSize(200, 99));
  struct Case {
    EmbeddedPicture picture;
    wxSize size;
  };
  const Case cases[] = {{LogoPicture(), {200, 99}},
                        {PullPicture(), {238, 350}},
                        {PushPicture(), {232, 350}},
                        {OkPicture(), {169, 350}}};
  for (const Case &c : cases) {
    auto *panel = new wxImagePanel(Window().mainPanel, c.picture.bytes, c.picture.length);
    EXPECT_EQ(panel->GetMinSize(), c.size);
    EXPECT_TRUE(panel->GetPicture().IsOk());
    panel->Destroy();
  }
}

TEST(TouchtoolPictures, ACorruptPictureLeavesAnEmptyPanelAndNoErrorBox) {
  guitest::ModalRecorder modal;
  const EmbeddedPicture logo = LogoPicture();
  std::vector<unsigned char> broken(logo.bytes, logo.bytes + logo.length);
  // Changes every seventh byte from offset 40 on (40, 47, 54 and so forth) and leaves the
  // beginning intact, while the second sample is cut off after 30 bytes.
  for (size_t i = 40; i < broken.size(); i += 7) broken[i] ^= 0x5A;
  const std::vector<unsigned char> truncated(logo.bytes, logo.bytes + 30);
  for (const std::vector<unsigned char> &bytes : {broken, truncated}) {
    auto *panel = new wxImagePanel(Window().mainPanel, bytes.data(), bytes.size());
    EXPECT_EQ(panel->GetMinSize(), wxSize(0, 0));
    EXPECT_FALSE(panel->GetPicture().IsOk());
    panel->Update();
    panel->Destroy();
  }
  auto *none = new wxImagePanel(Window().mainPanel, nullptr, 0);
  EXPECT_EQ(none->GetMinSize(), wxSize(0, 0));
  none->Destroy();
  // An error message may wait for the event loop before its box appears, so the loop runs before
  // the recorder is asked.
  guitest::Drain();
  EXPECT_TRUE(modal.seen.empty());
}

TEST(TouchtoolAbout, AboutBoxShowsTitleBuildAndTheLinkedToolkit) {
  std::string title, build, link;
  guitest::ModalRecorder modal([&](wxDialog *dialog, const guitest::ModalSeen &) {
    if (auto *about = dynamic_cast<AboutDialog *>(dialog)) {
      // The texts are copied while the dialog exists; the checks run after it has closed.
      title = about->titleText->GetLabel().utf8_string();
      build = about->buildText->GetLabel().utf8_string();
      link = about->toolkitLink->GetLabel().utf8_string();
      // Shown for real and closed from the event loop, as the OK button does.
      dialog->CallAfter([dialog] { dialog->EndModal(wxID_OK); });
    }
    return wxID_NONE;
  });
  const wxString before = Window().adviceText->GetValue();
  wxCommandEvent click(wxEVT_BUTTON, ID_ABOUT);
  click.SetEventObject(Window().aboutButton);
  // This returns after the modal dialog has ended, so the recorder and the three strings are
  // filled by the next line.
  Window().aboutButton->GetEventHandler()->ProcessEvent(click);
  ASSERT_EQ(modal.seen.size(), 1u);
  EXPECT_EQ(modal.seen[0].title, "Korvalen Test Tool 2.0");
  EXPECT_EQ(title, "Korvalen Test Tool 2.0");
  EXPECT_EQ(build, "Build: 20200624C\n");
  EXPECT_EQ(link, wxGetLibraryVersionInfo().GetVersionString().utf8_string());
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test: 0 when the label begins with the text, npos otherwise.
  EXPECT_EQ(link.rfind("wxWidgets 3.2", 0), 0u);
  EXPECT_EQ(Window().adviceText->GetValue(), before);
  EXPECT_TRUE(Window().IsShown());
}

}  // namespace

