/* The built-in firmware images, linked in as they are. The file names come
   from firmware_image_files.h, which the build writes (see
   cmake/firmware_images.cmake). */
#include "firmware_image_files.h"

    .section .rodata.touch_firmware, "a"

    .balign 16
    .global touch_builtin_bridge_firmware
    .global touch_builtin_bridge_firmware_end
    .type touch_builtin_bridge_firmware, @object
touch_builtin_bridge_firmware:
    .incbin TOUCH_BRIDGE_FIRMWARE_FILE
touch_builtin_bridge_firmware_end:
    .size touch_builtin_bridge_firmware, touch_builtin_bridge_firmware_end - touch_builtin_bridge_firmware

    .balign 16
    .global touch_builtin_touch_firmware
    .global touch_builtin_touch_firmware_end
    .type touch_builtin_touch_firmware, @object
touch_builtin_touch_firmware:
    .incbin TOUCH_TOUCH_FIRMWARE_FILE
touch_builtin_touch_firmware_end:
    .size touch_builtin_touch_firmware, touch_builtin_touch_firmware_end - touch_builtin_touch_firmware

    .section .note.GNU-stack, "", @progbits
