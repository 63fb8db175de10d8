// Raw access to one USB interface of a device found by vendor id, product id
// and interface number: bulk pipe transfers, class control transfers on the
// interface and identity getters. Built on the USB seam (platform/usb.h), so
// it runs on real devices (libusb) or on the simulated device.
//
// 0xFFFF as vendor or product id means "any". The vendor id is never built in
// here: callers pass it. Results are a count, 0, 1 or -1; nothing throws.
// A record is used by one thread at a time.
#pragma once

#include <cstdint>

typedef struct usb_device usb_device_t;

// Bulk and control transfers wait at most this long (clock seam) unless
// usb_device_set_timeout says otherwise.
#define USB_DEVICE_DEFAULT_TIMEOUT_MS 5000u

// Opens the device and interface: first among devices that have several
// interfaces (composite devices), the one with the interface number; when
// that finds nothing, a device with a single interface of the ids. The
// opened interface is held exclusively until usb_device_close. serial must be
// null. Null when nothing matching could be opened.
usb_device_t *usb_device_open(uint16_t vendor_id, uint16_t product_id, int interface_number,
                              const char *serial);
// As usb_device_open, but only the search that matches the interface.
usb_device_t *usb_device_open_interface(uint16_t vendor_id, uint16_t product_id, int interface_number,
                                        const char *serial);
// Releases the interface and frees the record; null is ignored.
void usb_device_close(usb_device_t *device);

// Kept for callers that bracket use with them: claim returns 0, release does
// nothing (the open already holds the interface).
int usb_device_claim_interface(usb_device_t *device);
void usb_device_release_interface(usb_device_t *device);

// One bulk transfer: an endpoint address with bit 0x80 reads from that IN
// pipe (returns the bytes read, up to length; a read shorter than the
// device's packet keeps the rest for the next read), otherwise writes to the
// OUT pipe (returns the bytes written). -1 on failure or when nothing came
// within the time-out.
int usb_device_bulk_transfer(usb_device_t *device, uint8_t endpoint, uint8_t *buffer, uint32_t length);

// Class, interface, device-to-host control transfer (bmRequestType 0xA1):
// bRequest = request, wValue = value, wIndex = the interface number,
// wLength = length (at most 64). The buffer is handed on as 64 bytes long,
// but the device never sends more than wLength, so a buffer of length bytes
// is enough. *transferred is set to 0 first, then to the count received.
// Returns 0 or -1.
int usb_device_control_read(usb_device_t *device, uint8_t request, uint16_t value, uint8_t *buffer,
                            uint16_t length, int *transferred);
// Class, interface, host-to-device control transfer (bmRequestType 0x21)
// with length bytes of data. Returns 0 or -1.
int usb_device_control_write(usb_device_t *device, uint8_t request, uint16_t value, uint8_t *buffer,
                             uint16_t length, int *transferred);

// Finds the first bulk IN and the first bulk OUT pipe of the interface
// (alternate setting 0). Returns 1 when both were found, 0 when not (only the
// outputs of the pipes found are set), -1 when the query fails.
int usb_device_find_bulk_endpoints(usb_device_t *device, int *in_endpoint, int *in_max_packet,
                                   int *out_endpoint, int *out_max_packet);

uint16_t usb_device_get_product_id(usb_device_t *device);
uint16_t usb_device_get_vendor_id(usb_device_t *device);
// Release number (bcdDevice).
uint16_t usb_device_get_version(usb_device_t *device);
// ASCII product string (non-ASCII characters as '?'), empty when the device
// has none. Points into the record.
const char *usb_device_get_product_string(usb_device_t *device);
// 1 for a high-speed (or faster) device, else 0.
int usb_device_is_high_speed(usb_device_t *device);
// Interface number as requested at open.
int usb_device_get_interface_number(usb_device_t *device);

// Time-out of bulk and control transfers of this record, in milliseconds.
void usb_device_set_timeout(usb_device_t *device, uint32_t timeout_ms);
