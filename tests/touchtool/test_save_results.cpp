// Saving a check run from the main window: the information dialog with its
// attach row, the file chooser, the save thread and its report, and the
// archive and result file it leaves, read back as a user would.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testengine/H5Results.h"
#include "tests/support/temp_file.h"
#include "tests/touchtool/archive_readback.h"
#include "tests/touchtool/result_file_dump.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchtool/AttachFilePanel.h"
#include "touchtool/FileChooser.h"
#include "touchtool/GetInformationDialog.h"
#include "touchtool/ToolEvents.h"

namespace {

namespace fs = std::filesystem;

// Answers the choosers from queues (an empty answer cancels) and records
// each question.
class ScriptedChooser : public FileChooser {
 public:
  // One question put to a chooser. The texts are copies, so they keep what was shown even after
  // the dialog has been emptied or filled again.
  struct Asked {
    std::string title;
    std::string proposedName;
    std::string wildcard;
    wxWindow *parent;
    // What the information dialog held when the save-file chooser came up.
    std::string freeText;
    std::string attachment;
  };

  // Leaves the two dialog fields empty, since the attach row asks this while the operator is still
  // filling in the dialog.
  wxString ChooseFileToOpen(wxWindow *parent, const wxString &title, const wxString &wildcard) override {
    opened.push_back({title.utf8_string(), "", wildcard.utf8_string(), parent, "", ""});
    return Next(openAnswers);
  }
  wxString ChooseFileToSave(wxWindow *parent, const wxString &title, const wxString &proposedName,
                            const wxString &wildcard) override {
    // Reads the dialog at the moment of the question, which lets a test check that the operator's
    // entries are still there once the dialog has closed. The application must have its
    // information dialog by then.
    GetInformationDialog *info = App().informationDialog;
    saved.push_back({title.utf8_string(), proposedName.utf8_string(), wildcard.utf8_string(), parent,
                     info->freeText->GetValue().utf8_string(), info->GetAttachmentPath().utf8_string()});
    return Next(saveAnswers);
  }

  // Tests fill the queues before pressing a button, and answers are used up in order, one for each
  // question.
  std::deque<std::string> openAnswers;
  std::deque<std::string> saveAnswers;
  std::vector<Asked> opened;
  std::vector<Asked> saved;

 private:
  static wxString Next(std::deque<std::string> &answers) {
    // A queue that has run out answers like an empty entry, so a test that sets no answers gets a
    // cancelled chooser instead of a crash on front().
    if (answers.empty()) return wxEmptyString;
    const std::string answer = answers.front();
    answers.pop_front();
    return wxString::FromUTF8(answer);
  }
};

// ProcessEvent runs the handlers before it returns, so their effects can be checked on the next
// line. For a button that opens a modal dialog, that means after the dialog has closed.
void Click(wxButton *button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

std::string Label(wxButton *button) { return button->GetLabel().utf8_string(); }

// App() and Window() are shared by the tests, so SetUp puts them into the state of a finished run
// each time. A test then scripts the chooser, calls Save() to go through the dialog and wait for
// the report, and reads the archive back with ResultFileOf().
class SaveResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chooser is a member and dies with the test, so the earlier one is kept here and put back
    // in TearDown. Otherwise the application would be left with a dangling pointer.
    previousChooser = SetFileChooser(&chooser);
    // Work folders go under tmp and archives under out, so that a test can check separately what a
    // save leaves in either place.
    fs::create_directory(dir.path("tmp"));
    fs::create_directory(dir.path("out"));
    dir.write("photo.jpg", "a photo of the unit");
    App().workFolderParent = wxString::FromUTF8(dir.path("tmp"));
    // A finished run that reached a device.
    App().runLog.Clear();
    App().runLog.Add("Start");
    App().productNameText = "Frame 55";
    App().firmwareVersionText = "4.12.7";
    App().productIdText = "0x0029";
    App().highSpeed = true;
    App().outcome = ExternalConnectionFailure;
    App().resultText = "FAIL: Communication error (bridge 4)";
    App().bridgeVersionText = "B 2.3";
    App().commtestRetryCount = 3;
    App().brokenConnectionText = "Broken between board 3 and 4";
    App().resultsAvailable = true;
    // Writers from an earlier test must not run again: one of them holds a reference to a local
    // variable of its test, which no longer exists.
    App().resultGroupWriters.clear();
    App().captureWriters[0] = nullptr;
    App().captureWriters[1] = nullptr;
    // Save() waits for the start button to be enabled and for `mayClose`, so both have to begin in
    // the state that a completed save returns to.
    Window().startButton->Enable();
    Window().saveResultsButton->Enable();
    Window().twistAnalyzerButton->Enable();
    Window().mayClose = true;
  }
  void TearDown() override {
    SetFileChooser(previousChooser);
    App().workFolderParent.clear();
  }

