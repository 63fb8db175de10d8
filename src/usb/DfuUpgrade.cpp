/*
 * Takes a touch device through a firmware upgrade: find it, detach it into the boot loader,
 * download the image and, if asked, restart it and wait for its return. Each stage opens its own
 * DFU handle by product id and closes it again, because the device leaves the bus and comes back
 * between stages. WaitForDevice bridges those gaps by polling. Progress from the waits and from
 * the DFU callback meets in PostDfuProgress, which uses process-wide state set by the constructor.
 */
#include "usb/DfuUpgrade.h"

#include <cstring>

#include "usb/DebugLog.h"
#include "usb/TextBytes.h"
#include "platform/clock.h"
#include "usb/TouchDeviceProbe.h"
#include "usb/dfu.h"
#include "usb/firmware_images.h"

#ifndef TOUCH_VENDOR_ID
#define TOUCH_VENDOR_ID 0x1234
#endif

namespace {

constexpr int kBridgeProductId = 0x800E;
constexpr int kPollIntervalMs = 100;
constexpr int kSettleMs = 1000;

// Progress state of the one upgrade running in the process.
wxString g_progressLabel;
// Handler and event are borrowed from the caller and must stay alive while an upgrade posts
// progress.
wxEvtHandler *g_progressHandler = nullptr;
wxCommandEvent *g_progressEvent = nullptr;
int g_manifestElapsed = 0;
int g_manifestNextStep = 0;

void PostDfuProgress(const wxString &text, int value) {
  // A null event turns progress off altogether.
  if (!g_progressEvent) return;
  g_progressEvent->SetString(text);
  g_progressEvent->SetInt(value);
  // AddPendingEvent queues a clone, so the one event object can be refilled for the next report at
  // once.
  if (g_progressHandler) g_progressHandler->AddPendingEvent(*g_progressEvent);
  g_progressEvent->SetString(wxEmptyString);
}

// Translates DFU library events into progress posts. An empty text carries just a new percentage,
// while a stage change sends a text and sets the value back to 0.
void DfuProgressCallback(dfu_t *context, unsigned int code, intptr_t value) {
  const wxString &label = g_progressLabel;
  switch (code) {
    case DFU_EVENT_PROGRESS:
      PostDfuProgress(wxEmptyString, static_cast<int>(value));
      break;
    case DFU_EVENT_DOWNLOAD_BEGIN:
      PostDfuProgress(label + ": Transfer data...", 0);
      break;
    case DFU_EVENT_MANIFEST_BEGIN:
      PostDfuProgress(label + ": Waiting for " + label + " to finish...", 0);
      // Restarted for each manifest phase, or the bar would carry on from an earlier upgrade.
      g_manifestElapsed = 0;
      g_manifestNextStep = 100;
      PostDfuProgress(wxEmptyString, 0);
      break;
    case DFU_EVENT_MANIFEST_POLL:
      g_manifestElapsed += dfu_get_poll_interval();
      // Posts at most once per poll, and only after another 100 units have been reached. With a
      // poll interval of 30, the sums 30, 60 and 90 post nothing, 120 posts 1 and the next post
      // comes at 210 with 2. From 10000 on the value stays at 100.
      if (g_manifestElapsed >= g_manifestNextStep) {
        g_manifestNextStep += 100;
        PostDfuProgress(wxEmptyString, g_manifestElapsed > 10099 ? 100 : g_manifestElapsed / 100);
      }
      break;
    default:
      break;
  }
}

// The device's text as UTF-8, or byte for byte when it is not.
wxString DeviceText(const char *text) { return TextFromBytes(text, strlen(text)); }

}  // namespace

DfuUpgrade::DfuUpgrade(const unsigned char *image_, int size_, wxEvtHandler *handler, wxCommandEvent *event,
                       bool waitForBridge_, int timeoutMs_)
    : image(image_), size(size_), timeoutMs(timeoutMs_), dfuProductId(DFU_BOOTLOADER_PRODUCT_ID),
      waitForBridge(waitForBridge_) {
  g_progressHandler = handler;
  g_progressEvent = event;
  g_progressLabel = "Upgrade FW";
  DEVICE_LOG(wxString::Format("DfuUpgrade - created with image size %d", size));
}

void DfuUpgrade::SetProgressLabel(const wxString &label) { g_progressLabel = label; }

// Any failed step ends the sequence with false and without a "Done!" report.
bool DfuUpgrade::Upgrade(bool detachAfter) {
  DEVICE_LOG("performing dfu upgrade");
  int found = WaitForDeviceWithProgress(0xFFFF);
  if (found == 0) return false;
  // A device already in its boot loader, perhaps after an interrupted upgrade, needs no detach and
  // goes straight to the download after the pause.
  bool inBootLoader = found == dfuProductId;
  if (!inBootLoader) {
    // Running firmware is detached through interface 1; the boot loader further down uses
    // interface 0.
    if (!Detach(found, 1)) return false;
    DEVICE_LOG("detached device");
  }
  clock_sleep_ms(kSettleMs);
  if (!inBootLoader) {
    DEVICE_LOG("waiting for DFU device");
    // The download addresses the boot loader's product id, so it must have appeared on the bus
    // first.
    if (WaitForDeviceWithProgress(dfuProductId) != dfuProductId) {
      DEVICE_LOG("DFU device not detected");
      return false;
    }
  }
  if (!Download(dfuProductId, image, size)) return false;
  // Without detachAfter the work ends after the download, with the boot loader not told to
  // restart.
  if (detachAfter) {
    DEVICE_LOG("detach after upgrade");
    if (!Detach(dfuProductId, 0)) return false;
    clock_sleep_ms(kSettleMs);
    // The boot loader may still be on the bus for a moment: only the device
    // the new firmware brings up counts.
    int back = waitForBridge ? WaitForDevice(kBridgeProductId, false) : WaitForDevice(0xFFFF, true);
    if (back == 0) return false;
  }
  PostDfuProgress(g_progressLabel + ": Done!", 100);
  return true;
}

