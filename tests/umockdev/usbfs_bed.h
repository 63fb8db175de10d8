// The simulated USB bus seen through an emulated usbfs.
//
// A umockdev testbed (one per process, made on first use) holds a root hub
// at /dev/bus/usb/001/001 and, for every device of an attached SimBus, a
// usbfs device node with its sysfs entry: the device and configuration
// descriptors are generated from the simulated device's identity
// (usb::DeviceInfo), so libusb-1.0's Linux backend enumerates and opens it as
// a real device. The usbfs ioctls it issues (capabilities, claim/release,
// URB submit/reap/discard) are answered here, and the transfers inside the
// URBs are passed to the simulated device through the sim backend's own
// handle (SimBus::backend()), so the device side is the same code the "sim"
// choice of TOUCH_USB_BACKEND runs:
//   - standard requests (descriptors, status, configuration) from the
//     generated descriptors;
//   - HID class GET_REPORT/SET_REPORT of feature reports to
//     Handle::hid_get_feature / hid_set_feature;
//   - other class and vendor requests to control_in / control_out;
//   - bulk OUT URBs to bulk_write, bulk IN URBs complete when the device has
//     queued data (bulk_read of what is there).
// A device that leaves the simulated bus is removed from the testbed with a
// "remove" uevent, its URBs end with -ESHUTDOWN and its node answers ENODEV;
// a device that comes (back) is added with an "add" uevent under a fresh
// device number, as a re-enumerated device would be.
//
// The test program must run under umockdev-wrapper (the preload library
// redirects /sys, /dev, netlink and ioctl), and the testbed must exist before
// libusb is first initialised: create a Session (or call usbfs_bed_ready())
// before the first enumeration.
#pragma once

#include <memory>
#include <string>

#include "sim/sim_bus.h"

namespace usbfs_bed {

// Whether the process runs under umockdev's preload library; creates the
// testbed. False: the harness cannot work here (tests skip).
bool ready();

// Mirrors one simulated bus into the testbed for the session's lifetime.
class Session {
 public:
  explicit Session(std::shared_ptr<sim::SimBus> bus);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Devices built with sim::make_device are followed automatically; a device
  // built by hand must pass through watch() before it is attached to the bus.
  static void watch(sim::SimDevice &dev);

  // The usbfs node of a present simulated device ("" when none).
  std::string devnode(const sim::SimDevice &dev) const;

 private:
  std::shared_ptr<sim::SimBus> bus_;
};

}  // namespace usbfs_bed
