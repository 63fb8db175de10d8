// qvdec meta packet record: three decoder tables the touch controller reports
// in a qvdec meta packet (FTYPE 'F'), with their dimensions.
#pragma once

#include <cstdint>

typedef struct qvtypes_qvdec_meta {
  uint32_t dim_a;
  uint32_t dim_b;
  uint32_t parameter;
  uint32_t dim_c;
  uint32_t *table_ab;   // dim_a * dim_b values, owned
  uint32_t *table_b;    // dim_b values, owned
  uint16_t *table_abc;  // dim_a * dim_b * dim_c values, owned
} qvtypes_qvdec_meta_t;

// A new record with zeroed tables. Dimensions whose table sizes do not fit the
// address space are a caller error.
qvtypes_qvdec_meta_t *qvtypes_qvdec_meta_create(uint32_t dim_a, uint32_t dim_b, uint32_t parameter, uint32_t dim_c);
// A new record with the three tables of `view` (a parsed packet or another
// record) copied.
qvtypes_qvdec_meta_t *qvtypes_qvdec_meta_clone(const qvtypes_qvdec_meta_t *view);
void qvtypes_qvdec_meta_destroy(qvtypes_qvdec_meta_t *v);
