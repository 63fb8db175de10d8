// The command pipe of the touch controller: one bulk OUT pipe for commands
// and one bulk IN pipe for answers and frames, on one interface of the
// device. Built on the USB seam (platform/usb.h), so it runs on real devices
// (libusb) or on the simulated device; every wait goes through the clock
// seam.
//
// The device is found by a table of device types (product ids under the
// build's vendor id). The search is retried for a short while, since the
// device may still be enumerating after a reset. Each read and write holds a
// mutex of the handle for its whole duration, so single transfers on one
// handle never interleave; a command and its answer are two calls, so a
// caller sharing a handle between threads serialises whole exchanges itself.
//
// Results: QVUSB_OK, QVUSB_OPEN_FAILED, QVUSB_UNSUPPORTED, QVUSB_IO_FAILED.
#pragma once

#include <cstdint>

typedef struct qvusb qvusb_t;

enum {
  QVUSB_OK = 0,
  QVUSB_OPEN_FAILED = 1,   // device not found or not usable
  QVUSB_UNSUPPORTED = 4,   // device type that cannot be opened
  QVUSB_IO_FAILED = 10,    // input/output failure
};

// Device types: 0 -> 0x800E (bridge board, also a controller), 1 -> 0x8008
// (listed, not opened), 2 -> 0x002A, 3 -> 0x80FF.
#define QVUSB_DEVICE_TYPES 4

// Interface classes the search goes through, in this order:
//  0  the controller's command interface: a vendor-specific interface
//     numbered 0;
//  1  any vendor-specific interface (the first of the device);
//  2  any USB device: its first interface, whatever its class.
#define QVUSB_INTERFACE_CLASSES 3

// The device search makes this many attempts, sleeping between them.
#define QVUSB_SEARCH_ATTEMPTS 5
#define QVUSB_SEARCH_SLEEP_MS 200
// Time-out of each read from the IN pipe.
#define QVUSB_READ_TIMEOUT_MS 1000u
// Time-out of each write to the OUT pipe.
#define QVUSB_WRITE_TIMEOUT_MS 5000u

// Allocates a closed handle and stores it through p. Returns 0.
int qvusb_create(qvusb_t **p);
// Frees a closed handle (asserted) and sets *p to null. Returns 0.
int qvusb_destroy(qvusb_t **p);

// Finds and opens the device of the type (serial must be null) and sets up
// its pipes. Returns QVUSB_OK, QVUSB_OPEN_FAILED after 5 empty search
// attempts 200 ms apart or a pipe set-up failure, QVUSB_UNSUPPORTED for a
// type other than 0, 2 and 3.
int qvusb_open(qvusb_t *p, int device_type, const char *serial);
// Releases the interface. Takes no lock: call it while no transfer runs.
// Returns 0.
int qvusb_close(qvusb_t *p);

// Reads up to length bytes (the buffer is cleared first); *received gets the
// count. Stops early, with QVUSB_OK, when nothing more arrives within the
// pipe time-out; QVUSB_IO_FAILED only when the pipe fails after part of the
// data arrived.
int qvusb_read(qvusb_t *p, uint8_t *buf, uint32_t length, uint32_t *received);
// qvusb_read with timeout_ms in place of the pipe time-out, for a caller that
// only wants what is already on its way (draining a stopped stream).
int qvusb_read_within(qvusb_t *p, uint8_t *buf, uint32_t length, uint32_t *received, uint32_t timeout_ms);
// Reads exactly length bytes; anything less is QVUSB_IO_FAILED.
int qvusb_read_simple(qvusb_t *p, uint8_t *buf, uint32_t length);
// Writes the whole buffer. QVUSB_IO_FAILED when the handle is not open or the
// pipe fails.
int qvusb_write(qvusb_t *p, const uint8_t *buf, uint16_t length);

// Product id of a device type (0 to 3).
uint16_t qvusb_get_pid(int device_type);

// One search through one interface class (0 to QVUSB_INTERFACE_CLASSES - 1):
// opens the first matching device's interface of that class and keeps it in
// the handle. 0xFFFF for either id matches any. Returns the opened device (an
// opaque pointer owned by the handle) or null.
void *qvusb_search_device(qvusb_t *p, int interface_class, uint16_t vendor_id, uint16_t product_id);

// The interface class through which the open device was found, -1 when
// closed.
int qvusb_get_search_class(const qvusb_t *p);
// 1 while the handle is open, else 0.
int qvusb_is_open(const qvusb_t *p);
// Product id of the open device as it describes itself (0 when closed).
uint16_t qvusb_get_device_product_id(const qvusb_t *p);
