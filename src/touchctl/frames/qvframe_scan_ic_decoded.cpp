// Decoding of legacy scan-IC frames (versions 0 to 4), the gain phases of a
// frame footer, and the frame clone.
#include "touchctl/frames/qvframe_scan_ic_decoded.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"

// Turns a raw legacy frame into per-line samples and per-detector arrays by reading it at the byte
// offsets its scheme lists. A decoded frame is created once for a scheme and refilled by each
// unpack, which verifies the frame first, then reads header, footer, controller mask, sub-frame
// gains, samples and detector data in that order. The scheme is borrowed throughout, so it must
// outlive the decoded frame. The gain-phase reader depends on a scan count set beforehand, and the
// clone stands apart from the decoding.
#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// The scan-controller mask a frame of a scheme with n controllers must carry;
// a 32-bit word cannot name more than 32.
uint32_t full_presence_mask(int n) {
  // Shifting a 32-bit value by 32 is undefined in C++, so the full word is returned without a
  // shift.
  if (n >= 32) return 0xFFFFFFFFu;
  // Three controllers give (1 << 3) - 1 = 7, the lowest three bits.
  return (1u << n) - 1u;
}

}  // namespace

// Rebuilds the last scan of each phase and stops at the entry that equals the frame's last scan;
// the position of that match gives the number of phases. The caller sets nbr_scans first, because
// last_tper is computed from it.
bool qvframe_gain_scheme_read(qvframe_gain_scheme_t *gs, const qvframe_scan_ic_t *frame, int64_t footer_offset,
                              int phases_when_unmatched) {
  QV_ASSERT(VALID_POINTER(gs));
  QV_ASSERT(VALID_POINTER(frame));
  const uint8_t esid_byte = qvframe_scan_ic_read_u8(frame, footer_offset + SCAN_IC_OFFSET_FOOTER_ESID);
  gs->esid = esid_byte & SCAN_IC_FOOTER_ESID_MASK;
  QV_REJECT(gs->esid == 0 || gs->esid == 1, false);
  for (int b = 0; b < SCAN_IC_FOOTER_GAIN_SCHEME_BYTES; b++)
    gs->header_bytes[b] = qvframe_scan_ic_read_u8(frame, footer_offset + SCAN_IC_OFFSET_FOOTER_GAIN_SCHEME + b);
  const int a = gs->header_bytes[0], b = gs->header_bytes[1];
  // Scans count from 0, hence the - 1. With 36 scans and equal header bytes the last scan is 35;
  // with a = 2 and b = 3 it is 43. The difference is taken in int, so it may be negative.
  gs->last_tper = static_cast<int32_t>(gs->nbr_scans) - 1 + 8 * (b - a);

  // The loop below can stop early, and the entries behind the match must not keep values of an
  // earlier frame.
  memset(gs->last_tper_in_gain_phase, 0, sizeof(gs->last_tper_in_gain_phase));
  gs->nbr_gain_phases = static_cast<uint8_t>(phases_when_unmatched);
  uint8_t entry = 0;
  for (int i = 0; i < QVFRAME_MAX_GAIN_PHASES; i++) {
    const uint8_t byte = qvframe_scan_ic_read_u8(frame, footer_offset + SCAN_IC_OFFSET_FOOTER_GAIN_PHASES + i);
    // With 36 scans and last_tper 35, esid 0 carries the ends 11, 23, 35 directly. Esid 1 carries
    // 12, 12, 12: the first is a scan count, so 1 is taken off to give 11, and the others add up
    // to 23 and 35. Sums wrap at 8 bits.
    if (gs->esid == 0)
      entry = byte;
    else
      entry = static_cast<uint8_t>(i == 0 ? byte - 1 : entry + byte);
    gs->last_tper_in_gain_phase[i] = entry;
    // A first end one past the last scan, such as 36 when last_tper is 35, marks a footer without
    // phases. Entry 0 is then set to the last scan itself and the count is 0.
    if (i == 0 && entry == gs->last_tper + 1) {
      gs->nbr_gain_phases = 0;
      gs->last_tper_in_gain_phase[0] = static_cast<uint8_t>(gs->last_tper);
      break;
    }
    if (entry == gs->last_tper) {
      gs->nbr_gain_phases = static_cast<uint8_t>(i + 1);
      break;
    }
  }
  return true;
}

