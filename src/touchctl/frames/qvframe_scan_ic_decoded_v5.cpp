// Decoding of scan-IC frames of versions 5 and 6: packed samples, sub-frame
// status, per-detector metadata, and the conversion to gain, raw, log and
// linear-value matrices.
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qvlog.h"

// Decodes version 5 and 6 frames in two stages. Unpack verifies a frame, lines up the samples of
// its sub-frames in packed order and has the metadata extraction fill the per-detector arrays;
// convert then spreads gains and samples over emitter-by-detector matrices and turns log samples
// into linear values. Convert therefore needs a successful unpack before it. The gain matrix
// carries over from one conversion to the next, so frames that announce no gain phase depend on
// the order in which frames are converted.
#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Offsets are natural-log steps in units of 1/4096, added to a sample to undo its gain. Code 5
// adds 2828 / 4096 = 0.69, a factor of about 2; code 6 adds nothing. The largest must stay first,
// because the size of the exp table is tied to entry 0.
constexpr int kGainOffsets[QVFRAME_NBR_GAIN_CODES] = {18696, 14942, 11443, 8269, 5370, 2828, 0};
constexpr int kBitGainMin = 0;
constexpr int kBitGainMax = 6;
// Five words of five 3-bit codes hold 25 codes, enough for the 24 phases a footer can list. They
// also explain the 10 bytes per detector used below.
constexpr int kGainWordsPerDetector = 5;
constexpr int kExpTableLow = -16;
constexpr int kExpTableHigh = 15;

// e^i for i = -16 .. 15.
struct ExpTable {
  float v[kExpTableHigh - kExpTableLow + 1];
  ExpTable() {
    for (int i = kExpTableLow; i <= kExpTableHigh; i++) v[i - kExpTableLow] = static_cast<float>(std::exp(double(i)));
  }
};
// Filled during static initialisation, so qvframe_scan_ic_fast_exp must not be called from static
// initialisers of other source files, whose order relative to this one is not fixed.
const ExpTable kExpTable;

// fast_exp(l / 4096) for every log value l a sample can give (a 16-bit
// sample plus the largest gain offset), made once: the conversion looks each
// sample's value up instead of computing it.
constexpr int32_t kMaxLogValue = 0xFFFF + 18696;

float fast_exp_q12(int32_t l);

// The table is built on the first call, and C++ makes that initialisation thread-safe. It has
// 84232 floats, for indices 0 to 84231. Entries from 65536 on correspond to x >= 16 and so come
// from std::exp rather than the polynomial.
const float *exp_of_log_values() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kMaxLogValue + 1);
    for (int32_t l = 0; l <= kMaxLogValue; l++) t[l] = fast_exp_q12(l);
    return t;
  }();
  return table.data();
}

// True when [offset, offset + len) lies inside the frame.
bool in_frame(const qvframe_scan_ic_t *f, int64_t offset, int64_t len) {
  // The sum is formed in 64 bits, so a large offset cannot wrap around the 32-bit range and pass.
  // An empty run ending exactly at the frame's end is accepted.
  return offset >= 0 && len >= 0 && offset + len <= static_cast<int64_t>(f->size);
}

}  // namespace

namespace {
// Log values have 12 fractional bits: 4096 stands for 1.0 and gives about e.
float fast_exp_q12(int32_t l) { return qvframe_scan_ic_fast_exp(static_cast<float>(l) / 4096.0f); }
static_assert(kGainOffsets[0] == 18696, "the table of exp values covers the largest gain offset");
}  // namespace

// Codes outside the table, including the -1 that marks an unrecorded gain, yield 0, which leaves a
// sample unchanged.
int32_t qvframe_scan_ic_gain_offset(int code) {
  if (code < 0 || code >= QVFRAME_NBR_GAIN_CODES) return 0;
  return kGainOffsets[code];
}

