// Starting GUI tests. A program whose display does not open fails, and says
// which display and why: this program started again as a child, its DISPLAY
// pointed at nothing or at a stand-in X server that fails the way real ones
// do (one resetting as its last client leaves closes a connection still in
// its handshake; a full one refuses with its reason). And the X server the
// suite runs on (tests/support/on_screen.sh) takes every client that
// connects while others leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gui_test.h"
#include "tests/support/run_program.h"

namespace {

// A local X display of the test's own on the abstract socket (where X
// clients look first): it takes one connection and fails its handshake.
class StandInServer {
 public:
  enum class Behaviour { NotListening, ClosesInHandshake, Refuses };
  static constexpr const char *kReason = "Maximum number of clients reached";

  explicit StandInServer(Behaviour behaviour) : behaviour_(behaviour) {
    // Numbers far above those real servers take; binding an abstract name
    // either takes the number or fails, so parallel tests never share one.
    for (int number = 6000 + getpid() % 1000; number < 8000 && listener_ < 0; ++number) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, path.c_str(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        listener_ = fd;
        display_ = ":" + std::to_string(number);
      } else {
        close(fd);
      }
    }
    if (listener_ < 0 || behaviour_ == Behaviour::NotListening) return;
    if (listen(listener_, 4) != 0) return;
    serving_ = std::thread([this] { ServeOne(); });
  }
  ~StandInServer() {
    if (serving_.joinable()) serving_.join();
    if (listener_ >= 0) close(listener_);
  }

  // Empty when no number could be taken.
  const std::string &Display() const { return display_; }

