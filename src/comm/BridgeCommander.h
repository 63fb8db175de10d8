// Client of the bridge board's command protocol.
//
// A request is four ASCII letters and an optional payload, written as one
// bulk transfer; a reply, when the command has one, is one bulk read of at
// most the command's reply limit and begins with "ACK!" when the bridge
// accepts the request. There is no length field, sequence number or
// checksum; no operation retries.
//
// Build the commander on the stack, Open() it, send commands and let it
// close (explicitly or in the destructor) in the same scope. Only one
// connection may hold the bridge at a time: close yours before calling
// ResetBridge or anything else that opens its own.
//
// Replies are read with the link's time-out (clock seam), so a silent bridge
// ends a command with its failure value instead of blocking the thread.
// Buffers handed out belong to the caller (delete[]).
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

#include "comm/BrokenConnection.h"
#include "usb/UsbDevice.h"

// Sets the event's string and integer, queues a copy at the handler and
// empties the event's string again. Nothing when either is missing.
void PostBridgeProgress(wxEvtHandler *handler, wxCommandEvent *event, const wxString &text, int value);

class BridgeCommander : public UsbBulkLink {
 public:
  static constexpr uint16_t kProductId = 0x800E;
  static constexpr int kGeometryReplyLimit = 1048576;
  static constexpr int kCommtestReplyLimit = 496;

  // The bridge: the build's vendor id, product id 0x800E, interface 0.
  BridgeCommander();
  ~BridgeCommander();

  // ---- Exchange primitives
  // Writes the first four characters of command and the payload as one
  // transfer; when exactly 4 + payloadLength bytes went out and replyLimit
  // is above 0, returns ReadReply(replyLimit). Null otherwise.
  uint8_t *Transact(const wxString &command, int replyLimit, int &received, const uint8_t *payload = nullptr,
                    int payloadLength = 0);
  // One read of at most count bytes into a zeroed buffer of count + 1 bytes
  // (the reply is always followed by a zero). Null when the read fails.
  uint8_t *ReadReply(int count, int &received);
  // Whether the reply's first four bytes (of received) are "ACK!".
  static bool IsAck(const uint8_t *reply, int received);
  // Reply limit 4; true when the reply text is exactly "ACK!".
  bool SendExpectAck(const wxString &command, const uint8_t *payload = nullptr, int payloadLength = 0);
  // The text after "ACK!" of the reply; empty for no reply, a refusal or a
  // bare "ACK!". trace prints the exchange on standard output.
  wxString SendQuery(const wxString &command, int replyLimit, const uint8_t *payload = nullptr,
                     int payloadLength = 0, bool trace = false);

  // ---- Scan-controller access
  // ADDR: selects the scan controller the next PRDM reads. Numbers outside
  // 0..0xFF are refused (false, nothing sent).
  bool SelectAddress(int scanIc);
  // ADDR then PRDM of length bytes (0..0xFFFF) at address. The reply buffer
  // ("ACK!" and the data from offset 4, at least length + 4 bytes), or null.
  uint8_t *ReadMemory(int scanIc, uint32_t address, int length);
  // SCMD: the bytes after "ACK!" of an acknowledged reply (count may be 0,
  // the buffer is then empty but not null); null and count 0 otherwise.
  // Numbers outside 0..0xFF are refused.
  uint8_t *ScanIcCommand(int scanIc, uint32_t code, uint32_t value, int &count);
  // ICID: "%02x%08x" of the two words of the controller's id; empty on
  // failure or for numbers outside 0..0xFF.
  wxString GetAsicId(int scanIc);

  // ---- Identity and set-up
  int GetIpId();               // IPID; -1 on failure
  int GetConnectorPosition();  // TCCP; -1 on failure
  wxString GetName();          // NAME; "N/A" when empty
  wxString GetIVersion();      // IVER; "N/A" unless 8 characters
  wxString GetBridgeVersion(); // BVER; "01.07" from 0107, "N/A" otherwise
  // GetBridgeVersion over a connection of its own, closed again before it
  // returns; empty when the bridge cannot be opened.
  static wxString ReadBridgeVersion();
  // GELV: the out words are -1 first, then the words at reply offsets 4, 8
  // and 12 of an acknowledged reply (missing bytes read as zero).
  bool GetLevel(uint8_t kind, const wxString &name, uint32_t value, int32_t &word0, int32_t &word1,
                int32_t &word2, uint8_t optionA, uint8_t optionB);
  // DLGD: a new zero-terminated copy of the geometry text and its size with
  // the zero; null (size 0) on failure or when the length field does not
  // fit the reply.
  char *DownloadGeometry(int &size);
  // FWDL: index, then 0x00 (flag true) or 0x80 (flag false), then 0x00.
  bool FirmwareDownload(bool flag, uint8_t index);
  // RODC: true only for exactly 12 acknowledged bytes; words 0 otherwise.
  bool ReadRodc(uint8_t byte, uint32_t &word0, uint32_t &word1);
  // ETRM: stores 12 * a + 1 16-bit values in the low 16 bits of dest[0..];
  // false (nothing sent) when destCount is smaller or a, b, c do not fit
  // their fields (a 0..254, b and c 0..0xFFFF).
  bool SendEtrm(int a, int b, int c, int *dest, size_t destCount);
  // CCRE: c blocks of 512 samples as 16383 minus each sample (delete[]);
  // null on failure. c must be 1..0x7FFF.
  int *CaptureRaw(int a, int b, int c, int d);

  // ---- Measurement
  // MEAS warm-up and measure, IDLE polls and ANLZ; progress as queued
  // copies of event at handler (both optional).
  bool Measure(uint32_t warmUpCount, uint32_t measureCount, uint8_t setting1, uint8_t setting2,
               wxEvtHandler *handler = nullptr, wxCommandEvent *event = nullptr);
  // ANLZ: true when the answer is the expected value in hexadecimal.
  bool Analyze(uint32_t expected);

  // ---- Power, reset, enumeration
  bool SetPower(bool on);  // PWR1 / PWR0
  bool PowerCycle();       // off, then on
  // RST!: written, nothing read. Close the link afterwards and wait for the
  // device to come back before connecting again.
  void Reset();
  // Opens its own commander, sends Reset and closes. Call with no bridge
  // connection of your own open.
  static void ResetBridge();
  // True when the bridge's id (IPID) equals expectedId (non-zero) and its
  // version (BVER) equals version "vXXYY" as "XX.YY".
  bool MatchesFirmware(uint16_t expectedId, const wxString &version);

  // ---- Broken-connection search and communication test
  // DETB: the board after which the chain is broken; code -2 on failure.
  bool FindBrokenConnection(int &code);
  // GETB: fills result (numbers untouched on failure).
  bool GetBrokenConnectionExtendedResults(BrokenConnectionResult &result);
  int Enumerate();               // PENU: scan controllers answering, 0..255, or -1
  int PowerCycleAndEnumerate();  // power off, on, enumerate, power off
  bool GetEmitterDriverType(EmitterDriverType &type);
  bool SetCommtestState(bool start);  // CTSS
  // CTPS: 480 bytes of counters into destination (kCommtestStatsSize).
  bool PollCommtestStats(uint8_t *destination);

 private:
  // Reply text of a buffer: the bytes up to the first zero.
  static wxString ReplyText(const uint8_t *reply);
};

// Reads a whole text as one signed 32-bit number in base 16 (blanks, a
// sign and a 0x prefix allowed; nothing may follow the digits).
bool ParseHexAnswer(const wxString &text, int32_t &value);
