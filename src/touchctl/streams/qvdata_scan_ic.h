// Frames of scan-IC recorded-frame streams.
//
// Each frame on the stream is a raw scan-IC frame: written unchanged, or as a
// stored or Huffman-compressed record against the previous frame of its kind
// (qvdata_scan_ic_compression.h). Active-pen frames (FTYPE 5) and meta
// packets (FTYPE 64 and above) always pass unchanged.
#pragma once

#include <cstdint>

#include "touchctl/streams/qvdata.h"
#include "touchctl/frames/qvframe_scan_ic.h"

typedef struct qvdata_scan_ic_frame {
  uint32_t magic;    // QVDATA_SCAN_IC_MAGIC
  uint32_t version;  // QVDATA_SCAN_IC_LATEST_VERSION
  qvframe_scan_ic_t *frame;  // the raw frame (the reader's buffer, or the caller's)
  // Reading side: the reader's buffers, valid until the next read.
  int32_t *samples;
  int32_t nbr_samples;
  int32_t nbr_detectors;
  uint32_t *detectors;
  void *scan_ic_decoded;     // qvframe_scan_ic_decoded_t, frames of versions 0 to 4
  void *scan_ic_decoded_v5;  // qvframe_scan_ic_decoded_v5_t, frames of versions 5 and 6
  qvframe_scan_ic_t *work_frames[2];  // version-6 work frames
} qvdata_scan_ic_frame_t;

// A frame object referring to the caller's raw frame (not taken over).
qvdata_scan_ic_frame_t *qvdata_scan_ic_create_frame(qvframe_scan_ic_t *raw_frame);
// Writes one frame; compress == 1 asks for a stored or compressed record.
// True when the whole record was written; a failed write (disk full, closed
// peer) or a frame whose FSIZE does not fit its buffer is false.
bool qvdata_scan_ic_write_frame(qvdata_writer_t *writer, const qvdata_scan_ic_frame_t *frame, int compress);
// Reads the next frame of a scan-IC stream, or null at the end or on a
// damaged record.
qvdata_scan_ic_frame_t *qvdata_scan_ic_read_frame(qvdata_reader_t *reader);
qvframe_scan_ic_t *qvdata_scan_ic_get_frame(const qvdata_scan_ic_frame_t *frame);
// The frame's samples as signed 32-bit values: the decoded samples of the
// frame's scheme (versions 0 to 4: one per scan line of the stream's sampling
// scheme; 5 and 6: the converted emitter x detector matrix). The frame must
// have been decoded.
void qvdata_scan_ic_get_samples(const qvdata_scan_ic_frame_t *frame, int32_t **samples, int32_t *nbr_samples);
