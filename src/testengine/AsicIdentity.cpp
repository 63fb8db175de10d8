/*
 * Reads the id and OTP words of consecutive controllers over a bridge connection and turns them
 * into text lines, which WriteResults later stores as string arrays. Each Read starts from empty
 * lists and stops at the first controller that fails, so the lists may cover only the start of the
 * range.
 */
#include "testengine/AsicIdentity.h"

#include <cstdint>
#include <cstdio>

#include "comm/BridgeCommander.h"
#include "comm/ScanIcAccess.h"
#include "testengine/H5Results.h"

namespace {

// A controller number travels as one byte on the wire.
bool FitsOneByte(int scanIc) { return scanIc >= 0 && scanIc <= 0xFF; }

}  // namespace

AsicIdentity::AsicIdentity(int first, int count) : first(first), count(count) {}

AsicIdentity::~AsicIdentity() = default;

void AsicIdentity::Clear() {
  idLines.Clear();
  otpLines.Clear();
}

bool AsicIdentity::Read() {
  Clear();
  // Refuse a range the bridge cannot address before touching the device, so
  // that an index is never wrapped onto another controller.
  if (count > 0 && (!FitsOneByte(first) || static_cast<int64_t>(first) + count - 1 > 0xFF)) return false;

  BridgeCommander bridge;
  if (!bridge.Open()) return false;
  ScanIcAccess access(&bridge);
  bridge.PowerCycle();
  bridge.Enumerate();

  // Testing count first keeps first + count from being evaluated for an empty range; such a range
  // reads nothing and still succeeds.
  for (int i = first; count > 0 && i < first + count; ++i) {
    const wxString id = bridge.GetAsicId(i);
    if (id.empty()) return false;
    // The id line is added before the OTP read, so a failure there leaves one id line more than
    // OTP lines.
    idLines.Add(wxString::Format("%d: ", i) + id);

    uint32_t words[4] = {0, 0, 0, 0};
    if (!access.ReadOtp(i, words[0], words[1], words[2], words[3])) {
      printf("Error reading OTP-data on scanic %d\r\n", i);
      fflush(stdout);
      return false;
    }
    otpLines.Add(wxString::Format("%02d: OTP[0]=0x%08X, OTP[1]=0x%08X, OTP[2]=0x%08X, OTP[3]=0x%08X", i,
                                  words[0], words[1], words[2], words[3]));
  }

  bridge.SetPower(false);
  return true;
}

void AsicIdentity::WriteResults(H5Results &results) const {
  if (idLines.IsEmpty()) return;
  results.WriteStringArray(wxS("_AsicID"), idLines);
  if (otpLines.IsEmpty()) return;
  results.WriteStringArray(wxS("_AsicOTP"), otpLines);
}
