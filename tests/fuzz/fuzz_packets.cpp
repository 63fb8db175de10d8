// Packets between frames: the meta packets (single values, dsv and qvdec
// records, cloned as their users keep them) and active-pen frames of every
// FTVER.
#include <cstring>

#include "fuzz_support.h"
#include "touchctl/frames/qvframe_active_pen.h"
#include "touchctl/frames/qvframe_scan_ic_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  // The unpackers need a 4-byte aligned buffer, as the frame buffers are.
  std::vector<uint32_t> aligned((size + 3) / 4 + 1);
  memcpy(aligned.data(), data, size);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(aligned.data());
  const uint32_t n = static_cast<uint32_t>(size);
  uint32_t value = 0;
  (void)qvframe_scan_ic_meta_brush_mode_unpack(&value, b, n);
  (void)qvframe_scan_ic_meta_mouse_emulation_unpack(&value, b, n);
  (void)qvframe_scan_ic_meta_output_all_as_touches_unpack(&value, b, n);
  qvtypes_dsv_meta_t *dsv = nullptr;
  if (qvframe_scan_ic_meta_dsv_unpack(&dsv, b, n)) {
    qvtypes_dsv_meta_destroy(qvtypes_dsv_meta_clone(dsv));
    qvtypes_dsv_meta_destroy(dsv);
  }
  qvtypes_qvdec_meta_t *qvdec = nullptr;
  if (qvframe_scan_ic_meta_qvdec_unpack(&qvdec, b, n)) {
    qvtypes_qvdec_meta_destroy(qvtypes_qvdec_meta_clone(qvdec));
    qvtypes_qvdec_meta_destroy(qvdec);
  }
  qvframe_active_pen_t pen{};
  (void)qvframe_active_pen_unpack(&pen, b, n);
  return 0;
}