// The arrays take their sizes from the scheme here and unpack never reallocates them, so a decoded
// frame fits only the scheme it was made for. The extra element in each request keeps the size
// above zero when a count is 0.
qvframe_scan_ic_decoded_t *qvframe_scan_ic_decoded_create(const qvtypes_scan_ic_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(scheme));
  QV_ASSERT(VALID_POINTER(scheme->sampling_scheme));
  auto *d = static_cast<qvframe_scan_ic_decoded_t *>(QV_CALLOC(1, sizeof(qvframe_scan_ic_decoded_t)));
  const int n = scheme->nbr_detectors;
  d->scheme = scheme;
  d->nbr_samples = scheme->sampling_scheme->nbr_samples;
  // Rounds up in integer arithmetic: 70 samples become 85 / 16 * 16 = 80, while 80 stays 80.
  d->padded_nbr_samples = (d->nbr_samples + 15) / 16 * 16;
  d->sample_values = static_cast<uint16_t *>(QV_CALLOC(d->padded_nbr_samples + 1, sizeof(uint16_t)));
  d->dcdac_detector_codes = static_cast<uint8_t *>(QV_CALLOC(n + 1, 1));
  d->satcnt_a = static_cast<uint8_t *>(QV_CALLOC(n + 1, 1));
  d->satcnt_b = static_cast<uint8_t *>(QV_CALLOC(n + 1, 1));
  d->satcnt_c = static_cast<uint8_t *>(QV_CALLOC(n + 1, 1));
  d->detector_ac_ambient = static_cast<uint8_t *>(QV_CALLOC(n + 1, 1));
  d->detector_gain_mask = static_cast<uint32_t *>(QV_CALLOC(n + 1, sizeof(uint32_t)));
  d->fvers = SCAN_IC_LEGACY_MAX_FVERS;
  d->fsize = scheme->frame_size;
  d->fsysid = scheme->system_id;
  d->ftype = SCAN_IC_FTYPE_PROGRESSIVE;
  d->ftver = SCAN_IC_FTVER_SCAN;
  d->nbr_sub_frames = scheme->nbr_sub_frames;
  d->sub_frame_gain = static_cast<uint8_t *>(QV_CALLOC(scheme->nbr_sub_frames + 1, 1));
  d->scan_ic_presence = full_presence_mask(scheme->nbr_scan_ics);
  // Unpack relies on this value for the last scan and never derives it from a frame, so it has to
  // survive each unpack.
  d->gain_scheme.nbr_scans = scheme->nbr_emitters;
  d->valid = 1;
  return d;
}

// Frees the arrays before the struct that holds their pointers. The scheme is borrowed and stays
// untouched.
void qvframe_scan_ic_decoded_destroy(qvframe_scan_ic_decoded_t *scid) {
  QV_ASSERT(VALID_POINTER(scid));
  free(scid->sample_values);
  free(scid->dcdac_detector_codes);
  free(scid->satcnt_a);
  free(scid->satcnt_b);
  free(scid->satcnt_c);
  free(scid->detector_ac_ambient);
  free(scid->detector_gain_mask);
  free(scid->sub_frame_gain);
  free(scid);
}

