// The integration-test application's talks with the touch device before the
// measurement: the shell's device check before a run, the geometry download
// over the bridge and the communication test of the scan-controller chain.
#include <wx/event.h>

#include "apps/KestiIntegrationTestApp.h"
#include "comm/BridgeCommander.h"
#include "usb/DebugLog.h"
#include "platform/clock.h"
#include "station/StationEvents.h"
#include "usb/TouchDeviceProbe.h"

namespace {

constexpr int kNormalProductId = 0x008D;
constexpr int kBootLoaderProductId = 0x0004;
constexpr uint16_t kAnyProductId = 0xFFFF;
constexpr int kValidatePolls = 20;
constexpr int kValidatePollMs = 100;
constexpr int kCommunicationAttempts = 5;

constexpr int kDeviceNotFoundType = 1;
constexpr int kWrongProductType = 8;
constexpr int kGeometryTextType = 11;
constexpr int kGeometryBridgeType = 12;

}  // namespace

int KestiIntegrationTestApp::ValidateDevice() {
  wxCommandEvent progress(EVT_VALIDATE_PROGRESS, 0);
  TouchDeviceProbe probe(this);
  progress.SetString("Detecting Korvalen touch device...");
  progress.SetInt(0);
  wxQueueEvent(this, progress.Clone());

  int percent = 0;
  for (int poll = 0; poll < kValidatePolls; ++poll) {
    const int found = probe.Poll(false, false, kAnyProductId, 0, false, 0);
    if (found == kNormalProductId || found == kBootLoaderProductId) {
      progress.SetString("Detected Korvalen touch device");
      progress.SetInt(0);
      wxQueueEvent(this, progress.Clone());
      return 0;
    }
    if (found != 0)
      return LogError(wxString::Format("Wrong product detected (%.4X), expected (%.4X)", found, kNormalProductId),
                      kWrongProductType);
    clock_sleep_ms(kValidatePollMs);
    progress.SetInt(percent);
    wxQueueEvent(this, progress.Clone());
    percent += 5;
  }
  return LogError("Failed to detect Korvalen touch device", kDeviceNotFoundType);
}

bool KestiIntegrationTestApp::SetupGeometry() {
  // Downloaded once per program run: every later unit uses the same system.
  if (geometry_.IsValid()) return true;

  int size = 0;
  char *text = nullptr;
  {
    BridgeCommander bridge;
    if (!bridge.Open()) {
      LogError("SetupGeometry - Failed to open bridge connection", kGeometryBridgeType);
      return false;
    }
    text = bridge.DownloadGeometry(size);
    // Loading reads the connector position over a connection of its own.
    bridge.Close();
  }
  if (!text) {
    LogError("SetupGeometry - Failed to download geometry", kGeometryBridgeType);
    return false;
  }
  const bool loaded = geometry_.LoadFromBuffer(text, true);
  delete[] text;
  if (!loaded) LogError("SetupGeometry - Failed to create geometry from buffer", kGeometryTextType);
  return loaded;
}

bool KestiIntegrationTestApp::CommunicationTest(int &count, BrokenConnectionResult &result,
                                                EmitterDriverType &driverType, wxString &errorText) {
  BridgeCommander bridge;
  commAttempts_ = 0;
  for (;;) {
    if (!bridge.Open() || !bridge.GetEmitterDriverType(driverType)) {
      errorText = "CommunicationTest - usb communication error";
    } else if (!bridge.FindBrokenConnection(breakPosition_)) {
      errorText = "Communication failed, check all connections";
    } else if (!bridge.GetBrokenConnectionExtendedResults(result) ||
               result.status == BrokenConnectionResult::StatusUnable) {
      errorText = "Communication failed, check all connections";
    } else {
      count = bridge.PowerCycleAndEnumerate();
      // Nothing answered although the search found neither a short nor an
      // intact chain: a link is broken somewhere.
      if (count < 1 && result.value0 < 2 && result.status == BrokenConnectionResult::StatusNothingFound)
        result.status = BrokenConnectionResult::StatusBroken;
      bridge.Close();
      return true;
    }
    bridge.Close();
    DEVICE_LOG(errorText);
    if (++commAttempts_ >= kCommunicationAttempts) return false;
  }
}