// Splits x into a whole part i and a fraction f in [0, 1), then multiplies e^i from the table by a
// cubic that approximates e^f. The result is approximate even at whole numbers: x = 0 gives
// 0.99906. Values outside the table go to std::exp.
float qvframe_scan_ic_fast_exp(float x) {
  // floor(x) within the table's range, without a library call: this runs
  // once per sample of every converted frame. NaN fails the range test.
  if (!(x >= static_cast<float>(kExpTableLow) && x < static_cast<float>(kExpTableHigh + 1))) return std::exp(x);
  int i = static_cast<int>(x);  // truncates toward zero
  // Truncation rounds negative fractions up: -1.25 becomes -1, is corrected to -2 and leaves f =
  // 0.75. Without this step f would be negative, outside the range the cubic is meant for.
  if (static_cast<float>(i) > x) i--;
  const float f = x - static_cast<float>(i);
  const float q = ((0.27861118f * f + 0.42126703f) * f + 1.0182914f) * f + 0.99906105f;
  return kExpTable.v[i - kExpTableLow] * q;
}

// ---- Detector metadata ----------------------------------------------------

qvframe_detector_metadata_t *qvframe_detector_metadata_create(const qvtypes_scan_ic_scheme_v5_t *scheme,
                                                              const qvasic_intt_optim_t *intt_optim) {
  // Sizes the arrays for the scheme's packed detectors; scheme and intt_optim are both kept as
  // borrowed pointers. The range check runs before any allocation, so a refusal leaves nothing to
  // free.
  QV_ASSERT(VALID_POINTER(scheme));
  int c = 0;
  if (intt_optim) {
    const int min = intt_optim->bytes[0], max_at_medium_fps = intt_optim->bytes[2];
    // The limits come from the device: a pair that makes no range is refused.
    QV_REJECT(max_at_medium_fps >= min, nullptr);
    // Both limits are included: 4 to 9 gives 6 columns per detector.
    c = max_at_medium_fps - min + 1;
  }
  const size_t p = static_cast<size_t>(scheme->nbr_packed_detectors);
  const size_t s = static_cast<size_t>(scheme->nbr_sub_frames);
  auto *m = static_cast<qvframe_detector_metadata_t *>(QV_CALLOC(1, sizeof(qvframe_detector_metadata_t)));
  m->scheme = scheme;
  m->dcdac = static_cast<uint8_t *>(QV_CALLOC(p + 1, 1));
  m->ambient = static_cast<uint8_t *>(QV_CALLOC(p + 1, 1));
  // Sized for the widest row of codes a detector can need. Extraction packs rows at the stride of
  // the current frame, so the position of a detector's codes changes from frame to frame.
  m->gain_codes = static_cast<int8_t *>(
      QV_CALLOC(QVFRAME_GAIN_CODES_PER_DETECTOR * p + QVFRAME_GAIN_CODES_SPARE, sizeof(int8_t)));
  m->nbr_sub_frames = static_cast<uint8_t>(s);
  m->sub_frame_bytes = static_cast<uint8_t *>(QV_CALLOC(3 * s + 1, 1));
  m->sub_frame_detectors = static_cast<uint8_t *>(QV_CALLOC(s + 1, 1));
  // Three planes of p counters each, one plane after another.
  m->satcnt = static_cast<uint16_t *>(QV_CALLOC(3 * p + 1, sizeof(uint16_t)));
  m->gain_scheme.nbr_scans = static_cast<uint8_t>(scheme->nbr_emitters);
  m->intt_optim = intt_optim;
  // Without intt_optim these tables stay null from the zeroed struct, and destroy may still pass
  // them to free.
  if (intt_optim) {
    m->intt_table_u16 = static_cast<uint16_t *>(QV_CALLOC(p * c + 1, sizeof(uint16_t)));
    m->intt_table_u32 = static_cast<uint32_t *>(QV_CALLOC(p * c + 1, sizeof(uint32_t)));
    m->intt_table_c = static_cast<uint32_t *>(QV_CALLOC(static_cast<size_t>(c) + 1, sizeof(uint32_t)));
  }
  return m;
}

