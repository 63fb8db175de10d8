// Inside of the touch-controller driver, shared by its source files
// (qvasic_driver*.cpp). Not for other users.
//
// Wire conventions of every command: a word is 4 ASCII bytes written as one
// transfer; the positive answer is the 4 bytes "ACK!"; every read is exact
// (bounded by the pipe's read time-out per transfer); long-running commands
// send progress bytes ended by EOT before the "ACK!". The helpers below print
// the driver's log lines on failure, so callers only add their own context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/usb/qvusb.h"

#define QVASIC_DRIVER_MAGIC 0xD4E2A103u
#define VALID_DRIVER(d) ((d) != NULL && (d)->magic == QVASIC_DRIVER_MAGIC)

#define QVASIC_EOT 0x04
#define QVASIC_ACK "ACK!"

// Overall bounds of the loops that read until the controller goes quiet or
// ends a progress report: a controller that keeps sending cannot hold the
// host longer than this (clock seam) or, for progress, this many bytes.
#define QVASIC_DRIVER_PROGRESS_LIMIT_MS 300000u
#define QVASIC_DRIVER_PROGRESS_LIMIT_BYTES 65536u
#define QVASIC_DRIVER_FLUSH_LIMIT_MS 30000u
// Wait of each read of a flush. A stopped controller has sent what was in
// flight (at most the rest of a frame) long before this, so a flush of a
// silent pipe costs four of these, not four pipe time-outs; a controller
// still streaming (200 frames a second) never leaves the pipe this quiet.
#define QVASIC_DRIVER_FLUSH_READ_TIMEOUT_MS 20u

struct qvasic_driver {
  uint32_t magic;
  // Scan controllers addressed by the settings commands (0 to n - 1).
  uint8_t num_scan_controllers;
  // The command pipe, owned.
  qvusb_t *usb;
  // Scan-controller firmware image (owned, null when none) and its length.
  uint8_t *zev_fw;
  uint16_t zev_fw_size;
  // 1: "FWDL" / "ATFR" and no "IOPT"; 0: "FWDA" / "ATFP".
  uint8_t download_mode;
  // Product id of the opened device type.
  uint16_t product_id;
};

// Writes the bytes as one call of the pipe (at most 65535). On failure prints
// "Write to USB failed" and the first 20 bytes in hex.
bool qvasic_driver_write(qvasic_driver_t *driver, const uint8_t *bytes, size_t length);
// Writes a command word (or any text) without its NUL.
bool qvasic_driver_write_string(qvasic_driver_t *driver, const char *word);
// Reads exactly length bytes.
bool qvasic_driver_read(qvasic_driver_t *driver, uint8_t *buffer, uint32_t length);
// Reads 4 bytes and checks they are "ACK!".
bool qvasic_driver_read_ack(qvasic_driver_t *driver);
// Reads progress bytes until EOT (echoing the letters X/x after "INTT
// calibration in progress: "), then the "ACK!". Gives up, false, when the
// progress goes on past the bounds above.
bool qvasic_driver_read_progress(qvasic_driver_t *driver);
// Reads and drops 512-byte chunks, each read waiting at most the flush read
// time-out, until the fourth read that fails or returns nothing, or the
// flush bound above passes.
void qvasic_driver_flush(qvasic_driver_t *driver);
