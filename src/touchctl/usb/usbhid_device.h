// One HID interface of the touch device, found by vendor id, product id and
// HID top-level usage on the vendor usage page 0xFF01, with its feature
// reports. Built on the USB seam (platform/usb.h).
//
// 0xFFFF as vendor or product id means "any". Results are a count or -1;
// nothing throws. A record is used by one thread at a time.
#pragma once

#include <cstdint>

typedef struct usbhid_device usbhid_device_t;

#define USBHID_DEVICE_USAGE_PAGE 0xFF01
#define USBHID_DEVICE_DEFAULT_USAGE 0xF1
// Feature report transfers wait at most this long (clock seam).
#define USBHID_DEVICE_TIMEOUT_MS 5000u

// Opens the first HID interface of the ids whose top-level usage page is
// 0xFF01 and whose usage is `usage` (0 means 0xF1). serial must be null.
// Null when none could be opened.
usbhid_device_t *usbhid_device_open(uint16_t vendor_id, uint16_t product_id, const char *serial,
                                    uint32_t usage);
// Closes the device and frees the record; null is ignored.
void usbhid_device_close(usbhid_device_t *device);

// Feature report length in bytes, report id byte included; -1 for null.
int usbhid_device_get_feature_length(usbhid_device_t *device);
// Input report length in bytes, report id byte included; -1 for null.
int usbhid_device_get_input_length(usbhid_device_t *device);
uint16_t usbhid_device_get_vendor_id(usbhid_device_t *device);
uint16_t usbhid_device_get_product_id(usbhid_device_t *device);

// Reads one feature report into report (report id in report[0], room for the
// whole feature report). Returns the feature report length or -1.
int usbhid_device_get_feature(usbhid_device_t *device, uint8_t *report);
// Sends one whole feature report (report id in report[0]). Returns the
// feature report length or -1.
int usbhid_device_set_feature(usbhid_device_t *device, const uint8_t *report);