// Everything after verification reads at scheme offsets, so verification has to stay in front.
// Each rejection clears valid as well as returning false, but header fields already stored remain.
bool qvframe_scan_ic_decoded_unpack(const qvframe_scan_ic_t *input, qvframe_scan_ic_decoded_t *output) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(input->bytes));
  QV_ASSERT(VALID_POINTER(output));
  const qvtypes_scan_ic_scheme_t *scheme = output->scheme;
  QV_ASSERT(VALID_POINTER(output->scheme));
  QV_ASSERT(VALID_POINTER(output->scheme->carrier_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->carrier_interlaced_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->carrier_interlaced_even));
  QV_ASSERT(VALID_POINTER(output->scheme->dsvcoef_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->dcdac_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->satcnt_a_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->satcnt_b_mapping));
  QV_ASSERT(VALID_POINTER(output->scheme->satcnt_c_mapping));
  QV_ASSERT(VALID_POINTER(output->sample_values));
  QV_ASSERT(VALID_POINTER(output->dcdac_detector_codes));
  QV_ASSERT(VALID_POINTER(output->detector_ac_ambient));
  QV_ASSERT(VALID_POINTER(output->detector_gain_mask));
  QV_ASSERT(VALID_POINTER(output->satcnt_a));
  QV_ASSERT(VALID_POINTER(output->satcnt_b));
  QV_ASSERT(VALID_POINTER(output->satcnt_c));

  memset(output->sample_values, 0, sizeof(uint16_t) * output->padded_nbr_samples);
  const int fvers = SCAN_IC_GET_FVERS(input);
  if (fvers < 2) {
    // The flag is shared by every thread, and exchange lets just one caller see false, so the
    // message appears once per process.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) QV_INFO("Unpacking FTVER %i not fully supported\n", fvers);
  }
  if (!qvframe_scan_ic_verify(input, scheme)) {
    output->valid = 0;
    return false;
  }
  // The tables below are per version; a version the scheme has no layout for
  // cannot be read.
  if (fvers > SCAN_IC_LEGACY_MAX_FVERS) {
    QV_ERROR("Unpacking FTVER %i not supported\n", fvers);
    output->valid = 0;
    return false;
  }

  const uint16_t fbits = SCAN_IC_GET_FBITS(input);
  const uint16_t fdiv = SCAN_IC_GET_FDIV(input);
  output->fsize = static_cast<int32_t>(SCAN_IC_GET_FSIZE(input));
  output->fnum = SCAN_IC_GET_FNUM(input);
  output->ftime = SCAN_IC_GET_FTIME(input);
  output->ftype = SCAN_IC_GET_FTYPE(input);
  output->ftver = SCAN_IC_GET_FTVER(input);
  output->fdiv = fdiv & SCAN_IC_FDIV_DIVISOR_MASK;
  // The shift by 10 skips the divisor in the low bits; 0x1F keeps five bits.
  output->fdiv_aux = (fdiv >> 10) & 0x1F;
  output->fbits_aux1 = fvers < 3 ? 0xFFFF : ((fbits >> 10) & 0x1F);
  output->fbits_aux2 = fvers < 3 ? 0xFFFF : (((fbits >> 15) & 1) ^ 1);
  output->odd_half = SCAN_IC_GET_FODD_LEGACY(input) ? 1 : 0;
  output->ftaux = SCAN_IC_GET_FTAUX(input);
  if (output->ftype == SCAN_IC_FTYPE_ACTIVE_PEN) {
    output->valid = 0;
    return false;
  }
  // ftime counts microseconds: 2500000 becomes 2 s and 500000000 ns. The remainder is at most
  // 999999000 ns, which fits an int32_t.
  output->time_s = static_cast<int32_t>(output->ftime / 1000000u);
  output->time_ns = static_cast<int32_t>((output->ftime % 1000000u) * 1000u);

  const bool interlaced = output->ftype == SCAN_IC_FTYPE_INTERLACED;
  const int64_t footer =
      interlaced ? scheme->footer_offset_interlaced_v[fvers] : scheme->footer_offset_v[fvers];
  memset(output->footer_words, 0, sizeof(output->footer_words));
  memset(output->footer_bytes, 0, sizeof(output->footer_bytes));
  if (fvers < 3) {
    // The scan count is saved around the memset because only create sets it; losing it would give
    // later version 3 and 4 frames a wrong last scan.
    const uint8_t nbr_scans = output->gain_scheme.nbr_scans;
    memset(&output->gain_scheme, 0, sizeof(output->gain_scheme));
    output->gain_scheme.nbr_scans = nbr_scans;
  } else {
    // When no end matches the last scan, the full 24 entries count as phases here, unlike the
    // version 5 decoder, which passes 0.
    if (!qvframe_gain_scheme_read(&output->gain_scheme, input, footer, QVFRAME_MAX_GAIN_PHASES)) {
      output->valid = 0;
      return false;
    }
    if (fvers == 4) {
      const int64_t aux = footer + SCAN_IC_OFFSET_FOOTER_AUX_V4;
      // One footer bit selects the layout of the same area: six bytes or eight 16-bit words. The
      // form not used stays zero from the clearing above.
      if (qvframe_scan_ic_read_u8(input, footer + SCAN_IC_OFFSET_FOOTER_ESID) & SCAN_IC_FOOTER_ALT_FORM) {
        for (int b = 0; b < QVFRAME_FOOTER_BYTES; b++) output->footer_bytes[b] = qvframe_scan_ic_read_u8(input, aux + b);
      } else {
        for (int w = 0; w < QVFRAME_FOOTER_WORDS; w++)
          output->footer_words[w] = qvframe_scan_ic_read_u16(input, aux + 2 * w);
      }
    }
  }

  uint32_t presence = SCAN_IC_GET_SCAN_IC_MASK(input, footer);
  // With up to 16 controllers only the low half of the word counts, so the upper bits cannot spoil
  // the comparison below.
  if (scheme->nbr_scan_ics <= 16) presence &= 0xFFFF;
  output->scan_ic_presence = presence;
  output->valid = presence == full_presence_mask(scheme->nbr_scan_ics) ? 1 : 0;
  // A missing controller rejects frames from version 2 on. Version 0 decodes on with valid showing
  // the comparison, and version 1 is marked valid whatever the mask holds.
  if (fvers >= 2 && !output->valid) {
    QV_ERROR("Invalid frame %08x\n", presence);
    return false;
  }
  if (fvers == 1) output->valid = 1;

  for (int s = 0; s < scheme->nbr_sub_frames && s < output->nbr_sub_frames; s++) {
    const int64_t block = interlaced ? scheme->sub_frame_offset_interlaced[s] : scheme->sub_frame_offset[s];
    output->sub_frame_gain[s] = SCAN_IC_GET_BGAIN_LEGACY(input, block);
  }

  const int lines = output->nbr_samples;
  if (!interlaced) {
    for (int i = 0; i < lines; i++) output->sample_values[i] = qvframe_scan_ic_read_u16(input, scheme->carrier_mapping[i]);
  } else {
    const bool odd = output->odd_half != 0;
    for (int i = 0; i < lines; i++) {
      const bool even_line = scheme->carrier_interlaced_even[i] != 0;
      // An interlaced frame carries half of the lines. The even half (odd false) reads lines
      // flagged even, the odd half reads the rest, and lines of the other half become 0.
      output->sample_values[i] =
          even_line != odd ? qvframe_scan_ic_read_u16(input, scheme->carrier_interlaced_mapping[i]) : 0;
    }
  }

  const int32_t *dsv = interlaced ? scheme->dsvcoef_interlaced_mapping : scheme->dsvcoef_mapping;
  const int32_t *dcdac = interlaced ? scheme->dcdac_interlaced_mapping : scheme->dcdac_mapping;
  const int32_t *sa = interlaced ? scheme->satcnt_a_interlaced_mapping : scheme->satcnt_a_mapping;
  const int32_t *sb = interlaced ? scheme->satcnt_b_interlaced_mapping : scheme->satcnt_b_mapping;
  const int32_t *sc = interlaced ? scheme->satcnt_c_interlaced_mapping : scheme->satcnt_c_mapping;
  // The interlaced tables were not covered by the asserts at the top, so the chosen set is checked
  // before use.
  QV_ASSERT(VALID_POINTER(dsv) && VALID_POINTER(dcdac) && VALID_POINTER(sa) && VALID_POINTER(sb) && VALID_POINTER(sc));
  for (int d = 0; d < scheme->nbr_detectors; d++) {
    // One word serves two arrays: 0x00ABCD12 gives gain mask 0x00ABCD and ambient 0x12.
    const uint32_t w = qvframe_scan_ic_read_u32(input, dsv[d]);
    output->detector_gain_mask[d] = w >> 8;
    output->detector_ac_ambient[d] = static_cast<uint8_t>(w & 0xFF);
    output->dcdac_detector_codes[d] = qvframe_scan_ic_read_u8(input, dcdac[d]);
    output->satcnt_a[d] = qvframe_scan_ic_read_u8(input, sa[d]);
    output->satcnt_b[d] = qvframe_scan_ic_read_u8(input, sb[d]);
    output->satcnt_c[d] = qvframe_scan_ic_read_u8(input, sc[d]);
  }
  return true;
}

qvframe_scan_ic_t *qvframe_scan_ic_clone(const qvframe_scan_ic_t *s) {
  QV_ASSERT(VALID_POINTER(s));
  qvframe_scan_ic_t *copy = qvframe_scan_ic_create(s->size);
  // An empty frame skips the copy, so its bytes pointer is never used.
  if (s->size > 0) memcpy(copy->bytes, s->bytes, s->size);
  return copy;
}
