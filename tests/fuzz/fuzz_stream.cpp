// Recorded-frame streams as the frame source reads a file: the sequence
// header, then every frame (plain nibble frames, scan-IC frames stored,
// Huffman-compressed or raw) with its samples.
#include <string>

#include "fuzz_support.h"
#include "stream_frames.h"
#include "touchctl/streams/qvdata.h"
#include "base/qvipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  // The reader takes a path.
  const fuzz::MemoryFile file("fuzz-stream", data, size);
  if (!file.ok()) return 0;
  const std::string path = file.path();
  if (qvdata_reader_t *r = qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE)) {
    if (void *header = qvdata_read_sequence_header(r)) {
      (void)qvdata_get_product_name(header);
      (void)qvdata_get_geometry(header);
      (void)qvdata_get_sampling_scheme(header);
      (void)qvdata_get_frame_format(header);
      const bool scan_ic = qvdata_sequence_header_is_scan_ic(header);
      if (scan_ic) {
        (void)qvdata_scan_ic_pds_parameters_get(header);
        (void)qvdata_scan_ic_get_gain_scheme(header);
      }
      // A stream of frames, each at least a few bytes: never more frames than bytes.
      for (size_t frames = 0; frames <= size; frames++) {
        void *frame = qvdata_read_frame(r);
        if (!frame) break;
        int32_t *samples = nullptr;
        int32_t count = 0;
        if (scan_ic && !fuzz::samples_ready(static_cast<qvdata_scan_ic_frame_t *>(frame))) {
          qvdata_destroy_frame(frame);
          continue;
        }
        qvdata_get_samples(frame, &samples, &count);
        int64_t sum = 0;
        for (int32_t i = 0; samples && i < count; i++) sum += samples[i];
        (void)sum;
        (void)qvdata_get_frame_number(frame);
        uint32_t s = 0, us = 0;
        qvdata_get_timestamp(frame, &s, &us);
        qvdata_destroy_frame(frame);
      }
      qvdata_destroy_sequence_header(header);
    }
    qvdata_destroy_reader(r);
  }
  return 0;
}