int DfuUpgrade::WaitForDeviceWithProgress(int productId) { return WaitForDevice(productId, false); }

int DfuUpgrade::WaitForDevice(int productId, bool exceptBootLoader) {
  DEVICE_LOG(wxString::Format("waiting for device with pid: %.4X", productId));
  TouchDeviceProbe probe;
  PostDfuProgress(g_progressLabel + ": Waiting for USB Device", 0);
  // No poll result equals -1, so the first poll is logged even when it finds nothing; after that
  // only changes are.
  int lastSeen = -1;
  int64_t elapsed = 0;
  // Only the sleeps are counted, so time spent polling comes on top of timeoutMs. A time-out of 0
  // or less returns 0 without a poll, and the division below never sees a zero.
  while (elapsed < timeoutMs) {
    int found = productId == kBridgeProductId ? probe.PollBridge() : probe.Poll(0xFFFF, 0, false, 0);
    if (found != lastSeen) DEVICE_LOG(wxString::Format("detected new pid: %.4X", found));
    bool any = productId == 0xFFFF && found != 0 && !(exceptBootLoader && found == dfuProductId);
    if (any || found == productId) return found;
    // With a 30000 ms time-out, 15000 ms elapsed gives 50. The 64-bit elapsed keeps the product
    // from overflowing an int.
    int percent = static_cast<int>(elapsed * 100 / timeoutMs);
    PostDfuProgress(wxEmptyString, percent > 100 ? 100 : percent);
    clock_sleep_ms(kPollIntervalMs);
    elapsed += kPollIntervalMs;
    lastSeen = found;
  }
  DEVICE_LOG("timed out!");
  return 0;
}

bool DfuUpgrade::Detach(int productId, int interfaceNumber) {
  DEVICE_LOG(wxString::Format("detaching device with pid: %.4X iface: %d", productId, interfaceNumber));
  dfu_t *dfu = dfu_initialize(TOUCH_VENDOR_ID, static_cast<uint16_t>(productId), interfaceNumber, 0);
  if (!dfu) {
    DEVICE_LOG("dfu_initalize failed");
    return false;
  }
  int rc = dfu_detach_device(dfu, "XXX", DfuProgressCallback);
  dfu_close(dfu);
  if (rc != 0) {
    DEVICE_LOG(wxString::Format("dfu_detach_device failed with: %d", rc));
    return false;
  }
  return true;
}

bool DfuUpgrade::Download(int productId, const unsigned char *image, int size) {
  DEVICE_LOG(wxString::Format("downloading image to device with pid %.4X", productId));
  // A null image with size 0 is how ReadDeviceText asks dfu_upgrade for text, so it must not get
  // through here as a download.
  if (!image || size <= 0) {
    DEVICE_LOG(wxString::Format("dfu_upgrade failed with: %d", -1));
    return false;
  }
  dfu_t *dfu = dfu_initialize(TOUCH_VENDOR_ID, static_cast<uint16_t>(productId), 0, 0);
  if (!dfu) {
    DEVICE_LOG("dfu_initialize failed");
    return false;
  }
  int rc = dfu_upgrade(dfu, image, size, DfuProgressCallback);
  dfu_close(dfu);
  if (rc != 0) {
    DEVICE_LOG(wxString::Format("dfu_upgrade failed with: %d", rc));
    return false;
  }
  return true;
}

wxString DfuUpgrade::ReadDeviceText(int productId) {
  wxString text;
  dfu_t *dfu = dfu_initialize(TOUCH_VENDOR_ID, static_cast<uint16_t>(productId), 0, 0);
  if (!dfu) return text;
  // The text is turned into a wxString before dfu_close, as the pointer was obtained from the open
  // handle.
  if (dfu_upgrade(dfu, nullptr, 0, nullptr) == 0) text = DeviceText(dfu_get_upload_text(dfu));
  dfu_close(dfu);
  return text;
}

wxString DfuUpgrade::ReadBootloaderText() { return ReadDeviceText(DFU_BOOTLOADER_PRODUCT_ID); }

// With the key "ver=", the text "ver=12\r\n" gives "12". An empty value and a missing key look the
// same to the caller.
wxString DfuUpgrade::GetKeyValue(const wxString &text, const wxString &key) {
  size_t at = text.find(key);
  if (at == wxString::npos) return wxString();
  size_t start = at + key.length();
  size_t end = text.find('\n', start);
  if (end == wxString::npos) return wxString();
  // Values are read as numbers by their users: a CRLF text keeps no CR.
  if (end > start && text[end - 1] == '\r') --end;
  return text.Mid(start, end - start);
}

bool RamBootTouchDevice(wxEvtHandler *handler, wxCommandEvent *event) {
  DfuUpgrade dfu(BuiltInBridgeFirmware(), BuiltInBridgeFirmwareSize(), handler, event, true, 30000);
  // Must follow the construction, which sets the label back to its default.
  DfuUpgrade::SetProgressLabel("Ram-boot");
  return dfu.Upgrade(true);
}
