// The scan-IC codec of one geometry (frames of versions 5 and 6).
#include "touchctl/types/qvtypes_scan_ic_codec_v5.h"

#include <cstdlib>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

constexpr int kCodecGain = 6;

// Also releases a partly built codec: parts not yet made are null and are skipped. The decoded
// frames go before the scheme they were created from. The geometry is left alone because the codec
// only borrows it.
void free_parts(qvtypes_scan_ic_codec_t *codec) {
  for (auto *&d : codec->decoded) {
    if (d) qvframe_scan_ic_decoded_v5_destroy(d);
    d = nullptr;
  }
  if (codec->scheme) qvtypes_scan_ic_scheme_v5_destroy(codec->scheme);
  if (codec->sampling_scheme) qvtypes_raw_sampling_scheme_free(codec->sampling_scheme);
  if (codec->gain_scheme) qvtypes_scan_ic_gain_scheme_destroy(codec->gain_scheme);
  free(codec);
}

// Makes a decoded frame stand for an interlaced frame of the scheme.
void set_interlaced(qvframe_scan_ic_decoded_v5_t *d, const qvtypes_scan_ic_scheme_v5_t *scheme) {
  d->ftype = SCAN_IC_FTYPE_INTERLACED;
  d->interlaced = 1;
  // Index 1 of frame_size is the size used for interlaced frames.
  d->fsize = scheme->frame_size[1];
}

}  // namespace

qvtypes_scan_ic_codec_t *qvtypes_scan_ic_codec_create(const qvtypes_geometry_t *geometry, int interlaced) {
  QV_ASSERT(VALID_POINTER(geometry));
  // Zeroed memory is what lets the error paths below call free_parts at any stage.
  auto *codec = static_cast<qvtypes_scan_ic_codec_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_codec_t)));
  codec->geometry = geometry;

  // The gain scheme must exist before the switch, which only fills in its plan according to the
  // front end. Each failure from here on releases what was built so far and returns null.
  codec->gain_scheme = qvtypes_scan_ic_gain_scheme_create(geometry);
  if (!codec->gain_scheme) {
    QV_ERROR("No gain scheme for the geometry\n");
    free_parts(codec);
    return nullptr;
  }
  // A geometry the plan does not fit keeps the plan it was created with (one
  // phase over all scans); the plan's own message says why.
  switch (geometry->electronic_frontend) {
    case 0:
      qvtypes_scan_ic_gain_scheme_corner_aligned(codec->gain_scheme, geometry, kCodecGain, interlaced);
      break;
    case 1:
      qvtypes_scan_ic_gain_scheme_simple(codec->gain_scheme, kCodecGain, 1, 0);
      break;
    default:
      QV_ERROR("Assert message: Unsupported electronic frontend %i\n", static_cast<int>(geometry->electronic_frontend));
      free_parts(codec);
      return nullptr;
  }

  codec->sampling_scheme = qvtypes_raw_sampling_scheme_create_from_geometry(geometry);
  if (!codec->sampling_scheme) {
    QV_ERROR("No sampling scheme for the geometry\n");
    free_parts(codec);
    return nullptr;
  }
  codec->scheme = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
  if (!codec->scheme) {
    free_parts(codec);
    return nullptr;
  }
  // Returns no status here; a convert pointer that is still null afterwards is the sign of
  // failure.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(codec->scheme);
  if (!codec->scheme->convert) {
    QV_ERROR("No conversion tables for the geometry\n");
    free_parts(codec);
    return nullptr;
  }

  // Binding by reference stores each new frame in the codec's array. All three start alike, and
  // the lines below then turn some of them into interlaced frames.
  for (auto *&d : codec->decoded) d = qvframe_scan_ic_decoded_v5_create(codec->scheme);
  set_interlaced(codec->decoded[QVTYPES_SCAN_IC_CODEC_EVEN_HALF], codec->scheme);
  // The two halves share type and size, so fiframe tells them apart: 0 for even, 1 for odd.
  codec->decoded[QVTYPES_SCAN_IC_CODEC_EVEN_HALF]->fiframe = 0;
  set_interlaced(codec->decoded[QVTYPES_SCAN_IC_CODEC_ODD_HALF], codec->scheme);
  codec->decoded[QVTYPES_SCAN_IC_CODEC_ODD_HALF]->fiframe = 1;
  // Slot 0 is given no fiframe here and keeps the value it had from its creation.
  if (interlaced) set_interlaced(codec->decoded[QVTYPES_SCAN_IC_CODEC_PROGRESSIVE], codec->scheme);
  return codec;
}

void qvtypes_scan_ic_codec_destroy(qvtypes_scan_ic_codec_t *codec) {
  QV_ASSERT(VALID_POINTER(codec));
  free_parts(codec);
}

// The result belongs to the codec: callers must not free it or use it after the codec is
// destroyed.
const qvtypes_raw_sampling_scheme_t *qvtypes_scan_ic_codec_get_sampling_scheme(const qvtypes_scan_ic_codec_t *codec) {
  QV_ASSERT(VALID_POINTER(codec));
  return codec->sampling_scheme;
}
