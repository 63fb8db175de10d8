/*
 * Allocates, deep-copies and frees dsv meta records. The clone copies the counts first, lets the
 * allocator size the arrays from them and then fills the arrays, so the result shares no memory
 * with its source and can outlive the packet it was parsed from.
 */
#include "touchctl/types/qvtypes_dsv_meta.h"

#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

void qvtypes_dsv_meta_alloc(qvtypes_dsv_meta_t *dsv_meta) {
  QV_ASSERT(dsv_meta != nullptr);
  QV_ASSERT(dsv_meta->nbr_groups <= DSV_META_MAX_GROUPS);
  QV_ASSERT(dsv_meta->nbr_values >= 0);
  // Clears the slots of unused groups too, so a record with one group holds null in slot 1 rather
  // than a leftover pointer.
  for (int i = 0; i < DSV_META_MAX_GROUPS; i++) {
    dsv_meta->scanline_bytes[i] = nullptr;
    dsv_meta->scanline_values[i] = nullptr;
  }
  for (int i = 0; i < dsv_meta->nbr_groups; i++) {
    QV_ASSERT(dsv_meta->nbr_scanlines[i] > 0);
    const size_t n = static_cast<size_t>(dsv_meta->nbr_scanlines[i]);
    dsv_meta->scanline_bytes[i] = static_cast<uint8_t *>(QV_CALLOC(n, sizeof(uint8_t)));
    dsv_meta->scanline_values[i] = static_cast<uint32_t *>(QV_CALLOC(n, sizeof(uint32_t)));
  }
  dsv_meta->values = static_cast<uint32_t *>(QV_CALLOC(static_cast<size_t>(dsv_meta->nbr_values), sizeof(uint32_t)));
}

qvtypes_dsv_meta_t *qvtypes_dsv_meta_clone(const qvtypes_dsv_meta_t *view) {
  QV_ASSERT(view != nullptr);
  auto *r = static_cast<qvtypes_dsv_meta_t *>(QV_CALLOC(1, sizeof(qvtypes_dsv_meta_t)));
  r->kind = view->kind;
  r->nbr_groups = view->nbr_groups;
  // The second bound keeps the copy inside the array when the count is too large; the allocator
  // asserts on that count afterwards.
  for (int i = 0; i < view->nbr_groups && i < DSV_META_MAX_GROUPS; i++) r->nbr_scanlines[i] = view->nbr_scanlines[i];
  r->nbr_values = view->nbr_values;
  qvtypes_dsv_meta_alloc(r);
  for (int i = 0; i < r->nbr_groups; i++) {
    const size_t n = static_cast<size_t>(r->nbr_scanlines[i]);
    memcpy(r->scanline_bytes[i], view->scanline_bytes[i], n);
    memcpy(r->scanline_values[i], view->scanline_values[i], n * sizeof(uint32_t));
  }
  // With no values the source pointer is not read, so it may be null.
  if (r->nbr_values > 0) memcpy(r->values, view->values, static_cast<size_t>(r->nbr_values) * sizeof(uint32_t));
  return r;
}

void qvtypes_dsv_meta_destroy(qvtypes_dsv_meta_t *v) {
  QV_ASSERT(VALID_POINTER(v));
  for (int i = 0; i < v->nbr_groups && i < DSV_META_MAX_GROUPS; i++) {
    free(v->scanline_bytes[i]);
    free(v->scanline_values[i]);
  }
  free(v->values);
  free(v);
}
