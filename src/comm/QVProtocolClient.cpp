/*
 * Builds the touch device's commands on the channel's numbered reads and writes. Request writes a
 * command and ReadReply fetches the answer into a new buffer; busy polls call ReadReply again
 * without writing. TransferFirmware and ReadLog move larger data in pieces, using Read and Write
 * directly with one reused buffer. UpgradeFirmware runs the whole sequence on a client of its own:
 * open, enter the upgrade state, transfer, restart, close, then wait for the device to leave and
 * return.
 */
#include "comm/QVProtocolClient.h"

#include <wx/regex.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "usb/TextBytes.h"
#include "platform/clock.h"
#include "usb/TouchDeviceProbe.h"

#ifndef TOUCH_VENDOR_ID
#define TOUCH_VENDOR_ID 0x1234
#endif

using namespace qvprotocol;

namespace {

// The polling loops count time in these steps. Time spent reading replies is not counted, so a
// real wait can outlast its limit.
constexpr int kPollIntervalMs = 100;
constexpr int kUpgradeStateTimeMs = 1000;

// A reply of any length other than replyLength ends the poll as failed. timeLimitMs / msPerPercent
// is 100 in both rules (5000 / 50 and 15000 / 150), so the bar fills at the limit.
struct PollRule {
  int replyLength;
  int timeLimitMs;
  int msPerPercent;
};
constexpr PollRule kCommitRule = {2, 5000, 50};
constexpr PollRule kWipeRule = {4, 15000, 150};

// The descriptor chunk number travels in 8 bits.
constexpr int kMaxQueryChunks = 256;

void PostProtocolProgress(const wxString &text, int percent, wxEvtHandler *handler, wxCommandEvent *event) {
  if (!handler || !event) return;
  event->SetString(text);
  event->SetInt(std::clamp(percent, 0, 100));
  // This queues a copy, so the caller's one event can serve for a whole run of reports.
  handler->AddPendingEvent(*event);
}

uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LoadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void StoreU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A device text: up to its first NUL byte or the end. UTF-8 when it is
// valid, else each byte as one Latin-1 character (nothing is dropped).
wxString DeviceText(const uint8_t *bytes, int length) {
  if (length <= 0) return wxString();
  const uint8_t *end = static_cast<const uint8_t *>(memchr(bytes, 0, static_cast<size_t>(length)));
  const size_t n = end ? static_cast<size_t>(end - bytes) : static_cast<size_t>(length);
  if (n == 0) return wxString();
  return TextFromBytes(reinterpret_cast<const char *>(bytes), n);
}

struct ReplyDeleter {
  void operator()(uint8_t *p) const { delete[] p; }
};
using Reply = std::unique_ptr<uint8_t[], ReplyDeleter>;

}  // namespace

QVProtocolClient::QVProtocolClient(uint16_t vendorId_, uint16_t productId_)
    : QVProtocolChannel(vendorId_, productId_) {}

QVProtocolClient::~QVProtocolClient() { Close(); }

// Returns a new buffer for the caller to delete[], or null with replyLength 0. A payload longer
// than GetMaxPayload() - 1 is refused before anything is sent.
uint8_t *QVProtocolClient::Request(uint8_t command, const uint8_t *payload, int length, int &replyLength) {
  replyLength = 0;
  const int max = GetMaxPayload();
  if (max <= 0 || length < 0 || length > max - 1) return nullptr;
  if (!Write(command, payload, length)) return nullptr;
  return ReadReply(command, replyLength);
}

// Only reads, so a poll can fetch a further answer without repeating the command. An empty reply
// still gives a zeroed buffer with replyLength 0, which is why callers check the length as well as
// the pointer.
uint8_t *QVProtocolClient::ReadReply(uint8_t command, int &replyLength) {
  replyLength = 0;
  const int max = GetMaxPayload();
  if (max <= 0) return nullptr;
  // Room for everything the channel can copy (its stated size).
  uint8_t *buffer = new uint8_t[static_cast<size_t>(max) + 2]();
  if (!Read(command, buffer, replyLength)) {
    delete[] buffer;
    replyLength = 0;
    return nullptr;
  }
  return buffer;
}

bool QVProtocolClient::GetDeviceInfo(int &protocolVersion, wxString &productText) {
  int length = 0;
  Reply reply(Request(kCmdGetDeviceInfo, nullptr, 0, length));
  if (!reply) return false;
  // Bytes 0 to 3 must hold the marker word, byte 4 is the version and the text starts at 5. A
  // rejected reply leaves both results unchanged.
  if (length <= 4 || LoadU32(reply.get()) != kDeviceMarkerWord) return false;
  protocolVersion = reply[4];
  productText = DeviceText(reply.get() + 5, length - 5);
  return true;
}

