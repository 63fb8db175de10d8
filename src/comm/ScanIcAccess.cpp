/*
 * Fetches memory and runs commands on a scan controller through the bridge, then unpacks the raw
 * replies. ReadMemory and SendCommand each own the buffer the bridge returns and free it before
 * they are done. The analog set-up calls go through Command into SendCommand, while ReadOtp goes
 * through ReadMemory. The bridge must be set before either path is used.
 */
#include "comm/ScanIcAccess.h"

#include <cstring>

#include "comm/BridgeCommander.h"
#include "platform/clock.h"
#include "base/qvlog.h"
#include "base/qvendian.h"

namespace {
}  // namespace

bool ScanIcAccess::ReadMemory(int scanIc, uint32_t address, int length, uint8_t *&buffer, size_t bufferSize) {
  QV_ASSERT(bridge_ != nullptr);
  if (length < 0) return false;
  if (!buffer) {
    buffer = new uint8_t[length > 0 ? static_cast<size_t>(length) : 1];
    bufferSize = static_cast<size_t>(length);
  }
  if (bufferSize < static_cast<size_t>(length)) return false;
  uint8_t *reply = bridge_->ReadMemory(scanIc, address, length);
  if (!reply) return false;
  // The data starts four bytes into the reply, so those leading bytes are skipped.
  if (length > 0) memcpy(buffer, reply + 4, static_cast<size_t>(length));
  delete[] reply;
  return true;
}

bool ScanIcAccess::SendCommand(int scanIc, uint32_t &code, uint32_t &value) {
  QV_ASSERT(bridge_ != nullptr);
  int count = 0;
  uint8_t *answer = bridge_->ScanIcCommand(scanIc, code, value, count);
  if (!answer) return false;
  // Two 32-bit words are decoded below, so a shorter answer fails here with code and value
  // unchanged.
  if (count < 8) {
    delete[] answer;
    return false;
  }
  clock_sleep_ms(20);  // the controller settles
  // code is overwritten with the echo, so the sent value is kept for the comparison.
  uint32_t sent = code;
  code = qv_le32(answer);
  value = qv_le32(answer + 4);
  delete[] answer;
  return code == sent;
}

bool ScanIcAccess::Command(int scanIc, uint32_t code, uint32_t value) { return SendCommand(scanIc, code, value); }

bool ScanIcAccess::EnableAnalog(int scanIc) { return Command(scanIc, kCodeEnableAnalog, 0); }
bool ScanIcAccess::SetDcDac(int scanIc, uint32_t level) { return Command(scanIc, kCodeSetDcDac, level & 0x7F); }
bool ScanIcAccess::SetTiaGain(int scanIc, uint32_t gain) { return Command(scanIc, kCodeSetTiaGain, gain & 7); }
bool ScanIcAccess::SetOtpTrim(int scanIc, uint32_t value) { return Command(scanIc, kCodeSetOtpTrim, value); }
bool ScanIcAccess::CalibrateAdc(int scanIc) { return Command(scanIc, kCodeCalibrateAdc, 1); }

bool ScanIcAccess::ReadOtp(int scanIc, uint32_t &word0, uint32_t &word1, uint32_t &word2, uint32_t &word3) {
  uint8_t otp[kOtpBytes];
  uint8_t *p = otp;
  // Decoding waits until all 16 bytes have arrived, so a failed read changes none of the words.
  if (!ReadMemory(scanIc, kOtpAddress, kOtpBytes, p, sizeof otp)) return false;
  word0 = qv_le32(otp);
  word1 = qv_le32(otp + 4);
  word2 = qv_le32(otp + 8);
  word3 = qv_le32(otp + 12);
  return true;
}
