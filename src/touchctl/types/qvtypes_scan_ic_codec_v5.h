// The scan-IC codec of one geometry: everything needed to read frames of
// versions 5 and 6 for it. It bundles the geometry's gain plan, its full raw
// sampling scheme (every emitter x detector pair, valid where the sides
// differ), the frame-version-5 scheme with its conversion tables and three
// decoded frames ready for use: progressive, even interlaced half, odd
// interlaced half.
//
// The codec owns everything it made except the geometry, which must outlive
// it. It is read-only after creation and may be read from several threads.
#pragma once

#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#define QVTYPES_SCAN_IC_CODEC_PROGRESSIVE 0
#define QVTYPES_SCAN_IC_CODEC_EVEN_HALF 1
#define QVTYPES_SCAN_IC_CODEC_ODD_HALF 2

typedef struct qvtypes_scan_ic_codec {
  const qvtypes_geometry_t *geometry;  // borrowed
  qvtypes_scan_ic_gain_scheme_t *gain_scheme;
  qvtypes_raw_sampling_scheme_t *sampling_scheme;
  qvtypes_scan_ic_scheme_v5_t *scheme;  // with conversion tables
  qvframe_scan_ic_decoded_v5_t *decoded[3];
} qvtypes_scan_ic_codec_t;

// A new codec for the geometry; interlaced (0 in the applications) makes the
// first decoded frame interlaced too. Front end 0 gets the corner-aligned gain
// plan, 1 the simple plan (a geometry the plan does not fit keeps one phase
// over all scans). Null when the geometry is refused: another front end, or
// no gain scheme, sampling scheme or frame scheme can be made for it.
qvtypes_scan_ic_codec_t *qvtypes_scan_ic_codec_create(const qvtypes_geometry_t *geometry, int interlaced);
void qvtypes_scan_ic_codec_destroy(qvtypes_scan_ic_codec_t *codec);
// The codec's full raw sampling scheme (borrowed).
const qvtypes_raw_sampling_scheme_t *qvtypes_scan_ic_codec_get_sampling_scheme(const qvtypes_scan_ic_codec_t *codec);