  // Presses Save results; `fill` acts in the shown information dialog, which
  // is then closed with OK (or by the close box). Runs until the save has
  // reported; false when it did not within the watchdog.
  bool Save(const std::function<void(GetInformationDialog &)> &fill = {}, bool closeBox = false,
            bool expectReport = true) {
    // Taken before the click, because a log that has grown past this size is how the wait below
    // recognises the save's report.
    const size_t logBefore = App().runLog.size();
    // Called for each dialog about to be shown. A dialog other than the information dialog is
    // answered with Cancel, and the information dialog gets wxID_NONE, which lets it really be
    // shown.
    guitest::ModalRecorder recorder([&](wxDialog *dialog, const guitest::ModalSeen &) {
      auto *info = dynamic_cast<GetInformationDialog *>(dialog);
      if (!info) return static_cast<int>(wxID_CANCEL);
      // CallAfter puts this off until the dialog's own event loop runs, so `fill` acts on a dialog
      // that is on screen. The captures are copies because the surrounding lambda has returned by
      // then.
      info->CallAfter([info, fill, closeBox] {
        if (fill) fill(*info);
        if (closeBox) {
          // Sends the event a title bar's close box causes, with a veto allowed, so the dialog's
          // own close handler decides what happens.
          wxCloseEvent close(wxEVT_CLOSE_WINDOW, info->GetId());
          close.SetEventObject(info);
          close.SetCanVeto(true);
          info->GetEventHandler()->ProcessEvent(close);
        } else {
          info->EndModal(wxID_OK);
        }
      });
      return static_cast<int>(wxID_NONE);
    });
    // The timer fires inside the dialog's event loop. Without it, a dialog that does not close
    // would keep the Click() below from returning and hang the test run.
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
      GetInformationDialog *info = App().informationDialog;
      ADD_FAILURE() << "the information dialog did not close";
      if (info->IsModal()) info->EndModal(wxID_CANCEL);
    });
    watchdog.StartOnce(10000);
    // Returns once the dialog has closed and the save-file question has been answered; the save
    // itself may still be running.
    Click(Window().saveResultsButton);
    watchdog.Stop();
    // Copied out because the recorder goes away when this function returns.
    seenDialogs = recorder.seen;
    // A cancelled save writes no log line, so waiting for one would run into the time limit.
    // Handling the pending events is enough here.
    if (!expectReport) {
      guitest::Drain();
      return true;
    }
    // All three conditions are needed: the log line may come before the window is given back, and
    // the button and `mayClose` alone could already hold before the save has begun.
    return guitest::RunUntil([&] {
      return App().runLog.size() > logBefore && Window().mayClose && Window().startButton->IsEnabled();
    }, std::chrono::seconds(20));
  }

  // Takes the log size noted before a step and gives the lines added since, or an empty list when
  // there are none.
  std::vector<std::string> LogSince(size_t from) const {
    std::vector<std::string> lines;
    for (size_t i = from; i < App().runLog.size(); ++i) lines.push_back(App().runLog[i].utf8_string());
    return lines;
  }

  // The result file of an archive, read back with h5py.
  ResultObjects ResultFileOf(const std::string &archive) {
    std::vector<ArchiveEntry> entries;
    EXPECT_TRUE(ReadArchive(archive, &entries));
    ResultObjects objects;
    // The result file has to be the first entry. If it is not, the test is marked as failed and
    // the empty list returned makes later lookups find no row.
    if (entries.empty() || entries[0].name != "file.1") {
      ADD_FAILURE() << "no file.1 in " << archive;
      return objects;
    }
    const std::string path = dir.path("readback.h5");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the dump opens the file. The copy lies beside tmp and out, where FolderNames() does not
    // count it.
    std::ofstream(path, std::ios::binary) << entries[0].bytes;
    std::string error;
    EXPECT_TRUE(DumpResultFile(path, &objects, &error)) << error;
    return objects;
  }

  // Lists folders as well as files, relative to the named folder. Directory iteration has no fixed
  // order, so the names are sorted, which also puts a folder ahead of what it holds.
  std::vector<std::string> FolderNames(const std::string &name) const {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir.path(name)))
      names.push_back(fs::relative(e.path(), dir.path(name)).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  ScriptedChooser chooser;
  FileChooser *previousChooser = nullptr;
  std::vector<guitest::ModalSeen> seenDialogs;
};

