// USB presence and identity of the touch device.
//
// A poll opens the device of the maker's vendor id for a moment through
// UsbDevice, reads its identity and closes it again, so the probe never holds
// the device. Callers read the public identity fields after a poll; they keep
// the values of the last device found when a later poll finds none (only
// lastProductId turns to 0). Build the probe on the stack of the thread that
// uses it; it takes no lock.
//
//   TouchDeviceProbe probe;
//   if (probe.Poll(0xFFFF, 0, false, 0) != 0)
//     printf("%s v%s\n", (const char *)probe.productString.utf8_str(),
//            (const char *)probe.versionString.utf8_str());
//
// With a target, Poll(notify, force, ...) also queues an
// EVT_TOUCH_DEVICE_NOTIFY command event "<product> 0x<ID> v<version>" with
// the product id as its integer when the id changed (notify) or always
// (force).
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>

wxDECLARE_EVENT(EVT_TOUCH_DEVICE_NOTIFY, wxCommandEvent);

class TouchDeviceProbe {
 public:
  explicit TouchDeviceProbe(wxEvtHandler *target = nullptr);
  ~TouchDeviceProbe() = default;

  // One identity read of a device of the vendor id with productId (0xFFFF:
  // any, the first device found) and the interface number; interfaceOnly is
  // handed to UsbDevice::Open. serial must be 0. Returns the product id
  // found, 0 when no device could be opened, and stores it in lastProductId.
  int Poll(uint16_t productId, int interfaceNumber, bool interfaceOnly, int serial);
  // The same, then queues the notification to the target when notify is set
  // and the id differs from the one before the poll, or when force is set.
  int Poll(bool notify, bool force, uint16_t productId, int interfaceNumber, bool interfaceOnly, int serial);
  // The bridge (0x800E), interface 0, matched on the interface. The Linux
  // device layer matches an interface number only on composite devices, so a
  // bridge with a single interface is then looked for by the plain open.
  int PollBridge();

  // Polls every 100 ms until a device with productId answers (0xFFFF: any
  // device of the vendor id; 0: until no device answers) or timeoutMs has
  // passed; returns the product id found, or 0. With both a handler and an
  // event, queues a copy of the event with label + ": Waiting for USB
  // Device..." and 0 first, then one with an empty text and the elapsed
  // percent after each poll that did not end the wait; the event's text ends
  // empty. A time-out of 0 or less posts the first event and polls nothing.
  static int WaitForUsbDevice(const wxString &label, int productId, int timeoutMs, wxEvtHandler *handler,
                              wxCommandEvent *event);

  int lastProductId = -1;    // latest poll: product id, 0 none, -1 before the first
  wxString productString;    // of the last device found
  wxString versionString;    // its release number as "%.2x.%.2x"
  uint16_t releaseNumber = 0;
  bool highSpeed = false;

 private:
  wxEvtHandler *target_;
};
