// Frame intake of the signal-quality analysis: raw frames of every version,
// active-pen frames and version-6 transport frames, down to the accumulation
// of one emitter x detector matrix of linear levels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "touchctl/frames/qvframe_active_pen.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/frames/qvframe_scan_ic_transport.h"
#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/analysis/qvsignalquality_internal.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

// Messages printed once per context.
constexpr uint32_t kSaidNoScheme = 0x01;
constexpr uint32_t kSaidDecodeFailed = 0x02;
constexpr uint32_t kSaidNoLegacy = 0x04;
constexpr uint32_t kSaidTransport = 0x08;
constexpr uint32_t kSaidBadHalf = 0x10;

// Asking sets the bit, so only the first call for a given bit returns true.
bool say_once(qvsignalquality_frames *f, uint32_t bit) {
  if (f->said & bit) return false;
  f->said |= bit;
  return true;
}

// Runs on the first frame, whose version picks the scheme that later frames use too. The block is
// zeroed, so when no scheme can be made decoded_frame stays null as well, and one test of scheme
// covers both.
void make_frames(qvsignalquality_t *sq, int fvers) {
  auto *f = static_cast<qvsignalquality_frames *>(QV_CALLOC(1, sizeof(qvsignalquality_frames)));
  sq->frames = f;
  f->scheme = fvers > 5 ? qvtypes_scan_ic_scheme_v6_create(sq->fixpoint_geometry)
                        : qvtypes_scan_ic_scheme_v5_create(sq->fixpoint_geometry);
  if (f->scheme == nullptr) return;
  qvtypes_scan_ic_scheme_v5_create_conversion_info(f->scheme);
  f->decoded_frame = qvframe_scan_ic_decoded_v5_create(f->scheme);
}

// Decodes and converts a version-5 layout frame into the context's decoded
// frame and adds it; a frame that does not decode is dropped and counted.
void add_scan_v5(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvsignalquality_frames *f = sq->frames;
  if (f->scheme == nullptr) {
    sq->nbr_conversion_failures++;
    if (say_once(f, kSaidNoScheme)) QV_ERROR("No frame scheme for this geometry; scan frames are dropped\n");
    return;
  }
  // Unpacking has to succeed before values are converted; the short-circuit keeps a frame that
  // failed to unpack out of the conversion.
  if (!qvframe_scan_ic_decoded_v5_unpack(frame, f->decoded_frame) ||
      !qvframe_scan_ic_decoded_v5_convert_values(f->decoded_frame)) {
    sq->nbr_conversion_failures++;
    if (say_once(f, kSaidDecodeFailed)) QV_ERROR("Unable to decode scan frame %u\n", SCAN_IC_GET_FNUM(frame));
    return;
  }
  qvsignalquality_add_v5(sq, f->decoded_frame);
}

// Strips the transport layer into a buffer kept in the context and hands that buffer to
// add_scan_v5, so from there on both versions share one path.
void add_scan_v6(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvsignalquality_frames *f = sq->frames;
  if (f->scheme == nullptr) {
    add_scan_v5(sq, frame);  // counts and reports the missing scheme
    return;
  }
  if (f->transport_frame == nullptr) {
    // Sized for the larger form, so a later frame of the other form fits.
    f->transport_frame = qvframe_scan_ic_create(
        static_cast<uint32_t>(std::max(f->scheme->frame_size[0], f->scheme->frame_size[1])));
  }
  qvframe_scan_ic_t *out = f->transport_frame;
  // The buffer is reused from frame to frame; clearing it keeps bytes of the previous frame out of
  // this one.
  memset(out->bytes, 0, out->size);
  int early = 0;
  // say_once is evaluated at each call, so its argument is true for the first transport frame
  // only.
  const bool ok = qvframe_scan_ic_unpack_transport_layer_internal(frame->bytes, frame->size, out->bytes, out->size,
                                                                  &early, f->scheme, say_once(f, kSaidTransport));
  // A frame is also dropped when unpacking succeeds but reports a non-zero early; both cases count
  // as conversion failures.
  if (!ok || early != 0) {
    sq->nbr_conversion_failures++;
    return;
  }
  add_scan_v5(sq, out);
}

