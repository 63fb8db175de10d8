// What the callers do with a geometry they loaded, shared by the text and the
// binary-block harnesses: the block round trip and the derived objects the
// frame source builds from a geometry (fixed-point copy with its scan lines,
// sampling schemes, the legacy and version 5/6 schemes with their tables).
#pragma once

#include "fuzz_support.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_codec_v5.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace fuzz {

inline Bytes save_geometry(const qvtypes_geometry_t *g) {
  return saved(g, qvtypes_geometry_save_size, [](const qvtypes_geometry_t *x, uint8_t **cursor) {
    check(qvtypes_geometry_save_memory(x, cursor), "geometry save to memory");
  });
}

// save(load(save(g))) == save(g).
inline void check_geometry_round_trip(const qvtypes_geometry_t *g) {
  Bytes first = save_geometry(g);
  uint8_t *cursor = first.data();
  qvtypes_geometry_t *again = qvtypes_geometry_load_memory_bounded(&cursor, first.data() + first.size());
  check(again != nullptr, "a saved geometry loads again");
  check(save_geometry(again) == first, "geometry block round trip");
  qvtypes_geometry_free(again);
}

inline void use_geometry(const qvtypes_geometry_t *g) {
  check_geometry_round_trip(g);
  if (qvtypes_fixpoint_geometry_t *f = qvtypes_fixpoint_geometry_create(g)) {
    qvtypes_fixpoint_geometry_update_ed_offset(f);
    qvtypes_fixpoint_geometry_t *c = qvtypes_fixpoint_geometry_clone(f);
    qvtypes_fixpoint_geometry_free(c);
    qvtypes_fixpoint_geometry_free(f);
  }
  if (qvtypes_raw_sampling_scheme_t *s = qvtypes_raw_sampling_scheme_create_from_geometry(g))
    qvtypes_raw_sampling_scheme_free(s);
  qvtypes_raw_sampling_scheme_t *raw = nullptr;
  if (qvtypes_scan_ic_scheme_t *legacy = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g, &raw))
    qvtypes_scan_ic_scheme_destroy(legacy);
  if (raw) qvtypes_raw_sampling_scheme_free(raw);
  for (auto make : {qvtypes_scan_ic_scheme_v5_create_from_geometry, qvtypes_scan_ic_scheme_v6_create_from_geometry}) {
    if (qvtypes_scan_ic_scheme_v5_t *s = make(g)) {
      qvtypes_scan_ic_scheme_v5_create_conversion_info(s);
      qvtypes_scan_ic_scheme_v5_destroy(s);
    }
  }
  for (int interlaced = 0; interlaced < 2; interlaced++)
    if (qvtypes_scan_ic_codec_t *codec = qvtypes_scan_ic_codec_create(g, interlaced))
      qvtypes_scan_ic_codec_destroy(codec);
}

}  // namespace fuzz