// Frees only what create allocated; the scheme and intt_optim belong to others.
void qvframe_detector_metadata_destroy(qvframe_detector_metadata_t *m) {
  QV_ASSERT(VALID_POINTER(m));
  free(m->dcdac);
  free(m->ambient);
  free(m->gain_codes);
  free(m->sub_frame_bytes);
  free(m->sub_frame_detectors);
  free(m->satcnt);
  free(m->intt_table_u16);
  free(m->intt_table_u32);
  free(m->intt_table_c);
  free(m);
}

// Returns how many sub-frames were read, so a caller compares the result with the scheme's count
// to detect a partial extraction. A rejected gain scheme gives 0. Arrays filled before a failure
// keep their new contents.
int qvframe_detector_metadata_extract(qvframe_detector_metadata_t *f, const qvframe_scan_ic_t *frame) {
  QV_ASSERT(VALID_POINTER(f));
  QV_ASSERT(VALID_POINTER(frame));
  const qvtypes_scan_ic_scheme_v5_t *scheme = f->scheme;
  QV_ASSERT(VALID_POINTER(scheme));
  const bool interlaced = SCAN_IC_GET_FTYPE(frame) == SCAN_IC_FTYPE_INTERLACED;
  const int i = interlaced ? 1 : 0;
  f->fvers = SCAN_IC_GET_FVERS(frame);
  f->fdiv_low = qvframe_scan_ic_read_u8(frame, SCAN_IC_OFFSET_FDIV);
  f->interlaced = interlaced ? 1 : 0;
  f->fiframe = static_cast<uint8_t>(SCAN_IC_GET_FIFRAME(frame));

  f->gain_scheme.nbr_scans = static_cast<uint8_t>(scheme->nbr_emitters);
  // The final 0 makes a footer whose phase ends never reach the last scan count as having no
  // phases. No codes are then read, and convert keeps the gains it already has.
  if (!qvframe_gain_scheme_read(&f->gain_scheme, frame, scheme->footer_byte_offset[i], 0)) return 0;
  const int phases = f->gain_scheme.nbr_gain_phases;
  // Rounds the row width up to a multiple of four: 5 phases give 8, 0 gives 0. Readers of
  // gain_codes must use this stride, not the phase count.
  f->gain_stride = static_cast<uint8_t>((phases + 3) / 4 * 4);

  const int p_total = scheme->nbr_packed_detectors;
  int processed = 0;
  for (int s = 0; s < scheme->nbr_sub_frames; s++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[s];
    const int64_t h = sf.header_byte_offset[i];
    const int n = sf.nbr_detectors;
    const int q = sf.first_packed_detector;
    // The scheme places the packed detectors; a record that does not fit its
    // own arrays is not used.
    if (q < 0 || n < 0 || q + n > p_total) {
      QV_ERROR("sub-frame %i places detectors %i to %i beyond the %i packed detectors\n", s, q, q + n - 1, p_total);
      return processed;
    }
    // Per detector, 10 bytes are five gain words and 6 bytes are three 16-bit counters. The check
    // has to come before the memcpy calls below, which read the frame's bytes directly.
    if (!in_frame(frame, h + sf.dcdac_byte_offset[i], n) || !in_frame(frame, h + sf.ambient_byte_offset[i], n) ||
        !in_frame(frame, h + sf.gain_byte_offset[i], 10LL * n) ||
        !in_frame(frame, h + sf.satcnt_byte_offset[i], 6LL * n) || !in_frame(frame, h, SCAN_IC_V5_BLOCK_HEADER_SIZE)) {
      QV_ERROR("sub-frame %i lies beyond the frame's %u bytes\n", s, static_cast<unsigned>(frame->size));
      return processed;
    }

    // The field stores the code plus one, so a stored 0 reads as -1.
    const int g = (SCAN_IC_GET_BFLAGS(frame, h) >> SCAN_IC_BFLAGS_BIT_GAIN_SHIFT) - 1;
    if (s == 0) {
      f->bit_gain = static_cast<uint8_t>(g);
      // A bit gain out of range is only logged; extraction goes on and the sub-frame still counts
      // as processed.
      if (g < kBitGainMin || g > kBitGainMax)
        QV_ERROR("bitgain error found %i in subframe %i, should be between %i and %i\n", g, s, kBitGainMin,
                 kBitGainMax);
    } else {
      if (g < kBitGainMin || g > kBitGainMax)
        QV_ERROR("bitgain error found %i in subframe %i, should be between %i and %i\n", g, s, kBitGainMin,
                 kBitGainMax);
      if (g != f->bit_gain) QV_ERROR("bitgain error found %i in subframe %i, should be %i\n", g, s, f->bit_gain);
    }

    if (s < f->nbr_sub_frames) {
      for (int b = 0; b < 3; b++)
        f->sub_frame_bytes[3 * s + b] = qvframe_scan_ic_read_u8(frame, h + SCAN_IC_OFFSET_BSUBFRAME_BYTES + b);
      f->sub_frame_detectors[s] = static_cast<uint8_t>(n);
    }
    memcpy(f->dcdac + q, frame->bytes + h + sf.dcdac_byte_offset[i], n);
    memcpy(f->ambient + q, frame->bytes + h + sf.ambient_byte_offset[i], n);

    for (int j = 0; j < n; j++) {
      const int64_t at = h + sf.gain_byte_offset[i] + 10LL * j;
      int8_t *codes = f->gain_codes + static_cast<size_t>(q + j) * f->gain_stride;
      int phase = 0;
      // Stops once the announced phases are read, so unused words of the five are ignored.
      for (int w = 0; w < kGainWordsPerDetector && phase < phases; w++) {
        const uint16_t word = qvframe_scan_ic_read_u16(frame, at + 2 * w);
        const int left = phases - phase;
        // A full word starts with its lowest three bits, but a shorter last word is right-aligned
        // with its first phase on top. With 7 phases, word 0 gives phases 0 to 4 from bit 0
        // upward; word 1 gives phase 5 from bits 3 to 5 and phase 6 from bits 0 to 2. Codes are
        // stored plus one, so 0 becomes -1.
        if (left >= 5) {
          for (int k = 0; k < 5; k++) codes[phase++] = static_cast<int8_t>(((word >> (3 * k)) & 7) - 1);
        } else {
          for (int k = 0; k < left; k++) codes[phase++] = static_cast<int8_t>(((word >> (3 * (left - 1 - k))) & 7) - 1);
        }
      }
    }

    // The frame groups counters by sub-frame, the output by counter over the whole panel. With
    // p_total 100, q 20 and n 10, counter k = 1 of detector j = 3 moves from byte 26 of the run to
    // index 123.
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < n; j++)
        f->satcnt[static_cast<size_t>(k) * p_total + q + j] =
            qvframe_scan_ic_read_u16(frame, h + sf.satcnt_byte_offset[i] + 2LL * (k * n + j));
    processed++;
  }
  return processed;
}

