// What the DFU client reads from a boot loader: status answers during a
// detach and a download (with its manifestation wait) and the uploaded text.
#include "scripted_usb.h"
#include "usb/dfu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  fuzz::ScriptedBed bed(sim::DeviceKind::BootLoader, &in);
  dfu_t *dfu = dfu_initialize(TOUCH_VENDOR_ID, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  if (!dfu) return 0;
  if (mode & 1) {
    (void)dfu_detach_device(dfu, "fuzz", nullptr);
  } else {
    // An image of one full block and a short one.
    fuzz::Bytes image(DFU_BLOCK_SIZE + 100, 0x5A);
    (void)dfu_upgrade(dfu, image.data(), static_cast<int>(image.size()), nullptr);
  }
  if (const char *text = dfu_get_upload_text(dfu)) {
    const size_t n = strnlen(text, DFU_TEXT_SIZE + 1);
    fuzz::check(n <= DFU_TEXT_SIZE, "the upload text ends within its buffer");
  }
  dfu_close(dfu);
  return 0;
}
