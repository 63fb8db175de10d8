// The touch-controller driver: the host side of the controller's command
// protocol over its command pipe (qvusb). Commands are 4-letter ASCII words,
// some with fixed-width little-endian arguments; the controller answers
// "ACK!", and long-running commands send progress bytes ended by EOT (0x04)
// before it.
//
// This module opens a controller (device search over the device types,
// product-name check, EVDD trim, calibration option, scan-controller firmware
// download) and closes it. Further command words live in other source files
// of the driver on top of qvasic_driver_internal.h.
//
// A driver is used by one thread at a time; the pipe makes single transfers
// atomic, not whole exchanges.
#pragma once

#include <cstdint>

typedef struct qvasic_driver qvasic_driver_t;

// Open modes.
enum {
  QVASIC_DRIVER_MODE_EMPTY_DOWNLOAD = 0,  // trim, option, then the download exchange without an image
  QVASIC_DRIVER_MODE_NO_OPTION = 1,       // trim only; the calibration option is not sent
  QVASIC_DRIVER_MODE_FIRMWARE = 2,        // trim, option, then download the firmware file
};

// Largest scan-controller firmware image the download takes.
#define QVASIC_DRIVER_MAX_FIRMWARE 0x7FFF

// Opens the first controller found among device types 0, 2 and 3 and brings
// it up:
//  - verify_product_name: ask "NAME" and compare with the expected name;
//  - bare_open: stop after the name check, send nothing else;
//  - evdd_trim: ask "ETR2" for the trimmed EVDD voltage;
//  - calibration_option: send "COPT" (not in mode 1);
//  - download_mode: 1 downloads with "FWDL" (and acquires with "ATFR"),
//    0 with "FWDA" (the controller then calibrates and reports progress);
//  - firmware_path: the scan-controller firmware file, read in mode 2 only;
//  - serial: must be null.
// Returns the driver, or null after printing why (all resources released).
qvasic_driver_t *qvasic_driver_open(int32_t mode, uint8_t verify_product_name, uint8_t evdd_trim,
                                    uint8_t bare_open, uint8_t calibration_option, uint8_t download_mode,
                                    const char *firmware_path, const char *serial);
// Closes the pipe and frees the driver. Sends nothing to the controller.
void qvasic_driver_close(qvasic_driver_t *driver);

// Sends the firmware image held by the driver ("FWDL"/"FWDA", 16-bit size,
// image) and waits for the controller's answer. true on success.
bool qvasic_driver_download_firmware(qvasic_driver_t *driver);
// true when the controller names itself as expected ("R-VN38-002a").
bool qvasic_driver_verify_product_name(qvasic_driver_t *driver);
// Sends "STOP" and drops whatever the controller still sends. false only
// when the write fails.
bool qvasic_driver_stop(qvasic_driver_t *driver);

// Product id of the device type that was opened.
uint16_t qvasic_driver_get_product_id(const qvasic_driver_t *driver);
// Size of the firmware image held (0 when none).
uint16_t qvasic_driver_get_firmware_size(const qvasic_driver_t *driver);
