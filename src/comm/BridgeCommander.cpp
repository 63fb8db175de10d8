/*
 * Speaks a request and reply protocol over a USB bulk link: a request is a four-character command
 * with optional payload bytes, and a good reply starts with ACK! followed by any data. Transact
 * sends a request and returns the raw reply, which its caller frees with delete[]. Text answers go
 * through SendQuery, plain confirmations through SendExpectAck, and binary replies are checked
 * with IsAck before their little-endian words are read. Some operations need requests in a fixed
 * order, such as selecting a controller before reading its memory.
 */
#include "comm/BridgeCommander.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "usb/DebugLog.h"
#include "platform/clock.h"
#include "base/qvlog.h"
#include "base/qvendian.h"

namespace {

// Low byte first, whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void put_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A failed conversion gives an empty string, so callers need no null check.
std::string narrow(const wxString &text) {
  wxCharBuffer b = text.mb_str(wxConvLibc);
  return b.data() ? std::string(b.data()) : std::string();
}

// Standard string-to-integer conversion in base 16 of a whole text.
bool parse_hex_whole(const std::string &s, int32_t &value) {
  if (s.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(s.c_str(), &end, 16);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
  // Values beyond 31 bits are refused, not wrapped: FFFFFFFF parses as 4294967295 and fails.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// SendQuery reports failure as empty text, which is refused here, so a failed query cannot pass
// for the number 0. On failure value keeps what it held.
bool ParseHexAnswer(const wxString &text, int32_t &value) { return parse_hex_whole(narrow(text), value); }

void PostBridgeProgress(wxEvtHandler *handler, wxCommandEvent *event, const wxString &text, int value) {
  // Without a handler or event this does nothing, so Measure can run with no one listening.
  if (!handler || !event) return;
  event->SetString(text);
  event->SetInt(value);
  handler->AddPendingEvent(*event);
  // AddPendingEvent queues a clone, so the caller's event can be changed and reused at once;
  // clearing it does not touch the queued text.
  event->SetString(wxEmptyString);
}

BridgeCommander::BridgeCommander() : UsbBulkLink(TOUCH_VENDOR_ID, kProductId, 0) {}

BridgeCommander::~BridgeCommander() { Close(); }

// ---------------------------------------------------------------- exchange

uint8_t *BridgeCommander::Transact(const wxString &command, int replyLimit, int &received, const uint8_t *payload,
                                   int payloadLength) {
  received = 0;
  std::string cmd = narrow(command);
  // Exactly four characters are sent as the command; a shorter one is a caller error, and further
  // characters are dropped.
  QV_ASSERT(cmd.size() >= 4);
  int n = payload && payloadLength > 0 ? payloadLength : 0;
  std::vector<uint8_t> request(cmd.begin(), cmd.begin() + 4);
  if (n > 0) request.insert(request.end(), payload, payload + n);
  int written = 0;
  bool ok = Write(request.data(), static_cast<int>(request.size()), written);
  // A partial write counts as failure. A replyLimit of 0 means send only, and null then comes back
  // even when the write succeeded.
  if (!ok || written != 4 + n || replyLimit <= 0) return nullptr;
  return ReadReply(replyLimit, received);
}

uint8_t *BridgeCommander::ReadReply(int count, int &received) {
  received = 0;
  if (count < 0) return nullptr;
  // The extra byte ends the text for ReplyText, and the zero fill gives a defined value to bytes
  // that did not arrive, which GetLevel and Enumerate rely on.
  uint8_t *buffer = new uint8_t[static_cast<size_t>(count) + 1]();
  if (!Read(buffer, count, received)) {
    delete[] buffer;
    received = 0;
    return nullptr;
  }
  return buffer;
}

// Checks the count as well as the bytes, and unlike ReplyText works on binary replies that contain
// zero bytes.
bool BridgeCommander::IsAck(const uint8_t *reply, int received) {
  return reply && received >= 4 && memcmp(reply, "ACK!", 4) == 0;
}

// Reads up to the first zero byte, so it needs a non-null, terminated buffer such as ReadReply
// makes.
wxString BridgeCommander::ReplyText(const uint8_t *reply) {
  return wxString(reinterpret_cast<const char *>(reply), wxConvLibc);
}

bool BridgeCommander::SendExpectAck(const wxString &command, const uint8_t *payload, int payloadLength) {
  int received = 0;
  // The limit leaves room for ACK! alone, so this suits commands whose reply carries no data.
  uint8_t *reply = Transact(command, 4, received, payload, payloadLength);
  if (!reply) return false;
  bool ok = ReplyText(reply) == "ACK!";
  delete[] reply;
  return ok;
}

// replyLimit includes the four characters of ACK!, so a limit of 8 leaves four for the answer.
// Empty text stands for a failed transfer, a refusal and a bare ACK! alike; callers cannot tell
// them apart.
wxString BridgeCommander::SendQuery(const wxString &command, int replyLimit, const uint8_t *payload,
                                    int payloadLength, bool trace) {
  if (trace) printf("Command: %s\n", narrow(command).c_str());
  int received = 0;
  uint8_t *reply = Transact(command, replyLimit, received, payload, payloadLength);
  if (trace) printf("Rxbytes = %d\n", received);
  wxString answer;
  if (reply) {
    wxString text = ReplyText(reply);
    if (trace) printf("RxString = %s\n", narrow(text).c_str());
    if (text.length() > 4 && text.StartsWith("ACK!")) answer = text.Mid(4);
    delete[] reply;
  }
  return answer;
}

// ---------------------------------------------------------------- scan controllers

bool BridgeCommander::SelectAddress(int scanIc) {
  // Two hex digits address controllers 0..0xFF; a larger number would be
  // cut to its first two digits and select another controller.
  if (scanIc < 0 || scanIc > 0xFF) return false;
  char text[8];
  // Controller 10 is sent as the two characters 0A, without the terminator.
  snprintf(text, sizeof text, "%.2X", scanIc);
  return SendExpectAck("ADDR", reinterpret_cast<const uint8_t *>(text), 2);
}

// PRDM carries no controller number, so SelectAddress has to succeed first. The buffer returned
// still begins with ACK!: the data starts at offset 4, and the caller frees it with delete[].
uint8_t *BridgeCommander::ReadMemory(int scanIc, uint32_t address, int length) {
  if (length < 0 || length > 0xFFFF) return nullptr;
  if (!SelectAddress(scanIc)) return nullptr;
  char text[16];
  // The length has four hex digits, hence the 0xFFFF bound above. Address 0x1000 and length 16
  // give 000010000010, the 12 characters sent.
  snprintf(text, sizeof text, "%08X%04X", address, static_cast<unsigned>(length));
  int received = 0;
  uint8_t *reply = Transact("PRDM", length + 4, received, reinterpret_cast<const uint8_t *>(text), 12);
  // A reply shorter than asked for is dropped, so a non-null result holds all length bytes.
  if (reply && IsAck(reply, received) && received >= length + 4) return reply;
  delete[] reply;
  return nullptr;
}

// The controller number travels as a binary byte in the payload, so no SelectAddress is needed.
// ACK! is stripped from the answer, which the caller frees with delete[].
uint8_t *BridgeCommander::ScanIcCommand(int scanIc, uint32_t code, uint32_t value, int &count) {
  count = 0;
  if (scanIc < 0 || scanIc > 0xFF) return nullptr;
  std::vector<uint8_t> payload;
  payload.push_back(static_cast<uint8_t>(scanIc));
  put_le32(payload, code);
  put_le32(payload, value);
  int received = 0;
  uint8_t *reply = Transact("SCMD", 1024, received, payload.data(), static_cast<int>(payload.size()));
  if (!reply || !IsAck(reply, received)) {
    delete[] reply;
    return nullptr;
  }
  int n = received - 4;
  // A bare ACK! gives a non-null array of length 0: null means failure, a count of 0 does not.
  uint8_t *answer = new uint8_t[static_cast<size_t>(n)];
  if (n > 0) memcpy(answer, reply + 4, static_cast<size_t>(n));
  delete[] reply;
  count = n;
  return answer;
}

wxString BridgeCommander::GetAsicId(int scanIc) {
  if (scanIc < 0 || scanIc > 0xFF) return wxString();
  uint8_t number = static_cast<uint8_t>(scanIc);
  int received = 0;
  uint8_t *reply = Transact("ICID", 12, received, &number, 1);
  wxString id;
  // Both words must have arrived in full. Words 0x1A and 0x2B give the id 1a0000002b; the second
  // is padded to eight digits so that the two parts stay distinct.
  if (reply && IsAck(reply, received) && received > 11)
    id = wxString::Format("%02x%08x", qv_le32(reply + 4), qv_le32(reply + 8));
  delete[] reply;
  return id;
}

// ---------------------------------------------------------------- identity and set-up

int BridgeCommander::GetIpId() {
  // -1 stands for a failed query as well as for an answer that is not hex.
  int32_t v = -1;
  return ParseHexAnswer(SendQuery("IPID", 8), v) ? v : -1;
}

int BridgeCommander::GetConnectorPosition() {
  int32_t v = -1;
  return ParseHexAnswer(SendQuery("TCCP", 6), v) ? v : -1;
}

wxString BridgeCommander::GetName() {
  wxString name = SendQuery("NAME", 64);
  return name.empty() ? wxString("N/A") : name;
}

// The answer holds two versions of four characters, and the second wins unless it reads N/A!. So
// 01020304 gives 03.04, and 0102N/A! gives 01.02.
wxString BridgeCommander::GetIVersion() {
  wxString t = SendQuery("IVER", 12);
  if (t.length() != 8) return "N/A";
  if (t.Mid(4, 4) == "N/A!") return t.Mid(0, 2) + "." + t.Mid(2, 2);
  return t.Mid(4, 2) + "." + t.Mid(6, 2);
}

wxString BridgeCommander::GetBridgeVersion() {
  wxString t = SendQuery("BVER", 8);
  if (t.length() != 4) return "N/A";
  return t.Mid(0, 2) + "." + t.Mid(2, 2);
}

// Opens a link of its own for one query. Empty text means the bridge could not be opened, while
// N/A means it opened but gave no usable version.
wxString BridgeCommander::ReadBridgeVersion() {
  BridgeCommander bridge;
  if (!bridge.Open()) return wxString();
  wxString version = bridge.GetBridgeVersion();
  bridge.Close();
  return version;
}

bool BridgeCommander::GetLevel(uint8_t kind, const wxString &name, uint32_t value, int32_t &word0,
                               int32_t &word1, int32_t &word2, uint8_t optionA, uint8_t optionB) {
  // Set before anything can fail, so the words read -1 whenever false is returned.
  word0 = word1 = word2 = -1;
  std::string text = narrow(name);
  // The request's own length travels in 16 bits.
  if (text.size() + 13 > 0xFFFF) return false;
  // 13 is 4 bytes of command, 2 of length, 1 of kind, 4 of value and 2 of options. A two-character
  // name gives 15, sent as 0F 00.
  uint16_t total = static_cast<uint16_t>(text.size() + 13);
  std::vector<uint8_t> payload;
  payload.push_back(static_cast<uint8_t>(total & 0xFF));
  payload.push_back(static_cast<uint8_t>(total >> 8));
  payload.push_back(kind);
  put_le32(payload, value);
  payload.push_back(optionA);
  payload.push_back(optionB);
  payload.insert(payload.end(), text.begin(), text.end());
  int received = 0;
  uint8_t *reply = Transact("GELV", 16, received, payload.data(), static_cast<int>(payload.size()));
  bool ok = reply && IsAck(reply, received);
  if (ok) {
    // The buffer holds 17 zeroed bytes: words the bridge did not send read 0.
    word0 = static_cast<int32_t>(qv_le32(reply + 4));
    word1 = static_cast<int32_t>(qv_le32(reply + 8));
    word2 = static_cast<int32_t>(qv_le32(reply + 12));
  }
  delete[] reply;
  return ok;
}

char *BridgeCommander::DownloadGeometry(int &size) {
  size = 0;
  int received = 0;
  uint8_t *reply = Transact("DLGD", kGeometryReplyLimit, received);
  // At least 8 bytes are needed for ACK! and the length field; with fewer, received - 8 below
  // would turn negative and become a huge unsigned bound.
  if (!reply || !IsAck(reply, received) || received < 8) {
    delete[] reply;
    return nullptr;
  }
  uint32_t length = qv_le32(reply + 4);
  // The length field comes from the device: it must lie within the bytes
  // that came.
  if (length > static_cast<uint32_t>(received - 8)) {
    QV_ERROR("geometry length %u exceeds the %d bytes received\n", length, received - 8);
    delete[] reply;
    return nullptr;
  }
  char *text = new char[length + 1];
  memcpy(text, reply + 8, length);
  text[length] = '\0';
  delete[] reply;
  // The size counts the added terminator: a text of 10 bytes is reported as 11. The caller frees
  // the text with delete[].
  size = static_cast<int>(length) + 1;
  return text;
}

bool BridgeCommander::FirmwareDownload(bool flag, uint8_t index) {
  // The flag is sent inverted in the top bit: true gives 0x00, false gives 0x80.
  uint8_t payload[3] = {index, static_cast<uint8_t>(flag ? 0x00 : 0x80), 0x00};
  return SendExpectAck("FWDL", payload, 3);
}

bool BridgeCommander::ReadRodc(uint8_t byte, uint32_t &word0, uint32_t &word1) {
  word0 = word1 = 0;
  int received = 0;
  uint8_t *reply = Transact("RODC", 12, received, &byte, 1);
  // Exactly ACK! and two words are accepted; unlike in GetLevel, a partial reply fails and both
  // outputs stay 0.
  bool ok = reply && IsAck(reply, received) && received == 12;
  if (ok) {
    word0 = qv_le32(reply + 4);
    word1 = qv_le32(reply + 8);
  }
  delete[] reply;
  return ok;
}

bool BridgeCommander::SendEtrm(int a, int b, int c, int *dest, size_t destCount) {
  if (a < 0 || a + 1 > 0xFF || b < 0 || b > 0xFFFF || c < 0 || c > 0xFFFF) return false;
  // The caller's array must hold 12 * a + 1 values, which is checked before anything is sent.
  size_t values = 12 * static_cast<size_t>(a) + 1;
  if (!dest || destCount < values) return false;
  char text[16];
  snprintf(text, sizeof text, "%02x%04x%04x", a + 1, b, c);
  // This is 12 bytes before the values plus 2 for each value: a = 1 gives 13 values and 12 + 26 =
  // 38 bytes. The exact match below keeps the copy loop inside the reply.
  int limit = 24 * a + 14;
  int received = 0;
  uint8_t *reply = Transact("ETRM", limit, received, reinterpret_cast<const uint8_t *>(text), 10);
  bool ok = reply && IsAck(reply, received) && received == limit;
  if (ok) {
    for (size_t i = 0; i < values; ++i) {
      uint16_t v = static_cast<uint16_t>(reply[12 + 2 * i] | reply[13 + 2 * i] << 8);
      // Only the low 16 bits are replaced, so the caller must clear dest beforehand to get plain
      // values: an old 0xFFFFFFFF with v = 0x0012 becomes 0xFFFF0012.
      dest[i] = static_cast<int>((static_cast<uint32_t>(dest[i]) & 0xFFFF0000u) | v);
    }
  }
  delete[] reply;
  return ok;
}

// Works in two steps: the request is acknowledged on its own, then the samples come as a second
// transfer. The result holds c * 512 values, a length the caller must work out itself, and is
// freed with delete[].
int *BridgeCommander::CaptureRaw(int a, int b, int c, int d) {
  // The request carries the block count in 15 bits; asking for more would
  // read a reply of another size than the bridge sends.
  if (c < 1 || c > 0x7FFF) return nullptr;
  // c fills the low bits, a bits 16 to 23, b bits 24 to 27 and d the top four. With a = 1, b = 3,
  // c = 2, d = 1 the text is 13010002. Excess bits of a, b and d are cut off, not refused.
  uint32_t word = (static_cast<uint32_t>(c) & 0x7FFF) | (static_cast<uint32_t>(a) & 0xFF) << 16 |
                  (static_cast<uint32_t>(b) & 0xF) << 24 | static_cast<uint32_t>(d) << 28;
  char text[16];
  snprintf(text, sizeof text, "%08X", word);
  int received = 0;
  uint8_t *reply = Transact("CCRE", 8, received, reinterpret_cast<const uint8_t *>(text), 8);
  bool ok = reply && IsAck(reply, received);
  delete[] reply;
  if (!ok) return nullptr;
  int bytes = c * 1024;
  // This block has no ACK! in front, so samples start at offset 0 and only the byte count can be
  // checked.
  uint8_t *data = ReadReply(bytes, received);
  if (!data) return nullptr;
  if (received != bytes) {  // missing samples would read as full scale
    delete[] data;
    return nullptr;
  }
  int samples = c * 512;
  int *out = new int[static_cast<size_t>(samples)];
  // Samples are 16-bit, low byte first, and are turned upside down: raw 0 becomes 16383 and raw
  // 16383 becomes 0.
  for (int i = 0; i < samples; ++i) out[i] = 16383 - (data[2 * i] | data[2 * i + 1] << 8);
  delete[] data;
  return out;
}

// ---------------------------------------------------------------- measurement

bool BridgeCommander::Analyze(uint32_t expected) {
  static const uint8_t zeros[4] = {'0', '0', '0', '0'};
  int32_t v = 0;
  if (!ParseHexAnswer(SendQuery("ANLZ", 8, zeros, 4), v)) return false;
  // Compared in 64 bits so that a negative answer cannot match a large count; in 32 bits -1 would
  // equal 0xFFFFFFFF.
  return static_cast<int64_t>(v) == static_cast<int64_t>(expected);
}

// Runs a warm-up and then a measurement, both started with MEAS, and lets Analyze compare the
// bridge's count with measureCount. It blocks the calling thread with sleeps throughout, so
// progress reaches the handler as queued events.
bool BridgeCommander::Measure(uint32_t warmUpCount, uint32_t measureCount, uint8_t setting1, uint8_t setting2,
                              wxEvtHandler *handler, wxCommandEvent *event) {
  char text[32];
  // The field after the count is 0 for the warm-up and 1 for the measurement. A count of 100 with
  // settings 1 and 2 gives 0000006400000102, 16 characters.
  snprintf(text, sizeof text, "%08x%02x%02x%02x%02x", warmUpCount, 0u, 0u, setting1, setting2);
  if (!SendExpectAck("MEAS", reinterpret_cast<const uint8_t *>(text), 16)) return false;
  PostBridgeProgress(handler, event, "Warm-up", 0);
  // The warm-up is timed here, not polled: each 10 counts take 100 ms, so 50 counts post 0, 20,
  // 40, 60 and 80 percent. The 64-bit offset cannot wrap near the top of the 32-bit count, and a
  // count of 0 skips the loop and its division.
  for (uint64_t offset = 0; offset < warmUpCount; offset += 10) {
    PostBridgeProgress(handler, event, wxEmptyString, static_cast<int>(offset * 100 / warmUpCount));
    clock_sleep_ms(100);
  }
  snprintf(text, sizeof text, "%08x%02x%02x%02x%02x", measureCount, 1u, 0u, setting1, setting2);
  if (!SendExpectAck("MEAS", reinterpret_cast<const uint8_t *>(text), 16)) return false;
  PostBridgeProgress(handler, event, "Measure", 0);
  // Asks up to 101 times, 50 ms apart, whether the bridge is idle. The percentage shows how much
  // of this waiting time is used up, not how far the measurement has got.
  for (int n = 0; n <= 100; ++n) {
    if (SendExpectAck("IDLE")) {
      PostBridgeProgress(handler, event, "Analyze", 0);
      bool ok = Analyze(measureCount);
      if (ok) PostBridgeProgress(handler, event, wxEmptyString, 100);
      return ok;
    }
    PostBridgeProgress(handler, event, wxEmptyString, n);
    clock_sleep_ms(50);
  }
  return false;
}

// ---------------------------------------------------------------- power, reset, identity match

bool BridgeCommander::SetPower(bool on) { return SendExpectAck(on ? "PWR1" : "PWR0"); }

// If switching off is not acknowledged, switching on is not attempted.
bool BridgeCommander::PowerCycle() { return SetPower(false) && SetPower(true); }

void BridgeCommander::Reset() {
  int received = 0;
  // No reply is awaited and the result is dropped, so the caller does not learn whether the reset
  // was sent.
  Transact("RST!", 0, received);
}

void BridgeCommander::ResetBridge() {
  BridgeCommander bridge;
  if (bridge.Open()) bridge.Reset();
  bridge.Close();
}

bool BridgeCommander::MatchesFirmware(uint16_t expectedId, const wxString &version) {
  if (expectedId == 0 || version.length() != 5) return false;
  // With five characters in all, four can follow the first v only when it leads: v0123 passes and
  // is compared as 01.23.
  wxString digits = version.AfterFirst('v');
  if (digits.length() != 4) return false;
  wxString wanted = digits.Mid(0, 2) + "." + digits.Mid(2, 2);
  wxString bridgeVersion = GetBridgeVersion();
  // Drops the N/A that GetBridgeVersion gives on failure, before a second query is spent on the
  // id.
  if (bridgeVersion.length() <= 3) return false;
  int id = GetIpId();
  return id >= 0 && id == expectedId && bridgeVersion == wanted;
}

// ---------------------------------------------------------------- broken connection, commtest

bool BridgeCommander::FindBrokenConnection(int &code) {
  // code stays -2 whenever false is returned; it changes only when a two-character answer parses
  // as hex.
  code = -2;
  wxString answer = SendQuery("DETB", 6);
  if (answer.length() == 2) {
    int32_t v = 0;
    if (ParseHexAnswer(answer, v)) {
      code = v;
      return true;
    }
    DEVICE_LOG(wxString::Format("invalid result (%s)", answer));
    return false;
  }
  DEVICE_LOG(wxString::Format("invalid response (len %lu!=2)", static_cast<unsigned long>(answer.length())));
  return false;
}

bool BridgeCommander::GetBrokenConnectionExtendedResults(BrokenConnectionResult &result) {
  wxString answer = SendQuery("GETB", 5000);
  unsigned long a = answer.length();
  if (a < 4) {
    DEVICE_LOG(wxString::Format("failed to retrieve result data (len %lu)", a));
    return false;
  }
  std::string head = narrow(answer.Mid(0, 4));
  errno = 0;
  char *end = nullptr;
  long d = strtol(head.c_str(), &end, 16);
  bool parsed = end != head.c_str() && *end == '\0' && head.size() == 4;
  // The announced length covers the whole reply, including the ACK! that SendQuery removed, hence
  // a + 4. An answer of 20 characters must begin with 0018, which is 24.
  if (!parsed || d != static_cast<long>(a + 4)) {
    DEVICE_LOG(wxString::Format("invalid payload length (received %lu, expected %lu!)", a + 4,
                                static_cast<unsigned long>(d)));
    return false;
  }
  // The text is stored before the values are parsed, so it is replaced even when a missing value
  // makes the call fail.
  result.text = answer.AfterFirst(',');

  std::vector<std::string> tokens;
  {
    std::string rest = narrow(result.text);
    size_t start = 0;
    if (!rest.empty()) {
      while (true) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) {
          tokens.push_back(rest.substr(start));
          break;
        }
        tokens.push_back(rest.substr(start, comma - start));
        start = comma + 1;
      }
      // Commas at the end are ignored.
      while (!tokens.empty() && tokens.back().empty()) tokens.pop_back();
    }
  }
  int32_t values[4];
  // The first four tokens must all be present and not empty; further ones are ignored here but
  // remain in result.text.
  for (size_t i = 0; i < 4; ++i) {
    std::string token = i < tokens.size() ? tokens[i] : std::string();
    if (token.empty()) {
      DEVICE_LOG(wxString::Format("failed to parse token (%s)", wxString(token)));
      return false;
    }
    values[i] = static_cast<int32_t>(strtol(token.c_str(), nullptr, 16));
  }
  // Copied only once all four were read, so a failure leaves the numeric fields as they were.
  result.value0 = values[0];
  result.value1 = values[1];
  result.value2 = values[2];
  result.status = values[3];
  return true;
}

int BridgeCommander::Enumerate() {
  int received = 0;
  uint8_t *reply = Transact("PENU", 5, received);
  int count = -1;
  // The count is the raw byte after ACK!, not a digit, so it ranges from 0 to 255 and -1 is free
  // to mean failure.
  if (reply && IsAck(reply, received)) count = reply[4];  // a bare "ACK!" leaves the zero there
  delete[] reply;
  return count;
}

int BridgeCommander::PowerCycleAndEnumerate() {
  int count = PowerCycle() ? Enumerate() : -1;
  // Power goes off on every path, also after a failed cycle, and only once the count has been
  // taken.
  SetPower(false);
  return count;
}

bool BridgeCommander::GetEmitterDriverType(EmitterDriverType &type) {
  wxString answer = SendQuery("EDRV", 5);
  // type is written only for a one-character answer, so after false it keeps its old value.
  if (answer.length() != 1) return false;
  if (answer == "1")
    type = EmitterDriverType1;
  else if (answer == "0")
    type = EmitterDriverType0;
  else
    type = EmitterDriverTypeOther;
  return true;
}

bool BridgeCommander::SetCommtestState(bool start) {
  // The state is sent as the character 1 or 0, not as a binary number.
  uint8_t state = start ? '1' : '0';
  return SendExpectAck("CTSS", &state, 1);
}

// destination must have room for kCommtestStatsSize bytes; it is left untouched unless the full
// reply arrived.
bool BridgeCommander::PollCommtestStats(uint8_t *destination) {
  static const uint8_t payload[2] = {'0', '0'};
  int received = 0;
  uint8_t *reply = Transact("CTPS", kCommtestReplyLimit, received, payload, 2);
  if (!reply) return false;
  bool ok = IsAck(reply, received) && received >= kCommtestReplyLimit;
  if (ok)
    memcpy(destination, reply + 4, kCommtestStatsSize);
  else
    printf("PollCommtestStats failed (NACK or insuff rx)!\r\n");
  delete[] reply;
  return ok;
}
