/*
 * Frames numbered commands and their answers for two transports behind one handle: HID feature
 * reports and fixed-size bulk transfers. qvlink_open picks the transport from the ids; after that
 * a get or set either hands over to the bulk functions or builds the report itself. A get checks
 * the echo and status before it uses the stated length, and a set copies its payload into a zeroed
 * frame, so unused bytes go out as zeros. The channel owns its transport and the transport its USB
 * device, so closing the channel releases the whole chain.
 */
#include "touchctl/usb/qvlink.h"

#include <cstring>
#include <vector>

#include "base/qvlog.h"

#ifndef TOUCH_VENDOR_ID
#define TOUCH_VENDOR_ID 0x1234
#endif

namespace {
// The two magic values tell the handle kinds apart in the assertions; closing writes 0 over them
// before the memory is freed.
constexpr uint32_t kQvlinkMagic = 0xD4E2B105u;
constexpr uint32_t kBulkMagic = 0xD4E2B106u;
// The code sends exactly 4 bytes of each word, so the terminating null never reaches the device.
constexpr const char kSetWord[] = "QVPS";
constexpr const char kGetWord[] = "QVPG";
// HID get: 0xFF, echo, status, length (2), payload.
constexpr int kHidGetHeader = 5;
// HID set: 0xFF, command, length (2), payload.
constexpr int kHidSetHeader = 4;
}  // namespace

struct bulk_transport {
  uint32_t magic = kBulkMagic;
  usb_device_t *device = nullptr;
  int max_size = QVLINK_BULK_MAX_SIZE;
  // While an endpoint is still 0, the direction checks in the read and write functions refuse the
  // transfer with -1.
  int in_endpoint = 0;
  int in_max_packet = 0;
  int out_endpoint = 0;
  int out_max_packet = 0;
};

// In a channel returned by qvlink_open exactly one of hid and bulk is set, and type says which
// one.
struct qvlink {
  uint32_t magic = kQvlinkMagic;
  qvlink_type_t type = QVLINK_TYPE_HID;
  usbhid_device_t *hid = nullptr;
  bulk_transport_t *bulk = nullptr;
};

// --------------------------------------------------------------- bulk transport

bulk_transport_t *bulk_transport_open(uint16_t vendor_id, uint16_t product_id, int interface_number,
                                      const char *serial) {
  QV_ASSERT(serial == NULL);
  usb_device_t *device = usb_device_open(vendor_id, product_id, interface_number, serial);
  if (!device) return nullptr;
  // Each failure undoes only what has been done so far: a failed claim just closes the device,
  // while a failed endpoint search releases the interface first.
  if (usb_device_claim_interface(device) != 0) {
    usb_device_close(device);
    return nullptr;
  }
  auto *t = new bulk_transport;
  t->device = device;
  // An interface without both kinds of bulk pipe still opens; its transfers fail.
  if (usb_device_find_bulk_endpoints(device, &t->in_endpoint, &t->in_max_packet, &t->out_endpoint,
                                     &t->out_max_packet) < 0) {
    usb_device_release_interface(device);
    usb_device_close(device);
    delete t;
    return nullptr;
  }
  t->max_size = QVLINK_BULK_MAX_SIZE;
  return t;
}

void bulk_transport_close(bulk_transport_t *transport) {
  if (!transport) return;
  QV_ASSERT(transport->magic == kBulkMagic);
  usb_device_release_interface(transport->device);
  usb_device_close(transport->device);
  transport->magic = 0;
  delete transport;
}

int bulk_transport_get_max_size(bulk_transport_t *transport) {
  if (!transport) return -1;
  QV_ASSERT(transport->magic == kBulkMagic);
  return transport->max_size;
}

int bulk_transport_read(bulk_transport_t *transport, uint8_t *buffer, int length) {
  if (!transport || !buffer || length <= 0) return -1;
  QV_ASSERT(transport->magic == kBulkMagic);
  // Bit 7 of a USB endpoint address marks the IN direction, so 0x81 passes while 0x01 is refused.
  if ((transport->in_endpoint & 0x80) == 0) return -1;
  return usb_device_bulk_transfer(transport->device, static_cast<uint8_t>(transport->in_endpoint), buffer,
                                  static_cast<uint32_t>(length));
}

