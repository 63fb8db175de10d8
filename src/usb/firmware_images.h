// Firmware images built into the program: the bridge firmware that a RAM
// boot downloads, and the touch firmware that the station writes when the
// device's is older. Opaque data, handed to the boot loader unchanged.
//
// The build generates stand-in images of the real sizes (470448 and 774640
// bytes) unless TOUCH_FIRMWARE_DIR names a folder with the real ones
// (bridge_firmware.bin, touch_firmware.bin); see cmake/firmware_images.cmake.
#pragma once

// First byte and length of each image; valid for the life of the program.
const unsigned char *BuiltInBridgeFirmware();
int BuiltInBridgeFirmwareSize();
const unsigned char *BuiltInTouchFirmware();
int BuiltInTouchFirmwareSize();
