// What a reader of a recorded stream does with a frame before it reads the
// frame's samples (the stream harnesses share it).
#pragma once

#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"

namespace fuzz {

// A caller decodes a frame before it reads its samples, as the analysis does:
// older frames with the stream's layout (a pen or meta frame, or a stream
// without one, has none), frames of versions 5 and 6 decoded and converted.
inline bool samples_ready(qvdata_scan_ic_frame_t *f) {
  if (SCAN_IC_GET_FVERS(f->frame) < SCAN_IC_FVERS_V5) {
    auto *d = static_cast<qvframe_scan_ic_decoded_t *>(f->scan_ic_decoded);
    return d && qvframe_scan_ic_decoded_unpack(f->frame, d);
  }
  auto *d5 = static_cast<qvframe_scan_ic_decoded_v5_t *>(f->scan_ic_decoded_v5);
  return d5 && qvframe_scan_ic_decoded_v5_unpack(f->frame, d5) && qvframe_scan_ic_decoded_v5_convert(d5);
}

}  // namespace fuzz
