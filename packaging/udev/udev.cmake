# udev rule for the touch devices' vendor id (TOUCH_VENDOR_ID), installed by
# the install target into TOUCH_UDEV_RULES_DIR.
set(TOUCH_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "Where the install target puts the udev rule (relative to the install prefix, or absolute)")
math(EXPR _touch_vendor "${TOUCH_VENDOR_ID}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" _touch_vendor "${_touch_vendor}")
string(TOLOWER "${_touch_vendor}" _touch_vendor)
string(LENGTH "${_touch_vendor}" _len)
while(_len LESS 4)
  set(_touch_vendor "0${_touch_vendor}")
  string(LENGTH "${_touch_vendor}" _len)
endwhile()
set(TOUCH_VENDOR_HEX "${_touch_vendor}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/70-touchdevice.rules.in
  ${CMAKE_BINARY_DIR}/packaging/udev/70-touchdevice.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/udev/70-touchdevice.rules DESTINATION ${TOUCH_UDEV_RULES_DIR})
