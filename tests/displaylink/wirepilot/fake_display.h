// A stand-in display on 127.0.0.1 for the wirepilot tests: a listener thread
// that runs a session function for every connection, with helpers speaking the
// packet format and the login prompts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline uint8_t checksum_of(const Bytes &b) {
  uint8_t sum = 0;
  for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
  return static_cast<uint8_t>(0xFF - sum);
}

// A reply packet: AA, command, length (status + payload), status, payload, checksum.
inline Bytes reply_packet(uint8_t cmd, uint8_t status, const Bytes &payload) {
  Bytes p = {0xAA, cmd, static_cast<uint8_t>((payload.size() + 1) & 0xFF),
             static_cast<uint8_t>(((payload.size() + 1) >> 8) & 0xFF), status};
  p.insert(p.end(), payload.begin(), payload.end());
  p.push_back(checksum_of(p));
  return p;
}

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

class FakeDisplay;

struct Request {
  uint8_t cmd = 0;
  Bytes data;
  Bytes raw;
};

class Conn {
 public:
  Conn(int fd, FakeDisplay &d) : fd_(fd), d_(d) {}
  bool send(const Bytes &b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  bool send(const std::string &s) { return send(bytes_of(s)); }
  // One byte within timeout_ms; false on silence, close or stop.
  bool read_byte(uint8_t &b, int timeout_ms = 3000);
  // Bytes up to and including "\r\n" (the line is returned without it).
  // Bytes up to "\r\n" (returned without it and recorded by the display).
  bool read_line(std::string &line, int timeout_ms = 3000);
  enum Got { kPacket, kLogout, kClosed };
  // Reads one request packet (recorded by the display), or the logout byte.
  Got read_request(Request &r, int timeout_ms = 3000);
  // Serves requests with `respond` until the line closes.
  void serve(const std::function<Bytes(const Request &)> &respond) {
    Request r;
    for (;;) {
      Got g = read_request(r);
      if (g == kClosed) return;
      if (g == kPacket) send(respond(r));
    }
  }
  // Waits until the client closes the line.
  void wait_closed(int timeout_ms = 3000) {
    uint8_t b;
    while (read_byte(b, timeout_ms)) {
    }
  }

 private:
  int fd_;
  FakeDisplay &d_;
};

class FakeDisplay {
 public:
  using Session = std::function<void(Conn &)>;
  explicit FakeDisplay(Session s) : session_(std::move(s)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDisplay() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  std::string iface() const { return "lan127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  int logouts() const { return logouts_; }
  int closed_lines() const { return closed_; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }
  bool stopping() const { return stop_; }

 private:
  friend class Conn;
  void run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Conn c(fd, *this);
      session_(c);
      ::close(fd);
    }
  }
  Session session_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, logouts_{0}, closed_{0};
  std::mutex m_;
  std::vector<Request> requests_;
  std::vector<std::string> lines_;
};

inline bool Conn::read_byte(uint8_t &b, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && !d_.stopping(); waited += 10) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::recv(fd_, &b, 1, 0);
    if (n == 1) return true;
    ++d_.closed_;
    return false;
  }
  return false;
}

inline Conn::Got Conn::read_request(Request &r, int timeout_ms) {
  r = Request();
  uint8_t b;
  if (!read_byte(b, timeout_ms)) return kClosed;
  if (b == 0x03) {
    ++d_.logouts_;
    return kLogout;
  }
  r.raw.push_back(b);
  for (int i = 0; i < 3; ++i) {
    if (!read_byte(b)) return kClosed;
    r.raw.push_back(b);
  }
  r.cmd = r.raw[1];
  int n = r.raw[2] | (r.raw[3] << 8);
  for (int i = 0; i <= n; ++i) {
    if (!read_byte(b)) return kClosed;
    r.raw.push_back(b);
  }
  r.data.assign(r.raw.begin() + 4, r.raw.end() - 1);
  std::lock_guard<std::mutex> g(d_.m_);
  d_.requests_.push_back(r);
  return kPacket;
}

inline bool Conn::read_line(std::string &line, int timeout_ms) {
  line.clear();
  uint8_t b;
  while (read_byte(b, timeout_ms)) {
    line.push_back(static_cast<char>(b));
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      std::lock_guard<std::mutex> g(d_.m_);
      d_.lines_.push_back(line);
      return true;
    }
  }
  return false;
}
