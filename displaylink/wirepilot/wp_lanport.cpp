// The TCP link of one handle: host lock, connect, login exchange, packets.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "displaylink/common/dl_ini.h"
#include "displaylink/common/dl_trace.h"
#include "displaylink/wirepilot/wp_internal.h"

namespace wplt {
namespace {

using dlink::strprintf;

// Drives the TCP connection of one handle: it takes a lock named after the host, connects, runs
// the login exchange and then trades binary packets. The expected order is LockHost, Connect,
// Login, Transact, Disconnect and UnlockHost; the calls do not enforce it, but sending and
// receiving fail without a socket. Transact builds its packet with build_request and feeds
// received bytes one at a time to a ReplyReader until that reaches an end state. Waits are counted
// in poll slots rather than by a clock, and the host's cancel int is looked at between slots while
// waiting for the lock or a reply.
void log_error(const std::string &t) { write_log(true, t); }
void log_trace(const std::string &t) { write_log(false, t); }

constexpr std::size_t kMaxDumpChars = 3 * 256;

bool printable(unsigned char c) { return c >= 32 && c <= 126; }

bool starts_nocase(const std::string &text, const char *prefix) {
  std::size_t n = std::strlen(prefix);
  return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

// A received text as it may be logged: the password, should the display echo
// it, is masked.
std::string masked(std::string text, const std::string &password) {
  // An empty password would be found at every position and the loop would not end.
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 4))
    text.replace(at, password.size(), "****");
  return text;
}

}  // namespace

std::vector<uint8_t> build_request(uint8_t cmd, const uint8_t *data, int n) {
  std::vector<uint8_t> p;
  p.reserve(static_cast<std::size_t>(n) + 5);
  p.push_back(0xAA);
  p.push_back(cmd);
  p.push_back(static_cast<uint8_t>(n & 0xFF));
  p.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
  for (int i = 0; i < n; ++i) p.push_back(data[i]);
  uint8_t sum = 0;
  for (uint8_t b : p) sum = static_cast<uint8_t>(sum + b);
  // Makes the whole packet add up to 0xFF modulo 256: command 0x10 with data 01 gives AA 10 01 00
  // 01, sum 0xBC, so the checksum is 0x43.
  p.push_back(static_cast<uint8_t>(0xFF - sum));
  return p;
}

void ReplyReader::feed(uint8_t b) {
  switch (state) {
    case kStart:
      if (b == 0xAA) {
        // Adding 0x56 is the same as subtracting 0xAA modulo 256, so acc ends as 0xFF minus the
        // sum of the bytes before the checksum. The reply AA 10 02 00 00 05 therefore ends with
        // 3E.
        acc = static_cast<uint8_t>(acc + 0x56);
        state = kEcho;
      }
      break;
    case kEcho:
      if (b == cmd) {
        acc = static_cast<uint8_t>(acc - b);
        state = kLenLow;
      } else {
        acc = 0xFF;
        state = kStart;
      }
      break;
    case kLenLow:
      acc = static_cast<uint8_t>(acc - b);
      length = b;
      state = kLenHigh;
      break;
    case kLenHigh:
      acc = static_cast<uint8_t>(acc - b);
      // Bytes 05 01 mean a length of 261, which is the status byte and 260 bytes of payload.
      payload_len = length + 256 * b - 1;
      // The length counts the status byte: 0 is impossible, and a payload
      // beyond the reply buffer is never stored.
      state = (payload_len < 0 || payload_len > kReplyBufferSize) ? kBadLength : kStatus;
      break;
    case kStatus:
      if (b == 0xFE) {
        state = kNack;
      } else {
        acc = static_cast<uint8_t>(acc - b);
        // kPayload stores a byte before testing for the end, so an empty payload has to skip it.
        state = payload_len == 0 ? kChecksum : kPayload;
      }
      break;
    case kPayload:
      acc = static_cast<uint8_t>(acc - b);
      // index stays inside the buffer because kLenHigh lets through at most kReplyBufferSize.
      payload[index++] = b;
      if (index == payload_len) state = kChecksum;
      break;
    case kChecksum:
      if (b == acc) state = kComplete;
      break;
    default:  // complete, NACK, bad length: the rest is read and dropped
      break;
  }
}

