// Internal state of recorded-frame readers and writers, shared by the header
// code (qvdata.cpp) and the scan-IC frame code (qvdata_scan_ic.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_nibble_parser.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#define QVDATA_READER_MAGIC 0x51524452u
#define QVDATA_WRITER_MAGIC 0x51575254u

typedef bool (*qvdata_read_fn_t)(int fd, void *buffer, size_t size);

struct qvdata_reader {
  uint32_t magic;
  int fd;
  qvdata_read_fn_t read;
  int ipc_type;
  bool read_header;
  int32_t *samples;
  int32_t samples_size;  // bytes, 4 per sample
  uint32_t *detectors;
  int32_t nbr_detectors;
  uint32_t header_magic;
  qvdata_nibble_parser_t *parser;
  uint8_t *packed;
  int32_t *previous_deltas;
  int first_frame;
  int buffer_toggle;
  qvtypes_fixpoint_geometry_t *fixpoint_geometry;
  qvtypes_raw_sampling_scheme_t *sampling_scheme;
  qvtypes_scan_ic_scheme_t *scan_ic_scheme;
  qvtypes_scan_ic_scheme_v5_t *scheme_v5;
  void *scan_ic_decoded;
  void *scan_ic_decoded_v5;
  qvframe_scan_ic_t *frame_a;
  qvframe_scan_ic_t *frame_b;
  qvframe_scan_ic_t *scan_ic_meta;
  qvframe_scan_ic_t *work_frames[2];
  qvdata_scan_ic_decompressor_t *decompressor;
  // Decoding ahead (scan-IC files only): the workers, the file offset of the
  // reader's next byte and of the item being read; once a read fails the
  // offset is unknown and the reader decodes every record itself.
  struct qvdata_scan_ic_read_ahead *read_ahead;
  uint64_t offset;
  uint64_t item_offset;
  bool offset_lost;
};

struct qvdata_writer {
  uint32_t magic;
  int fd;
  int ipc_type;
  int fd2;
  bool wrote_header;
  int32_t samples_size;
  qvdata_nibble_parser_t *parser;
  int32_t *samples[2];
  int first_frame;
  qvdata_scan_ic_compressor_t *compressor;
};

// Checks of the handles (caller errors assert).
void qvdata_check_reader(const qvdata_reader_t *reader);
void qvdata_check_writer(const qvdata_writer_t *writer);

// Makes the reader's decoded frame of the legacy scheme; false when refused.
bool qvdata_scan_ic_reader_prepare_decoded(qvdata_reader_t *reader);
// Frees the reader's decoded frames.
void qvdata_scan_ic_reader_release_decoded(qvdata_reader_t *reader);

// Makes sure *frame holds at least size bytes; a new buffer keeps the first
// `keep` bytes of the old one (at most its size) and is zero beyond.
void qvdata_frame_buffer_grow(qvframe_scan_ic_t **frame, uint32_t size, uint32_t keep);
