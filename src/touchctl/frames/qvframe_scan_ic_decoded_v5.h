// Decoded scan-IC frames of versions 5 and 6.
//
// Unpacking copies the packed samples of a frame that passes verification
// against its version 5/6 scheme, sub-frame after sub-frame, records the
// status of every sub-frame and extracts the per-detector metadata (DC-DAC
// codes, ambient, gain codes per gain phase, saturation counters).
// Conversion then spreads the packed samples over an emitter x detector
// matrix and turns them into linear signal values:
//   log = sample + gain offset of the cell's gain code
//   value = c * exp(log / 4096), c = 0.5 (or 0.5 / FDIV when FDIV >= 2).
// A decoded frame is made once per scheme and overwritten by every unpack; it
// belongs to one thread at a time. Conversion must follow unpacking.
//
// Frames come from devices and files: a frame that fails verification or
// breaks a structural rule makes the unpack (or conversion) return false. A
// null argument or a scheme without conversion tables is the caller's error
// and asserts.
#pragma once

#include <cstdint>

#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

// Gain codes with an offset: 0 (most gain) to 6 (none). -1 means no gain was
// recorded for that detector and phase.
#define QVFRAME_GAIN_CODE_NONE (-1)
#define QVFRAME_NBR_GAIN_CODES 7
// Bytes of sub_frame_info per sub-frame.
#define QVFRAME_SUB_FRAME_INFO_BYTES 8
// Stored gain values per packed detector (plus spare at the end).
#define QVFRAME_GAIN_CODES_PER_DETECTOR 24
#define QVFRAME_GAIN_CODES_SPARE 16

// One sub-frame's status as recorded by the unpack.
typedef struct qvframe_sub_frame_info {
  int8_t bit_gain;          // (block byte 7 >> 5) - 1
  uint8_t bytes[3];         // block bytes 4 to 6
  uint8_t sub_frame_flag;   // block byte 7 bit 4
  uint8_t intt_error;       // v5: block byte 7 bit 3; v6: block-footer byte 1 bit 0
  uint8_t early_transfer;   // v6: block-footer byte 1 bit 1; v5: 0
  uint8_t footer_fnum;      // v6: block-footer byte 0; v5: 0
} qvframe_sub_frame_info_t;

typedef struct qvframe_detector_metadata {
  const qvtypes_scan_ic_scheme_v5_t *scheme;  // borrowed
  uint8_t fvers;
  uint8_t fdiv_low;  // frame byte 22
  uint8_t interlaced;
  uint8_t fiframe;
  uint8_t *dcdac;    // nbr_packed_detectors
  uint8_t *ambient;  // nbr_packed_detectors
  qvframe_gain_scheme_t gain_scheme;
  uint8_t gain_stride;  // nbr_gain_phases rounded up to a multiple of 4
  // Gain code of packed detector p in phase h at p * gain_stride + h; -1 for
  // none. 24 * nbr_packed_detectors + 16 entries.
  int8_t *gain_codes;
  uint8_t bit_gain;  // of sub-frame 0
  uint8_t nbr_sub_frames;
  uint8_t *sub_frame_bytes;      // 3 per sub-frame: block bytes 4 to 6
  uint8_t *sub_frame_detectors;  // detectors per sub-frame
  uint16_t *satcnt;              // plane k of packed detector p at k * P + p, 3 planes
  const qvasic_intt_optim_t *intt_optim;  // borrowed, may be null: bytes[0] min, bytes[2] max_at_medium_fps
  // Integration-time tables, only with intt_optim; C = max - min + 1.
  uint16_t *intt_table_u16;  // P * C
  uint32_t *intt_table_u32;  // P * C
  uint32_t *intt_table_c;    // C
} qvframe_detector_metadata_t;

typedef struct qvframe_scan_ic_decoded_v5_convert {
  uint8_t valid;  // 1 after conversion, 0 after every unpack
} qvframe_scan_ic_decoded_v5_convert_t;

