// Support for tests that open real windows under Xvfb: the application object,
// an assert handler that fails the test instead of opening a dialog nobody
// answers, a recorder for modal dialogs, and an event loop run until a
// condition holds, with a watchdog.
//
// A GUI test file ends with TOUCH_GUI_TEST_MAIN(); a test that needs its own
// application class calls StartGuiTests(argc, argv, new MyApp) from its main.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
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

// Why a display does not open, found the way the toolkit opens it: GTK gives
// up on a display without a word, and wx's own complaint comes before its log
// can show it. The connection is made with xcb, the library under GTK's Xlib,
// looked up in the process (wx has loaded it), so no X headers are needed.
namespace display_detail {

template <typename F>
F Find(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Whether something takes connections on the local socket of display
// `number`: 0, or the error of connecting to its socket file. xcb tries the
// abstract name first, so a server found there counts too.
inline int LocalSocketError(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  int error = 0;
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    error = connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ? 0 : errno;
    close(fd);
    if (error == 0) return 0;
  }
  return error;
}

// Catches what is written to stderr meanwhile: xcb writes a server's reason
// for refusing a connection there and nowhere else.
class StderrCatcher {
 public:
  StderrCatcher() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = file_ ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCatcher() { Release(); }
  StderrCatcher(const StderrCatcher &) = delete;
  StderrCatcher &operator=(const StderrCatcher &) = delete;

  // Puts stderr back and returns what was written to it.
  std::string Release() {
    std::string text;
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      char buffer[512];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    }
    if (file_) std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  FILE *file_ = nullptr;
  int saved_ = -1;
};

inline std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

}  // namespace display_detail

// A connection of the program's own to the X display `name`, open from
// construction to destruction, or the reason it did not open. Held while the
// toolkit opens its own, it also keeps a server that resets when its last
// client leaves from resetting in between.
class DisplayConnection {
 public:
  explicit DisplayConnection(const std::string &name) {
    using namespace display_detail;
    const auto connect = Find<void *(*)(const char *, int *)>("xcb_connect");
    const auto hasError = Find<int (*)(void *)>("xcb_connection_has_error");
    const auto parse = Find<int (*)(const char *, char **, int *, int *)>("xcb_parse_display");
    disconnect_ = Find<void (*)(void *)>("xcb_disconnect");
    if (!connect || !hasError || !parse || !disconnect_) return;  // the toolkit alone will tell
    char *host = nullptr;
    int number = 0;
    int screen = 0;
    if (!parse(name.c_str(), &host, &number, &screen)) {
      trouble_ = "that is not an X display name";
      return;
    }
    const bool local = host == nullptr || host[0] == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    StderrCatcher serverWords;
    connection_ = connect(name.c_str(), &screen);
    const int error = hasError(connection_);
    const std::string said = Trimmed(serverWords.Release());
    if (error == 0) {
      if (!said.empty()) std::fprintf(stderr, "%s\n", said.c_str());
      return;
    }
    disconnect_(connection_);
    connection_ = nullptr;
    if (!said.empty()) {
      trouble_ = "the X server refused the connection: " + said;
    } else if (error == 6) {  // XCB_CONN_CLOSED_INVALID_SCREEN
      trouble_ = "the X server has no screen " + std::to_string(screen);
    } else if (error != 1) {  // XCB_CONN_ERROR: the socket or the handshake failed
      trouble_ = "the connection failed (xcb error " + std::to_string(error) + ")";
    } else if (!local) {
      trouble_ = "the connection failed or was closed during the handshake";
    } else if (const int socketError = LocalSocketError(number); socketError != 0) {
      trouble_ = "no X server listens there (/tmp/.X11-unix/X" + std::to_string(number) + ": " +
                 std::strerror(socketError) + ")";
    } else {
      trouble_ = "the X server took the connection and closed it during the handshake";
    }
  }
  ~DisplayConnection() {
    if (connection_) disconnect_(connection_);
  }
  DisplayConnection(const DisplayConnection &) = delete;
  DisplayConnection &operator=(const DisplayConnection &) = delete;

  bool IsOpen() const { return trouble_.empty(); }
  // Why it did not open; empty when it did (or when xcb could not be found).
  const std::string &Trouble() const { return trouble_; }

 private:
  void (*disconnect_)(void *) = nullptr;
  void *connection_ = nullptr;
  std::string trouble_;
};

// Collects what wx logs while it starts, which would otherwise be lost: wx
// keeps it for a log window, and that needs the toolkit started.
class StartLog : public wxLog {
 public:
  explicit StartLog(std::string *text) : text_(text) {}

 protected:
  void DoLogRecord(wxLogLevel, const wxString &message, const wxLogRecordInfo &) override {
    if (!text_->empty()) *text_ += "; ";
    *text_ += message.utf8_string();
  }

 private:
  std::string *text_;
};

// Starts wx on the display of $DISPLAY; empty when it started, otherwise
// the line that says why not: the display it tried and the reason.
inline std::string StartToolkit(int &argc, char **argv) {
  const char *display = std::getenv("DISPLAY");
  const std::string named = display ? "the X display \"" + std::string(display) + "\" (DISPLAY)" : "";
  std::string trouble;
  {
    // Without DISPLAY the toolkit may still find a display of another kind.
    std::optional<DisplayConnection> connection;
    if (display) connection.emplace(display);
    if (connection && !connection->IsOpen()) {
      trouble = named + " does not open: " + connection->Trouble();
    } else {
      std::string logged;
      wxLog *previous = wxLog::SetActiveTarget(new StartLog(&logged));
      // wxInitialize rather than wxEntryStart: it counts, so a test environment
      // that takes the wx library up and down for tests of its own (a
      // wxInitializer) leaves this program's application alone.
      const bool started = wxInitialize(argc, argv);
      // wx deletes the log target it finds once it has started; one still
      // there is ours.
      wxLog *current = wxLog::SetActiveTarget(previous);
      if (dynamic_cast<StartLog *>(current) != nullptr) {
        delete current;
      } else if (current != nullptr) {
        wxLog::SetActiveTarget(current);
      }
      const std::string said = logged.empty() ? "it said nothing more" : "it said \"" + logged + "\"";
      if (started) {
        if (!logged.empty()) std::fprintf(stderr, "%s\n", logged.c_str());
      } else if (display) {
        trouble = "the toolkit did not start on " + named + ", which opens; " + said;
      } else {
        trouble = "DISPLAY is not set and the toolkit found no display; " + said;
      }
    }
  }
  if (trouble.empty()) return trouble;
  return "GUI tests cannot start: " + trouble +
         ". They need an X display: run them through ./test.sh, or one program on a screen of its own with "
         "tests/support/on_screen.sh 1280x1024 <program>.";
}

// Starts wx with `app` (new wxApp when null) on the display, runs every test
// and shuts wx down. A test that lists its cases never opens the display.
inline int StartGuiTests(int argc, char **argv, wxApp *app = nullptr) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  wxApp::SetInstance(app ? app : new wxApp);
  if (const std::string trouble = StartToolkit(argc, argv); !trouble.empty()) {
    std::fprintf(stderr, "%s\n", trouble.c_str());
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