TEST_F(SaveResultsTest, TheDialogsAndASavedRunReadBack) {
  const std::string target = dir.path("out/result.qvtt");
  chooser.openAnswers = {dir.path("photo.jpg")};
  chooser.saveAnswers = {target};
  // The first capture writer supplies file.2 and the second file.3. The second stays null here,
  // which is why the archive below has no file.3.
  App().captureWriters[0] = [](const wxString &path, wxString *) {
    std::ofstream(path.utf8_string(), std::ios::binary) << "first capture";
    return true;
  };
  App().resultGroupWriters.push_back([](H5Results &r) { r.CreateGroup("_IntegrationTest"); });
  const size_t logBefore = App().runLog.size();
  const wxDateTime before = wxDateTime::Now();
  ASSERT_TRUE(Save([](GetInformationDialog &info) {
    // The newline at the end is deliberate: it makes a second, empty line, which has to come back
    // in the free text row below.
    info.freeText->ChangeValue("Unit from line 3\n");
    Click(info.attachPanel->attachButton);
  }));
  const wxDateTime after = wxDateTime::Now();

  // The information dialog, as the operator saw it.
  ASSERT_EQ(seenDialogs.size(), 1u);
  EXPECT_EQ(seenDialogs[0].title, "Korvalen Test Tool 2.0");
  ASSERT_EQ(chooser.opened.size(), 1u);
  EXPECT_EQ(chooser.opened[0].title, "Attach file");
  EXPECT_EQ(chooser.opened[0].wildcard, "All files (*.*)|*.*");
  ASSERT_EQ(chooser.saved.size(), 1u);
  EXPECT_EQ(chooser.saved[0].title, "Save results");
  EXPECT_EQ(chooser.saved[0].parent, &Window());
  EXPECT_EQ(chooser.saved[0].wildcard, "QVTT files (*.qvtt)|*.qvtt|All files (*.*)|*.*");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(chooser.saved[0].proposedName.rfind("Korvalen_Test_Tool_2.0_Result_", 0), 0u);
  // Between the prefix and the extension lie 24 characters that change from save to save, so only
  // their number is checked.
  EXPECT_EQ(chooser.saved[0].proposedName.size(), std::string("Korvalen_Test_Tool_2.0_Result_.qvtt").size() + 24);

  EXPECT_EQ(LogSince(logBefore), (std::vector<std::string>{"Result saved to:", " " + target}));
  EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
  EXPECT_TRUE(Window().twistAnalyzerButton->IsEnabled());
  EXPECT_EQ(Window().gauge->GetValue(), 0);

  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(ReadArchive(target, &entries));
  // The attachment goes in under its own file name, without its folder, after the numbered files.
  EXPECT_EQ(EntryNames(entries), (std::vector<std::string>{"file.1", "file.2", "photo.jpg"}));
  EXPECT_EQ(entries[1].bytes, "first capture");
  EXPECT_EQ(entries[2].bytes, "a photo of the unit");
  EXPECT_TRUE(FolderNames("tmp").empty()) << "the work folder goes after packing";

  const ResultObjects objects = ResultFileOf(target);
  std::vector<std::string> names;
  for (const auto &[name, value] : objects) names.push_back(name);
  std::vector<std::string> expectedNames = {
                       "Hostname", "Test Station Type", "Test Station SW Revision", "Product Name", "Date", "Time",
                       "Serial Number", "Execution Time", "Test Result", "Result Code",
                       "Production Packet Version", "Touch Firmware Version", "ServiceCenterMode", "_Setup",
                       "_Setup/Communication Test", "_Setup/Communication Test retries",
                       "_Setup/BrokenConnect results", "_Device", "_Device/USB ProductString", "_Device/USB PID",
                       "_Device/USB VersionString", "_Device/USB VersionString Before Upgrade",
                       "_IntegrationTest", "_Information", "_Information/Attachment", "_Information/Free text",
                       "USB High Speed", "Log"};
  std::sort(expectedNames.begin(), expectedNames.end());
  // An exact comparison, so a row too many fails the test just as a missing one does.
  EXPECT_EQ(names, expectedNames);
  EXPECT_EQ(ValueOf(objects, "Product Name"), "\"Frame 55 [4.12.7] 0x0029\"");
  EXPECT_EQ(ValueOf(objects, "Test Result"), "\"FAIL\"");
  EXPECT_EQ(ValueOf(objects, "Result Code"), "\"FAIL: Communication error (bridge 4)\"");
  EXPECT_EQ(ValueOf(objects, "_Setup/Communication Test retries"), "\"3\"");
  EXPECT_EQ(ValueOf(objects, "_Information/Attachment"), "\"" + dir.path("photo.jpg") + "\"");
  EXPECT_EQ(ValueOf(objects, "_Information/Free text"), "[\"Unit from line 3\", \"\"]");
  EXPECT_EQ(ValueOf(objects, "USB High Speed"), "\"True\"");
  // The lines "Result saved to:" are absent because the log goes into the file before the save
  // reports.
  EXPECT_EQ(ValueOf(objects, "Log"), "[\"Start\"]");
  // The values are JSON texts with their quotes, so the text starts at position 1: ten characters
  // for a date like 2020-06-24 and eight for a time like 14:03:12.
  const wxString stamp = ValueOf(objects, "Date").substr(1, 10) + " " + ValueOf(objects, "Time").substr(1, 8);
  wxDateTime saved;
  ASSERT_TRUE(saved.ParseFormat(stamp, "%Y-%m-%d %H:%M:%S")) << stamp;
  // The file keeps whole seconds. A save begun at 14:03:12.7 may be stamped 14:03:12, which is
  // earlier than `before`, hence the second of allowance.
  EXPECT_TRUE(saved.IsBetween(before - wxTimeSpan::Seconds(1), after)) << stamp;
}