 private:
  // Reads exactly `size` bytes unless the client goes or the watchdog ends.
  static bool ReadAll(int fd, uint8_t *data, size_t size) {
    while (size > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = read(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void ServeOne() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return;  // the child never came: its own check fails
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // The client's opening: byte order, protocol version, then the lengths
    // of its authorization name and data, each padded to four bytes.
    uint8_t prefix[12];
    if (ReadAll(client, prefix, sizeof prefix) && behaviour_ == Behaviour::Refuses) {
      const bool little = prefix[0] == 'l';
      auto u16 = [little](const uint8_t *b) { return little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]; };
      auto pad4 = [](size_t n) { return (n + 3) / 4 * 4; };
      std::vector<uint8_t> auth(pad4(u16(prefix + 6)) + pad4(u16(prefix + 8)));
      if (auth.empty() || ReadAll(client, auth.data(), auth.size())) {
        const size_t reasonLength = std::strlen(kReason);
        const size_t words = pad4(reasonLength) / 4;
        std::vector<uint8_t> reply(8 + words * 4, 0);
        reply[0] = 0;  // failed
        reply[1] = static_cast<uint8_t>(reasonLength);
        auto put16 = [&](size_t at, unsigned v) {
          reply[at + (little ? 0 : 1)] = static_cast<uint8_t>(v & 0xff);
          reply[at + (little ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
        };
        put16(2, 11);  // protocol 11.0
        put16(4, 0);
        put16(6, static_cast<unsigned>(words));
        std::memcpy(reply.data() + 8, kReason, reasonLength);
        if (write(client, reply.data(), reply.size()) < 0) { /* the child's check tells */ }
      }
    }
    close(client);
  }

  Behaviour behaviour_;
  int listener_ = -1;
  std::string display_;
  std::thread serving_;
};

}  // namespace

TEST(GuiTestStart, ADisplayThatDoesNotOpenFailsTheProgramWithTheDisplayAndTheReason) {
  using B = StandInServer::Behaviour;
  struct Case {
    const char *what;
    std::optional<B> server;  // a stand-in for DISPLAY, else `display`
    const char *display;      // nullptr: DISPLAY unset
    std::string says;         // in the program's error, "%D" for the display
  } cases[] = {
      {"no DISPLAY", std::nullopt, nullptr, "DISPLAY is not set and the toolkit found no display"},
      {"not a display name", std::nullopt, "no-display-here",
       "the X display \"no-display-here\" (DISPLAY) does not open: that is not an X display name"},
      {"nothing listens", B::NotListening, nullptr,
       "the X display \"%D\" (DISPLAY) does not open: no X server listens there"},
      {"closed in the handshake", B::ClosesInHandshake, nullptr,
       "the X display \"%D\" (DISPLAY) does not open: the X server took the connection and closed it during "
       "the handshake"},
      {"refused", B::Refuses, nullptr,
       std::string("the X display \"%D\" (DISPLAY) does not open: the X server refused the connection: ") +
           StandInServer::kReason},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string env = FindProgram("env");
  ASSERT_FALSE(env.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StandInServer> server;
    std::string display = c.display ? c.display : "";
    if (c.server) {
      server.emplace(*c.server);
      ASSERT_FALSE(server->Display().empty()) << "no free display number for the stand-in";
      display = server->Display();
    }
    // X only: on a desktop the toolkit would otherwise find its Wayland display.
    std::vector<std::string> args = {env, "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", "GDK_BACKEND=x11"};
    if (!display.empty()) args.push_back("DISPLAY=" + display);
    // A program that did start would run no test and pass.
    args.insert(args.end(), {self, "--gtest_filter=NoSuchSuite.NoSuchTest"});
    std::string out;
    EXPECT_EQ(RunProgram(args, &out, true), 1) << out;
    std::string says = "GUI tests cannot start: " + c.says;
    if (const size_t at = says.find("%D"); at != std::string::npos) says.replace(at, 2, display);
    EXPECT_NE(out.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << out;
    EXPECT_EQ(out.find("[==========]"), std::string::npos) << "the program ran its tests:\n" << out;
  }
}

namespace {

// tests/support/on_screen.sh running a shell that prints the display and its
// cookie file, then waits until the test lets it go.
class OwnScreen {
 public:
  OwnScreen() {
    const std::string script =
        (std::filesystem::path(TOUCH_TEST_DATA_DIR).parent_path() / "support" / "on_screen.sh").string();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char *argv[] = {script.c_str(), "640x480", "sh", "-c", "echo \"$DISPLAY $XAUTHORITY\"; exec cat", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    release_ = in[1];
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 120000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::istringstream words(line);
    std::string authFile;
    words >> display_ >> authFile;
    std::ifstream file(authFile, std::ios::binary);
    cookieFile_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ~OwnScreen() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  const std::string &Display() const { return display_; }

  // The MIT-MAGIC-COOKIE-1 of the server's file (records of big-endian
  // length-prefixed fields: family, address, number, name, data).
  std::string Cookie() const {
    size_t at = 0;
    auto field = [&](std::string *text) {
      if (at + 2 > cookieFile_.size()) return false;
      const size_t n = static_cast<uint8_t>(cookieFile_[at]) << 8 | static_cast<uint8_t>(cookieFile_[at + 1]);
      if (at + 2 + n > cookieFile_.size()) return false;
      if (text) *text = cookieFile_.substr(at + 2, n);
      at += 2 + n;
      return true;
    };
    std::string name;
    std::string data;
    while (at + 2 <= cookieFile_.size()) {
      at += 2;  // family
      if (!field(nullptr) || !field(nullptr) || !field(&name) || !field(&data)) break;
      if (name == "MIT-MAGIC-COOKIE-1") return data;
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::string display_;
  std::string cookieFile_;
};

}  // namespace

// Test programs start and end side by side on the suite's server; a server
// that reset whenever its last client left closed the connection of one
// still in its handshake now and then, and that test failed.
TEST(GuiTestServer, TakesEveryClientWhileOthersComeAndGo) {
  using guitest::display_detail::Find;
  struct AuthInfo {  // xcb_auth_info_t
    int namelen;
    char *name;
    int datalen;
    char *data;
  };
  const auto connect = Find<void *(*)(const char *, AuthInfo *, int *)>("xcb_connect_to_display_with_auth_info");
  const auto hasError = Find<int (*)(void *)>("xcb_connection_has_error");
  const auto disconnect = Find<void (*)(void *)>("xcb_disconnect");
  ASSERT_TRUE(connect && hasError && disconnect) << "the X client library is not loaded";

  OwnScreen screen;
  ASSERT_FALSE(screen.Display().empty()) << "the X server of tests/support/on_screen.sh did not start";
  std::string cookie = screen.Cookie();
  ASSERT_EQ(cookie.size(), 16u) << "no cookie in the server's file";
  std::string protocol = "MIT-MAGIC-COOKIE-1";

  constexpr int kClients = 4;
  constexpr int kTurns = 250;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int turn = 0; turn < kTurns; ++turn) {
        AuthInfo auth{static_cast<int>(protocol.size()), protocol.data(), static_cast<int>(cookie.size()),
                      cookie.data()};
        void *connection = connect(screen.Display().c_str(), &auth, nullptr);
        if (hasError(connection) != 0) ++failed;
        disconnect(connection);
      }
    });
  }
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(failed.load(), 0) << "of " << kClients * kTurns << " connections to " << screen.Display();
}
