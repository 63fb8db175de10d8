// Named operations on one scan controller behind the bridge: memory reads
// (ADDR + PRDM), commands with a value (SCMD), the analog set-up commands of
// the board-communication test and the read of the one-time-programmable
// (OTP) words. Works on a BridgeCommander the caller has opened and keeps
// open for the object's life.
#pragma once

#include <cstddef>
#include <cstdint>

class BridgeCommander;

class ScanIcAccess {
 public:
  static constexpr uint32_t kOtpAddress = 0x40009008;
  static constexpr int kOtpBytes = 16;

  static constexpr uint32_t kCodeCalibrateAdc = 53;
  static constexpr uint32_t kCodeEnableAnalog = 54;
  static constexpr uint32_t kCodeSetOtpTrim = 55;
  static constexpr uint32_t kCodeSetDcDac = 193;
  static constexpr uint32_t kCodeSetTiaGain = 194;

  explicit ScanIcAccess(BridgeCommander *bridge) : bridge_(bridge) {}

  // Reads length bytes of the controller's memory into buffer. A null
  // buffer is first allocated with length bytes (delete[]; it stays with the
  // caller whatever the result) and bufferSize is then ignored; a buffer the
  // caller gives must hold bufferSize >= length bytes, else nothing is read.
  bool ReadMemory(int scanIc, uint32_t address, int length, uint8_t *&buffer, size_t bufferSize = 0);
  // One command; when the controller echoed at least 8 bytes (after a
  // 20 ms settling wait) code and value hold the echo. True when the echoed
  // code is the one sent.
  bool SendCommand(int scanIc, uint32_t &code, uint32_t &value);

  bool EnableAnalog(int scanIc);
  bool SetDcDac(int scanIc, uint32_t level);   // level AND 0x7F
  bool SetTiaGain(int scanIc, uint32_t gain);  // gain AND 7
  bool SetOtpTrim(int scanIc, uint32_t value);
  bool CalibrateAdc(int scanIc);

  // The four little-endian OTP words at 0x40009008; untouched on failure.
  bool ReadOtp(int scanIc, uint32_t &word0, uint32_t &word1, uint32_t &word2, uint32_t &word3);

 private:
  bool Command(int scanIc, uint32_t code, uint32_t value);
  BridgeCommander *bridge_;
};
