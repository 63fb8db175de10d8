// What the USB layer reads from a device's descriptors: the HID report
// descriptor (usage and report lengths) and the product string.
#include "fuzz_support.h"
#include "platform/usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  usb::HidCaps caps;
  if (usb::parse_hid_report_descriptor(data, size, &caps)) {
    fuzz::check(caps.input_report_length >= 0 && caps.output_report_length >= 0 && caps.feature_report_length >= 0,
                "report lengths are not negative");
  }
  const std::string product = usb::product_string_from_descriptor(data, size);
  fuzz::check(product.size() <= size / 2, "a product string is not longer than its descriptor");
  // A descriptor built from an ASCII product text reads back as the same
  // text (code units 0x80-0xFF come back as single bytes, not UTF-8).
  bool ascii = true;
  for (char c : product) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const std::vector<uint8_t> again = usb::string_descriptor_from_utf8(product);
    fuzz::check(usb::product_string_from_descriptor(again.data(), again.size()) == product,
                "string descriptor round trip");
  }
  return 0;
}
