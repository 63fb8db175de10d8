// The station's log target and its console text of a message box. A whole
// batch run, with the boxes answered on the console, is in
// test_batch_mode.cpp: going to the console is for the rest of a process, so
// these tests leave the process as they found it.
#include <sstream>
#include <string>
#include <vector>

#include "station/ConsoleMessages.h"
#include "tests/support/gui_test.h"

namespace {

// The lines written to standard error, each without its time stamp.
std::vector<std::string> Untimed(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "12:34:56: Warning: text": the stamp is the time of day.
    const size_t stamp = line.find(": ");
    lines.push_back(stamp == 8 ? line.substr(stamp + 2) : line);
  }
  return lines;
}

// Installs a station log for the test and puts the target before it back.
class StationLogTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = wxLog::SetActiveTarget(log); }
  void TearDown() override {
    wxLog::SetActiveTarget(previous_);
    delete log;
  }

  StationLog *log = new StationLog;

 private:
  wxLog *previous_ = nullptr;
};

TEST_F(StationLogTest, ShowsItsMessagesInABoxUntilItGoesToTheConsole) {
  guitest::ModalRecorder boxes;
  guitest::display_detail::StderrCatcher beforeConsole;
  wxLogWarning("A warning for the operator");
  wxLog::FlushActive();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].message, "A warning for the operator");

  // Held for the next box, then written out when the console takes over.
  wxLogWarning("A warning before the console");
  wxLogError("An error before the console");
  EXPECT_EQ(beforeConsole.Release(), "");

  guitest::display_detail::StderrCatcher console;
  log->ToConsole();
  wxLogMessage("A message on the console");
  wxLog::FlushActive();
  EXPECT_EQ(Untimed(console.Release()),
            (std::vector<std::string>{"Warning: A warning before the console", "Error: An error before the console",
                                      "A message on the console"}));
  EXPECT_EQ(boxes.seen.size(), 1u) << "no box after the console took over";
}

// GTK's own box draws no icon: a warning showed as plainly as an error.
TEST_F(StationLogTest, ABoxOfOneMessageIsCaptionedAndDrawnAsItsKind) {
  struct Case {
    wxLogLevel level;
    const char *caption;
    long icon;
  } cases[] = {{wxLOG_Warning, " Warning", wxICON_WARNING}, {wxLOG_Error, " Error", wxICON_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caption);
    long style = 0;
    guitest::ModalRecorder boxes([&style](wxDialog *dialog, const guitest::ModalSeen &) {
      if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog)) style = box->GetMessageDialogStyle();
      return wxID_OK;
    });
    wxLogGeneric(c.level, "The one message");
    wxLog::FlushActive();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].message, "The one message");
    EXPECT_EQ(boxes.seen[0].class_name, "wxGenericMessageDialog") << "a box that draws its own icon";
    EXPECT_TRUE(wxString::FromUTF8(boxes.seen[0].title).EndsWith(c.caption)) << boxes.seen[0].title;
    EXPECT_EQ(style & wxICON_MASK, c.icon);
  }
}

TEST(ConsoleTextOfMessageBox, NamesTitleTextAndTheDefaultAnswer) {
  struct Case {
    long style;
    const char *extended;
    int answer;
    const char *text;
  } cases[] = {
      {wxOK, "", wxID_OK, "Title: Text [message box answered OK without waiting]"},
      {wxOK | wxCANCEL, "", wxID_OK, "Title: Text [message box answered OK without waiting]"},
      {wxOK | wxCANCEL | wxCANCEL_DEFAULT, "", wxID_CANCEL,
       "Title: Text [message box answered Cancel without waiting]"},
      {wxYES_NO, "", wxID_YES, "Title: Text [message box answered Yes without waiting]"},
      {wxYES_NO | wxNO_DEFAULT, "", wxID_NO, "Title: Text [message box answered No without waiting]"},
      {wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT, "", wxID_CANCEL,
       "Title: Text [message box answered Cancel without waiting]"},
      {wxOK | wxICON_ERROR, "More", wxID_OK, "Title: Text\nMore [message box answered OK without waiting]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    wxMessageDialog box(nullptr, "Text", "Title", c.style);
    if (c.extended[0] != '\0') box.SetExtendedMessage(c.extended);
    int answer = -1;
    EXPECT_EQ(ConsoleTextOfMessageBox(box, &answer).utf8_string(), c.text);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