bool QVProtocolClient::EnterUpgradeState() {
  int length = 0;
  Reply reply(Request(kCmdEnterUpgradeState, nullptr, 0, length));
  if (!reply) return false;
  // Here a non-zero first byte means ready, the reverse of PollBusy. The limit is tested before
  // the reply, so 1000 ms in steps of 100 allows at most ten replies to be examined.
  for (int timeLeft = kUpgradeStateTimeMs;;) {
    if (timeLeft <= 0) return false;
    if (!reply || length == 0) return false;
    if (reply[0] != 0) return true;
    clock_sleep_ms(kPollIntervalMs);
    timeLeft -= kPollIntervalMs;
    reply.reset(ReadReply(kCmdEnterUpgradeState, length));
  }
}

namespace {

// The busy poll of commit and factory wipe.
bool PollBusy(QVProtocolClient &client, uint8_t command, const uint8_t *payload, int payloadLength,
              const PollRule &rule, wxEvtHandler *handler, wxCommandEvent *event) {
  int length = 0;
  Reply reply(client.Request(command, payload, payloadLength, length));
  int elapsed = 0;
  while (reply && length == rule.replyLength) {
    // A first byte of 0 means finished, and only then does the second byte count: 0 is success,
    // anything else failure.
    if (reply[0] == 0) return reply[1] == 0;
    clock_sleep_ms(kPollIntervalMs);
    elapsed += kPollIntervalMs;
    reply.reset(client.ReadReply(command, length));
    PostProtocolProgress(wxEmptyString, elapsed / rule.msPerPercent, handler, event);
    if (elapsed >= rule.timeLimitMs) break;
  }
  return false;
}

}  // namespace

bool QVProtocolClient::CommitConfiguration(wxEvtHandler *handler, wxCommandEvent *event) {
  return PollBusy(*this, kCmdCommitConfiguration, nullptr, 0, kCommitRule, handler, event);
}

bool QVProtocolClient::FactoryDefaultWipe(wxEvtHandler *handler, wxCommandEvent *event) {
  uint8_t guard[4];
  StoreU32(guard, kCommandGuardWord);
  return PollBusy(*this, kCmdFactoryDefaultWipe, guard, 4, kWipeRule, handler, event);
}

bool QVProtocolClient::TransferFirmware(const wxString &label, const uint8_t *image, int size, int &status,
                                        wxString &statusText, wxEvtHandler *handler, wxCommandEvent *event) {
  // This value stays in place when the transfer ends before the device gives a verdict.
  status = -99;
  statusText.clear();
  if (size < 0 || (size > 0 && !image)) return false;
  const int max = GetMaxPayload();
  // Each write puts a 4-byte offset before the data. With a max of 254 a chunk holds 248 bytes, so
  // a 600-byte image goes out as 248, 248 and 104 bytes at offsets 0, 248 and 496.
  const int chunkSize = max - 6;
  // A channel too small for a chunk would never move the offset on.
  if (chunkSize <= 0) return false;
  std::vector<uint8_t> work(static_cast<size_t>(max) + 2, 0);

  PostProtocolProgress(label + ": Transfer data...", 0, handler, event);
  int64_t chunks = 0;
  for (int64_t offset = 0; offset < size; offset += chunkSize) {
    const int n = static_cast<int>(std::min<int64_t>(chunkSize, size - offset));
    StoreU32(work.data(), static_cast<uint32_t>(offset));
    memcpy(work.data() + 4, image + offset, static_cast<size_t>(n));
    if (!Write(kCmdFirmwareChunk, work.data(), n + 4)) return false;
    ++chunks;
    // Shows where the chunk began: 0, 41 and 82 percent for 600 bytes. An empty image skips the
    // loop, so size is not zero in this division.
    PostProtocolProgress(wxEmptyString, static_cast<int>(offset * 100 / size), handler, event);
  }

  int length = 0;
  if (!Read(kCmdFirmwareChunk, work.data(), length) || length < 2) return false;
  // Chunks are not answered one by one. A single reply after the last must state the same number
  // of them, 3 for the 600 bytes, before the update is started.
  if (LoadU16(work.data()) != chunks) return false;

  PostProtocolProgress(label + ": Waiting...", 0, handler, event);
  uint8_t sizeWord[4];
  StoreU32(sizeWord, static_cast<uint32_t>(size));
  if (!Write(kCmdStartUpdate, sizeWord, 4)) return false;

  for (int polls = 0;;) {
    if (!Read(kCmdStartUpdate, work.data(), length) || length < 2) return false;
    if (work[0] == 0) {
      // Returning true means the device answered, not that it accepted the image: the second byte,
      // read as signed, is its verdict, so 0xFE gives -2.
      status = static_cast<int8_t>(work[1]);
      statusText = DeviceText(work.data() + 2, length - 2);
      PostProtocolProgress(wxEmptyString, polls, handler, event);
      return true;
    }
    // The device may stay busy for good: give up after the time limit.
    if (polls * kPollIntervalMs >= kUpdateTimeoutMs) return false;
    clock_sleep_ms(kPollIntervalMs);
    ++polls;
    PostProtocolProgress(wxEmptyString, polls, handler, event);
  }
}

