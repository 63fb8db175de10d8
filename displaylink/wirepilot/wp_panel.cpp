// Handles of wirepilot and the exported functions.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "displaylink/common/dl_ini.h"
#include "displaylink/common/dl_trace.h"
#include "displaylink/wirepilot/wirepilot.h"
#include "displaylink/wirepilot/wp_internal.h"

namespace wplt {
namespace {

using dlink::strprintf;

// Open handles in order of opening. The lock only guards the list itself.
std::mutex g_handles_mutex;
std::vector<PanelControl *> g_open_handles_list;  // constant-initialised
std::vector<PanelControl *> *const g_open_handles = &g_open_handles_list;

// Compares addresses without dereferencing, so a null or already closed handle can be passed and
// simply is not found.
bool handle_is_open(const PanelControl *h) {
  std::lock_guard<std::mutex> g(g_handles_mutex);
  return std::find(g_open_handles->begin(), g_open_handles->end(), h) != g_open_handles->end();
}

// Finding and erasing happen under one lock, so of two threads closing the same handle just one
// gets true and goes on to delete it.
bool take_handle(PanelControl *h) {
  std::lock_guard<std::mutex> g(g_handles_mutex);
  auto it = std::find(g_open_handles->begin(), g_open_handles->end(), h);
  if (it == g_open_handles->end()) return false;
  g_open_handles->erase(it);
  return true;
}

// Changes ASCII letters only, whatever the locale. The text must not be null; parse_interface
// tests that first.
std::string upper(const char *text) {
  std::string s = text;
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Decimal number at the start of a text (after blanks, with a sign), saturated.
long leading_number(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Clamped after each digit rather than at the end, so a long run of digits stays at INT_MAX
    // instead of growing.
    if (v > INT_MAX) v = INT_MAX;
  }
  return neg ? -v : v;
}

// Opening reserves the host but makes no connection; that waits for the first WPLT_GetCommand. The
// handle enters the list last, so a failed open leaves nothing there to find.
WPLT_HANDLE open_handle(const char *tag, const char *iface, const char *account, const char *password,
                        int display_id, int retry, int timeout, uint32_t flags, int *cancel) {
  std::string host;
  int port = 0;
  if (!parse_interface(iface, host, port)) {
    write_log(true, strprintf("[%s] Invalid Interface(%s)", tag, iface ? iface : "(null)"));
    return nullptr;
  }
  OpenFlags f = decode_flags(flags);
  // The second flag overrides whatever display id the caller gave.
  if (f.second) display_id = 0;
  auto *h = new PanelControl;
  h->Setup(host, port, display_id, retry, timeout, f.first, f.second, f.third, account, password, cancel);
  if (!h->OpenPort()) {
    delete h;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_handles_mutex);
  g_open_handles->push_back(h);
  return h;
}

}  // namespace

bool parse_interface(const char *text, std::string &host, int &port) {
  if (!text) return false;
  std::string s = upper(text);
  if (s.compare(0, 3, "LAN") != 0) return false;
  std::size_t colon = s.find(':');
  if (colon != std::string::npos && colon > 3) {
    host = s.substr(3, colon - 3);
    long p = leading_number(s.c_str() + colon + 1);
    // leading_number gives 0 when no digits follow the colon, so an empty or non-numeric port also
    // falls back to the default.
    port = p <= 0 ? kDefaultTcpPort : static_cast<int>(p);
  } else {
    host = s.substr(3);
    port = kDefaultTcpPort;
  }
  return true;
}

// Example: 0x20050302 gives display id 2, retry 3 and timeout 5, with second set and third clear.
OpenFlags decode_flags(uint32_t flags) {
  OpenFlags f;
  f.display_id = static_cast<int>(flags & 0xFF);
  f.retry = static_cast<int>((flags >> 8) & 0xFF);
  f.timeout = static_cast<int>((flags >> 16) & 0xFF);
  f.third = (flags >> 28) & 1;
  f.second = (flags >> 29) & 1;
  // Inverted, unlike the other two: first is true when bit 30 is clear.
  f.first = ((flags >> 30) & 1) == 0;
  return f;
}

void PanelControl::Setup(const std::string &h, int p, int id, int r, int t, bool first, bool second,
                         bool third, const char *acc, const char *pwd, int *c) {
  host = h;
  tcp_port = p;
  display_id = id;
  first_flag = first;
  second_flag = second;
  third_flag = third;
  cancel = c;
  dlink::IniDocument ini;
  // Read anew for each handle, so an edited settings file takes effect at the next open and not on
  // handles already open.
  ini.load(settings_path());
  // Zero means "not given": the value then comes from [LAN], next from [Common], and last from the
  // built-in 10. Retry follows the same path, ending at 3.
  timeout = t != 0 ? t : ini.get_int("LAN", "Timeout", ini.get_int("Common", "Timeout", 10));
  retry = r != 0 ? r : ini.get_int("LAN", "Retry", ini.get_int("Common", "Retry", 3));
  if (acc) account = acc;
  if (pwd) password = pwd;
}

bool PanelControl::OpenPort() {
  if (port) return false;
  auto p = std::make_unique<LanPort>();
  p->set_cancel(cancel);
  // port is set only once the host lock is held. A non-null port therefore means there is a lock
  // to give back, which ClosePort relies on.
  if (!p->LockHost(host)) return false;
  port = std::move(p);
  return true;
}

int PanelControl::ClosePort() {
  if (port) {
    port->UnlockHost();
    port.reset();
  }
  return 1;
}

// Returns 1 when connected and logged in, 0 when no socket could be had, and a negative code for a
// cancel or a failed login. WPLT_GetCommand turns these into public results, so the two must be
// changed together. OpenPort must have succeeded first, since port is used unchecked.
int PanelControl::Connect() {
  if (connected) return 1;
  int sock = port->Connect(host, tcp_port, third_flag ? 1 : 0, timeout);
  // Tested before the socket result, so a cancelled attempt reports -5 even if the connect itself
  // failed.
  if (port->cancel_requested()) {
    // The socket of a cancelled open is not kept: the next call connects anew.
    if (sock >= 0) port->Disconnect();
    return -5;
  }
  if (sock < 0) return 0;
  write_log(false, strprintf("%s%s Connected. (Port=%d, ID=%d, Retry=%d, Timeout=%d, flag=%d,%d,%d).", "",
                             host.c_str(), tcp_port, display_id, retry, timeout, first_flag ? 1 : 0,
                             second_flag ? 1 : 0, third_flag ? 1 : 0));
  int rc = port->Login(account, password);
  // Set before the login result is looked at, because Disconnect() does nothing unless connected
  // is true; otherwise a refused login would leave the socket open.
  connected = true;
  if (rc == 0) return 1;
  Disconnect();
  switch (rc) {
    case 2: return -7;
    case 3: return -8;
    case 4: return -1;
    default: return -9;
  }
}

int PanelControl::Disconnect() {
  if (connected) {
    port->Disconnect();
    connected = false;
  }
  return 1;
}

// retry counts total attempts, not repeats: 3 means at most three exchanges. An invalid reply ends
// the loop at once, as does a cancel; other failures are tried again.
int PanelControl::Transact(const uint8_t *cmd, const uint8_t *data, uint8_t *reply, int n, int *reply_len) {
  if (retry <= 0) {
    write_log(true, "Retry Over!");
    return WPLT_RESULT_FAILURE;
  }
  uint8_t buffer[kReplyBufferSize];
  for (int i = 0; i < retry; ++i) {
    int rc = port->Transact(cmd, data, buffer, n, reply_len);
    if (rc == LanPort::kReceived) {
      // The reply lands in a local buffer first, so the caller's memory changes only on success.
      // It must have room for *reply_len bytes, or be null if just the length is wanted.
      if (reply) std::memcpy(reply, buffer, static_cast<std::size_t>(*reply_len));
      return WPLT_RESULT_SUCCESS;
    }
    if (rc == LanPort::kInvalidReply) return WPLT_RESULT_INVALID_DATA;
    if (port->cancelled()) return WPLT_RESULT_FAILURE;
  }
  write_log(true, "Retry Over!");
  return WPLT_RESULT_FAILURE;
}

void shutdown_log();

// Once the list is empty, an old handle fails the list check in WPLT_Close and WPLT_GetCommand
// instead of being used.
void shutdown() {
  {
    // The handles still open are forgotten, not closed.
    std::lock_guard<std::mutex> g(g_handles_mutex);
    g_open_handles->clear();
  }
  shutdown_log();
}

}  // namespace wplt