// ---- Decoded frames -------------------------------------------------------

qvframe_scan_ic_decoded_v5_t *qvframe_scan_ic_decoded_v5_create(const qvtypes_scan_ic_scheme_v5_t *scheme) {
  // Matrices have one row per emitter and one column per detector, and their size is fixed here.
  // The metadata is made without intt_optim, so the refusal in its create cannot occur.
  QV_ASSERT(VALID_POINTER(scheme));
  auto *d = static_cast<qvframe_scan_ic_decoded_v5_t *>(QV_CALLOC(1, sizeof(qvframe_scan_ic_decoded_v5_t)));
  d->ref_scheme = scheme;
  d->metadata = qvframe_detector_metadata_create(scheme, nullptr);
  const size_t cells = static_cast<size_t>(scheme->nbr_emitters) * static_cast<size_t>(scheme->nbr_detectors);
  d->raw_matrix = static_cast<uint16_t *>(QV_CALLOC(cells + 1, sizeof(uint16_t)));
  d->log_matrix = static_cast<int32_t *>(QV_CALLOC(cells + 1, sizeof(int32_t)));
  d->gain_matrix = static_cast<uint8_t *>(QV_CALLOC(cells + 1, sizeof(uint8_t)));
  d->value_matrix = static_cast<float *>(QV_CALLOC(cells + 1, sizeof(float)));
  d->nbr_samples = scheme->nbr_samples_copy[0];
  // Rounds up to a multiple of 32 and adds 32 spare: 100 samples give 128 + 32 = 160. The
  // progressive list sets the size, so unpack checks the interlaced lists against it.
  d->samples_capacity = (scheme->nbr_samples_copy[0] + 31) / 32 * 32 + 32;
  d->sample_values = static_cast<uint16_t *>(QV_CALLOC(d->samples_capacity, sizeof(uint16_t)));
  d->channels_per_group = SCAN_IC_MUX_GROUP_SIZE;
  d->fsize = scheme->frame_size[0];
  d->fvers = SCAN_IC_FVERS_V5;
  d->fsysid = scheme->system_id;
  d->ftype = SCAN_IC_FTYPE_PROGRESSIVE;
  d->ftver = SCAN_IC_FTVER_SCAN;
  d->nbr_sub_frames = static_cast<uint8_t>(scheme->nbr_sub_frames);
  d->sub_frame_info =
      static_cast<qvframe_sub_frame_info_t *>(QV_CALLOC(scheme->nbr_sub_frames + 1, sizeof(qvframe_sub_frame_info_t)));
  for (int w = 0; w < SCAN_IC_V5_PRESENCE_WORDS; w++) d->scan_ic_presence[w] = scheme->scan_ic_mask[w];
  d->valid = 1;
  return d;
}

