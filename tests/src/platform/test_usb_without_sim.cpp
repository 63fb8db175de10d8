// A program without the simulated device asked for it: opens fail with a
// clear message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/usb.h"
#include "tests/support/capture_log.h"
#include "touchctl/usb/usb_device.h"

TEST(UsbBackendChoice, SimRequestedButNotLinked) {
  setenv("TOUCH_USB_BACKEND", "sim", 1);
  CaptureLog log;
  EXPECT_EQ(usb::usb_backend(), nullptr);
  EXPECT_EQ(usb_device_open(0xFFFF, 0xFFFF, 0, nullptr), nullptr);
  EXPECT_TRUE(log.contains("TOUCH_USB_BACKEND=sim, but the simulated device is not part of this program"))
      << log.text();
  unsetenv("TOUCH_USB_BACKEND");
}
