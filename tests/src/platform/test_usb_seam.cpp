// USB seam: the pure helpers the backends share, backend choice, and the
// libusb backend as far as it runs without a device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/usb.h"
#include "tests/support/capture_log.h"
#include "touchctl/usb/usb_device.h"
#include "touchctl/usb/usbhid_device.h"

using namespace usb;

namespace {
DeviceInfo dev(const char *path, uint16_t vid, uint16_t pid, std::vector<int> interfaces) {
  DeviceInfo d;
  d.path = path;
  d.vendor_id = vid;
  d.product_id = pid;
  for (int n : interfaces) {
    Interface i;
    i.number = n;
    d.interfaces.push_back(i);
  }
  return d;
}

std::string paths(const std::vector<DeviceInfo> &list) {
  std::string s;
  for (const auto &d : list) s += d.path + std::string(" ");
  return s;
}
}  // namespace

TEST(UsbFilter, DevicesByIdsAndInterface) {
  std::vector<DeviceInfo> bus = {dev("a", 0x1234, 0x008D, {0, 1}), dev("b", 0x1234, 0x0004, {0}),
                                 dev("c", 0x9999, 0x008D, {0}), dev("d", 0x1234, 0x800E, {0})};
  struct Case {
    uint16_t vid, pid;
    int intf;
    const char *expect;
  } cases[] = {
      {0x1234, 0x008D, -1, "a "},       {0xFFFF, 0x008D, -1, "a c "},  {0x1234, 0xFFFF, -1, "a b d "},
      {0xFFFF, 0xFFFF, -1, "a b c d "}, {0x1234, 0xFFFF, 1, "a "},     {0x1234, 0x0005, -1, ""},
      {0xFFFF, 0xFFFF, 2, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(paths(filter_devices(bus, c.vid, c.pid, c.intf)), c.expect)
        << std::hex << c.vid << " " << c.pid << " " << c.intf;
  EXPECT_TRUE(ids_match(0x1234, 0x0004, kAnyId, kAnyId));
  EXPECT_FALSE(ids_match(0x1234, 0x0004, 0x1235, kAnyId));
}

TEST(UsbProductString, DescriptorConversion) {
  struct Case {
    std::vector<uint8_t> desc;
    size_t received;  // 0: the descriptor's size
    const char *expect;
  } cases[] = {
      {{10, 3, 'T', 0, 'o', 0, 'u', 0, 'c', 0}, 0, "Touc"},
      {{8, 3, 'A', 0, 0xE9, 0, 0x42, 0x30}, 0, "A\xE9?"},        // high byte 0 keeps the low byte
      {{8, 3, 'A', 0, 0x3A, 0x04, 'z', 0}, 0, "A?z"},             // Cyrillic -> '?'
      {{9, 3, 'A', 0, 'B', 0, 'C', 0, 'x'}, 0, "ABC"},            // odd bLength: whole units only
      {{10, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0}, 6, ""},           // fewer bytes than bLength
      {{6, 2, 'A', 0, 'B', 0}, 0, ""},                            // not a string descriptor
      {{2, 3}, 0, ""},                                            // empty string
      {{3}, 1, ""},                                               // too short
  };
  for (const Case &c : cases) {
    size_t n = c.received ? c.received : c.desc.size();
    EXPECT_EQ(product_string_from_descriptor(c.desc.data(), n), c.expect);
  }
  std::vector<uint8_t> d = string_descriptor_from_utf8("Touch \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(product_string_from_descriptor(d.data(), d.size()), "Touch \xE9?");
  std::string longtext(300, 'x');
  d = string_descriptor_from_utf8(longtext);
  EXPECT_EQ(d.size(), 254u);
  EXPECT_EQ(d[0], 254);
}

TEST(UsbHidDescriptor, VendorCollectionAndReportLengths) {
  // Usage page 0xFF01, usage 0xF1, application collection; report 255:
  // 63 bytes feature, report 1: 8 bytes input.
  const uint8_t desc[] = {0x06, 0x01, 0xFF,  // usage page 0xFF01
                          0x09, 0xF1,        // usage 0xF1
                          0xA1, 0x01,        // collection (application)
                          0x85, 0xFF,        // report id 255
                          0x75, 0x08,        // report size 8
                          0x95, 0x3F,        // report count 63
                          0x09, 0x01, 0xB1, 0x02,  // usage, feature
                          0x85, 0x01, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02,  // report 1: input 8 bytes
                          0xC0};
  HidCaps caps;
  ASSERT_TRUE(parse_hid_report_descriptor(desc, sizeof desc, &caps));
  EXPECT_EQ(caps.usage_page, 0xFF01);
  EXPECT_EQ(caps.usage, 0xF1);
  EXPECT_EQ(caps.feature_report_length, 64);
  EXPECT_EQ(caps.input_report_length, 9);
  EXPECT_EQ(caps.output_report_length, 0);

  // A generic mouse-like descriptor without report ids: lengths still count
  // the report id byte, as the HID stacks report them.
  const uint8_t mouse[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0xC0};
  ASSERT_TRUE(parse_hid_report_descriptor(mouse, sizeof mouse, &caps));
  EXPECT_EQ(caps.usage_page, 0x0001);
  EXPECT_EQ(caps.usage, 0x0002);
  EXPECT_EQ(caps.input_report_length, 4);

  // Malformed: an item running past the end, an unbalanced end collection,
  // a pop without push.
  for (size_t cut : {2, 12}) EXPECT_FALSE(parse_hid_report_descriptor(desc, cut, &caps)) << cut;
  const uint8_t unbalanced[] = {0x09, 0x01, 0xC0};
  EXPECT_FALSE(parse_hid_report_descriptor(unbalanced, sizeof unbalanced, &caps));
  const uint8_t pop[] = {0xB4};
  EXPECT_FALSE(parse_hid_report_descriptor(pop, sizeof pop, &caps));
}

TEST(UsbBackendChoice, UnknownNameOpensNothing) {
  setenv("TOUCH_USB_BACKEND", "carrier-pigeon", 1);
  CaptureLog log;
  EXPECT_EQ(usb_backend(), nullptr);
  EXPECT_TRUE(log.contains("Unknown USB backend 'carrier-pigeon'")) << log.text();
  EXPECT_EQ(usb_device_open(0xFFFF, 0xFFFF, 0, nullptr), nullptr);
  unsetenv("TOUCH_USB_BACKEND");
  std::shared_ptr<Backend> b = usb_backend();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name(), "libusb");
}

TEST(UsbLibusb, NoDevicePresent) {
  ScopedBackend scoped(usb_libusb_backend());
  // An id pair no device carries: the listing is empty (or the bus cannot be
  // listed at all on a machine without USB), and the opens fail quietly.
  std::vector<DeviceInfo> found = {DeviceInfo{}};
  int rc = usb_libusb_backend()->enumerate(0xFFFE, 0xFFFE, &found);
  EXPECT_TRUE(rc == 0 || rc == -1);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(usb_device_open(0xFFFE, 0xFFFE, 0, nullptr), nullptr);
  EXPECT_EQ(usb_device_open_interface(0xFFFE, 0xFFFE, 1, nullptr), nullptr);
  EXPECT_EQ(usbhid_device_open(0xFFFE, 0xFFFE, nullptr, 0), nullptr);
  // A device that is not there cannot be opened by its path either.
  DeviceInfo ghost = dev("999:999", 0xFFFE, 0xFFFE, {0});
  EXPECT_EQ(usb_libusb_backend()->open(ghost, 0), nullptr);
}