// Relies on the scheme and the line tables in sq->legacy. Without a scheme the frame only leaves a
// flag, and result_valid is cleared so that the flag is not hidden behind an older result.
void add_legacy(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvsignalquality_legacy *l = sq->legacy;
  if (l == nullptr || l->scheme == nullptr) {
    sq->flags |= QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME;
    sq->result_valid = 0;
    if (say_once(sq->frames, kSaidNoLegacy))
      QV_ERROR("Frame version %d needs a sampling scheme; frame dropped\n", SCAN_IC_GET_FVERS(frame));
    return;
  }
  qvframe_scan_ic_decoded_t *dec = l->decoded_frame;
  if (!qvframe_scan_ic_decoded_unpack(frame, dec)) {
    sq->nbr_conversion_failures++;
    if (say_once(sq->frames, kSaidDecodeFailed)) QV_ERROR("Unable to decode scan frame %u\n", SCAN_IC_GET_FNUM(frame));
    return;
  }
  const int interlaced = SCAN_IC_GET_FTYPE(frame) == SCAN_IC_FTYPE_INTERLACED;
  // A progressive frame is treated as half 0, whatever odd_half says.
  const int half = interlaced ? (dec->odd_half ? 1 : 0) : 0;
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  // The smaller count bounds the loop, because j indexes both the line tables and the decoded
  // samples.
  const int n = std::min(l->nbr_legacy_samples, dec->nbr_samples);
  for (int j = 0; j < n; j++) {
    const int e = l->legacy_emitter[j];
    const int d = l->legacy_detector[j];
    if (e < 0 || e >= ne || d < 0 || d >= nd) continue;  // ambient lines
    // An interlaced frame updates only emitters of its own parity: half 1 writes rows 1, 3, 5 and
    // leaves rows 0, 2, 4 of current as they were.
    if (interlaced && (e & 1) != half) continue;
    // The matrix is stored row by row, one row per emitter: with 100 detectors, emitter 2 and
    // detector 5 land at index 205.
    sq->current[static_cast<size_t>(e) * nd + d] = qvsignalquality_legacy_level(dec->sample_values[j], dec->fdiv);
  }
  qvsignalquality_accumulate(sq, sq->current, interlaced, half, dec->fdiv, dec->fdiv_aux);
}

// Folds one pen frame into the pen statistics; the scan matrix is not touched.
void add_pen(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  qvframe_active_pen_t pen;
  memset(&pen, 0, sizeof pen);
  if (!qvframe_active_pen_unpack(&pen, frame->bytes, frame->size)) {
    // The flag doubles as the print-once marker, so it is tested before it is set.
    if (!(sq->flags & QVSIGNALQUALITY_FLAG_PEN_UNPACK_FAILED)) QV_ERROR("Unable to unpack pen frame\n");
    sq->flags |= QVSIGNALQUALITY_FLAG_PEN_UNPACK_FAILED;
    sq->result_valid = 0;  // the flag must reach the next result
    return;
  }
  const uint32_t n = sq->nbr_pen_frames;
  // The first pen frame fixes the identity. Later frames are compared with it and a difference is
  // only flagged: the stored identity stays, and the frame still enters the mean.
  if (n == 0) {
    sq->pen_id[0] = pen.value_24;
    sq->pen_id[1] = pen.value_28;
  } else if (sq->pen_id[0] != pen.value_24 || sq->pen_id[1] != pen.value_28) {
    sq->flags |= QVSIGNALQUALITY_FLAG_PEN_ID_CHANGED;
  }
  // Running mean without a stored sum; n is the count before this frame. With n = 2, a mean of 10
  // and a new value of 16 it gives (10 * 2 + 16) / 3 = 12.
  sq->pen_rssi_mean = (sq->pen_rssi_mean * static_cast<float>(n) + static_cast<float>(pen.byte_36)) /
                      static_cast<float>(n + 1);
  sq->nbr_pen_frames = n + 1;
  sq->result_valid = 0;
}

}  // namespace

