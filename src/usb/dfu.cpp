#include "usb/dfu.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "base/qvlog.h"

namespace {

constexpr uint32_t kDfuMagic = 0xD4E2B120u;

constexpr uint8_t kDfuDetach = 0;
constexpr uint8_t kDfuDnload = 1;
constexpr uint8_t kDfuUpload = 2;
constexpr uint8_t kDfuGetStatus = 3;
constexpr uint8_t kDfuClrStatus = 4;
constexpr uint8_t kDfuAbort = 6;

// wValue of DFU_DETACH: how long the device waits for a bus reset, in ms.
constexpr uint16_t kDetachTimeoutMs = 1000;

const char *const kErrorSync = "\n[ERROR: Communication error (1)]\n";
const char *const kErrorClear = "\n[ERROR: Communication error (2)]\n";
const char *const kErrorAbort = "\n[ERROR: Communication error (3)]\n";
const char *const kErrorDownload = "\n[ERROR: Communication error (4)]\n";
const char *const kErrorManifest = "\n[ERROR: Communication error (5)]\n";

}  // namespace

struct dfu {
  uint32_t magic = kDfuMagic;
  const char *message = nullptr;
  usb_device_t *device = nullptr;
  int32_t status = 0;
  char text[DFU_TEXT_SIZE] = {};
};

#define VALID_CONTEXT(c) ((c) != nullptr && (c)->magic == kDfuMagic)