int bulk_transport_write(bulk_transport_t *transport, const uint8_t *buffer, int length) {
  if (!transport || !buffer || length <= 0) return -1;
  QV_ASSERT(transport->magic == kBulkMagic);
  if (transport->out_endpoint == 0 || (transport->out_endpoint & 0x80) != 0) return -1;
  // The transfer does not write into an OUT buffer; the copy keeps the
  // caller's bytes const.
  std::vector<uint8_t> copy(buffer, buffer + length);
  return usb_device_bulk_transfer(transport->device, static_cast<uint8_t>(transport->out_endpoint), copy.data(),
                                  static_cast<uint32_t>(length));
}

int bulk_transport_get(bulk_transport_t *transport, uint8_t command, uint8_t *destination) {
  if (!transport) return -1;
  QV_ASSERT(transport->magic == kBulkMagic);
  std::vector<uint8_t> frame(QVLINK_BULK_FRAME_SIZE, 0);
  // The request holds only the 4-byte word and not the command number, so the echo check below is
  // what ties the answer to command.
  if (bulk_transport_write(transport, reinterpret_cast<const uint8_t *>(kGetWord), 4) != 4) return -1;
  int received = bulk_transport_read(transport, frame.data(), QVLINK_BULK_FRAME_SIZE);
  // All 8 header bytes must have arrived before the echo, status and length in them mean anything.
  if (received < QVLINK_BULK_GET_HEADER) return -1;
  if (frame[4] != command || frame[5] != 0) return -1;
  // The length is little-endian: bytes 0x2C, 0x01 give 0x012C = 300.
  const int n = frame[6] | frame[7] << 8;
  if (!destination) return n;  // size query
  // Copy only a payload that fits the stated size and actually arrived.
  if (n + 4 >= transport->max_size || QVLINK_BULK_GET_HEADER + n > received) return -1;
  // With max_size 256 the largest payload that gets here is 251 bytes, and it needs at least 8 +
  // 251 = 259 received bytes.
  if (n > 0) memcpy(destination, frame.data() + QVLINK_BULK_GET_HEADER, static_cast<size_t>(n));
  return n;
}

int bulk_transport_set(bulk_transport_t *transport, uint8_t command, uint16_t length, const uint8_t *payload) {
  if (!transport) return -1;
  QV_ASSERT(transport->magic == kBulkMagic);
  // A payload of 253 bytes gives 7 + 253 = 260 and passes; 254 is refused before anything is sent.
  if (QVLINK_BULK_SET_HEADER + static_cast<int>(length) > QVLINK_BULK_FRAME_SIZE) return -1;
  std::vector<uint8_t> frame(QVLINK_BULK_FRAME_SIZE, 0);
  memcpy(frame.data(), kSetWord, 4);
  frame[4] = command;
  frame[5] = static_cast<uint8_t>(length & 0xFF);
  frame[6] = static_cast<uint8_t>(length >> 8);
  if (length > 0 && payload) memcpy(frame.data() + QVLINK_BULK_SET_HEADER, payload, length);
  // The full frame goes out whatever the payload length, and a partial transfer counts as a
  // failure. On success the caller gets the payload length, not 260.
  if (bulk_transport_write(transport, frame.data(), QVLINK_BULK_FRAME_SIZE) != QVLINK_BULK_FRAME_SIZE) return -1;
  return length;
}

// ------------------------------------------------------------------------ qvlink

