// Display control library: serial (termios) and TCP links speaking text lines.
//
// A request is the command text followed by CR; a link opened for a display ID
// sends "@<id> " before the text. The display answers with lines ended by CR,
// LF or both. Replies: "OK", "ERR", a value line, or for a multi-line command
// value lines ended by a line holding only ".".
#include "displaylink/ovrelink/ovrelink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "displaylink/ovrelink/ovl_internal.h"

// Carries text commands to a display over a serial line or TCP and turns its replies into result
// codes and values. An open picks the transport, loads the settings, logs in where needed and
// enters the link in a global set. The send and get functions look the handle up there and pass
// their command to exchange, which clears old input, writes the request and reads lines by a
// deadline. The mutex covers the set and the settings path but is not held during input or output,
// so calls on one link must come one at a time, with OVL_Close last.
struct ovl_link {
  int fd = -1;
  bool lan = false;
  int display_id = 0;
  ovl::Settings settings;
  // Seconds for one try, shared by all lines of a multi-line reply.
  double reply_timeout = 10;
  std::string pending;  // received bytes after the last line taken
};

namespace {

using Clock = std::chrono::steady_clock;

// The longest reply line and the most a multi-line reply may gather.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxMultiLine = 65536;

std::mutex g_mutex;
std::set<ovl_link *> g_links;
std::string g_settings_file;

// Looks only at the pointer's value, so an unknown handle is refused without being read.
bool link_valid(ovl_link *link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return link && g_links.count(link);
}

// Past the deadline this gives 0, so poll still takes input that is already there but does not
// wait.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A socket is written with send() so that a display that went away gives an
// error instead of a signal that would end the host.
bool write_all(int fd, bool socket, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = socket ? send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)
                       : write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The descriptors are non-blocking, so a full output buffer is waited on here; one second
        // without room gives up.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Drops whatever arrived before a new request (a late reply to a timed-out one).
void drain(ovl_link *link) {
  link->pending.clear();
  char buf[256];
  for (;;) {
    pollfd p{link->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = read(link->fd, buf, sizeof buf);
    if (n <= 0) return;
  }
}

// Reads one line (without its end) by the deadline.
int read_line(ovl_link *link, Clock::time_point deadline, std::string *line) {
  for (;;) {
    // Skip line ends left from a CR LF pair or blank lines.
    size_t start = 0;
    while (start < link->pending.size() && (link->pending[start] == '\r' || link->pending[start] == '\n'))
      start++;
    if (start) link->pending.erase(0, start);
    size_t end = link->pending.find_first_of("\r\n");
    if (end != std::string::npos) {
      *line = link->pending.substr(0, end);
      // Only the first end character goes: after "12\r\n" the LF stays and is skipped by the next
      // call.
      link->pending.erase(0, end + 1);
      return OVL_OK;
    }
    // Tested while no line end is buffered, to bound what a display that never ends its line can
    // make the link store.
    if (link->pending.size() > kMaxLine) return OVL_INVALID_DATA;
    pollfd p{link->fd, POLLIN, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return OVL_CANNOT_OPEN;
    if (r == 0) return OVL_TIMEOUT;
    char buf[512];
    ssize_t n = read(link->fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero bytes means the peer closed, and a partly received line is given up.
    if (n <= 0) return OVL_CANNOT_OPEN;
    link->pending.append(buf, static_cast<size_t>(n));
  }
}

bool has_line_break(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

// Sends one request and gathers its reply (one line, or lines up to ".").
// A request that got no reply in time is sent again, up to Retry tries.
int exchange(ovl_link *link, const std::string &command, bool multi, std::string *reply) {
  // For ID 5 the command "X" goes out as "@5 X" and CR; ID 0 adds no prefix.
  std::string request = link->display_id ? "@" + std::to_string(link->display_id) + " " : "";
  request += command;
  request += '\r';
  // Retry counts the sends in total, so 3 means at most three, and 0 or less still sends once.
  int tries = link->settings.retry < 1 ? 1 : link->settings.retry;
  int code = OVL_TIMEOUT;
  for (int t = 0; t < tries; t++) {
    drain(link);
    if (!write_all(link->fd, link->lan, request)) return OVL_CANNOT_OPEN;
    // Each try gets the full time anew, so three tries of 10 seconds can take about 30.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(link->reply_timeout));
    std::string line;
    code = read_line(link, deadline, &line);
    // Only a missing first line leads to a resend; a timeout further into a multi-line reply is
    // returned below.
    if (code == OVL_TIMEOUT) continue;
    if (code != OVL_OK) return code;
    // ERR is taken as the complete answer even to a multi-line command, so no closing "." is
    // awaited.
    if (!multi || line == "ERR") {
      *reply = line;
      return OVL_OK;
    }
    std::string all;
    bool first = true;
    while (line != ".") {
      if (!first) all += '\n';
      all += line;
      first = false;
      if (all.size() > kMaxMultiLine) return OVL_INVALID_DATA;
      code = read_line(link, deadline, &line);
      if (code != OVL_OK) return code;
    }
    *reply = all;
    return OVL_OK;
  }
  return code;
}

// Splits "Command:<cmd>" or "mlcommand:<cmd>" (kind in any letter case).
bool split_kind(const char *text, std::string *command, bool *multi) {
  static const char kCommand[] = "command:";
  static const char kMulti[] = "mlcommand:";
  if (strncasecmp(text, kCommand, sizeof kCommand - 1) == 0) {
    *command = text + sizeof kCommand - 1;
    *multi = false;
    return true;
  }
  if (strncasecmp(text, kMulti, sizeof kMulti - 1) == 0) {
    *command = text + sizeof kMulti - 1;
    *multi = true;
    return true;
  }
  return false;
}

int open_serial(const std::string &device, const ovl::Settings &s) {
  unsigned speed = ovl::baud_constant(s.baud_rate);
  if (device.empty() || !speed) return -1;
  // O_NOCTTY keeps the port from becoming the host's controlling terminal, and O_NONBLOCK keeps
  // open from waiting for a carrier.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    close(fd);
    return -1;
  }
  // Raw mode stops the terminal layer from echoing replies, gathering lines or translating CR,
  // which ends the requests.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  return fd;
}

int open_tcp(const std::string &host, int port, const ovl::Settings &s) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(res);
    return -1;
  }
  // The socket is non-blocking, so this normally gives EINPROGRESS and the wait below applies the
  // open timeout.
  int r = connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ms = static_cast<int>(s.open_timeout * 1000);
    if (poll(&p, 1, ms) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded. On a
      // timeout r stays nonzero and the socket is closed.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
    }
  }
  if (r != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// "USER <name>" then "PASS <password>", each answered with "OK".
bool login(ovl_link *link, const char *user, const char *password) {
  if (!user || !*user) return true;
  std::string u = user, p = password ? password : "";
  // A line break would end the line early and make the rest a request of its own.
  if (has_line_break(u) || has_line_break(p)) return false;
  std::string reply;
  if (exchange(link, "USER " + u, false, &reply) != OVL_OK || reply != "OK") return false;
  if (exchange(link, "PASS " + p, false, &reply) != OVL_OK || reply != "OK") return false;
  return true;
}

OVL_HANDLE open_link(const char *port, const char *user, const char *password, int display_id,
                     bool long_wait) {
  if (!port || display_id < 0 || display_id > 255) return nullptr;
  std::string port_text = port;
  std::string settings_file;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    settings_file = g_settings_file;
  }
  std::string host;
  int tcp_port = 0;
  // Text that is not a complete LAN form is treated as serial, including one with no port number.
  bool lan = ovl::parse_lan_port(port_text, &host, &tcp_port);
  auto *link = new ovl_link;
  link->lan = lan;
  link->display_id = display_id;
  link->settings = ovl::load_settings(settings_file, lan, port_text);
  link->reply_timeout = long_wait ? link->settings.wait_timeout : link->settings.timeout;
  if (lan) {
    link->fd = open_tcp(host, tcp_port, link->settings);
  } else {
    // A device named in the settings wins over the port text.
    std::string device = link->settings.serial_device.empty() ? ovl::serial_device_path(port_text)
                                                              : link->settings.serial_device;
    link->fd = open_serial(device, link->settings);
  }
  // Login runs only once the socket is open. A failed link has not been entered in g_links, so no
  // other call can hold it when it is deleted.
  if (link->fd < 0 || (lan && !login(link, user, password))) {
    if (link->fd >= 0) close(link->fd);
    delete link;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_links.insert(link);
  return link;
}

}  // namespace

extern "C" {

void OVL_SetSettingsFile(const char *path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings_file = path ? path : "";
}

OVL_HANDLE OVL_OpenEx(const char *port, const char *user, const char *password, unsigned flags,
                      int) {
  return open_link(port, user, password, 0, (flags & OVL_FLAG_LONG_WAIT) != 0);
}

OVL_HANDLE OVL_OpenById(const char *port, const char *user, const char *password, int addressing,
                        int display_id, int a, int b, int, int, int) {
  // ID 0 would mean an unaddressed link, so it is refused here; the upper limit of 255 is checked
  // in open_link.
  if (addressing != 1 || display_id < 1) return nullptr;
  return open_link(port, user, password, display_id, a == 1 && b == 1);
}

int OVL_Close(OVL_HANDLE link) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // erase is both test and removal, so of two concurrent closes one gets OVL_INVALID_HANDLE and
    // the descriptor is closed once.
    if (!link || !g_links.erase(link)) return OVL_INVALID_HANDLE;
  }
  close(link->fd);
  delete link;
  return OVL_OK;
}

int OVL_SendCommand(OVL_HANDLE link, const char *kind, const char *command, int, int, int) {
  if (!link_valid(link)) return OVL_INVALID_HANDLE;
  if (!kind || strcasecmp(kind, "Command") != 0) return OVL_UNSUPPORTED;
  if (!command || has_line_break(command)) return OVL_INVALID_DATA;
  std::string reply;
  int code = exchange(link, command, false, &reply);
  if (code != OVL_OK) return code;
  if (reply == "OK") return OVL_OK;
  if (reply == "ERR") return OVL_DISPLAY_ERR;
  return OVL_INVALID_DATA;
}

int OVL_GetNumber(OVL_HANDLE link, const char *command, int *value, int, int, int) {
  if (!link_valid(link)) return OVL_INVALID_HANDLE;
  std::string cmd;
  bool multi;
  if (!command || !value) return OVL_INVALID_DATA;
  if (!split_kind(command, &cmd, &multi) || multi) return OVL_UNSUPPORTED;
  if (has_line_break(cmd)) return OVL_INVALID_DATA;
  std::string reply;
  int code = exchange(link, cmd, false, &reply);
  if (code != OVL_OK) return code;
  if (reply == "ERR") return OVL_DISPLAY_ERR;
  // Blanks are not trimmed here, so a reply of "12 " is invalid, and value keeps its old content
  // on failure.
  return ovl::parse_int(reply, value) ? OVL_OK : OVL_INVALID_DATA;
}

int OVL_GetNumber2(OVL_HANDLE link, const char *command, int *value1, int *value2, int, int, int) {
  if (!link_valid(link)) return OVL_INVALID_HANDLE;
  std::string cmd;
  bool multi;
  if (!command || !value1 || !value2) return OVL_INVALID_DATA;
  if (!split_kind(command, &cmd, &multi) || multi) return OVL_UNSUPPORTED;
  if (has_line_break(cmd)) return OVL_INVALID_DATA;
  std::string reply;
  int code = exchange(link, cmd, false, &reply);
  if (code != OVL_OK) return code;
  if (reply == "ERR") return OVL_DISPLAY_ERR;
  return ovl::parse_int_pair(reply, value1, value2) ? OVL_OK : OVL_INVALID_DATA;
}

int OVL_GetString(OVL_HANDLE link, const char *command, char *reply, int size) {
  if (!link_valid(link)) return OVL_INVALID_HANDLE;
  if (!command || !reply || size < 1) return OVL_INVALID_DATA;
  // Failures from here on leave an empty text rather than old buffer content.
  reply[0] = '\0';
  std::string cmd;
  bool multi;
  if (!split_kind(command, &cmd, &multi)) return OVL_UNSUPPORTED;
  if (has_line_break(cmd)) return OVL_INVALID_DATA;
  std::string text;
  int code = exchange(link, cmd, multi, &text);
  if (code != OVL_OK) return code;
  // A longer reply is cut without an error: size 4 turns "HELLO" into "HEL" and gives OVL_OK.
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(reply, text.data(), n);
  reply[n] = '\0';
  // Tests the uncut text, so ERR is recognised even when the buffer was too small for it.
  return text == "ERR" ? OVL_DISPLAY_ERR : OVL_OK;
}

}  // extern "C"