// Saves the same run twice to show that a save does not use up the run's data: the broken
// connection text must be in both files and still be in App() afterwards.
TEST_F(SaveResultsTest, TwoSavesKeepTheBrokenConnectionAndHaveTheirOwnTime) {
  std::vector<std::string> dates;
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    const std::string target = dir.path("out/save" + std::to_string(save) + ".qvtt");
    chooser.saveAnswers = {target};
    const wxDateTime before = wxDateTime::Now();
    ASSERT_TRUE(Save());
    const wxDateTime after = wxDateTime::Now();
    const ResultObjects objects = ResultFileOf(target);
    EXPECT_EQ(ValueOf(objects, "_Setup/BrokenConnect results"), "\"Broken between board 3 and 4\"");
    // Without an attachment the row is still written, with an empty text, which reads back as two
    // quotes.
    EXPECT_EQ(ValueOf(objects, "_Information/Attachment"), "\"\"");
    EXPECT_EQ(ValueOf(objects, "_Information/Free text"), "[\"\"]") << "an empty control has one empty line";
    const wxString stamp = ValueOf(objects, "Date").substr(1, 10) + " " + ValueOf(objects, "Time").substr(1, 8);
    wxDateTime saved;
    ASSERT_TRUE(saved.ParseFormat(stamp, "%Y-%m-%d %H:%M:%S")) << stamp;
    EXPECT_TRUE(saved.IsBetween(before - wxTimeSpan::Seconds(1), after)) << stamp;
    // The pause follows the first save only. Stamps have whole seconds, so two quick saves could
    // otherwise carry the same one.
    if (save == 0) wxSleep(1);  // so the second save's time differs
    dates.push_back(stamp.utf8_string());
  }
  EXPECT_NE(dates[0], dates[1]);
  EXPECT_EQ(App().brokenConnectionText, "Broken between board 3 and 4");
  // The second save's log holds the first save's report.
  const ResultObjects second = ResultFileOf(dir.path("out/save1.qvtt"));
  // The first save's two report lines were in the run log when the second began, so they are part
  // of its file; the second save's own report is not.
  EXPECT_EQ(ValueOf(second, "Log"), "[\"Start\", \"Result saved to:\", \" " + dir.path("out/save0.qvtt") + "\"]");
}

