// dsv meta packet record: the decoder's scan-line groups and values as the
// touch controller reports them in a dsv meta packet (FTYPE 'E').
//
// A record either owns its arrays (made by qvtypes_dsv_meta_alloc or
// qvtypes_dsv_meta_clone; freed by qvtypes_dsv_meta_destroy) or is a parsed
// view whose pointers lie inside a packet (only ever passed to the clone).
#pragma once

#include <cstdint>

// Scan-line groups a packet can carry.
#define DSV_META_MAX_GROUPS 2

typedef struct qvtypes_dsv_meta {
  uint8_t kind;
  uint8_t nbr_groups;  // 0 to DSV_META_MAX_GROUPS; only these group entries are used
  int32_t nbr_scanlines[DSV_META_MAX_GROUPS];
  uint8_t *scanline_bytes[DSV_META_MAX_GROUPS];     // nbr_scanlines[g] bytes each
  uint32_t *scanline_values[DSV_META_MAX_GROUPS];   // nbr_scanlines[g] values each
  int32_t nbr_values;
  uint32_t *values;  // nbr_values values
} qvtypes_dsv_meta_t;

// Allocates the zeroed arrays of a record whose kind, nbr_groups,
// nbr_scanlines and nbr_values are set. Every used group needs a positive
// count and nbr_values may not be negative (caller errors otherwise).
void qvtypes_dsv_meta_alloc(qvtypes_dsv_meta_t *dsv_meta);
// A new record holding copies of the arrays of `view` (a parsed packet or
// another record).
qvtypes_dsv_meta_t *qvtypes_dsv_meta_clone(const qvtypes_dsv_meta_t *view);
// Frees the arrays of the used groups, the values and the record.
void qvtypes_dsv_meta_destroy(qvtypes_dsv_meta_t *v);