std::string clean_text(const char *buf, int size, bool blanks) {
  int i = 0;
  while (i < size && buf[i] != '\0') {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    // With blanks set, "\r\n  Login: " gives "Login: "; without it the two leading spaces stay.
    // Spaces inside the run are kept either way.
    if (printable(c) && !(blanks && c == ' ')) break;
    ++i;
  }
  int e = i;
  while (e < size && printable(static_cast<unsigned char>(buf[e]))) ++e;
  return std::string(buf + i, buf + e);
}

LanPort::LanPort() {
  std::string ini = settings_path();
  dlink::IniDocument doc;
  doc.load(ini);
  // The LAN section wins, then Common, then 60 seconds; the other keys have no Common fallback.
  open_timeout = doc.get_int("LAN", "OpenTimeout", doc.get_int("Common", "OpenTimeout", 60));
  login_timeout = doc.get_int("LAN", "LoginTimeout", 1);
  logout_timeout = doc.get_int("LAN", "LogoutTimeout", 1);
  tl_mode = doc.get_int("LAN", "TLMode", 0);
}

LanPort::~LanPort() {
  // The socket goes before the host lock, so the next owner of the lock does not meet a connection
  // still held here. No logout byte is sent on this path.
  CloseSocket();
  UnlockHost();
}

bool LanPort::cancel_requested() const {
  return cancel_ && __atomic_load_n(cancel_, __ATOMIC_ACQUIRE) != 0;
}

bool LanPort::LockHost(const std::string &host) {
  auto lock = std::make_unique<dlink::NamedLock>("OVL Lan Controller Lock " + host);
  // One slot is 1000 ms by default, so 60 slots wait about a minute, and a cancel is noticed
  // within about one slot. With 0 or less the lock is not even tried.
  for (int i = 0; i < open_timeout; ++i) {
    if (cancel_requested()) {
      log_error(strprintf("Opening %s 's LAN Port is canceled", host.c_str()));
      return false;
    }
    if (lock->acquire(timing().lock_slot_ms.load())) {
      host_lock_ = std::move(lock);
      return true;
    }
  }
  log_error(strprintf("%s 's LAN Port is locked", host.c_str()));
  return false;
}

int LanPort::UnlockHost() {
  if (!host_lock_) return 1;
  host_lock_->release();
  host_lock_.reset();
  return 1;
}

void LanPort::CloseSocket() {
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
}

int LanPort::Connect(const std::string &host, int port, int flag, int reply_timeout) {
  host_ = host;
  // Port 0 keeps the port already set, at first 10008.
  if (port != 0) port_ = port;
  reply_timeout_ = reply_timeout;
  flag_ = flag;
  cancelled_ = false;
  return ConnectSocket();
}

int LanPort::ConnectSocket() {
  CloseSocket();
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  // A numeric address needs no lookup; for a name the first IPv4 result is used.
  if (::inet_aton(host_.c_str(), &addr.sin_addr) == 0) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo *res = nullptr;
    int rc = ::getaddrinfo(host_.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res || res->ai_addrlen < sizeof(sockaddr_in)) {
      if (res) ::freeaddrinfo(res);
      log_error(strprintf("Failed to get host by name(%s). - 0x%X", host_.c_str(), static_cast<unsigned>(rc)));
      return -1;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&addr.sin_addr.s_addr);
    log_trace(strprintf("%s is %d.%d.%d.%d", host_.c_str(), a[0], a[1], a[2], a[3]));
  }
  // A port outside the TCP range cannot be reached (it would wrap to another one).
  if (port_ <= 0 || port_ > 65535) {
    log_error(strprintf("Cannot connect host \"%s\" Port=%d Err=%d", host_.c_str(), port_, EINVAL));
    return -1;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // This socket is blocking, so the system decides how long connect may take; open_timeout does
  // not apply to it.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log_error(strprintf("Cannot connect host \"%s\" Port=%d Err=%d", host_.c_str(), port_, errno));
    return -1;
  }
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may change errno before it is logged.
    int err = errno;
    ::close(s);  // a socket that failed to connect is closed at once
    log_error(strprintf("Cannot connect host \"%s\" Port=%d Err=%d", host_.c_str(), port_, err));
    return -1;
  }
  log_trace(strprintf("////////// Connect to %s", host_.c_str()));
  sock_ = s;
  return s;
}

int LanPort::Login(const std::string &account, const std::string &password) {
  if (tl_mode == 0) {
    // Mode 0 exchanges no login texts, but the flag must still be set because Logout sends its end
    // byte only when it is.
    logged_in_ = true;
    return 0;
  }
  return LoginExchange(account, password);
}

