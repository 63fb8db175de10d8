// USB DFU 1.1 of the simulated touch device.
//
// Boot loader (product id 0x0004, DFU mode on interface 0): DFU_DNLOAD,
// DFU_UPLOAD of its text of key lines, DFU_GETSTATUS (6 bytes), DFU_CLRSTATUS,
// DFU_GETSTATE, DFU_ABORT and a DFU_DETACH that restarts it. A download ends
// with a zero-length block; the manifestation phase then checks the image
// (sim/sim_dfu_image.h) and the device returns to dfuIDLE, or to dfuERROR with
// errFILE (image for something else) or errFIRMWARE (truncated or damaged).
// Requests not valid in the current state are stalled and put the device in
// dfuERROR with errSTALLEDPKT, as DFU 1.1 says; requests that are not DFU
// requests are left to other personalities (the bus stalls them when none
// answers). Blocks are written as they
// arrive, so the next DFU_DNLOAD is taken without a DFU_GETSTATUS between.
//
// After a DFU_DETACH the boot loader leaves the bus and comes back running
// what it holds: a bridge image as the bridge (0x800E), a touch image as
// normal firmware with the image's release number, and, with nothing new,
// the firmware in flash (normal firmware) or, when the last download damaged
// it, the boot loader again.
//
// Normal firmware (DFU runtime on interface 1): DFU_DETACH makes the device
// leave the bus and return as the boot loader; DFU_GETSTATUS / DFU_GETSTATE
// report appIDLE.
//
// Scenario keys:
//   dfu.text            the boot loader's text; C escapes \n \r \t \0 \\ \xHH
//                       (default: #USB_PID=, #PRODUCT_NAME=, #VERSION= and
//                       #ERROR= lines from the normal firmware's identity)
//   dfu.status_length   bytes of a DFU_GETSTATUS answer (6; less is a fault)
//   dfu.start_state     DFU state at power-up (2 dfuIDLE)
//   dfu.start_status    DFU status at power-up (0 OK)
//   dfu.manifest_ms     time the boot loader spends checking an image (300)
//   dfu.detach_ms       time from an accepted DFU_DETACH to leaving the bus (10)
//   dfu.reenumerate_ms  time off the bus before the next firmware appears (500)
//   dfu.refuse_detach   1: normal firmware stalls DFU_DETACH and stays
//   dfu.stay            1: the boot loader always comes back as the boot loader
//   dfu.bootloader_refuse_detach  1: the boot loader stalls DFU_DETACH and
//                       stays
// State kept across re-enumerations (bus values): normal.release (set by a
// touch image), dfu.flash_damaged (1 after a damaged touch image),
// dfu.error (the #ERROR= value of the default text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_bus.h"

namespace sim {

enum DfuState : uint8_t {
  kAppIdle = 0,
  kAppDetach = 1,
  kDfuIdle = 2,
  kDfuDnloadSync = 3,
  kDfuDnbusy = 4,
  kDfuDnloadIdle = 5,
  kDfuManifestSync = 6,
  kDfuManifest = 7,
  kDfuManifestWaitReset = 8,
  kDfuUploadIdle = 9,
  kDfuError = 10,
};

enum DfuStatusCode : uint8_t {
  kDfuOk = 0,
  kDfuErrFile = 2,
  kDfuErrFirmware = 10,
  kDfuErrStalledPkt = 15,
};

// Replaces the C escapes of a scenario text.
std::string dfu_unescape(const std::string &text);

class SimDfuBootLoader : public DeviceHandler {
 public:
  explicit SimDfuBootLoader(const Scenario &sc);

  int on_control_in(SimDevice &dev, const usb::Setup &setup, uint8_t *buffer, size_t capacity) override;
  int on_control_out(SimDevice &dev, const usb::Setup &setup, const uint8_t *data) override;

  uint8_t state() const { return state_; }
  uint8_t status() const { return status_; }
  // Bytes of the current or last download.
  const std::vector<uint8_t> &image() const { return image_; }

 private:
  int stall(uint8_t status = kDfuErrStalledPkt);
  void finish_manifest(SimDevice &dev);
  void detach(SimDevice &dev);

  uint8_t state_;
  uint8_t status_;
  int status_length_;
  uint64_t manifest_ms_;
  uint64_t manifest_end_ms_ = 0;
  uint64_t detach_ms_;
  uint64_t reenumerate_ms_;
  bool stay_;
  bool refuse_detach_;
  uint16_t bridge_pid_;
  uint16_t touch_pid_;
  std::string text_;
  std::vector<uint8_t> image_;
  uint16_t next_block_ = 0;
  size_t upload_pos_ = 0;
  // What the boot loader runs after the next detach: 0 nothing new, else the
  // kind of the image that passed its check.
  uint16_t boot_kind_ = 0;
};

class SimDfuRuntime : public DeviceHandler {
 public:
  SimDfuRuntime(const Scenario &sc, int interface);

  int on_control_in(SimDevice &dev, const usb::Setup &setup, uint8_t *buffer, size_t capacity) override;
  int on_control_out(SimDevice &dev, const usb::Setup &setup, const uint8_t *data) override;

  int detach_requests() const { return detach_requests_; }

 private:
  int interface_;
  bool refuse_detach_;
  uint64_t detach_ms_;
  uint64_t reenumerate_ms_;
  bool detaching_ = false;
  int detach_requests_ = 0;
};

}  // namespace sim