bool QVProtocolClient::Restart() { return Write(kCmdRestart, nullptr, 0); }

// Collects the log until a reply's offset reaches its total; each reply holds the total, the
// offset and then text. Pieces are appended to what the caller passed in, and those already read
// remain there on failure. A total of 0 succeeds at once.
bool QVProtocolClient::ReadLog(wxString &text) {
  if (!Write(kCmdReadLog, nullptr, 0)) return false;
  const int max = GetMaxPayload();
  if (max <= 0) return false;
  std::vector<uint8_t> reply(static_cast<size_t>(max) + 2, 0);
  uint64_t received = 0;
  for (;;) {
    int length = 0;
    if (!Read(kCmdReadLog, reply.data(), length) || length < 8) return false;
    const uint32_t total = LoadU32(reply.data());
    const uint32_t offset = LoadU32(reply.data() + 4);
    if (offset >= total) return true;
    // A piece without text would repeat for ever; more text than the
    // device announced (or than any log holds) is not a log either.
    const int piece = length - 8;
    if (piece == 0) return false;
    received += static_cast<uint64_t>(piece);
    if (received > total || received > kMaxLogBytes) return false;
    text += DeviceText(reply.data() + 8, piece);
  }
}

// False means that the log could not be read; a log without an error line gives true with found
// false. Only the first match is taken, so "#ERROR=Bad image" yields "Bad image".
bool QVProtocolClient::CheckLogForError(bool &found, wxString &errorText) {
  found = false;
  wxString log;
  if (!ReadLog(log)) return false;
  // The rest of the line after "#ERROR=", at least one character, never
  // running past the line end (written so that it means the same with any
  // regular-expression engine wx is built with).
  wxRegEx errorLine("#ERROR=([^\r\n]+)", wxRE_EXTENDED);
  if (errorLine.IsValid() && errorLine.Matches(log)) {
    errorText = errorLine.GetMatch(log, 1);
    found = true;
  }
  return true;
}

bool QVProtocolClient::ReadParameter(const qvprotocol_query_t *query, uint8_t *&reply, int &replyLength) {
  reply = nullptr;
  replyLength = 0;
  if (!query) return false;
  uint8_t request[16] = {};
  const int n = qvprotocol_param_w_id_request(query, request);
  int length = 0;
  uint8_t *r = Request(kCmdReadParameter, request, n, length);
  if (!r) return false;
  // An empty reply counts as failure and must be freed here, because the caller takes over the
  // buffer only on success.
  if (length == 0) {
    delete[] r;
    return false;
  }
  reply = r;
  replyLength = length;
  return true;
}

bool QVProtocolClient::WriteParameter(const qvprotocol_query_t *query, const uint8_t *record, int length) {
  if (!query) return false;
  int replyLength = 0;
  Reply reply(Request(kCmdWriteParameter, record, length, replyLength));
  if (!reply || replyLength < 1) return false;
  const qvprotocol_query_t *named = qvprotocol_param_r_begin(reply.get(), replyLength, 1);
  return named && named->id == query->id;
}

bool QVProtocolClient::GetQueryCount(uint32_t &count, uint32_t queryGuard) {
  uint8_t payload[4];
  StoreU32(payload, queryGuard);
  int length = 0;
  Reply reply(Request(kCmdGetQueryCount, payload, 4, length));
  if (!reply || length < 4) return false;
  count = LoadU32(reply.get());
  return true;
}

