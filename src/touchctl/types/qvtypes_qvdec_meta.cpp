/*
 * Allocates, deep-copies and releases a record of three tables whose lengths are products of its
 * dimensions. Creation checks those products for overflow before allocating, and cloning goes
 * through creation, so it can recompute the same products without a check. The tables are separate
 * heap blocks owned by the record, so freeing the record alone would leak them.
 */
#include "touchctl/types/qvtypes_qvdec_meta.h"

#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Number of entries of table_ab and table_abc; false when they overflow.
bool table_sizes(uint32_t a, uint32_t b, uint32_t c, size_t *ab, size_t *abc) {
  if (__builtin_mul_overflow(static_cast<size_t>(a), static_cast<size_t>(b), ab)) return false;
  if (__builtin_mul_overflow(*ab, static_cast<size_t>(c), abc)) return false;
  // The byte counts must fit as well as the element counts. table_ab needs its own test because
  // with dim_c 0 abc is 0 however large ab is.
  return *abc <= SIZE_MAX / sizeof(uint16_t) && *ab <= SIZE_MAX / sizeof(uint32_t);
}

}  // namespace

qvtypes_qvdec_meta_t *qvtypes_qvdec_meta_create(uint32_t dim_a, uint32_t dim_b, uint32_t parameter, uint32_t dim_c) {
  size_t ab = 0, abc = 0;
  // This call also fills ab and abc, so it must be evaluated even where assertions are disabled;
  // otherwise both stay 0.
  QV_ASSERT(table_sizes(dim_a, dim_b, dim_c, &ab, &abc));
  auto *r = static_cast<qvtypes_qvdec_meta_t *>(QV_CALLOC(1, sizeof(qvtypes_qvdec_meta_t)));
  r->dim_a = dim_a;
  r->dim_b = dim_b;
  r->parameter = parameter;
  r->dim_c = dim_c;
  r->table_ab = static_cast<uint32_t *>(QV_CALLOC(ab, sizeof(uint32_t)));
  r->table_b = static_cast<uint32_t *>(QV_CALLOC(dim_b, sizeof(uint32_t)));
  r->table_abc = static_cast<uint16_t *>(QV_CALLOC(abc, sizeof(uint16_t)));
  return r;
}

qvtypes_qvdec_meta_t *qvtypes_qvdec_meta_clone(const qvtypes_qvdec_meta_t *view) {
  QV_ASSERT(VALID_POINTER(view));
  qvtypes_qvdec_meta_t *r = qvtypes_qvdec_meta_create(view->dim_a, view->dim_b, view->parameter, view->dim_c);
  const size_t ab = static_cast<size_t>(view->dim_a) * view->dim_b;
  const size_t abc = ab * view->dim_c;
  // An empty table may have a null pointer, which memcpy must not be given even for zero bytes.
  if (ab) memcpy(r->table_ab, view->table_ab, ab * sizeof(uint32_t));
  if (view->dim_b) memcpy(r->table_b, view->table_b, static_cast<size_t>(view->dim_b) * sizeof(uint32_t));
  if (abc) memcpy(r->table_abc, view->table_abc, abc * sizeof(uint16_t));
  return r;
}

void qvtypes_qvdec_meta_destroy(qvtypes_qvdec_meta_t *v) {
  QV_ASSERT(VALID_POINTER(v));
  free(v->table_ab);
  free(v->table_b);
  free(v->table_abc);
  free(v);
}
