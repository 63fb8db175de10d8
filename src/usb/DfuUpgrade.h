// Firmware upgrade and RAM boot of the touch device over USB DFU 1.1.
//
// Upgrade() finds the device, detaches normal firmware into its boot loader
// (product id 0x0004), downloads the image, and with detachAfter restarts the
// boot loader into the new firmware and waits for it: the bridge (0x800E)
// when waitForBridge is set, otherwise any device of the vendor id that is
// not the boot loader. Progress goes out as queued copies of the caller's
// wxCommandEvent (text prefixed with the progress label, percent as its
// integer); every step is written to the device log.
//
// The progress label, handler and event are process-wide: every construction
// sets them, so only one upgrade may run at a time. Operations block the
// calling worker thread (100-ms polls and 1000-ms pauses on the clock seam).
//
//   DfuUpgrade dfu(image, size, app, &progressEvent, false, 30000);
//   DfuUpgrade::SetProgressLabel("Touch Firmware");
//   bool ok = dfu.Upgrade(true);
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class DfuUpgrade {
 public:
  // image must outlive the object; it is handed to the boot loader unchanged.
  DfuUpgrade(const unsigned char *image, int size, wxEvtHandler *handler, wxCommandEvent *event,
             bool waitForBridge, int timeoutMs);

  // The whole sequence; true on success.
  bool Upgrade(bool detachAfter);
  // Waits up to timeoutMs for a device (0xFFFF: any device of the vendor id;
  // 0x800E: the bridge); returns the product id found or 0.
  int WaitForDeviceWithProgress(int productId);

  // DFU detach of the device with that product id through the interface.
  static bool Detach(int productId, int interfaceNumber);
  // Downloads the image into the boot loader with that product id.
  static bool Download(int productId, const unsigned char *image, int size);
  // The text the boot loader uploads; empty when it does not answer.
  static wxString ReadDeviceText(int productId);
  // ReadDeviceText of the boot loader (0x0004).
  static wxString ReadBootloaderText();
  // The value after the first occurrence of key up to the next line feed
  // (a carriage return before it is dropped); empty when the key or the line
  // feed is missing.
  static wxString GetKeyValue(const wxString &text, const wxString &key);
  // Prefix of the progress texts; set it after constructing, which resets it
  // to "Upgrade FW".
  static void SetProgressLabel(const wxString &label);

 private:
  // exceptBootLoader: any device but the boot loader counts (productId 0xFFFF).
  int WaitForDevice(int productId, bool exceptBootLoader);

  const unsigned char *image;
  int size;
  int timeoutMs;
  int dfuProductId;
  bool waitForBridge;
};

// Boots the built-in bridge firmware into the device's RAM ("Ram-boot", 30 s
// waits) and waits for the bridge on 0x800E.
bool RamBootTouchDevice(wxEvtHandler *handler, wxCommandEvent *event);
