// A display stand-in for end-to-end tests: reads request lines (ended by CR)
// from a pseudo-terminal or from TCP clients on 127.0.0.1 and answers each
// through a handler. It records every line it received.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDisplay {
 public:
  // Returns the reply text to write (line ends included), "" for silence.
  using Handler = std::function<std::string(const std::string &line)>;

  ~FakeDisplay() { Stop(); }

  // Opens a pseudo-terminal; the host opens SlavePath().
  bool StartPty() {
    if (openpty(&conn_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    slave_path_ = ttyname(slave_);
    return Run();
  }

  // Listens on 127.0.0.1 at a free port.
  bool StartTcp() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    return Run();
  }

  void Stop() {
    if (thread_.joinable()) {
      char c = 0;
      (void)!write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int *fd : {&conn_, &slave_, &listen_, &stop_[0], &stop_[1]})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }

  void SetHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(h);
  }
  // Answers from a table of request -> reply line (CR LF appended); requests
  // not in the table get "ERR".
  void SetReplies(std::map<std::string, std::string> replies) {
    SetHandler([replies](const std::string &line) {
      auto it = replies.find(line);
      return (it == replies.end() ? std::string("ERR") : it->second) + "\r\n";
    });
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  const std::string &SlavePath() const { return slave_path_; }
  int Port() const { return port_; }

 private:
  bool Run() {
    if (pipe2(stop_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  void Serve() {
    std::string buffer;
    for (;;) {
      pollfd p[3] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {conn_, POLLIN, 0}};
      if (poll(p, 3, -1) < 0) continue;
      if (p[0].revents) return;
      if (listen_ >= 0 && (p[1].revents & POLLIN)) {
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          if (conn_ >= 0) close(conn_);
          conn_ = c;
          buffer.clear();
          std::lock_guard<std::mutex> lock(mutex_);
          connections_++;
        }
        continue;
      }
      if (conn_ >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char b[512];
        ssize_t n = read(conn_, b, sizeof b);
        if (n <= 0) {
          if (listen_ >= 0) {
            close(conn_);
            conn_ = -1;
          } else {
            usleep(1000);  // a pseudo-terminal with no slave open
          }
          continue;
        }
        buffer.append(b, static_cast<size_t>(n));
        size_t cr;
        while ((cr = buffer.find('\r')) != std::string::npos) {
          std::string line = buffer.substr(0, cr);
          buffer.erase(0, cr + 1);
          std::string reply;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            if (handler_) reply = handler_(line);
          }
          if (!reply.empty() && !WriteAll(reply)) return;
        }
      }
    }
  }

  // Writes a reply while watching the stop pipe, so that a host that stopped
  // reading cannot block the display for ever. False when asked to stop.
  bool WriteAll(const std::string &data) {
    fcntl(conn_, F_SETFL, fcntl(conn_, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(conn_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // peer gone
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {conn_, POLLOUT, 0}};
      poll(p, 2, -1);
      if (p[0].revents) return false;
    }
    return true;
  }

  int conn_ = -1, slave_ = -1, listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::string slave_path_;
  std::thread thread_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<std::string> lines_;
  int connections_ = 0;
};