TEST_F(SaveResultsTest, NoBrokenConnectionTextNoRow) {
  App().brokenConnectionText.clear();
  App().outcome = SystemOk;
  // Disabled beforehand so that a save which simply enabled the button at its end would be caught.
  Window().twistAnalyzerButton->Disable();
  chooser.saveAnswers = {dir.path("out/ok.qvtt")};
  ASSERT_TRUE(Save());
  EXPECT_FALSE(Window().twistAnalyzerButton->IsEnabled()) << "the save gives back the state it found";
  const ResultObjects objects = ResultFileOf(dir.path("out/ok.qvtt"));
  // An empty result means there is no such row. A row holding an empty text would give two quotes
  // instead.
  EXPECT_EQ(ValueOf(objects, "_Setup/BrokenConnect results"), "");
  EXPECT_EQ(ValueOf(objects, "Test Result"), "\"PASS\"");
}

// Each case makes the save fail at a different point and checks the report, the window's state,
// the target and what is left in the temporary folder. An archive that was already at the target
// must keep its content.
TEST_F(SaveResultsTest, FailedSavesLeaveNothingAtTheChosenPath) {
  const std::string target = dir.path("out/result.qvtt");
  const std::string attachment = dir.path("photo.jpg");
  const struct {
    const char *what;
    bool older;
    bool removeAttachment;
    bool blockWorkFolder;
    std::vector<std::string> workFiles;  // left in the temporary folder
    std::string problem;                 // the run log's line under the failure
  } cases[] = {
      {"attachment removed after it was chosen", false, true, false, {"qv*", "qv*/qv*.1", "qv*/qv*.2"},
       " " + attachment + ": cannot be packed: No such file or directory"},
      {"the same over an older archive", true, true, false, {"qv*", "qv*/qv*.1", "qv*/qv*.2"},
       " " + attachment + ": cannot be packed: No such file or directory"},
      {"no temporary folder", true, false, true, {},
       " " + dir.path("out/result.qvtt/tmp") + ": cannot make a work folder in it: Not a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Failed saves leave their work folders behind and the cases delete the photo, so folder,
    // target and photo are all set up afresh for each round.
    fs::remove_all(dir.path("tmp"));
    fs::create_directory(dir.path("tmp"));
    fs::remove(target);
    if (c.older) dir.write("out/result.qvtt", "older archive");
    dir.write("photo.jpg", "a photo of the unit");
    App().captureWriters[0] = [](const wxString &path, wxString *) {
      std::ofstream(path.utf8_string(), std::ios::binary) << "first capture";
      return true;
    };
    // The parent of this path is the older archive, a plain file, so no folder can be made under
    // it and the system answers "Not a directory". The case therefore needs `older` to be true.
    if (c.blockWorkFolder) App().workFolderParent = wxString::FromUTF8(dir.path("out/result.qvtt/tmp"));
    chooser.openAnswers = {dir.path("photo.jpg")};
    chooser.saveAnswers = {target};
    const size_t logBefore = App().runLog.size();
    ASSERT_TRUE(Save([&](GetInformationDialog &info) {
      // The photo is attached first and deleted while the dialog is still open. The save thus
      // starts with a path that was good when chosen and finds the file gone when it packs.
      if (!c.removeAttachment) return;
      Click(info.attachPanel->attachButton);
      fs::remove(dir.path("photo.jpg"));
    }));
    EXPECT_EQ(LogSince(logBefore), (std::vector<std::string>{"Failed to save result", c.problem}));
    EXPECT_EQ(Window().gauge->GetValue(), 0);
    EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
    EXPECT_TRUE(Window().mayClose);
    if (c.older) {
      EXPECT_EQ(dir.read("out/result.qvtt"), "older archive");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    // Counts everything in out/, so a half-written archive under another name would be noticed
    // too: one entry for the older archive, otherwise none.
    EXPECT_EQ(FolderNames("out").size(), c.older ? 1u : 0u);
    // The work folder and its files stay for a look.
    const std::vector<std::string> left = FolderNames("tmp");
    // An ASSERT, because the loop below uses the same index for both lists. Both are sorted, the
    // folder first and then its files.
    ASSERT_EQ(left.size(), c.workFiles.size());
    for (size_t i = 0; i < left.size(); ++i) EXPECT_TRUE(wxString(left[i]).Matches(c.workFiles[i])) << left[i];
    // Undoes the blocked folder, so a case added after that one starts with a usable place for its
    // work folder.
    App().workFolderParent = wxString::FromUTF8(dir.path("tmp"));
  }
}

TEST_F(SaveResultsTest, ACancelledChooserTouchesNothing) {
  const size_t logBefore = App().runLog.size();
  // No save answer is queued, so the chooser cancels. The last argument tells Save() not to wait
  // for a report.
  ASSERT_TRUE(Save({}, false, false));
  ASSERT_EQ(chooser.saved.size(), 1u);
  EXPECT_EQ(Window().statusLine->GetLabel(), "Save result cancelled");
  EXPECT_EQ(Window().gauge->GetValue(), 0);
  // The cancellation shows in the status line alone; the run log, which goes into result files,
  // stays as it was.
  EXPECT_EQ(App().runLog.size(), logBefore);
  EXPECT_TRUE(Window().startButton->IsEnabled());
  EXPECT_TRUE(Window().saveResultsButton->IsEnabled());
  EXPECT_TRUE(Window().mayClose);
  EXPECT_TRUE(FolderNames("tmp").empty());
  EXPECT_TRUE(FolderNames("out").empty());
}

// A capture that cannot be written is left out of the archive, and the
// save's report says which and why; the rest of the save goes on.
TEST_F(SaveResultsTest, AFailedCaptureLosesOnlyItsEntry) {
  // The save picks the file name, so the writer notes it here for the expected report. The
  // variable must outlive the save, since the writer holds a reference to it.
  std::string capture;
  App().captureWriters[0] = [&capture](const wxString &path, wxString *failure) {
    // Leaves part of a file behind before failing, as a disk that fills up would, so the test can
    // tell a partial capture from one that was not begun.
    std::ofstream(path.utf8_string(), std::ios::binary) << "half a capt";
    capture = path.utf8_string();
    *failure = path + ": cannot write it: No space left on device";
    return false;
  };
  App().captureWriters[1] = [](const wxString &path, wxString *) {
    std::ofstream(path.utf8_string(), std::ios::binary) << "second capture";
    return true;
  };
  chooser.saveAnswers = {dir.path("out/result.qvtt")};
  const size_t logBefore = App().runLog.size();
  ASSERT_TRUE(Save());
  EXPECT_EQ(LogSince(logBefore),
            (std::vector<std::string>{"Result saved to:", " " + dir.path("out/result.qvtt"),
                                      " Capture not saved: " + capture + ": cannot write it: No space left on device"}));
  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(ReadArchive(dir.path("out/result.qvtt"), &entries));
  // The second capture keeps its number: file.2 is missing and file.3 does not move up to take its
  // place.
  EXPECT_EQ(EntryNames(entries), (std::vector<std::string>{"file.1", "file.3"}));
  // The partial capture stays, with its folder, for a look.
  const std::vector<std::string> left = FolderNames("tmp");
  // The work folder itself and the partial capture. The result file and the good capture are gone,
  // as they are in the archive.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(wxString(left[1]).Matches("qv*/qv*.2")) << left[1];
}

TEST_F(SaveResultsTest, AttachRemoveAttachAndEveryShowingStartsEmpty) {
  GetInformationDialog &info = *App().informationDialog;
  AttachFilePanel &row = *info.attachPanel;
  // The empty answer in the middle is a cancelled chooser, which must leave the row without a path
  // and the button still offering to attach.
  chooser.openAnswers = {"/data/first.txt", "", "/data/second.txt"};
  // Has to stay alive for both showings below, since it is what lets the dialog appear instead of
  // being answered at once.
  guitest::ModalRecorder letShow([](wxDialog *, const guitest::ModalSeen &) { return static_cast<int>(wxID_NONE); });
  std::vector<std::pair<std::string, std::string>> states;
  auto state = [&] { states.emplace_back(Label(row.attachButton), row.pathField->GetValue().utf8_string()); };
  guitest::ShowModalAndAct(info, [&] {
    state();
    // The four presses attach the first file, remove it, cancel a chooser and attach the second
    // file. With the state noted before them, that makes five states.
    for (int press = 0; press < 4; ++press) {
      Click(row.attachButton);
      state();
    }
    info.freeText->ChangeValue("some text");
    info.EndModal(wxID_OK);
  });
  EXPECT_EQ(states, (std::vector<std::pair<std::string, std::string>>{{"Attach file", ""},
                                                                       {"Remove", "/data/first.txt"},
                                                                       {"Attach file", ""},
                                                                       {"Attach file", ""},  // cancelled
                                                                       {"Remove", "/data/second.txt"}}));
  // Three questions for four presses, because removing a file asks nothing.
  EXPECT_EQ(chooser.opened.size(), 3u);
  EXPECT_EQ(chooser.opened[0].parent, &row);
  EXPECT_EQ(info.GetAttachmentPath(), "/data/second.txt");
  OperatorInformation taken = info.TakeInformation();
  EXPECT_EQ(taken.freeTextLines, wxArrayString(1, "some text"));

  guitest::ShowModalAndAct(info, [&] {
    state();
    EXPECT_TRUE(info.freeText->GetValue().empty());
    info.EndModal(wxID_OK);
  });
  // The last state is the one noted at the start of the second showing, where the path and text
  // from the first must be gone.
  EXPECT_EQ(states.back(), (std::pair<std::string, std::string>{"Attach file", ""}));
}

// Closing the dialog by its close box counts like OK: the entries are kept and the save-file
// question still follows.
TEST_F(SaveResultsTest, TheCloseBoxStillLeadsToTheSave) {
  const std::string target = dir.path("out/closed.qvtt");
  chooser.openAnswers = {dir.path("photo.jpg")};
  chooser.saveAnswers = {target};
  ASSERT_TRUE(Save([](GetInformationDialog &info) {
    info.freeText->ChangeValue("line one\nline two");
    Click(info.attachPanel->attachButton);
  }, true));
  ASSERT_EQ(chooser.saved.size(), 1u);
  // Recorded when the save-file question came up, so this shows that the close box had not cleared
  // the entries by then.
  EXPECT_EQ(chooser.saved[0].freeText, "line one\nline two");
  EXPECT_EQ(chooser.saved[0].attachment, dir.path("photo.jpg"));
  const ResultObjects objects = ResultFileOf(target);
  EXPECT_EQ(ValueOf(objects, "_Information/Free text"), "[\"line one\", \"line two\"]");
  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(ReadArchive(target, &entries));
  // SetUp leaves both capture writers null, so just the result file and the attachment are packed.
  EXPECT_EQ(EntryNames(entries), (std::vector<std::string>{"file.1", "photo.jpg"}));
}

}  // namespace

