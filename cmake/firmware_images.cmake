# Built-in firmware images of the comm library (src/usb/firmware_images.S).
#
# By default the build generates stand-in images of the real sizes with
# tools/fwimage_gen (a header the simulated boot loader checks, then
# pseudo-random bytes): the bridge firmware (470448 bytes, product id 0x800E)
# and the touch firmware (774640 bytes, product id 0x008D, release 0x6616,
# the release the station's built-in version number 6616 stands for).
# TOUCH_FIRMWARE_DIR names a folder with the real images instead:
# bridge_firmware.bin and touch_firmware.bin, linked in unchanged.
set(TOUCH_FIRMWARE_DIR "" CACHE PATH
  "Folder with the real bridge_firmware.bin and touch_firmware.bin (empty: generated stand-ins)")

set(_touch_fw_out ${CMAKE_BINARY_DIR}/firmware)
if(TOUCH_FIRMWARE_DIR)
  set(_touch_fw_bridge ${TOUCH_FIRMWARE_DIR}/bridge_firmware.bin)
  set(_touch_fw_touch ${TOUCH_FIRMWARE_DIR}/touch_firmware.bin)
  foreach(f IN ITEMS ${_touch_fw_bridge} ${_touch_fw_touch})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "TOUCH_FIRMWARE_DIR: ${f} does not exist")
    endif()
  endforeach()
else()
  add_executable(fwimage_gen ${CMAKE_SOURCE_DIR}/tools/fwimage_gen.cpp)
  set(_touch_fw_bridge ${_touch_fw_out}/bridge_firmware.bin)
  set(_touch_fw_touch ${_touch_fw_out}/touch_firmware.bin)
  add_custom_command(OUTPUT ${_touch_fw_bridge}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_touch_fw_out}
    COMMAND fwimage_gen ${_touch_fw_bridge} bridge 0x800E 0x0100 470448
    DEPENDS fwimage_gen
    COMMENT "Generating the stand-in bridge firmware image")
  add_custom_command(OUTPUT ${_touch_fw_touch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_touch_fw_out}
    COMMAND fwimage_gen ${_touch_fw_touch} touch 0x008D 0x6616 774640
    DEPENDS fwimage_gen
    COMMENT "Generating the stand-in touch firmware image")
endif()

add_custom_target(firmware_images DEPENDS ${_touch_fw_bridge} ${_touch_fw_touch})
file(CONFIGURE OUTPUT ${_touch_fw_out}/firmware_image_files.h CONTENT
"/* Written by cmake/firmware_images.cmake. */
#define TOUCH_BRIDGE_FIRMWARE_FILE \"${_touch_fw_bridge}\"
#define TOUCH_TOUCH_FIRMWARE_FILE \"${_touch_fw_touch}\"
")
target_include_directories(comm PRIVATE ${_touch_fw_out})
add_dependencies(comm firmware_images)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/usb/firmware_images.S PROPERTIES
  OBJECT_DEPENDS "${_touch_fw_bridge};${_touch_fw_touch};${_touch_fw_out}/firmware_image_files.h")
