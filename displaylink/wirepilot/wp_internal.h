// Internals of wirepilot: the process context, the log, the LAN link and the
// handle objects. Everything here is hidden from the host; only the WPLT_*
// functions of wirepilot.h are exported.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "displaylink/common/dl_lock.h"

namespace wplt {

constexpr int kDefaultTcpPort = 10008;
constexpr int kMaxRequestData = 1147;  // request buffer of 1152 bytes less 5 bytes of frame
constexpr int kReplyBufferSize = 1152;
constexpr int kTextBufferSize = 256;
constexpr long kLogRotateSize = 524288;
constexpr int kLogLockWaitMs = 10000;

// Waits of the link. Tests may shorten them.
struct Timing {
  std::atomic<int> poll_ms{500};        // one wait for a readable socket
  std::atomic<int> lock_slot_ms{1000};  // one wait for the host lock
};
Timing &timing();

// ---- Process context ------------------------------------------------------

// Sets the folder of the host executable (settings file, log folder) and
// builds the log. Called once when the library is loaded; tests call it with
// their own folder.
void startup(const std::string &app_folder);
// Forgets the log and empties the handle list without closing the handles.
void shutdown();
// "Octetwire.ini" in the folder of the host executable.
std::string settings_path();
// Appends one line to the log (no-op before startup).
void write_log(bool is_error, const std::string &text);

// ---- Log --------------------------------------------------------------------

class WireLog {
 public:
  // Reads [Log] Folder of the settings, makes the log folder.
  explicit WireLog(const std::string &app_folder);
  void write(bool is_error, const std::string &text);
  const std::string &path() const { return path_; }

 private:
  dlink::NamedLock lock_;
  std::string path_;
};

// Header of a log line for the given local time parts.
std::string log_header(int year, int month, int day, int hour, int minute, int second, bool is_error);

// ---- Packets ----------------------------------------------------------------

// The request packet: 0xAA, command, length (little-endian), data, checksum.
std::vector<uint8_t> build_request(uint8_t cmd, const uint8_t *data, int n);

// Byte-by-byte reader of one reply.
struct ReplyReader {
  enum State {
    kIdle = 0,
    kStart = 1,
    kEcho = 2,
    kLenLow = 3,
    kLenHigh = 4,
    kStatus = 5,
    kPayload = 6,
    kChecksum = 7,
    kComplete = 8,
    kNack = 9,
    kBadLength = 10,  // length field 0 or payload beyond the reply buffer
  };
  explicit ReplyReader(uint8_t cmd) : cmd(cmd) {}
  void feed(uint8_t b);

  uint8_t cmd;
  int state = kStart;
  uint8_t acc = 0xFF;
  int length = 0;
  int payload_len = 0;
  int index = 0;
  uint8_t payload[kReplyBufferSize] = {};
};

// ---- Login text cleaning ----------------------------------------------------

// The first printable run of a received text after leading control bytes
// (the strip and cut of the login exchange); with `blanks` spaces are skipped too.
std::string clean_text(const char *buf, int size, bool blanks);

// ---- LAN link -----------------------------------------------------------------

class LanPort {
 public:
  enum TransactResult { kFailed = 0, kReceived = 1, kInvalidReply = -6 };

  LanPort();  // reads the settings
  ~LanPort();
  LanPort(const LanPort &) = delete;
  LanPort &operator=(const LanPort &) = delete;

  void set_cancel(int *cancel) { cancel_ = cancel; }
  bool cancel_requested() const;
  bool cancelled() const { return cancelled_; }
  bool logged_in() const { return logged_in_; }
  int socket_fd() const { return sock_; }

  bool LockHost(const std::string &host);
  int UnlockHost();
  int Connect(const std::string &host, int port, int flag, int reply_timeout);
  int Login(const std::string &account, const std::string &password);
  int Disconnect();
  int Logout(int sock);
  int Transact(const uint8_t *cmd, const uint8_t *data, uint8_t *reply, int n, int *reply_len);
  int Send(const uint8_t *bytes, int count);
  int ReceiveText(char *buf, int size);
  int ReceiveBytes(uint8_t *b);

  int open_timeout = 60;
  int login_timeout = 1;
  int logout_timeout = 1;
  int tl_mode = 0;

 private:
  int ConnectSocket();
  int LoginExchange(const std::string &account, const std::string &password);
  int SendRaw(const uint8_t *bytes, int count);
  void CloseSocket();

  int *cancel_ = nullptr;
  bool cancelled_ = false;
  bool logged_in_ = false;
  std::unique_ptr<dlink::NamedLock> host_lock_;
  int sock_ = -1;
  int reply_timeout_ = 10;
  int flag_ = 0;
  std::string host_;
  int port_ = kDefaultTcpPort;
};

// ---- Handles ------------------------------------------------------------------

// Parses an interface text. False when it does not begin with "LAN".
bool parse_interface(const char *text, std::string &host, int &port);

struct OpenFlags {
  int display_id, retry, timeout;
  bool first, second, third;
};
OpenFlags decode_flags(uint32_t flags);

class PanelControl {
 public:
  PanelControl() = default;
  ~PanelControl() = default;
  PanelControl(const PanelControl &) = delete;
  PanelControl &operator=(const PanelControl &) = delete;

  void Setup(const std::string &host, int port, int display_id, int retry, int timeout, bool first,
             bool second, bool third, const char *account, const char *password, int *cancel);
  bool OpenPort();
  int ClosePort();
  int Connect();
  int Disconnect();
  int Transact(const uint8_t *cmd, const uint8_t *data, uint8_t *reply, int n, int *reply_len);

  std::unique_ptr<LanPort> port;
  std::string host;
  int tcp_port = 0;
  bool connected = false;
  bool first_flag = true;
  int display_id = 0;
  int retry = 0;
  bool second_flag = false;
  bool third_flag = false;
  int timeout = 0;
  int *cancel = nullptr;
  std::string account;
  std::string password;
};

}  // namespace wplt