// Joins the chunks into one buffer that the caller must delete[], with a zero byte after the last.
// A total of 0 succeeds with length 0 and a non-null buffer.
bool QVProtocolClient::GetQuery(uint8_t index, uint32_t queryGuard, uint8_t *&descriptor, int &length) {
  descriptor = nullptr;
  length = 0;
  uint8_t *buffer = nullptr;
  int total = 0;
  int received = 0;
  auto fail = [&]() {
    delete[] buffer;
    descriptor = nullptr;
    length = 0;
    return false;
  };
  for (int chunk = 0;; ++chunk) {
    // The chunk number travels in 8 bits: a longer descriptor would repeat.
    if (chunk >= kMaxQueryChunks) return fail();
    uint8_t payload[6];
    StoreU32(payload, queryGuard);
    payload[4] = index;
    payload[5] = static_cast<uint8_t>(chunk);
    int replyLength = 0;
    Reply reply(Request(kCmdGetQuery, payload, 6, replyLength));
    if (!reply || replyLength <= 4) return fail();
    if (chunk == 0) {
      total = LoadU16(reply.get());
      buffer = new uint8_t[static_cast<size_t>(total) + 1]();
    }
    // Byte 3 is this chunk's data length. With a total of 300 and 250 bytes received, a chunk of
    // 50 completes the descriptor while one of 51 fails.
    const int n = reply[3];
    // The chunk must lie inside the reply and inside what is still missing,
    // and must move on while something is missing.
    if (n > replyLength - 4 || n > total - received) return fail();
    if (n == 0 && received < total) return fail();
    memcpy(buffer + received, reply.get() + 4, static_cast<size_t>(n));
    received += n;
    if (received >= total) break;
  }
  descriptor = buffer;
  length = total;
  return true;
}

bool QVProtocolClient::SetQueryVersion(uint32_t version) {
  uint8_t payload[4];
  StoreU32(payload, version);
  int length = 0;
  Reply reply(Request(kCmdSetQueryVersion, payload, 4, length));
  return reply && length == 4;
}

bool QVProtocolClient::GetSupportedQueryVersion(uint32_t &version) {
  int length = 0;
  Reply reply(Request(kCmdGetSupportedQueryVersion, nullptr, 0, length));
  if (!reply || length < 4) return false;
  version = LoadU32(reply.get());
  return true;
}

// Opening is not enough: the device must also answer with the marker word that GetDeviceInfo
// checks.
bool QVProtocolClient::ProbeDevice(uint16_t productId) {
  QVProtocolClient client(TOUCH_VENDOR_ID, productId);
  if (!client.Open()) return false;
  int version = 0;
  wxString product;
  bool ok = client.GetDeviceInfo(version, product);
  client.Close();
  return ok;
}

bool QVProtocolClient::UpgradeFirmware(uint16_t productId, const wxString &label, const uint8_t *image, int size,
                                       int &status, wxString &errorText, wxEvtHandler *handler,
                                       wxCommandEvent *event, bool restart, int timeoutMs) {
  QVProtocolClient client(TOUCH_VENDOR_ID, productId);
  status = -1;
  errorText.clear();
  if (!client.Open()) {
    errorText = "Unable to open device connection";
    return false;
  }
  if (!client.EnterUpgradeState()) {
    errorText = "Unable set device in firmware upgrade state";
    return false;
  }
  // status and errorText carry the device's verdict from here on.
  if (!client.TransferFirmware(label, image, size, status, errorText, handler, event)) return false;
  // Without a restart, nothing waits for the device to leave or return.
  if (!restart) {
    client.Close();
    return true;
  }
  if (!client.Restart()) {
    errorText = "Unable to restart device";
    return false;
  }
  // Let go of the device so that the probe sees it as anyone would.
  client.Close();

  // The device must leave the bus before any device found counts as back.
  const uint64_t start = clock_now_ms();
  TouchDeviceProbe::WaitForUsbDevice(label, 0, kLeaveTimeoutMs, handler, event);
  // The wait's own result is not used: ending before the limit counts as having left. If the whole
  // time went by, one direct poll decides, and 0 there means that no device is present.
  bool left = clock_now_ms() - start < static_cast<uint64_t>(kLeaveTimeoutMs);
  if (!left) {
    TouchDeviceProbe probe;
    left = probe.Poll(0xFFFF, 0, false, 0) == 0;
  }
  if (!left) {
    errorText = "Device did not leave the bus after restart";
    return false;
  }
  // timeoutMs covers only the return; leaving the bus had its own limit above.
  if (TouchDeviceProbe::WaitForUsbDevice(label, 0xFFFF, timeoutMs, handler, event) == 0) {
    errorText = "Device not detected after upgrade";
    return false;
  }
  return true;
}
