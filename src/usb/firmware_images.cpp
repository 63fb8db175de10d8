/*
 * Gives the start and length of two firmware images linked into the program. Each length is the
 * distance between two symbols, the end symbol standing one past the last byte, so it is an
 * address and not data to read.
 */
#include "usb/firmware_images.h"

// Defined in firmware_images.S.
extern "C" {
extern const unsigned char touch_builtin_bridge_firmware[];
extern const unsigned char touch_builtin_bridge_firmware_end[];
extern const unsigned char touch_builtin_touch_firmware[];
extern const unsigned char touch_builtin_touch_firmware_end[];
}

const unsigned char *BuiltInBridgeFirmware() { return touch_builtin_bridge_firmware; }

int BuiltInBridgeFirmwareSize() {
  return static_cast<int>(touch_builtin_bridge_firmware_end - touch_builtin_bridge_firmware);
}

const unsigned char *BuiltInTouchFirmware() { return touch_builtin_touch_firmware; }

int BuiltInTouchFirmwareSize() {
  return static_cast<int>(touch_builtin_touch_firmware_end - touch_builtin_touch_firmware);
}
