/*
 * Finds a USB touch device by opening it briefly, copying its identity into public fields and
 * closing it again. The notifying overload and the bridge search both go through the plain poll,
 * so lastProductId always reflects the latest attempt. The blocking wait uses a local probe of its
 * own and reports progress through queued copies of the caller's event.
 */
#include "usb/TouchDeviceProbe.h"

#include "platform/clock.h"
#include "base/qvlog.h"
#include "usb/UsbDevice.h"

#ifndef TOUCH_VENDOR_ID
#define TOUCH_VENDOR_ID 0x1234
#endif

wxDEFINE_EVENT(EVT_TOUCH_DEVICE_NOTIFY, wxCommandEvent);

namespace {
constexpr int kPollIntervalMs = 100;
constexpr uint16_t kBridgeProductId = 0x800E;
}  // namespace

TouchDeviceProbe::TouchDeviceProbe(wxEvtHandler *target) : target_(target) {}

int TouchDeviceProbe::Poll(uint16_t productId, int interfaceNumber, bool interfaceOnly, int serial) {
  QV_ASSERT(serial == 0);
  UsbDevice device(TOUCH_VENDOR_ID, productId, interfaceNumber, nullptr);
  int found = 0;
  if (device.Open(interfaceOnly)) {
    found = device.GetProductId();
    // The identity must be copied before Close, because the getters give empty or zero values
    // without a handle.
    productString = device.GetProductString();
    versionString = device.GetVersionString();
    releaseNumber = device.GetVersion();
    highSpeed = device.IsHighSpeed();
    device.Close();
  }
  lastProductId = found;
  return found;
}

int TouchDeviceProbe::Poll(bool notify, bool force, uint16_t productId, int interfaceNumber, bool interfaceOnly,
                           int serial) {
  // Saved before the poll overwrites it. The field starts at -1, so a first poll with notify set
  // posts an event even when it finds nothing.
  int before = lastProductId;
  int found = Poll(productId, interfaceNumber, interfaceOnly, serial);
  if (target_ && ((notify && found != before) || force)) {
    wxCommandEvent event(EVT_TOUCH_DEVICE_NOTIFY);
    event.SetString(wxString::Format("%s 0x%.4X v%s", productString, found, versionString));
    event.SetInt(found);
    target_->AddPendingEvent(event);
  }
  return found;
}

int TouchDeviceProbe::PollBridge() {
  int found = Poll(kBridgeProductId, 0, true, 0);
  if (found == 0) found = Poll(kBridgeProductId, 0, false, 0);
  return found;
}

int TouchDeviceProbe::WaitForUsbDevice(const wxString &label, int productId, int timeoutMs, wxEvtHandler *handler,
                                       wxCommandEvent *event) {
  TouchDeviceProbe probe;
  bool progress = handler != nullptr && event != nullptr;
  if (progress) {
    event->SetString(label + ": Waiting for USB Device...");
    event->SetInt(0);
    handler->AddPendingEvent(*event);
    event->SetString(wxEmptyString);
  }
  if (timeoutMs <= 0) return 0;
  int64_t elapsed = 0;
  for (;;) {
    // Asks for any product id and compares afterwards, which is how a productId of 0 can match a
    // poll that found nothing.
    int found = probe.Poll(0xFFFF, 0, false, 0);
    if ((productId == 0xFFFF && found != 0) || found == productId) return found;
    if (progress) {
      event->SetInt(static_cast<int>(elapsed * 100 / timeoutMs));
      handler->AddPendingEvent(*event);
    }
    clock_sleep_ms(kPollIntervalMs);
    // Counts only the sleeps; time spent polling comes on top. With a timeoutMs of 250, polls run
    // at 0, 100 and 200 and report 0, 40 and 80 percent.
    elapsed += kPollIntervalMs;
    if (elapsed >= timeoutMs) return 0;
  }
}
