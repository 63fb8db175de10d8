/*
 * Finds one USB interface among the devices present and runs blocking bulk transfers over it.
 * qvusb_open goes through the interface classes with qvusb_search_device, which leaves the opened
 * interface in the record, and then picks the pipes from its endpoints. The read calls share one
 * loop and differ in their time-out and in how they judge a short result. Reads and writes hold
 * the mutex, whereas opening, searching and closing change the handle without it. The expected
 * order is create, open, transfers, close, destroy.
 */
#include "touchctl/usb/qvusb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "base/qvlog.h"

#ifndef TOUCH_VENDOR_ID
#define TOUCH_VENDOR_ID 0x1234
#endif

#define VALID_POINTER(x) ((x) != NULL)

namespace {

struct DeviceId {
  uint32_t vendor_id;
  uint32_t product_id;
};

// The index is the device type. Row 1 serves only qvusb_get_pid, because qvusb_open refuses that
// type.
const DeviceId kDeviceTypes[QVUSB_DEVICE_TYPES] = {
    {TOUCH_VENDOR_ID, 0x800E},
    {TOUCH_VENDOR_ID, 0x8008},
    {TOUCH_VENDOR_ID, 0x002A},
    {TOUCH_VENDOR_ID, 0x80FF},
};

constexpr size_t kDescriptorSize = 32;

// NoMoreData covers an empty transfer, a handle without pipes and an error before the first byte;
// Failed is kept for an error after part of the data arrived.
enum class ReadOutcome { Complete, NoMoreData, Failed };

}  // namespace

struct qvusb {
  // The opened interface (owned), and the same interface once its pipes are
  // set up; both null when closed.
  usb::Handle *usb_file_handle = nullptr;
  // A second pointer to the object in usb_file_handle, so release deletes that one and clears
  // both.
  usb::Handle *usb_handle = nullptr;
  uint8_t out_pipe = 0;
  uint8_t in_pipe = 0;
  uint32_t read_timeout_ms = 0;
  uint8_t descriptor[kDescriptorSize] = {};
  int search_class = -1;
  std::mutex mutex;
};

namespace {

// The standard 18-byte device descriptor of an enumerated device.
void fill_descriptor(uint8_t *d, const usb::DeviceInfo &info) {
  memset(d, 0, kDescriptorSize);
  d[0] = 18;  // bLength
  d[1] = 1;   // bDescriptorType: device
  d[2] = 0x00;
  d[3] = 0x02;  // bcdUSB 2.00
  d[7] = 64;    // bMaxPacketSize0
  d[8] = static_cast<uint8_t>(info.vendor_id);
  d[9] = static_cast<uint8_t>(info.vendor_id >> 8);
  // Ids are stored low byte first: 0x800E becomes 0x0E here and 0x80 in the next byte. The search
  // and the product id getter rebuild them in the same order.
  d[10] = static_cast<uint8_t>(info.product_id);
  d[11] = static_cast<uint8_t>(info.product_id >> 8);
  d[12] = static_cast<uint8_t>(info.release);
  d[13] = static_cast<uint8_t>(info.release >> 8);
  d[17] = 1;  // bNumConfigurations
}

// The interface of a device that an interface class finds, or -1.
int interface_of_class(const usb::DeviceInfo &info, int interface_class) {
  for (const usb::Interface &i : info.interfaces) {
    switch (interface_class) {
      case 0:
        if (i.cls == usb::kClassVendor && i.number == 0) return i.number;
        break;
      case 1:
        if (i.cls == usb::kClassVendor) return i.number;
        break;
      default:
        return i.number;
    }
  }
  // A device that lists no interfaces also ends here, whatever the class.
  return -1;
}

// Deleting a null handle does nothing, so this also works on a closed record. The pipes, the
// time-out and the descriptor keep their old values.
void release(qvusb_t *p) {
  delete p->usb_file_handle;
  p->usb_file_handle = nullptr;
  p->usb_handle = nullptr;
  p->search_class = -1;
}

// Reads into buf until it is full or nothing more comes within timeout_ms.
// The caller holds the mutex.
ReadOutcome read_locked(qvusb_t *p, uint8_t *buf, uint32_t length, uint32_t *count, uint32_t timeout_ms) {
  // Clearing first means that after a short read the bytes beyond *count are 0 rather than
  // leftovers.
  memset(buf, 0, length);
  *count = 0;
  if (length == 0) return ReadOutcome::Complete;
  if (!p->usb_handle) return ReadOutcome::NoMoreData;
  // The time-out applies to each transfer, not to the whole request: 4096 bytes arriving in pieces
  // of 512 take 8 passes, each with its own wait.
  for (;;) {
    int n = p->usb_handle->bulk_read(p->in_pipe, buf + *count, length - *count, timeout_ms);
    if (n < 0) {
      // qvusb_read then returns QVUSB_OK with a count of 0, while qvusb_read_simple turns the
      // shortage into QVUSB_IO_FAILED.
      if (*count == 0) return ReadOutcome::NoMoreData;
      QV_ERROR("USB: Failed to read from pipe, error: %d\n", n);
      return ReadOutcome::Failed;
    }
    if (n == 0) return ReadOutcome::NoMoreData;
    *count += static_cast<uint32_t>(n);
    if (*count >= length) return ReadOutcome::Complete;
  }
}

}  // namespace

