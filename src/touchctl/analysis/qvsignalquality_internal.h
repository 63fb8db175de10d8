// Private parts of the signal-quality context shared by its source files.
#pragma once

#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

// The version-5/6 scheme with its conversion tables, the buffer version-6
// transport frames are reassembled into, and the decoded frame; made when
// the first frame arrives.
struct qvsignalquality_frames {
  qvtypes_scan_ic_scheme_v5_t *scheme;
  qvframe_scan_ic_t *transport_frame;
  qvframe_scan_ic_decoded_v5_t *decoded_frame;
  uint32_t said;  // messages already printed
};
void qvsignalquality_frames_free(qvsignalquality_frames *f);

// Frame-version 0 to 4 support: the sample pairs of the raw sampling scheme
// and copies of the objects it was made from.
struct qvsignalquality_legacy {
  int32_t nbr_legacy_samples;
  int32_t *legacy_emitter;
  int32_t *legacy_detector;
  qvtypes_geometry_t *geometry;
  qvtypes_raw_sampling_scheme_t *raw_sampling_scheme;
  qvtypes_scan_ic_scheme_t *scheme;          // null when the geometry is refused
  qvframe_scan_ic_decoded_t *decoded_frame;  // null without a scheme
};
void qvsignalquality_legacy_make(qvsignalquality_legacy *l);
void qvsignalquality_legacy_free_frames(qvsignalquality_legacy *l);

// Accumulates the rows of one frame from `values`, an emitter x detector
// matrix of levels (see qvsignalquality_add_values).
void qvsignalquality_accumulate(qvsignalquality_t *sq, const float *values, int interlaced, int half,
                                uint32_t sample_divisor, uint32_t fdiv_aux);

// Linear level of a legacy 16-bit sample r with sample divisor D:
// e^(r/2048) / (2 D), or / 64 when D is 0; 0 for r = 0.
float qvsignalquality_legacy_level(uint16_t r, uint32_t divisor);