namespace {

void notify(dfu_t *context, dfu_callback_t callback, unsigned int code, intptr_t value) {
  if (callback) callback(context, code, value);
}

// Whether a device with these ids is still enumerated.
bool device_present(usb_device_t *device) {
  std::shared_ptr<usb::Backend> backend = usb::usb_backend();
  if (!backend) return false;
  std::vector<usb::DeviceInfo> found;
  if (backend->enumerate(usb_device_get_vendor_id(device), usb_device_get_product_id(device), &found) != 0)
    return false;
  return !found.empty();
}

int dfu_request_detach(usb_device_t *device) {
  int transferred = 0;
  uint64_t start = clock_now_ms();
  if (usb_device_control_write(device, kDfuDetach, kDetachTimeoutMs, nullptr, 0, &transferred) == 0) return 0;
  // A device that detaches at once may stall the request or be gone before
  // the status stage: both mean it took the detach. A request that ran into
  // its time-out with the device still on the bus was not taken.
  bool timed_out = clock_now_ms() - start >= DFU_REQUEST_TIMEOUT_MS;
  if (!timed_out) return 0;
  return device_present(device) ? -1 : 0;
}

int dfu_download_block(usb_device_t *device, const uint8_t *data, int length, uint16_t block_number) {
  int transferred = 0;
  if (usb_device_control_write(device, kDfuDnload, block_number, const_cast<uint8_t *>(data),
                               static_cast<uint16_t>(length), &transferred) != 0)
    return -1;
  return transferred;
}

int dfu_upload_block(usb_device_t *device, uint8_t *buffer, uint16_t block_number) {
  int transferred = 0;
  if (usb_device_control_read(device, kDfuUpload, block_number, buffer, DFU_UPLOAD_BLOCK_SIZE, &transferred) != 0)
    return -1;
  if (transferred < 0 || transferred > DFU_UPLOAD_BLOCK_SIZE) return -1;
  return transferred;
}

int dfu_get_status(usb_device_t *device, dfu_status_t &status) {
  uint8_t buffer[64] = {};
  int transferred = 0;
  if (usb_device_control_read(device, kDfuGetStatus, 0, buffer, 6, &transferred) != 0) return -1;
  if (transferred != 6) return -1;
  status.bStatus = buffer[0];
  status.bwPollTimeout = static_cast<uint32_t>(buffer[1]) | (static_cast<uint32_t>(buffer[2]) << 8) |
                         (static_cast<uint32_t>(buffer[3]) << 16);
  status.bState = buffer[4];
  status.iString = buffer[5];
  return 6;
}

int dfu_clear_status(usb_device_t *device) {
  int transferred = 0;
  return usb_device_control_write(device, kDfuClrStatus, 0, nullptr, 0, &transferred) == 0 ? 0 : -1;
}

int dfu_abort(usb_device_t *device) {
  int transferred = 0;
  return usb_device_control_write(device, kDfuAbort, 0, nullptr, 0, &transferred) == 0 ? 0 : -1;
}

// Brings the boot loader to a clean state: clears dfuERROR, aborts a
// download or upload in progress.
int dfu_sync_state(dfu_t *context) {
  dfu_status_t status{};
  if (dfu_get_status(context->device, status) < 0) {
    context->message = kErrorSync;
    return -1;
  }
  if (status.bState == DFU_STATE_ERROR) {
    if (dfu_clear_status(context->device) < 0) {
      context->message = kErrorClear;
      return -1;
    }
    return 0;
  }
  if (status.bState == DFU_STATE_DNLOAD_IDLE || status.bState == DFU_STATE_UPLOAD_IDLE) {
    if (dfu_abort(context->device) < 0) {
      context->message = kErrorAbort;
      return -1;
    }
  }
  return 0;
}

// Sends the image in blocks, then waits until the device has finished with
// it. 0 done, -1 communication failure; a device ending in dfuERROR leaves
// its status in the context and also gives 0.
int download(dfu_t *context, const uint8_t *image, int size, dfu_callback_t callback) {
  context->status = 0;
  notify(context, callback, DFU_EVENT_DOWNLOAD_BEGIN, 0);
  uint16_t block_number = 0;
  int sent = 0;
  for (;;) {
    notify(context, callback, DFU_EVENT_PROGRESS, static_cast<intptr_t>(static_cast<int64_t>(sent) * 100 / size));
    int length = std::min(size - sent, DFU_BLOCK_SIZE);
    bool last = sent == size;
    int n = dfu_download_block(context->device, image + sent, length, block_number);
    ++block_number;
    if (n < 0) {
      context->message = kErrorDownload;
      notify(context, callback, DFU_EVENT_DOWNLOAD_END, 0);
      return -1;
    }
    if (last) break;
    // The device reports what it took; it can never be more than was sent.
    sent += std::min(n, length);
    if (n == 0) {
      // A device that takes nothing of a block would keep the loop going.
      context->message = kErrorDownload;
      notify(context, callback, DFU_EVENT_DOWNLOAD_END, 0);
      return -1;
    }
  }
  notify(context, callback, DFU_EVENT_PROGRESS, 100);
  notify(context, callback, DFU_EVENT_MANIFEST_BEGIN, 0);
  dfu_status_t status{};
  int waited = 0;
  do {
    clock_sleep_ms(DFU_POLL_INTERVAL_MS);
    waited += DFU_POLL_INTERVAL_MS;
    if (dfu_get_status(context->device, status) < 0) {
      context->message = kErrorManifest;
      notify(context, callback, DFU_EVENT_DOWNLOAD_END, 0);
      return -1;
    }
    notify(context, callback, DFU_EVENT_MANIFEST_POLL, 0);
    if (status.bState != DFU_STATE_IDLE && status.bState != DFU_STATE_ERROR && waited >= DFU_MANIFEST_TIMEOUT_MS) {
      context->message = kErrorManifest;
      notify(context, callback, DFU_EVENT_DOWNLOAD_END, 0);
      return -1;
    }
  } while (status.bState != DFU_STATE_IDLE && status.bState != DFU_STATE_ERROR);
  if (status.bState == DFU_STATE_ERROR) {
    context->message = dfu_status_name(status.bStatus);
    context->status = status.bStatus;
    notify(context, callback, DFU_EVENT_DOWNLOAD_END, -1);
  } else {
    notify(context, callback, DFU_EVENT_DOWNLOAD_END, 1);
  }
  return 0;
}

// Reads the device text in 64-byte blocks until a short block. False when a
// request fails.
bool upload(dfu_t *context) {
  size_t length = 0;
  uint16_t block_number = 0;
  uint8_t block[DFU_UPLOAD_BLOCK_SIZE];
  bool ok = true;
  for (;;) {
    int n = dfu_upload_block(context->device, block, block_number);
    ++block_number;
    if (n < 0) {
      ok = false;
      break;
    }
    // Keep what fits with the terminating NUL; a device that goes on
    // sending full blocks is cut off once the text is full.
    size_t take = std::min(static_cast<size_t>(n), DFU_TEXT_SIZE - 1 - length);
    for (size_t i = 0; i < take; ++i) context->text[length + i] = block[i] == 0 ? ' ' : static_cast<char>(block[i]);
    length += take;
    if (n < DFU_UPLOAD_BLOCK_SIZE || length >= DFU_TEXT_SIZE - 1) break;
  }
  context->text[length] = '\0';
  return ok;
}

}  // namespace

