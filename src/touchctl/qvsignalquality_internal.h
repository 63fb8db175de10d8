// Private parts of the signal-quality context shared by its source files.
#pragma once

#include "touchctl/qvsignalquality.h"

// Frame-version 0 to 4 support: the sample pairs of the raw sampling scheme
// and copies of the objects it was made from.
struct qvsignalquality_legacy {
  int32_t nbr_legacy_samples;
  int32_t *legacy_emitter;
  int32_t *legacy_detector;
  qvtypes_geometry_t *geometry;
  qvtypes_raw_sampling_scheme_t *raw_sampling_scheme;
};

// Accumulates `current` of the rows of one frame (see qvsignalquality_add_values).
void qvsignalquality_accumulate(qvsignalquality_t *sq, int interlaced, int half, uint32_t sample_divisor,
                                uint32_t fdiv_aux);

// Linear level of a legacy 16-bit sample r with sample divisor D:
// e^(r/2048) / (2 D), or / 64 when D is 0; 0 for r = 0.
float qvsignalquality_legacy_level(uint16_t r, uint32_t divisor);
