/*
 * Opens a HID interface picked by ids and top-level usage, and moves whole feature reports through
 * it. Opening walks every interface of every matching device and copies the report lengths from
 * the interface description into the record. The feature functions later take their transfer size
 * from there, as their callers pass no length. The record belongs to the caller until
 * usbhid_device_close.
 */
#include "touchctl/usb/usbhid_device.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/usb.h"
#include "base/qvlog.h"

namespace {
// Differs from the magic of usb_device, so a record of one kind passed as the other fails its
// check.
constexpr uint32_t kUsbhidMagic = 0xD4E2B102u;
}

struct usbhid_device {
  uint32_t magic = kUsbhidMagic;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint32_t usage = 0;
  int32_t feature_report_length = 0;
  int32_t input_report_length = 0;
  std::unique_ptr<usb::Handle> handle;
};

// Does not test for null, unlike VALID_DEVICE; callers must do that before using it.
#define VALID_HID(d) ((d)->magic == kUsbhidMagic)

usbhid_device_t *usbhid_device_open(uint16_t vendor_id, uint16_t product_id, const char *serial,
                                    uint32_t usage) {
  QV_ASSERT(serial == NULL);
  auto *dev = new (std::nothrow) usbhid_device;
  if (!dev) return nullptr;
  dev->vendor_id = vendor_id;
  dev->product_id = product_id;
  // The default is filled in before the search because the loop compares against dev->usage.
  dev->usage = usage ? usage : USBHID_DEVICE_DEFAULT_USAGE;
  std::shared_ptr<usb::Backend> backend = usb::usb_backend();
  std::vector<usb::DeviceInfo> found;
  if (backend && backend->enumerate(vendor_id, product_id, &found) == 0) {
    for (const usb::DeviceInfo &info : found) {
      if (!usb::ids_match(info.vendor_id, info.product_id, vendor_id, product_id)) continue;
      for (const usb::Interface &intf : info.interfaces) {
        // Class, usage page and usage must all match, which singles out one collection on a device
        // with several HID interfaces.
        if (intf.cls != usb::kClassHid || intf.hid_usage_page != USBHID_DEVICE_USAGE_PAGE ||
            intf.hid_usage != dev->usage)
          continue;
        std::unique_ptr<usb::Handle> h = backend->open(info, intf.number);
        // An interface that cannot be opened is skipped, and the search goes on with the next
        // interface, then the next device.
        if (!h) continue;
        dev->handle = std::move(h);
        dev->vendor_id = info.vendor_id;
        dev->product_id = info.product_id;
        // Both lengths come from the interface that was opened, not from the device as a whole.
        dev->feature_report_length = intf.feature_report_length;
        dev->input_report_length = intf.input_report_length;
        return dev;
      }
    }
  }
  delete dev;
  return nullptr;
}

void usbhid_device_close(usbhid_device_t *device) {
  if (!device) return;
  QV_ASSERT(VALID_HID(device));
  device->handle.reset();
  device->magic = 0;
  delete device;
}

int usbhid_device_get_feature_length(usbhid_device_t *device) {
  if (!device) return -1;
  QV_ASSERT(VALID_HID(device));
  return device->feature_report_length;
}

int usbhid_device_get_input_length(usbhid_device_t *device) {
  if (!device) return -1;
  QV_ASSERT(VALID_HID(device));
  return device->input_report_length;
}

uint16_t usbhid_device_get_vendor_id(usbhid_device_t *device) {
  QV_ASSERT(device != NULL && VALID_HID(device));
  return device->vendor_id;
}

uint16_t usbhid_device_get_product_id(usbhid_device_t *device) {
  QV_ASSERT(device != NULL && VALID_HID(device));
  return device->product_id;
}

// The buffer must hold the number of bytes usbhid_device_get_feature_length returns: with a length
// of 64, 64 bytes including the report id. A feature length of 0 or less means there is no report
// to transfer and gives -1.
int usbhid_device_get_feature(usbhid_device_t *device, uint8_t *report) {
  if (!device) return -1;
  QV_ASSERT(VALID_HID(device));
  QV_ASSERT(report != NULL);
  if (!device->handle || device->feature_report_length <= 0) return -1;
  size_t len = static_cast<size_t>(device->feature_report_length);
  if (device->handle->hid_get_feature(report, len, USBHID_DEVICE_TIMEOUT_MS) < 0) return -1;
  // The return value is the full report length, not the count the handle reported.
  return device->feature_report_length;
}

// Sends the same fixed length as the read, so a shorter payload must be padded by the caller to
// the whole report.
int usbhid_device_set_feature(usbhid_device_t *device, const uint8_t *report) {
  if (!device) return -1;
  QV_ASSERT(VALID_HID(device));
  QV_ASSERT(report != NULL);
  if (!device->handle || device->feature_report_length <= 0) return -1;
  size_t len = static_cast<size_t>(device->feature_report_length);
  if (device->handle->hid_set_feature(report, len, USBHID_DEVICE_TIMEOUT_MS) < 0) return -1;
  return device->feature_report_length;
}
