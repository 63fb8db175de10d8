// Support for tests that open real windows under Xvfb: the application object,
// an assert handler that fails the test instead of opening a dialog nobody
// answers, a recorder for modal dialogs, and an event loop run until a
// condition holds, with a watchdog.
//
// A GUI test file ends with TOUCH_GUI_TEST_MAIN(); a test that needs its own
// application class calls StartGuiTests(argc, argv, new MyApp) from its main.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace guitest {

// A failed wx assertion fails the running test and the run goes on.
inline void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg) {
  ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " failed in " << func.utf8_string() << " at "
                << file.utf8_string() << ":" << line << ": " << msg.utf8_string();
}

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
// Pending events and idle handlers run on every turn.
inline bool RunUntil(const std::function<bool()> &done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (wxTheApp) {
      wxTheApp->ProcessPendingEvents();
      wxEventLoopBase *loop = wxEventLoopBase::GetActive();
      if (loop) {
        while (loop->Pending()) loop->Dispatch();
        loop->ProcessIdle();
      } else {
        wxTheApp->Yield(true);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets queued events and idle handlers run for a short while.
inline void Drain(std::chrono::milliseconds span = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + span;
  RunUntil([&] { return std::chrono::steady_clock::now() > until; }, span + std::chrono::seconds(1));
}

// One modal dialog as the recorder saw it.
struct ModalSeen {
  std::string title;
  std::string message;  // message boxes and entry dialogs; empty otherwise
  std::string class_name;
};

// Answers every modal dialog without showing it and records what it was.
// `answer` chooses the id per dialog (default: wxID_OK, wxID_YES for yes/no
// boxes); returning wxID_NONE lets the dialog show for real (a test then ends it
// itself, for example with CallAfter(EndModal)).
class ModalRecorder : public wxModalDialogHook {
 public:
  using Answer = std::function<int(wxDialog *, const ModalSeen &)>;

  explicit ModalRecorder(Answer answer = {}) : answer_(std::move(answer)) { Register(); }
  ~ModalRecorder() override { Unregister(); }

  std::vector<ModalSeen> seen;

  // An entry dialog keeps its message only as labels, one per line.
  static std::string StaticTexts(wxWindow *window) {
    std::string text;
    for (wxWindow *child : window->GetChildren()) {
      std::string part;
      if (auto *label = dynamic_cast<wxStaticText *>(child)) {
        part = label->GetLabel().utf8_string();
      } else {
        part = StaticTexts(child);
      }
      if (part.empty()) continue;
      if (!text.empty()) text += "\n";
      text += part;
    }
    return text;
  }

  int Enter(wxDialog *dialog) override {
    // A dialog let through to show (wxID_NONE) may enter the hook a second
    // time from the toolkit's own ShowModal (the generic message box does).
    if (dialog == showing_) return wxID_NONE;
    ModalSeen s;
    s.title = dialog->GetTitle().utf8_string();
    s.class_name = dialog->GetClassInfo() ? wxString(dialog->GetClassInfo()->GetClassName()).utf8_string() : "";
    if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog)) {
      s.message = box->GetMessage().utf8_string();
      if (!box->GetExtendedMessage().empty()) s.message += "\n" + box->GetExtendedMessage().utf8_string();
    } else if (dynamic_cast<wxTextEntryDialog *>(dialog) != nullptr) {
      s.message = StaticTexts(dialog);
    }
    seen.push_back(s);
    if (answer_) {
      const int id = answer_(dialog, s);
      if (id == wxID_NONE) showing_ = dialog;
      return id;
    }
    if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog)) {
      if (box->HasFlag(wxYES_NO)) return wxID_YES;
    }
    return wxID_OK;
  }
  void Exit(wxDialog *dialog) override {
    if (dialog == showing_) showing_ = nullptr;
  }

 private:
  Answer answer_;
  wxDialog *showing_ = nullptr;
};

// Shows `dialog` modally and runs `act` inside its modal loop (to click, press
// a key or close it). A watchdog ends the loop with kModalWatchdog after
// `watchdog`, so a dialog that does not close fails the test instead of
// hanging the run.
constexpr int kModalWatchdog = -12345;
inline int ShowModalAndAct(wxDialog &dialog, const std::function<void()> &act,
                           std::chrono::milliseconds watchdog = std::chrono::seconds(10)) {
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent &) {
    ADD_FAILURE() << "modal dialog \"" << dialog.GetTitle().utf8_string() << "\" still open after the watchdog";
    if (dialog.IsModal()) dialog.EndModal(kModalWatchdog);
  });
  timer.StartOnce(static_cast<int>(watchdog.count()));
  dialog.CallAfter([act] { act(); });
  int rc = dialog.ShowModal();
  timer.Stop();
  return rc;
}

// Starts wx with `app` (new wxApp when null) on the display, runs every test
// and shuts wx down. A test that lists its cases never opens the display.
inline int StartGuiTests(int argc, char **argv, wxApp *app = nullptr) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  wxApp::SetInstance(app ? app : new wxApp);
  // wxInitialize rather than wxEntryStart: it counts, so a test environment
  // that takes the wx library up and down for tests of its own (a
  // wxInitializer) leaves this program's application alone.
  if (!wxInitialize(argc, argv)) {
    std::fprintf(stderr, "no display: GUI tests need an X display (run them under xvfb-run)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  if (!wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "the application object did not start\n");
    wxUninitialize();
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxUninitialize();
  return rc;
}

}  // namespace guitest

// The toolkit's own libraries leak at exit (the list of tests/lsan.supp); a GUI
// test carries the list itself so that it holds however the test is started.
#define TOUCH_GUI_LSAN_SUPPRESSIONS                                                                      \
  extern "C" const char *__lsan_default_suppressions() {                                              \
    return "leak:libdbus\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libgtk\nleak:libgdk\n"     \
           "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libatk\nleak:libharfbuzz\n"        \
           "leak:libX11\n";                                                                            \
  }

#define TOUCH_GUI_TEST_MAIN()                                                        \
  TOUCH_GUI_LSAN_SUPPRESSIONS                                                        \
  int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv); }