typedef struct qvframe_scan_ic_decoded_v5 {
  const qvtypes_scan_ic_scheme_v5_t *ref_scheme;  // borrowed
  int32_t interlaced;        // 1 when the last frame was interlaced
  int32_t nbr_samples;       // packed samples of the last frame
  int32_t samples_capacity;  // ((progressive count + 31) & ~31) + 32
  int32_t time_s;
  int32_t time_ns;
  int32_t channels_per_group;  // 12 after every unpack
  uint16_t *sample_values;     // samples_capacity
  qvframe_scan_ic_decoded_v5_convert_t convert;
  // Matrices of nbr_emitters * nbr_detectors cells, cell = emitter * D + detector.
  uint16_t *raw_matrix;
  int32_t *log_matrix;
  uint8_t *gain_matrix;
  float *value_matrix;
  qvframe_detector_metadata_t *metadata;  // owned
  int32_t fsize;
  uint8_t fvers;  // 5 at creation; unpacking leaves it
  uint32_t fnum;
  uint32_t ftime;
  uint16_t fsysid;
  uint8_t ftype;
  uint8_t ftver;
  uint8_t ftaux;
  uint8_t nbr_sub_frames;
  uint16_t fdiv;       // FDIV bits 0-9
  uint8_t fdiv_aux1;   // FDIV bits 10-14
  uint8_t fdiv_aux2;   // FDIV bit 15
  uint8_t fiframe;     // FBITS bits 6-7
  uint16_t fbits_aux1;  // FBITS bits 10-14; 255 below version 3
  uint16_t fbits_aux2;  // FBITS bit 15 inverted; 255 below version 3
  qvframe_sub_frame_info_t *sub_frame_info;  // nbr_sub_frames
  uint32_t scan_ic_presence[SCAN_IC_V5_PRESENCE_WORDS];
  uint8_t valid;  // the last frame decoded and its presence words equal the scheme's mask
} qvframe_scan_ic_decoded_v5_t;

qvframe_detector_metadata_t *qvframe_detector_metadata_create(const qvtypes_scan_ic_scheme_v5_t *scheme,
                                                              const qvasic_intt_optim_t *intt_optim);
void qvframe_detector_metadata_destroy(qvframe_detector_metadata_t *metadata);
// Extracts the metadata of a verified frame of the metadata's scheme; returns
// the number of sub-frames processed, 0 when the frame is rejected (bad esid,
// a field beyond the frame).
int qvframe_detector_metadata_extract(qvframe_detector_metadata_t *metadata, const qvframe_scan_ic_t *frame);

// A decoded frame for the scheme (borrowed), an empty valid progressive frame.
qvframe_scan_ic_decoded_v5_t *qvframe_scan_ic_decoded_v5_create(const qvtypes_scan_ic_scheme_v5_t *scheme);
void qvframe_scan_ic_decoded_v5_destroy(qvframe_scan_ic_decoded_v5_t *decoded);
// Decodes a frame of version 5 or 6; false when it is rejected.
bool qvframe_scan_ic_decoded_v5_unpack(const qvframe_scan_ic_t *input, qvframe_scan_ic_decoded_v5_t *output);
// Fills the matrices from the last unpacked frame (the scheme needs its
// conversion tables). Cells without a sample in this frame are cleared. False
// (convert.valid stays 0) when the frame's gain phases do not fit the scheme.
bool qvframe_scan_ic_decoded_v5_convert(qvframe_scan_ic_decoded_v5_t *decoded);
// The same conversion for a user of the linear values alone (the analysis):
// fills the gain and value matrices and leaves the raw and log matrices as
// they were.
bool qvframe_scan_ic_decoded_v5_convert_values(qvframe_scan_ic_decoded_v5_t *decoded);

// Offset added to a sample of gain code `code`; 0 for a code without one (-1
// or out of range).
int32_t qvframe_scan_ic_gain_offset(int code);
// exp(x), computed as e^floor(x) * q(frac(x)) with a cubic q in single
// precision for floor(x) in -16 .. 15, the library exponential outside.
float qvframe_scan_ic_fast_exp(float x);
