// The numbered device protocol of the touch controller: device identity,
// the parameter store (query table, read, write, commit, factory wipe), the
// device log, restart and the firmware transfer that runs inside the normal
// firmware. Every operation sends its own request, reads its own replies and
// answers true/false (null for the raw replies); nothing is thrown or logged.
//
//   QVProtocolClient client(TOUCH_VENDOR_ID, productId);
//   if (client.Open()) {
//     int version; wxString product;
//     if (client.GetDeviceInfo(version, product)) ...
//     client.Close();
//   }
//
// Reply buffers handed out (Request, ReadReply, ReadParameter, GetQuery)
// belong to the caller and are released with delete[]. Progress goes to the
// caller's handler as queued copies of its event (text and percent 0..100).
// Waits poll every 100 ms on the clock seam and block the calling thread; a
// client is used by one thread at a time.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>

#include "comm/QVProtocolChannel.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "touchctl/controller/qvprotocol_config.h"

class QVProtocolClient : public QVProtocolChannel {
 public:
  QVProtocolClient(uint16_t vendorId, uint16_t productId);
  ~QVProtocolClient();

  // Sends command with its payload and reads its reply. Null when the
  // payload is longer than GetMaxPayload() - 1 (nothing sent), the write or
  // the read fails.
  uint8_t *Request(uint8_t command, const uint8_t *payload, int length, int &replyLength);
  // Reads the reply of command again (no request is sent).
  uint8_t *ReadReply(uint8_t command, int &replyLength);

  // Command 0: protocol version and product text of a device that proves it
  // speaks the protocol with its marker word.
  bool GetDeviceInfo(int &protocolVersion, wxString &productText);
  // Command 1: puts the firmware into its upgrade state (up to 10 re-reads
  // 100 ms apart while it is not ready).
  bool EnterUpgradeState();
  // Commands 2 and 3: sends the image in chunks, then starts the update and
  // waits while the device is busy (at most kUpdateTimeoutMs). True when the
  // device took the image and finished; its verdict is in status (-99 until
  // it reports) and statusText.
  bool TransferFirmware(const wxString &label, const uint8_t *image, int size, int &status, wxString &statusText,
                        wxEvtHandler *handler, wxCommandEvent *event);
  // Command 4: the device leaves the bus and comes back. No reply is read.
  bool Restart();
  // Command 5: appends the device log to text.
  bool ReadLog(wxString &text);
  // Command 6: the device's reply for query (caller owns it).
  bool ReadParameter(const qvprotocol_query_t *query, uint8_t *&reply, int &replyLength);
  // Command 7: writes a parameter record; true when the device acknowledges
  // that query.
  bool WriteParameter(const qvprotocol_query_t *query, const uint8_t *record, int length);
  // Command 12 (up to 15 s) and 13 (up to 5 s): busy polls with progress.
  bool FactoryDefaultWipe(wxEvtHandler *handler, wxCommandEvent *event);
  bool CommitConfiguration(wxEvtHandler *handler, wxCommandEvent *event);
  // Commands 14 to 17: the device-described query list.
  bool GetQueryCount(uint32_t &count, uint32_t queryGuard);
  bool GetQuery(uint8_t index, uint32_t queryGuard, uint8_t *&descriptor, int &length);
  bool SetQueryVersion(uint32_t version);
  bool GetSupportedQueryVersion(uint32_t &version);

  // Reads the log and looks for a "#ERROR=" entry: found tells whether there
  // is one, errorText is the rest of its line. False when the log could not
  // be read.
  bool CheckLogForError(bool &found, wxString &errorText);

  // Whether a device of the vendor id with productId answers command 0.
  static bool ProbeDevice(uint16_t productId);
  // The whole upgrade: upgrade state, transfer, update and (with restart)
  // the restart with the wait until the device has left and come back
  // within timeoutMs. status and errorText carry the device's verdict (or
  // -1 and the failing step's text).
  static bool UpgradeFirmware(uint16_t productId, const wxString &label, const uint8_t *image, int size, int &status,
                              wxString &errorText, wxEvtHandler *handler, wxCommandEvent *event, bool restart,
                              int timeoutMs);

  // Longest wait for the end of the update (command 3).
  static constexpr int kUpdateTimeoutMs = 120000;
  // Largest log read (bytes of log text pieces).
  static constexpr uint32_t kMaxLogBytes = 4u << 20;
  // Longest wait for the device to leave the bus after a restart.
  static constexpr int kLeaveTimeoutMs = 4000;
};