int qvusb_create(qvusb_t **p) {
  QV_ASSERT(VALID_POINTER(p));
  qvusb_t *q = new (std::nothrow) qvusb;
  if (!q) {
    QV_ERROR("calloc failed\n");
    exit(1);
  }
  *p = q;
  return 0;
}

int qvusb_destroy(qvusb_t **p) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(VALID_POINTER(*p));
  QV_ASSERT((*p)->usb_handle == NULL);
  // A lone qvusb_search_device sets only this pointer, so even without qvusb_open the handle must
  // be closed before it is destroyed.
  QV_ASSERT((*p)->usb_file_handle == NULL);
  delete *p;
  *p = nullptr;
  return 0;
}

uint16_t qvusb_get_pid(int device_type) {
  QV_ASSERT(device_type >= 0 && device_type < QVUSB_DEVICE_TYPES);
  return static_cast<uint16_t>(kDeviceTypes[device_type].product_id);
}

void *qvusb_search_device(qvusb_t *p, int interface_class, uint16_t vendor_id, uint16_t product_id) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(interface_class >= 0 && interface_class < QVUSB_INTERFACE_CLASSES);
  std::shared_ptr<usb::Backend> backend = usb::usb_backend();
  if (!backend) return nullptr;
  std::vector<usb::DeviceInfo> present;
  if (backend->enumerate(vendor_id, product_id, &present) != 0) return nullptr;
  for (const usb::DeviceInfo &info : present) {
    int number = interface_of_class(info, interface_class);
    if (number < 0) continue;
    std::unique_ptr<usb::Handle> h = backend->open(info, number);
    // An interface that cannot be opened does not end the search; the next device is tried.
    if (!h) continue;
    fill_descriptor(p->descriptor, h->device());
    uint16_t vid = static_cast<uint16_t>(p->descriptor[8] | p->descriptor[9] << 8);
    uint16_t pid = static_cast<uint16_t>(p->descriptor[10] | p->descriptor[11] << 8);
    // The ids are checked again as the opened handle reports them. On a mismatch h is destroyed,
    // which gives the interface up before the loop goes on.
    if (!usb::ids_match(vid, pid, vendor_id, product_id)) continue;
    // This must come before the new handle is stored, or release would delete the new one. A
    // search that finds nothing never gets here and keeps the previous interface.
    release(p);
    p->usb_file_handle = h.release();
    p->search_class = interface_class;
    return p->usb_file_handle;
  }
  return nullptr;
}

int qvusb_open(qvusb_t *p, int device_type, const char *serial) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(serial == NULL);
  // The type is checked before release, so a refused type leaves an already open device untouched.
  if (device_type != 0 && device_type != 2 && device_type != 3) {
    QV_ERROR("Unsupported device type\n");
    return QVUSB_UNSUPPORTED;
  }
  release(p);
  const DeviceId &id = kDeviceTypes[device_type];
  for (int attempt = 1;; ++attempt) {
    bool found = false;
    for (int cls = 0; cls < QVUSB_INTERFACE_CLASSES && !found; ++cls)
      found = qvusb_search_device(p, cls, static_cast<uint16_t>(id.vendor_id),
                                  static_cast<uint16_t>(id.product_id)) != nullptr;
    if (found) break;
    // The last attempt returns without sleeping, so a failed search sleeps four times, 800 ms in
    // all.
    if (attempt == QVUSB_SEARCH_ATTEMPTS) return QVUSB_OPEN_FAILED;
    clock_sleep_ms(QVUSB_SEARCH_SLEEP_MS);
  }

  p->usb_handle = p->usb_file_handle;
  usb::Interface intf;
  if (!p->usb_handle->query_interface(&intf)) {
    QV_ERROR("Could not QueryInterfaceSettings\n\n");
    release(p);
    return QVUSB_OPEN_FAILED;
  }
  bool have_in = false, have_out = false;
  // If the interface lists several bulk endpoints of one direction, the last one is used.
  for (const usb::Endpoint &ep : intf.endpoints) {
    if (ep.type != usb::kBulk) continue;
    if (ep.is_in()) {
      p->in_pipe = ep.address;
      p->read_timeout_ms = QVUSB_READ_TIMEOUT_MS;
      have_in = true;
    } else {
      p->out_pipe = ep.address;
      have_out = true;
    }
  }
  if (!have_in || !have_out) {
    QV_ERROR("Could not Find Bulk In and Out Endpoints\n");
    release(p);
    return QVUSB_OPEN_FAILED;
  }
  return QVUSB_OK;
}