void qvframe_scan_ic_decoded_v5_destroy(qvframe_scan_ic_decoded_v5_t *d) {
  QV_ASSERT(VALID_POINTER(d));
  // The metadata is owned by the decoded frame and goes with it; the scheme is only borrowed.
  qvframe_detector_metadata_destroy(d->metadata);
  free(d->raw_matrix);
  free(d->log_matrix);
  free(d->gain_matrix);
  free(d->value_matrix);
  free(d->sample_values);
  free(d->sub_frame_info);
  free(d);
}

// Success and validity are separate here: a frame with a missing controller still unpacks and
// returns true, but leaves valid at 0. Callers that need complete data have to look at both.
bool qvframe_scan_ic_decoded_v5_unpack(const qvframe_scan_ic_t *input, qvframe_scan_ic_decoded_v5_t *output) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(input->bytes));
  QV_ASSERT(VALID_POINTER(output));
  const qvtypes_scan_ic_scheme_v5_t *scheme = output->ref_scheme;
  QV_ASSERT(VALID_POINTER(scheme));
  QV_ASSERT(VALID_POINTER(output->sample_values));

  memset(output->sample_values, 0, sizeof(uint16_t) * output->samples_capacity);
  // Cleared up front, so each early return below leaves the frame marked invalid without further
  // work.
  output->valid = 0;
  const int fvers = SCAN_IC_GET_FVERS(input);
  if (fvers < SCAN_IC_FVERS_V5) {
    QV_INFO("Unpacking FTVER %i not supported\n", fvers);
    return false;
  }
  if (!qvtypes_scan_ic_scheme_v5_verify(scheme, input)) return false;

  const uint16_t fbits = SCAN_IC_GET_FBITS(input);
  const uint16_t fdiv = SCAN_IC_GET_FDIV(input);
  output->fsize = static_cast<int32_t>(SCAN_IC_GET_FSIZE(input));
  output->fnum = SCAN_IC_GET_FNUM(input);
  output->ftime = SCAN_IC_GET_FTIME(input);
  output->ftype = SCAN_IC_GET_FTYPE(input);
  output->ftver = SCAN_IC_GET_FTVER(input);
  output->fdiv = fdiv & SCAN_IC_FDIV_DIVISOR_MASK;
  output->fdiv_aux1 = (fdiv >> 10) & 0x1F;
  output->fdiv_aux2 = (fdiv >> 15) & 1;
  output->fiframe = static_cast<uint8_t>(SCAN_IC_GET_FIFRAME(input));
  output->ftaux = SCAN_IC_GET_FTAUX(input);
  output->fbits_aux1 = fvers < 3 ? 255 : ((fbits >> 10) & 0x1F);
  output->fbits_aux2 = fvers < 3 ? 255 : (((fbits >> 15) & 1) ^ 1);
  if (output->ftype == SCAN_IC_FTYPE_ACTIVE_PEN) return false;

  output->channels_per_group = SCAN_IC_MUX_GROUP_SIZE;
  // The matrices still describe an earlier frame until convert runs again.
  output->convert.valid = 0;
  output->time_s = static_cast<int32_t>(output->ftime / 1000000u);
  output->time_ns = static_cast<int32_t>((output->ftime % 1000000u) * 1000u);
  const int i = output->ftype == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  output->interlaced = i;
  // A progressive frame must carry fiframe 0, since only interlaced frames have halves.
  QV_REJECT(i == 1 || output->fiframe == 0, false);
  // An interlaced frame is the even (0) or the odd (1) half; the scheme has no
  // sample list for any other.
  QV_REJECT(output->fiframe <= 1, false);
  // Selects the sample list: 0 for progressive, 1 for the even half, 2 for the odd half. Convert
  // computes the same index and must stay in step with this line.
  const int kind = i ? 1 + output->fiframe : 0;
  output->nbr_samples = scheme->nbr_samples_copy[kind];
  QV_REJECT(output->nbr_samples >= 0 && output->nbr_samples <= output->samples_capacity, false);

  // Presence words up to the one holding the highest scan controller.
  int words = 0;
  while (32 * words < scheme->non_scanning_master + scheme->nbr_scan_ics) words++;
  // A mask bit in a higher word extends the range, so each word the scheme expects something in is
  // compared. For example, 41 controllers need 2 words, but a mask set in word 2 raises that to 3.
  for (int w = 0; w < SCAN_IC_V5_PRESENCE_WORDS; w++)
    if (scheme->scan_ic_mask[w] != 0 && w + 1 > words) words = w + 1;
  if (words > SCAN_IC_V5_PRESENCE_WORDS) words = SCAN_IC_V5_PRESENCE_WORDS;
  bool all_present = true;
  for (int w = 0; w < words; w++) {
    output->scan_ic_presence[w] = SCAN_IC_GET_PRESENCE_V5(input, scheme->footer_byte_offset[i], w);
    // Requires an exact match, so an unexpected controller bit counts against the frame just as a
    // missing one does.
    if (output->scan_ic_presence[w] != scheme->scan_ic_mask[w]) all_present = false;
  }

  int at = 0;
  for (int s = 0; s < scheme->nbr_sub_frames; s++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[s];
    const int64_t h = sf.header_byte_offset[i];
    const uint8_t flags = SCAN_IC_GET_BFLAGS(input, h);
    qvframe_sub_frame_info_t &info = output->sub_frame_info[s];
    info.bit_gain = static_cast<int8_t>((flags >> SCAN_IC_BFLAGS_BIT_GAIN_SHIFT) - 1);
    for (int b = 0; b < 3; b++) info.bytes[b] = qvframe_scan_ic_read_u8(input, h + SCAN_IC_OFFSET_BSUBFRAME_BYTES + b);
    info.sub_frame_flag = (flags & SCAN_IC_BFLAGS_SUB_FRAME_FLAG) ? 1 : 0;
    // Version 5 reports the integration error in the block header flags. Later versions report it
    // in the sub-frame footer, along with early transfer and a frame number, which are set to 0
    // for version 5 so that no old values remain.
    if (fvers == SCAN_IC_FVERS_V5) {
      info.intt_error = (flags & SCAN_IC_BFLAGS_INTEGRATION_ERROR_V5) ? 1 : 0;
      info.early_transfer = 0;
      info.footer_fnum = 0;
    } else {
      const int64_t foot = h + sf.footer_byte_offset[i];
      const uint8_t errors = SCAN_IC_GET_BFOOTER_ERRORS_V6(input, foot);
      info.intt_error = (errors & SCAN_IC_BFOOTER_INTEGRATION_ERROR) ? 1 : 0;
      info.early_transfer = (errors & SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR) ? 1 : 0;
      info.footer_fnum = SCAN_IC_GET_FBFLFNUM_V6(input, foot);
    }
    const int count = sf.nbr_samples_copy[kind];
    const int64_t from = h + sf.samples_byte_offset[i];
    // The position reached so far is part of the check, because sub-frames are appended one after
    // another into a single array.
    if (count < 0 || at + count > output->samples_capacity || !in_frame(input, from, 2LL * count)) {
      QV_ERROR("samples of sub-frame %i do not fit the frame\n", s);
      return false;
    }
    // The whole run was checked above: the samples are read straight from it.
    const uint8_t *p = input->bytes + from;
    // Assembles little-endian values byte by byte, independent of the host's byte order and of
    // alignment: bytes 0x34, 0x12 give 0x1234.
    for (int x = 0; x < count; x++)
      output->sample_values[at + x] = static_cast<uint16_t>(p[2 * x] | p[2 * x + 1] << 8);
    at += count;
  }

  // Fewer sub-frames than the scheme lists means the metadata is partial, so the frame fails with
  // valid still 0.
  if (qvframe_detector_metadata_extract(output->metadata, input) != scheme->nbr_sub_frames) return false;
  output->valid = all_present ? 1 : 0;
  return true;
}

