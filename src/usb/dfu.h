// USB Device Firmware Upgrade (DFU 1.1) client.
//
// A context opens one device through the USB device layer and sends the DFU
// class requests over the default control pipe (request type 0x21 / 0xA1,
// wIndex = the interface number). Three operations: detach a device into
// its boot loader (or restart the boot loader), download an image in blocks
// of 4096 bytes closed by a zero-length block, and upload the boot loader's
// text. Results are 0 or negative; nothing is printed or thrown. Progress goes
// out through a callback with numbered events (DFU_EVENT_*).
//
//   dfu_t *dfu = dfu_initialize(vid, 0x0004, 0, 0);
//   if (dfu) {
//     int rc = dfu_upgrade(dfu, image, size, callback);  // 0, -1 or -2
//     const char *text = dfu_get_upload_text(dfu);
//     dfu_close(dfu);
//   }
//
// A context belongs to one thread; every request blocks it, and the wait at
// the end of a download sleeps on the clock seam between status polls.
#pragma once

#include <cstdint>

#include "touchctl/usb/usb_device.h"

typedef struct dfu dfu_t;

// Callback: context, event code, value (a number, or a text pointer for
// DFU_EVENT_DETACH_BEGIN).
typedef void (*dfu_callback_t)(dfu_t *context, unsigned int code, intptr_t value);

// Event codes of the callback.
enum {
  DFU_EVENT_PROGRESS = 1,         // before each DNLOAD block and once after the last: percent sent
  DFU_EVENT_DOWNLOAD_BEGIN = 2,   // 0
  DFU_EVENT_MANIFEST_BEGIN = 3,   // 0: the wait for the end of the download begins
  DFU_EVENT_MANIFEST_POLL = 4,    // 0: after each status poll of that wait
  DFU_EVENT_DOWNLOAD_END = 6,     // 1 done, -1 device ended in dfuERROR, 0 communication failure
  DFU_EVENT_UPLOAD_BEGIN = 7,     // 0
  DFU_EVENT_UPLOAD_END = 8,       // 0 failed, 1 done without a download, 2 done after one
  DFU_EVENT_DETACH_BEGIN = 9,     // the text given to dfu_detach_device
  DFU_EVENT_DETACH_END = 10,      // 1 done, 0 failed
};

// DFU 1.1 states used by the client.
enum {
  DFU_STATE_IDLE = 2,
  DFU_STATE_DNLOAD_IDLE = 5,
  DFU_STATE_UPLOAD_IDLE = 9,
  DFU_STATE_ERROR = 10,
};

// Decoded answer of DFU_GETSTATUS (6 bytes on the wire: bStatus,
// bwPollTimeout as 3 bytes little-endian, bState, iString).
typedef struct dfu_status {
  uint8_t bStatus;
  uint32_t bwPollTimeout;
  uint8_t bState;
  uint8_t iString;
} dfu_status_t;

#define DFU_BLOCK_SIZE 4096
#define DFU_UPLOAD_BLOCK_SIZE 64
#define DFU_TEXT_SIZE 16384
#define DFU_POLL_INTERVAL_MS 100
// Longest wait for the device to leave the manifestation phase after the
// last block; a device still busy then counts as a communication failure.
#define DFU_MANIFEST_TIMEOUT_MS 120000
// Time-out of each class request.
#define DFU_REQUEST_TIMEOUT_MS 5000u
// Product id of a device in its boot loader.
#define DFU_BOOTLOADER_PRODUCT_ID 0x0004

// Opens the device (the interface first, then a single-interface device of
// the ids). serial must be 0. Null when the device does not open.
dfu_t *dfu_initialize(uint16_t vendor_id, uint16_t product_id, int interface_number, int serial);
// Closes the device and frees the context; null is ignored.
void dfu_close(dfu_t *context);

// Detaches the device: on a boot loader (product id 0x0004) first brings it
// to dfuIDLE (GETSTATUS, CLRSTATUS when needed), then DFU_DETACH. 0 or -1.
// A DFU_DETACH that the device stalls, or that fails because the device has
// already left the bus, counts as done (the device drops off while
// answering); a request that times out with the device still there fails.
int dfu_detach_device(dfu_t *context, const char *text, dfu_callback_t callback);

// With an image (size > 0), downloads it and then uploads the device text;
// with a null image only brings the boot loader to idle and uploads the
// text. 0, -1 communication failure, -2 the device ended the download with
// an error status (see dfu_get_message / dfu_get_error_status).
int dfu_upgrade(dfu_t *context, const uint8_t *image, int size, dfu_callback_t callback);

// The text the device uploaded (NUL bytes replaced by spaces), NUL-terminated;
// at most DFU_TEXT_SIZE - 1 bytes are kept, a longer text is cut there.
const char *dfu_get_upload_text(dfu_t *context);
// Text of the last error (a communication error text or a status name), or
// null when none occurred.
const char *dfu_get_message(dfu_t *context);
// DFU status code the device ended a download with in dfuERROR; 0 otherwise.
int dfu_get_error_status(dfu_t *context);
// The opened device (owned by the context).
usb_device_t *dfu_get_device(dfu_t *context);

// 100: milliseconds between status polls at the end of a download.
int dfu_get_poll_interval(void);
// "OK", "ERROR Target", ... for DFU 1.1 status codes 0 to 15; any larger
// code gives "ERROR Unknown Status Value".
const char *dfu_status_name(unsigned int code);