using namespace wplt;

extern "C" {

WPLT_API WPLT_HANDLE WPLT_OpenEx(const char *iface, const char *account, const char *password,
                                 unsigned int flags, int *cancel) {
  OpenFlags f = decode_flags(flags);
  return open_handle("Open", iface, account, password, f.display_id, f.retry, f.timeout, flags, cancel);
}

WPLT_API WPLT_HANDLE WPLT_Open(const char *iface, unsigned int flags) {
  return WPLT_OpenEx(iface, nullptr, nullptr, flags, nullptr);
}

// Timeout comes before retry here, the reverse of open_handle, so the two are swapped in the call
// below.
WPLT_API WPLT_HANDLE WPLT_OpenIF(const char *iface, const char *account, const char *password,
                                 int display_id, int timeout, int retry, int unused, unsigned int flags,
                                 int *cancel) {
  (void)unused;
  // Only the three option bits 28 to 30 are kept, since id, retry and timeout arrive as arguments
  // of their own.
  return open_handle("OpenIF", iface, account, password, display_id, retry, timeout,
                     flags & 0x70000000u, cancel);
}

WPLT_API int WPLT_Close(WPLT_HANDLE handle) {
  auto *h = static_cast<PanelControl *>(handle);
  // The handle leaves the list before it is torn down, so calls that start later no longer find
  // it.
  if (!take_handle(h)) {
    write_log(true, "[Close] Invalid Handle!");
    return 0;
  }
  // Must come before ClosePort(), which destroys the port that Disconnect() works on.
  h->Disconnect();
  h->ClosePort();
  delete h;
  return 1;
}

// Connects on demand: the first command opens the connection and logs in, later ones reuse it
// while connected stays true.
WPLT_API int WPLT_GetCommand(WPLT_HANDLE handle, const unsigned char *cmd, const unsigned char *data,
                             unsigned char *reply, int data_len, int *reply_len) {
  auto *h = static_cast<PanelControl *>(handle);
  if (!handle_is_open(h)) {
    write_log(true, "[Get] Invalid Handle!");
    return WPLT_RESULT_INVALID_HANDLE;
  }
  // data may be null only when data_len is 0; reply may be null, but reply_len is required.
  if (!cmd || !reply_len || data_len < 0 || data_len > kMaxRequestData || (data_len > 0 && !data)) {
    write_log(true, strprintf("[Get] Invalid Parameter (length %d).", data_len));
    return WPLT_RESULT_INVALID_DATA;
  }
  switch (h->Connect()) {
    case 1:
      return h->Transact(cmd, data, reply, data_len, reply_len);
    case 0:
      write_log(true, strprintf("[Get] Cannot open (%s:%d)", h->host.c_str(), h->tcp_port));
      return WPLT_RESULT_CANNOT_OPEN;
    case -1:
      write_log(true, strprintf("[Get] Cannot open because of timeout (%s:%d)", h->host.c_str(), h->tcp_port));
      return WPLT_RESULT_TIMEOUT;
    case -5:
      write_log(false, "[Get] User cancel to Open.");
      return WPLT_RESULT_USER_CANCEL;
    case -7:
      write_log(true, "[Get] Authentification Error.");
      return WPLT_RESULT_AUTH_FAILED;
    case -8:
      write_log(true, "[Get] Access is denied.");
      return WPLT_RESULT_ACCESS_DENIED;
    default:
      write_log(true, "[Get] Cannot login ...");
      return WPLT_RESULT_FAILURE;
  }
}

}  // extern "C"