namespace {

// The conversion; with values_only the raw and log matrices are left alone.
bool convert(qvframe_scan_ic_decoded_v5_t *d, bool values_only) {
  QV_ASSERT(VALID_POINTER(d));
  const qvtypes_scan_ic_scheme_v5_t *scheme = d->ref_scheme;
  QV_ASSERT(VALID_POINTER(scheme));
  QV_ASSERT(VALID_POINTER(scheme->convert));
  const int kind = d->interlaced ? 1 + d->fiframe : 0;
  QV_ASSERT(kind >= 0 && kind < 3);
  QV_ASSERT(VALID_POINTER(scheme->convert->packed_2_matrix_index[kind]));
  const int ne = scheme->nbr_emitters, nd = scheme->nbr_detectors;
  const size_t cells = static_cast<size_t>(ne) * static_cast<size_t>(nd);
  const qvframe_detector_metadata_t *m = d->metadata;

  // Cells this frame does not sample hold nothing of an earlier frame. The
  // gain matrix is kept: a frame whose footer announces no gain phase was
  // taken at the gains of the frame before (gain code 0 before the first).
  d->convert.valid = 0;
  // In values_only mode both matrices keep whatever an earlier full conversion left, so they need
  // not match the new values.
  if (!values_only) {
    memset(d->raw_matrix, 0, cells * sizeof(uint16_t));
    memset(d->log_matrix, 0, cells * sizeof(int32_t));
  }
  memset(d->value_matrix, 0, cells * sizeof(float));

  const int phases = m->gain_scheme.nbr_gain_phases;
  for (int h = 0; h < phases; h++) {
    // Phase ends serve as row numbers of the gain matrix, which has ne rows. The check covers
    // every phase before any row is written, so a rejected frame leaves the gains unchanged.
    if (m->gain_scheme.last_tper_in_gain_phase[h] >= ne) {
      QV_ERROR("Assert message: 2nd scan is not supported yet\n");
      qvlog_printf("Assert '%s' failed at %s %s:%d \n", "last_tper_in_gain_phase[phase] < E", QV_FILE, __func__,
                   __LINE__);
      return false;
    }
  }
  if (phases > 0) {
    const int32_t *detector_index = scheme->convert->detector_index;
    QV_ASSERT(VALID_POINTER(detector_index));
    // The scans of one gain phase share one row of codes: the first scan's
    // row is filled and copied to the others. A detector no packed detector
    // maps to is never written, so it holds 0 in every row and the copy
    // leaves it so.
    int first = 0;
    for (int h = 0; h < phases; h++) {
      const int last = m->gain_scheme.last_tper_in_gain_phase[h];
      // Ends 11 and 23 fill rows 0 to 11 and 12 to 23. A phase that ends before it starts has no
      // rows and is skipped.
      if (first <= last) {
        uint8_t *row = d->gain_matrix + static_cast<size_t>(first) * nd;
        for (int p = 0; p < scheme->nbr_packed_detectors; p++) {
          const int det = detector_index[p];
          // Packed detectors without a place in the matrix are left out, which also keeps the
          // write inside the row.
          if (det < 0 || det >= nd) continue;
          // A code of -1 is stored as 255; the offset table below turns it back into a signed
          // value.
          row[det] = static_cast<uint8_t>(m->gain_codes[static_cast<size_t>(p) * m->gain_stride + h]);
        }
        for (int scan = first + 1; scan <= last; scan++)
          memcpy(d->gain_matrix + static_cast<size_t>(scan) * nd, row, static_cast<size_t>(nd));
      }
      first = last + 1;
    }
  }

  // Scales by half the inverse divisor: 10 gives 0.05. Divisors 0 and 1 both give 0.5, so there is
  // no division by zero.
  const float c = d->fdiv >= 2 ? 0.5f / static_cast<float>(d->fdiv) : 0.5f;
  const float *exp_of_log = exp_of_log_values();
  const int32_t *p2m = scheme->convert->packed_2_matrix_index[kind];
  int count = scheme->nbr_samples_copy[kind];
  if (count > d->samples_capacity) count = d->samples_capacity;
  // Offset of each stored gain byte: a code of -1 (no gain recorded) or one
  // out of range has none, and the sample is taken as it is.
  int32_t offset_of[256];
  // Covers each possible byte, so the sample loop can index with the stored gain directly and
  // needs no range test per sample.
  for (int b = 0; b < 256; b++) {
    const int8_t code = static_cast<int8_t>(b);
    offset_of[b] = code >= 0 && code < QVFRAME_NBR_GAIN_CODES ? kGainOffsets[code] : 0;
  }
  const uint16_t *samples = d->sample_values;
  const uint8_t *gain = d->gain_matrix;
  float *value = d->value_matrix;
  for (int x = 0; x < count; x++) {
    const int32_t cell = p2m[x];
    // Samples the mapping places outside the matrix are dropped.
    if (cell < 0 || static_cast<size_t>(cell) >= cells) continue;
    const uint16_t v = samples[x];
    if (!values_only) d->raw_matrix[cell] = v;
    // A zero sample leaves the log and linear cells at the 0 they were cleared to; going on would
    // give it a positive value through the exponential.
    if (v == 0) continue;
    // The sum is at most 65535 + 18696 = 84231, the last index of the exp table. A sample of 4096
    // at code 5 gives 6924; with divisor 10 its value is 0.05 * e^1.69, about 0.27.
    const int32_t l = v + offset_of[gain[cell]];
    if (!values_only) d->log_matrix[cell] = l;
    value[cell] = c * exp_of_log[l];  // l > 0: v is not 0 and no offset is negative
  }
  // Set only at the end, so a conversion that was refused is never marked as usable.
  d->convert.valid = 1;
  return true;
}

}  // namespace

bool qvframe_scan_ic_decoded_v5_convert(qvframe_scan_ic_decoded_v5_t *d) { return convert(d, false); }

// Skips the raw and log matrices to save work per sample, but still updates the gain matrix, so it
// can be mixed with full conversions without breaking the carry-over of gains.
bool qvframe_scan_ic_decoded_v5_convert_values(qvframe_scan_ic_decoded_v5_t *d) { return convert(d, true); }