// Waits for "Login:", sends the account, waits for "Password:", sends the password. Returns 0 when
// logged in, 1 for a send error or unexpected text, 2 for refused or unasked-for credentials, 3
// when the first text is not "Login:", and 4 when no password prompt comes.
int LanPort::LoginExchange(const std::string &account, const std::string &password) {
  char buf[kTextBufferSize];
  int slots = 0;
  // A slot lasts up to 500 ms by default, so a timeout of 1 second gives 2 slots.
  const int total = 2 * login_timeout;
  // One wait: up to `total` slots for a text; fills `seen` (logged) and `cmp`.
  auto wait_text = [&](std::string &cmp, bool skip_empty) -> bool {
    while (slots < total) {
      ++slots;
      int n = ReceiveText(buf, sizeof buf);
      // Silence, a closed peer and an error look alike here: each uses up one slot.
      if (n <= 0) continue;
      std::string seen = clean_text(buf, sizeof buf, false);
      // After the password a lone line end must not be taken for an answer.
      if (skip_empty && seen.empty()) continue;
      log_trace("[Auth-Recv] " + masked(seen, password));
      cmp = clean_text(seen.c_str(), static_cast<int>(seen.size()), true);
      return true;
    }
    return false;
  };
  auto send_line = [&](const std::string &text, bool log_bytes) -> bool {
    std::string line = text + "\r\n";
    const uint8_t *p = reinterpret_cast<const uint8_t *>(line.data());
    // Send would dump the bytes into the log, so the password goes out through SendRaw.
    int n = log_bytes ? Send(p, static_cast<int>(line.size())) : SendRaw(p, static_cast<int>(line.size()));
    if (n != static_cast<int>(line.size())) {
      log_error(strprintf("[Auth-Send] Send Error (Error code = %d", errno));
      return false;
    }
    return true;
  };

  std::string text;
  slots = 0;
  // No text at all is taken as a display that asks for no login, which is accepted unless
  // credentials were given.
  if (!wait_text(text, false)) {
    if (!account.empty() || !password.empty()) {
      log_error("[Auth] Account or Password is set, though Login message does not come.");
      return 2;
    }
    log_trace("[Auth] Logged in");
    logged_in_ = true;
    return 0;
  }
  if (!starts_nocase(text, "Login:")) {
    log_error("[Auth] Access denied.");
    return 3;
  }
  log_trace("[Auth-Send] Account");
  if (!send_line(account, true)) return 1;

  slots = 0;
  if (!wait_text(text, false)) {
    log_error("[Auth] Timeout to login...");
    return 4;
  }
  if (!starts_nocase(text, "Password:")) {
    log_error("[Auth] Invalid Reply - " + masked(text, password));
    return 1;
  }
  log_trace("[Auth-Send] Password");
  if (!send_line(password, false)) return 1;

  slots = 0;
  // Success is silence: printable text after the password is a failure, and text beginning with
  // "User" counts as wrong credentials.
  if (wait_text(text, true)) {
    if (starts_nocase(text, "User")) {
      log_error("[Auth] Login incorrect");
      return 2;
    }
    log_error("[Auth] Invalid Reply - " + masked(text, password));
    return 1;
  }
  log_trace("[Auth] Logged in");
  logged_in_ = true;
  return 0;
}

int LanPort::Disconnect() {
  // With the login exchange in use the socket is just closed; in mode 0 Logout sends the end byte
  // first.
  if (tl_mode != 0) {
    logged_in_ = false;
    CloseSocket();
    log_trace("Disconnect //////////");
  } else {
    Logout(sock_);
  }
  sock_ = -1;
  return 1;
}

int LanPort::Logout(int sock) {
  if (logged_in_ && sock >= 0) {
    const uint8_t end = 0x03;
    ::send(sock, &end, 1, MSG_NOSIGNAL);
    char buf[kTextBufferSize];
    // An answer is awaited for 2 slots per second of logout_timeout at most; its content does not
    // matter.
    for (int i = 0; i < 2 * logout_timeout; ++i)
      if (ReceiveText(buf, sizeof buf) > 0) break;
  }
  logged_in_ = false;
  if (sock >= 0) ::close(sock);
  // Forgetting the number keeps CloseSocket from closing it again after the system has given it to
  // another file.
  if (sock == sock_) sock_ = -1;
  log_trace("Disconnect //////////");
  return 1;
}