int qvusb_close(qvusb_t *p) {
  QV_ASSERT(VALID_POINTER(p));
  release(p);
  return 0;
}

int qvusb_read(qvusb_t *p, uint8_t *buf, uint32_t length, uint32_t *received) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(VALID_POINTER(buf));
  QV_ASSERT(VALID_POINTER(received));
  std::lock_guard<std::mutex> lock(p->mutex);
  return read_locked(p, buf, length, received, p->read_timeout_ms) == ReadOutcome::Failed ? QVUSB_IO_FAILED
                                                                                          : QVUSB_OK;
}

int qvusb_read_within(qvusb_t *p, uint8_t *buf, uint32_t length, uint32_t *received, uint32_t timeout_ms) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(VALID_POINTER(buf));
  QV_ASSERT(VALID_POINTER(received));
  std::lock_guard<std::mutex> lock(p->mutex);
  return read_locked(p, buf, length, received, timeout_ms) == ReadOutcome::Failed ? QVUSB_IO_FAILED : QVUSB_OK;
}

int qvusb_read_simple(qvusb_t *p, uint8_t *buf, uint32_t length) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(VALID_POINTER(buf));
  std::lock_guard<std::mutex> lock(p->mutex);
  uint32_t count = 0;
  ReadOutcome outcome = read_locked(p, buf, length, &count, p->read_timeout_ms);
  if (outcome == ReadOutcome::Failed) return QVUSB_IO_FAILED;
  // Any shortage counts as a failure here, whatever its cause, though the bytes that did arrive
  // stay at the front of buf.
  if (count < length) {
    QV_ERROR("Timeout from qvusb_read: %d; %d of %d bytes left\n", 0, static_cast<int>(length - count),
             static_cast<int>(length));
    return QVUSB_IO_FAILED;
  }
  return QVUSB_OK;
}

int qvusb_write(qvusb_t *p, const uint8_t *buf, uint16_t length) {
  QV_ASSERT(VALID_POINTER(p));
  QV_ASSERT(VALID_POINTER(buf));
  std::lock_guard<std::mutex> lock(p->mutex);
  if (!p->usb_handle) return QVUSB_IO_FAILED;
  uint32_t sent = 0;
  // A transfer may take only part of the data: if 512 of 1000 bytes go out, the next pass offers
  // the remaining 488. A length of 0 sends nothing and succeeds.
  while (sent < length) {
    int n = p->usb_handle->bulk_write(p->out_pipe, buf + sent, length - sent, QVUSB_WRITE_TIMEOUT_MS);
    // A count of 0 is treated as a failure too, since retrying without progress could loop
    // forever.
    if (n <= 0) {
      QV_ERROR("Bin data TX fail\n");
      return QVUSB_IO_FAILED;
    }
    sent += static_cast<uint32_t>(n);
  }
  return QVUSB_OK;
}

int qvusb_get_search_class(const qvusb_t *p) {
  QV_ASSERT(VALID_POINTER(p));
  // After a lone search this gives the class even though qvusb_is_open still returns 0.
  return p->usb_file_handle ? p->search_class : -1;
}

int qvusb_is_open(const qvusb_t *p) {
  QV_ASSERT(VALID_POINTER(p));
  return p->usb_handle != nullptr ? 1 : 0;
}

uint16_t qvusb_get_device_product_id(const qvusb_t *p) {
  QV_ASSERT(VALID_POINTER(p));
  // Closing leaves the descriptor bytes in place, so without this check a closed handle would
  // report the previous device's id.
  if (!p->usb_handle) return 0;
  return static_cast<uint16_t>(p->descriptor[10] | p->descriptor[11] << 8);
}