qvlink_t *qvlink_open(uint16_t vendor_id, uint16_t product_id, const char *serial) {
  QV_ASSERT(serial == NULL);
  auto *link = new qvlink;
  // The ids alone decide the transport; a failed bulk open is not retried over HID.
  if (vendor_id == TOUCH_VENDOR_ID && product_id == QVLINK_BULK_PRODUCT_ID) {
    link->type = QVLINK_TYPE_BULK;
    link->bulk = bulk_transport_open(vendor_id, product_id, 0, serial);
    if (!link->bulk) {
      delete link;
      return nullptr;
    }
  } else {
    link->type = QVLINK_TYPE_HID;
    link->hid = usbhid_device_open(vendor_id, product_id, serial, USBHID_DEVICE_DEFAULT_USAGE);
    if (!link->hid) {
      delete link;
      return nullptr;
    }
  }
  return link;
}

void qvlink_close(qvlink_t *link) {
  if (!link) return;
  QV_ASSERT(link->magic == kQvlinkMagic);
  if (link->hid) usbhid_device_close(link->hid);
  if (link->bulk) bulk_transport_close(link->bulk);
  link->magic = 0;
  delete link;
}

qvlink_type_t qvlink_get_type(const qvlink_t *link) {
  QV_ASSERT(link != NULL && link->magic == kQvlinkMagic);
  return link->type;
}

int qvlink_get_max_size(qvlink_t *link) {
  if (!link) return -1;
  QV_ASSERT(link->magic == kQvlinkMagic);
  switch (link->type) {
    case QVLINK_TYPE_HID: {
      // The feature length includes the report id byte, hence the - 1: a 64-byte report gives 63.
      // A length of 0 or below becomes -1.
      int length = usbhid_device_get_feature_length(link->hid);
      return length > 0 ? length - 1 : -1;
    }
    case QVLINK_TYPE_BULK:
      return bulk_transport_get_max_size(link->bulk);
  }
  return -1;
}

int qvlink_get(qvlink_t *link, uint8_t command, uint8_t *destination) {
  if (!link) return -1;
  QV_ASSERT(link->magic == kQvlinkMagic);
  if (link->type == QVLINK_TYPE_BULK) return bulk_transport_get(link->bulk, command, destination);
  if (link->type != QVLINK_TYPE_HID) return -1;
  const int length = usbhid_device_get_feature_length(link->hid);
  // The get header takes 5 bytes, and report[4] is read below, so a shorter report cannot be used.
  if (length <= 4) return -1;
  std::vector<uint8_t> report(static_cast<size_t>(length), 0);
  report[0] = QVLINK_HID_REPORT_ID;
  if (usbhid_device_get_feature(link->hid, report.data()) < 0) return -1;
  if (report[1] != command || report[2] != 0) return -1;
  const int n = report[3] | report[4] << 8;
  if (!destination) return n;  // size query
  // With a 64-byte report, n = 59 fills it exactly (5 + 59) and n = 60 is refused.
  if (n + 4 >= length) return -1;  // the payload would run past the report
  if (n > 0) memcpy(destination, report.data() + kHidGetHeader, static_cast<size_t>(n));
  return n;
}

int qvlink_set(qvlink_t *link, uint8_t command, uint16_t length, const uint8_t *payload) {
  if (!link) return -1;
  QV_ASSERT(link->magic == kQvlinkMagic);
  if (link->type == QVLINK_TYPE_BULK) return bulk_transport_set(link->bulk, command, length, payload);
  if (link->type != QVLINK_TYPE_HID) return -1;
  const int report_length = usbhid_device_get_feature_length(link->hid);
  // With a 64-byte report, 60 payload bytes pass (4 + 60 = 64) and 61 are refused. The sum is made
  // in int, so a length near 65535 does not wrap.
  if (report_length <= 0 || static_cast<int>(length) + 3 >= report_length) return -1;
  std::vector<uint8_t> report(static_cast<size_t>(report_length), 0);
  report[0] = QVLINK_HID_REPORT_ID;
  report[1] = command;
  report[2] = static_cast<uint8_t>(length & 0xFF);
  report[3] = static_cast<uint8_t>(length >> 8);
  if (length > 0 && payload) memcpy(report.data() + kHidSetHeader, payload, length);
  if (usbhid_device_set_feature(link->hid, report.data()) < 0) return -1;
  return length;
}
