// Finding the touch device, bringing it out of bridge or DFU mode, and
// RAM-booting its product's bridge firmware. Runs on the analysis thread:
// the window is reached only through queued events, and every pause goes
// through the clock seam.
#include <wx/event.h>

#include "comm/BridgeCommander.h"
#include "comm/QVProtocolClient.h"
#include "platform/clock.h"
#include "touchtool/EmbeddedImages.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "usb/DfuUpgrade.h"
#include "usb/TouchDeviceProbe.h"

namespace {

constexpr int kBridgeProductId = 0x800E;
constexpr int kBootLoaderProductId = 4;
constexpr int kRamBootTimeoutMs = 180000;

// One identity read of any device of the vendor id on interface 0.
int PollAny(TouchDeviceProbe &probe) { return probe.Poll(false, false, 0xFFFF, 0, false, 0); }

}  // namespace

// Gives a device about five seconds to answer: up to 50 polls with a 100 ms pause after each miss.
// The first nonzero id ends the search at once; 0 means that no poll succeeded. The gauge moves
// only on misses, from 0 to 98.
int KorvalenTestTool2App::FindDevice(TouchDeviceProbe &probe) {
  for (int n = 0; n < 50; ++n) {
    const int id = PollAny(probe);
    if (id != 0) return id;
    PostProgressValue(2 * n);
    clock_sleep_ms(100);
  }
  return 0;
}

// Three seconds for a reset device to leave the bus and come back. FindDevice takes the first
// answer it gets, so searching straight after a reset could still meet the old id.
void KorvalenTestTool2App::WaitWithProgress() {
  PostProgressValue(0);
  clock_sleep_ms(1000);
  PostProgressValue(50);
  clock_sleep_ms(1000);
  PostProgressValue(100);
  clock_sleep_ms(1000);
}

// Each stage works on the id left by the one before it, and an early return names the stage that
// stopped. Blocks its thread for the searches and the waits.
DeviceState KorvalenTestTool2App::DetectDevice() {
  TouchDeviceProbe probe(this);
  // Runs before the first search, so a run that ends early shows no identity from the previous
  // device.
  ResetDeviceInfo();
  runLog.Add("- Detect Korvalen device");

  int id = FindDevice(probe);
  if (id == 0) return NotFound;
  runLog.Add("- Found device");
  runLog.Add("   Device name: " + probe.productString);
  runLog.Add("   Firmware version: " + probe.versionString);
  runLog.Add(wxString("   USB device speed: ") + (probe.highSpeed ? "USB High Speed" : "USB Low/Full Speed"));
  highSpeed = probe.highSpeed;

  if (id == kBridgeProductId) {
    runLog.Add("- The device is running bridge firmware");
    runLog.Add("- Reset device");
    BridgeCommander::ResetBridge();
    WaitWithProgress();
    id = FindDevice(probe);
    // An unchanged id means the reset had no effect, which is reported apart from a device that
    // did not come back.
    if (id == kBridgeProductId) return BridgeNotDetached;
    if (id == 0) return NotFound;
    runLog.Add("- Bridge firmware detached");
  }
  // Tested after the bridge stage on purpose: a bridge that comes back from its reset as id 4 is
  // detached here in the same run.
  if (id == kBootLoaderProductId) {
    runLog.Add("- The device is in DFU state");
    runLog.Add("- Reset device");
    if (!DfuUpgrade::Detach(kBootLoaderProductId, 0)) return DfuDetachFailed;
    WaitWithProgress();
    id = FindDevice(probe);
    if (id == kBootLoaderProductId) return ErrorState;
    if (id == 0) return NotFound;
    runLog.Add("- DFU state detached");
  }
  // The limit itself still counts as touch firmware: 0x8000 goes on, 0x8001 stops here. The
  // product fields then keep their "N/A" and productId stays 0.
  if (id > 0x8000) return ProductionFirmware;

  productNameText = probe.productString;
  productIdText = wxString::Format("0x%.4X", id);
  productId = id;
  firmwareVersionText = probe.versionString;
  PostDeviceInfo(productNameText, firmwareVersionText);
  return TouchFirmware;
}

// The product id selects both the image and the analysis limits. True means that the bridge has
// been seen on USB, not merely that the upload ended well.
bool KorvalenTestTool2App::RamBootBridge(int product, wxEvtHandler *progressTarget, wxCommandEvent *progressEvent) {
  runLog.Add("- Ram-boot bridge");
  const std::unique_ptr<ImageBuffer> image = LoadEmbeddedImage(product);
  if (!image) {
    runLog.Add("- Ram-boot bridge failed (image)");
    return false;
  }

  // The device's answer to this probe chooses the upload path; DFU serves those that do not
  // answer. The image copy stays alive for either upload, since both get a bare pointer into it.
  if (QVProtocolClient::ProbeDevice(static_cast<uint16_t>(product))) {
    runLog.Add("- Ram-boot using qvprotocol");
    int status = 0;
    wxString error;
    if (!QVProtocolClient::UpgradeFirmware(static_cast<uint16_t>(product), "Ram-boot", image->data.get(),
                                           image->length, status, error, progressTarget, progressEvent, true,
                                           kRamBootTimeoutMs)) {
      if (!error.empty())
        runLog.Add(wxString::Format("- Ram-boot bridge failed (QVProtocol) [%d:%s]", status, error));
      else
        runLog.Add("- Ram-boot bridge failed (QVProtocol)");
      return false;
    }
  } else {
    runLog.Add("- Ram-boot using dfu");
    DfuUpgrade dfu(image->data.get(), image->length, progressTarget, progressEvent, true, kRamBootTimeoutMs);
    DfuUpgrade::SetProgressLabel("Ram-boot");
    if (!dfu.Upgrade(true)) {
      runLog.Add("- Ram-boot bridge failed (DFU)");
      return false;
    }
  }

  TouchDeviceProbe probe(this);
  int id = 0;  // the last device that answered, 0 when none did
  // The booted bridge appears under a new id, so up to 30 polls wait for it, a second apart.
  // Another id does not end the wait; it is kept for the failure line.
  for (int n = 0; n < 30; ++n) {
    const int found = PollAny(probe);
    if (found != 0) id = found;
    if (found == kBridgeProductId) {
      runLog.Add("- Ram-boot bridge OK");
      // The product's limits, in force until the next successful boot.
      signalLevelED.SetLimits(EmbeddedImageParameter(product, 0), 0.3f, 3, true);
      twistAnalyzer.SetLimit(EmbeddedImageParameter(product, 1));
      // The table holds this limit as an integer in thousandths: 250 becomes 0.25. Dividing by
      // 1000.0 keeps the fraction that an integer division would drop.
      sdiffNoise.SetLimits(0.4f, static_cast<float>(EmbeddedImageParameter(product, 2) / 1000.0), &parameters);
      signalLevelSSLL.SetLimits(EmbeddedImageParameter(product, 3), EmbeddedImageParameter(product, 4));
      return true;
    }
    clock_sleep_ms(1000);
  }
  runLog.Add(wxString::Format("- Ram-booted bridge not found (found %d)", id));
  return false;
}