int LanPort::SendRaw(const uint8_t *bytes, int count) {
  if (sock_ < 0) {
    // LoginExchange logs errno after a failed send, so it must be set here too.
    errno = ENOTCONN;
    return -1;
  }
  int done = 0;
  while (done < count) {
    ssize_t n = ::send(sock_, bytes + done, static_cast<std::size_t>(count - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += static_cast<int>(n);
  }
  return done;
}

int LanPort::Send(const uint8_t *bytes, int count) {
  std::string dump = "[Send] bin  = ";
  for (int i = 0; i < count && i < 20; ++i) dump += strprintf("%02X ", bytes[i]);
  log_trace(dump);
  return SendRaw(bytes, count);
}

int LanPort::ReceiveText(char *buf, int size) {
  buf[0] = '\0';
  if (sock_ < 0 || size <= 0) return -1;
  struct pollfd p {sock_, POLLIN, 0};
  int rc = ::poll(&p, 1, timing().poll_ms.load());
  if (rc <= 0) return rc;
  ssize_t n = ::recv(sock_, buf, static_cast<std::size_t>(size), 0);
  if (n <= 0) {
    buf[0] = '\0';
    return static_cast<int>(n);
  }
  // A read that fills the buffer loses its last byte to the NUL, though the full count is
  // returned.
  buf[n < size ? n : size - 1] = '\0';
  return static_cast<int>(n);
}

int LanPort::ReceiveBytes(uint8_t *b) {
  if (sock_ < 0) return -1;
  struct pollfd p {sock_, POLLIN, 0};
  int rc = ::poll(&p, 1, timing().poll_ms.load());
  if (rc <= 0) return rc;
  ssize_t n = ::recv(sock_, b, 1, 0);
  return static_cast<int>(n);
}

int LanPort::Transact(const uint8_t *cmd, const uint8_t *data, uint8_t *reply, int n, int *reply_len) {
  std::vector<uint8_t> packet = build_request(*cmd, data, n);
  int sent = Send(packet.data(), static_cast<int>(packet.size()));
  if (sent < n + 5) {
    log_error("Failed to send command.");
    return kFailed;
  }
  ReplyReader rd(*cmd);
  cancelled_ = false;
  std::string dump;
  bool done = false;
  // The inner loop ends after a quiet slot, so cycles count silence: 10 seconds give 20 slots of
  // 500 ms, and time spent receiving is not counted.
  for (int cycle = 0; cycle < 2 * reply_timeout_ && !done; ++cycle) {
    uint8_t b;
    // Reading goes on after the reply is complete, so trailing bytes are dropped now and do not
    // open the next reply; a finished reply is acted on one quiet slot later.
    while (ReceiveBytes(&b) == 1) {
      // Taken before feed moves index, so the dump covers the header and the first 10 payload
      // bytes.
      bool dumped = rd.index < 10;
      rd.feed(b);
      // The dump is kept short whatever a display sends.
      if (dumped && dump.size() < kMaxDumpChars) dump += strprintf("%02X ", b);
    }
    if (rd.state == ReplyReader::kComplete || rd.state == ReplyReader::kNack ||
        rd.state == ReplyReader::kBadLength) {
      log_trace("[Recv] bin  = " + dump);
      done = true;
      break;
    }
    // Tested after the end states, so a reply that has arrived wins over a cancel. cancelled_ lets
    // the caller tell this from other kFailed results.
    if (cancel_requested()) {
      cancelled_ = true;
      log_trace("User's cancel.");
      return kFailed;
    }
  }
  if (rd.state == ReplyReader::kComplete) {
    // The caller's buffer must hold up to 1152 bytes; a null reply still gets the length.
    if (reply) std::memcpy(reply, rd.payload, static_cast<std::size_t>(rd.payload_len));
    *reply_len = rd.payload_len;
    return kReceived;
  }
  // A NACK returns kFailed just as a timeout does; the difference shows only in the log.
  if (rd.state == ReplyReader::kNack) {
    log_error("NACK ERR");
  } else if (rd.state == ReplyReader::kBadLength) {
    log_error(strprintf("Invalid reply length (%d).", rd.payload_len + 1));
    return kInvalidReply;
  } else {
    log_error("Timeout...");
  }
  return kFailed;
}

}  // namespace wplt