void qvsignalquality_frames_free(qvsignalquality_frames *f) {
  if (f == nullptr) return;
  // The decoded frame was created from the scheme, so it goes first.
  if (f->decoded_frame != nullptr) qvframe_scan_ic_decoded_v5_destroy(f->decoded_frame);
  if (f->scheme != nullptr) qvtypes_scan_ic_scheme_v5_destroy(f->scheme);
  if (f->transport_frame != nullptr) qvframe_scan_ic_destroy(f->transport_frame);
  free(f);
}

// The geometry and raw_sampling_scheme must be filled in beforehand. If no scheme results, no
// decoded frame is made, and add_legacy rejects frames by testing the scheme.
void qvsignalquality_legacy_make(qvsignalquality_legacy *l) {
  l->scheme = qvtypes_scan_ic_scheme_create(l->geometry, l->raw_sampling_scheme);
  if (l->scheme != nullptr) l->decoded_frame = qvframe_scan_ic_decoded_create(l->scheme);
}

// Releases the two objects but neither clears the pointers nor frees l itself, so l must not be
// used for frames afterwards.
void qvsignalquality_legacy_free_frames(qvsignalquality_legacy *l) {
  if (l->decoded_frame != nullptr) qvframe_scan_ic_decoded_destroy(l->decoded_frame);
  if (l->scheme != nullptr) qvtypes_scan_ic_scheme_destroy(l->scheme);
}

void qvsignalquality_add(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame) {
  QV_ASSERT(sq != nullptr && frame != nullptr);
  const int fvers = SCAN_IC_GET_FVERS(frame);
  // A negative version means no frame has arrived yet. The frame block is made for the first frame
  // of whatever type, because the handlers below use sq->frames without a null test.
  if (sq->frame_version < 0) {
    sq->frame_version = fvers;
    make_frames(sq, fvers);
  }
  const int ftype = SCAN_IC_GET_FTYPE(frame);
  switch (ftype) {
    case SCAN_IC_FTYPE_PROGRESSIVE:
    case SCAN_IC_FTYPE_INTERLACED:
      if (fvers <= 4) {
        add_legacy(sq, frame);
      } else if (fvers == 5) {
        add_scan_v5(sq, frame);
      } else {
        add_scan_v6(sq, frame);
      }
      break;
    // Pen frames take the same path in every frame version.
    case SCAN_IC_FTYPE_ACTIVE_PEN:
      add_pen(sq, frame);
      break;
    default:
      if (!(sq->flags & QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME)) QV_ERROR("Unsupported frame type '%i'\n", ftype);
      sq->flags |= QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME;
      sq->result_valid = 0;
      break;
  }
}

// Takes a frame whose values are already converted, made for a scheme of the same matrix size. It
// can be called without qvsignalquality_add, which is why sq->frames may still be null here.
void qvsignalquality_add_v5(qvsignalquality_t *sq, const qvframe_scan_ic_decoded_v5_t *decoded) {
  QV_ASSERT(sq != nullptr && decoded != nullptr);
  const qvframe_scan_ic_decoded_v5_t *scan_ic = decoded;
  QV_ASSERT(scan_ic->convert.valid);
  QV_ASSERT(scan_ic->ref_scheme != nullptr && scan_ic->ref_scheme->nbr_emitters == sq->nbr_emitters &&
            scan_ic->ref_scheme->nbr_detectors == sq->nbr_detectors);
  const int interlaced = scan_ic->ftype == SCAN_IC_FTYPE_INTERLACED;
  const int half = interlaced ? scan_ic->fiframe : 0;
  if (half > 1) {
    // Only two interlace halves exist; the frame's field says otherwise.
    sq->nbr_conversion_failures++;
    if (sq->frames == nullptr || say_once(sq->frames, kSaidBadHalf))
      QV_ERROR("Interlaced frame with half %d dropped\n", half);
    return;
  }
  // Packs the divisor into bits 0 to 9 and the auxiliary code into bits 10 to 14: fdiv 200 with
  // fdiv_aux1 3 gives 200 + 3 * 1024 = 3272.
  const uint16_t fdiv = static_cast<uint16_t>((scan_ic->fdiv & 0x3FFu) | ((scan_ic->fdiv_aux1 & 0x1Fu) << 10));
  qvsignalquality_add_values(sq, scan_ic->value_matrix, interlaced, half, fdiv);
}
