// The parameter channel: carries the device's numbered parameter commands
// (parameter store, device-described queries, device log, restart, firmware
// transfer) between host and firmware, either as HID feature report 255 on the
// device's vendor HID interface or as "QVPS"/"QVPG" bulk transfers on interface
// 0 of the bridge (product id 0x800E). One get and one set operation hide the
// difference.
//
// HID framing (feature report 255, every report has the device's feature
// report length L including the id byte; little-endian):
//   set: 0xFF, command, payload length n (16 bits), n bytes, zeros to L
//   get: 0xFF, command echo, status (0 = accepted), n (16 bits), n bytes
// Bulk framing:
//   set: one OUT transfer of 260 bytes: "QVPS", command, n (16 bits), n bytes,
//        zeros to 260
//   get: OUT "QVPG", then one IN transfer of up to 260 bytes: 4 bytes not
//        examined ("ACK!"), command echo, status, n (16 bits), n bytes
//
// Nothing is printed: every failure is -1 (or null from the open functions) and
// the caller reports it. A channel is used by one thread at a time.
#pragma once

#include <cstdint>

#include "touchctl/usb/usb_device.h"
#include "touchctl/usb/usbhid_device.h"

typedef enum {
  QVLINK_TYPE_HID = 1,
  QVLINK_TYPE_BULK = 2,
} qvlink_type_t;

typedef struct qvlink qvlink_t;
typedef struct bulk_transport bulk_transport_t;

// Product id whose parameter channel is the bulk transport.
#define QVLINK_BULK_PRODUCT_ID 0x800E
// Report id of the HID parameter reports.
#define QVLINK_HID_REPORT_ID 0xFF
// Size of every bulk parameter transfer, and the largest payload the bulk
// transport states.
#define QVLINK_BULK_FRAME_SIZE 260
#define QVLINK_BULK_MAX_SIZE 256
// Bytes in front of the payload of a bulk set ("QVPS", command, length) and of
// a bulk answer ("ACK!", echo, status, length).
#define QVLINK_BULK_SET_HEADER 7
#define QVLINK_BULK_GET_HEADER 8

// Guard word of the device-described query list: the device answers the query
// count and query descriptor commands only when their payload starts with it.
#define QVLINK_QUERY_GUARD 0x51C7A2E9u

// Numbered commands of the parameter channel that this library speaks.
enum {
  QVLINK_CMD_READ_PARAMETER = 6,
  QVLINK_CMD_WRITE_PARAMETER = 7,
  QVLINK_CMD_GET_QUERY_COUNT = 14,
  QVLINK_CMD_GET_QUERY = 15,
  QVLINK_CMD_SET_QUERY_VERSION = 16,
  QVLINK_CMD_GET_QUERY_VERSION = 17,
};

// Opens the channel of the device: the build's vendor id with product id
// 0x800E opens the bulk transport on interface 0, every other pair the HID
// interface of usage 0xF1 on usage page 0xFF01. serial must be null. Null when
// the device could not be opened.
qvlink_t *qvlink_open(uint16_t vendor_id, uint16_t product_id, const char *serial);
// Closes the device and frees the channel; null is ignored.
void qvlink_close(qvlink_t *link);
// The transport the channel uses.
qvlink_type_t qvlink_get_type(const qvlink_t *link);
// The largest payload the channel states: the feature report length - 1 over
// HID, 256 over bulk. A set takes at most this - 3 bytes (the feature report
// length - 4; 253 over bulk, what the 260-byte transfer holds).
int qvlink_get_max_size(qvlink_t *link);
// Reads the answer to command. Accepted (right echo, status 0): the payload
// length n, and the payload is copied to destination. With a null destination
// nothing is copied and n is returned (a size query). -1 when the transfer
// fails, the answer is refused, or a payload asked for does not fit the
// report (destination is then untouched). The destination must hold
// qvlink_get_max_size bytes.
int qvlink_get(qvlink_t *link, uint8_t command, uint8_t *destination);
// Sends command with a payload of length bytes (a null payload sends zeros).
// Returns length, or -1 when it does not fit or the transfer fails.
int qvlink_set(qvlink_t *link, uint8_t command, uint16_t length, const uint8_t *payload);

// The bulk transport on its own (used by qvlink for product id 0x800E).
bulk_transport_t *bulk_transport_open(uint16_t vendor_id, uint16_t product_id, int interface_number,
                                      const char *serial);
void bulk_transport_close(bulk_transport_t *transport);
// 256, or -1 for a null transport.
int bulk_transport_get_max_size(bulk_transport_t *transport);
// One bulk transfer on the IN / OUT endpoint; the count or -1.
int bulk_transport_read(bulk_transport_t *transport, uint8_t *buffer, int length);
int bulk_transport_write(bulk_transport_t *transport, const uint8_t *buffer, int length);
// The bulk framing of qvlink_get / qvlink_set.
int bulk_transport_get(bulk_transport_t *transport, uint8_t command, uint8_t *destination);
int bulk_transport_set(bulk_transport_t *transport, uint8_t command, uint16_t length, const uint8_t *payload);
