// The raw sampling scheme: the ordered list of scan lines a touch system
// measures. Each line pairs a detector with an emitter (or with none, for an
// ambient measurement) and carries a validity byte; sample buffers are indexed
// by line position.
#pragma once

#include <cstdint>

#include "touchctl/types/qvtypes_geometry_models.h"

#define RAW_SAMPLING_SCHEME_MAGIC 0xD4E20002u
#define RAW_SAMPLING_SCHEME_VERSION 2
// Largest number of scan lines a scheme may have (read or made from a geometry).
#define QVTYPES_RAW_SAMPLING_SCHEME_MAX_LINES (1 << 20)

typedef struct qvtypes_scan_line {
  int16_t detector;
  int16_t emitter;  // -1, -2, -3: no emitter (ambient line)
} qvtypes_scan_line_t;

typedef struct qvtypes_raw_sampling_scheme {
  int32_t nbr_samples;
  int32_t padded_nbr_samples;  // nbr_samples rounded up to a multiple of 16
  int32_t reserved;            // carried through load, save and clone
  qvtypes_scan_line_t *scan_lines;
  uint8_t *valid;  // 1 valid, 0 invalid
} qvtypes_raw_sampling_scheme_t;

// n lines, all (detector 0, emitter 0) and valid. n in 0 .. MAX_LINES.
qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_create(int n);
qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_clone(const qvtypes_raw_sampling_scheme_t *scheme);
void qvtypes_raw_sampling_scheme_free(qvtypes_raw_sampling_scheme_t *scheme);

// Every emitter x detector pair, emitter-major; valid where the sides differ.
// Null when the geometry has more pairs than a scheme may hold.
qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_create_from_geometry(const qvtypes_geometry_t *geometry);

// Marks ambient lines, same-side lines and lines naming no component of the
// geometry invalid. Lines are never made valid again. The two are the same.
void qvtypes_raw_sampling_scheme_invalidate_scanlines(qvtypes_raw_sampling_scheme_t *rs, const qvtypes_geometry_t *g);
void qvtypes_raw_sampling_scheme_invalidate_ambient_and_same_side_scanlines(qvtypes_raw_sampling_scheme_t *rs,
                                                                            const qvtypes_geometry_t *g);

// A new scheme of the usable lines only (valid, with an emitter, joining
// components of different sides); null when none is usable.
qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_strip(const qvtypes_geometry_t *geometry,
                                                                 const qvtypes_raw_sampling_scheme_t *scheme);

// Reads a stored scheme (version 1 or 2); null when it is rejected or ends early.
qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_load(int fd);
// Writes the stored form (version 2); true when every write succeeded.
bool qvtypes_raw_sampling_scheme_save(const qvtypes_raw_sampling_scheme_t *scheme, int fd);