dfu_t *dfu_initialize(uint16_t vendor_id, uint16_t product_id, int interface_number, int serial) {
  QV_ASSERT(serial == 0);
  usb_device_t *device = usb_device_open(vendor_id, product_id, interface_number, nullptr);
  if (!device) return nullptr;
  dfu_t *context = new (std::nothrow) dfu;
  if (!context) {
    usb_device_close(device);
    return nullptr;
  }
  usb_device_set_timeout(device, DFU_REQUEST_TIMEOUT_MS);
  context->device = device;
  return context;
}

void dfu_close(dfu_t *context) {
  if (!context) return;
  QV_ASSERT(VALID_CONTEXT(context));
  usb_device_close(context->device);
  context->device = nullptr;
  context->magic = 0;
  delete context;
}

int dfu_detach_device(dfu_t *context, const char *text, dfu_callback_t callback) {
  QV_ASSERT(VALID_CONTEXT(context));
  notify(context, callback, DFU_EVENT_DETACH_BEGIN, reinterpret_cast<intptr_t>(text));
  bool ok = true;
  if (usb_device_get_product_id(context->device) == DFU_BOOTLOADER_PRODUCT_ID) {
    dfu_status_t status{};
    if (dfu_get_status(context->device, status) < 0) ok = false;
    else if (status.bState != DFU_STATE_IDLE && dfu_clear_status(context->device) < 0) ok = false;
  }
  if (ok && dfu_request_detach(context->device) < 0) ok = false;
  notify(context, callback, DFU_EVENT_DETACH_END, ok ? 1 : 0);
  return ok ? 0 : -1;
}

int dfu_upgrade(dfu_t *context, const uint8_t *image, int size, dfu_callback_t callback) {
  QV_ASSERT(VALID_CONTEXT(context));
  QV_ASSERT(image == NULL || size > 0);
  if (dfu_sync_state(context) < 0) return -1;
  if (image && download(context, image, size, callback) < 0) return -1;
  // A device that ended the download in dfuERROR is cleared here and still
  // hands out its text.
  if (dfu_sync_state(context) < 0) return -1;
  notify(context, callback, DFU_EVENT_UPLOAD_BEGIN, 0);
  bool uploaded = upload(context);
  notify(context, callback, DFU_EVENT_UPLOAD_END, !uploaded ? 0 : image ? 2 : 1);
  return context->status != 0 ? -2 : 0;
}

const char *dfu_get_upload_text(dfu_t *context) {
  QV_ASSERT(VALID_CONTEXT(context));
  return context->text;
}

const char *dfu_get_message(dfu_t *context) {
  QV_ASSERT(VALID_CONTEXT(context));
  return context->message;
}

int dfu_get_error_status(dfu_t *context) {
  QV_ASSERT(VALID_CONTEXT(context));
  return context->status;
}

usb_device_t *dfu_get_device(dfu_t *context) {
  QV_ASSERT(VALID_CONTEXT(context));
  return context->device;
}

int dfu_get_poll_interval(void) { return DFU_POLL_INTERVAL_MS; }

const char *dfu_status_name(unsigned int code) {
  static const char *const names[] = {
      "OK",           "ERROR Target",  "ERROR File",         "ERROR Write",
      "ERROR Erase",  "ERROR Check Erased", "ERROR Prog",    "ERROR Verify",
      "ERROR Address", "ERROR Not Done", "ERROR Firmware",   "ERROR Vendor",
      "ERROR USBR",   "ERROR POR",     "ERROR Unknown",      "ERROR Stalled Packet",
  };
  return code < sizeof names / sizeof names[0] ? names[code] : "ERROR Unknown Status Value";
}
