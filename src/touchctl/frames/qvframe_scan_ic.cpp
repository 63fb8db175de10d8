/*
 * Allocates raw scan frames, reads their little-endian fields within bounds, and checks legacy
 * frames against the layout a scheme prescribes. Verification starts with the common header
 * checks, then follows either the progressive path or the interlaced one, which use separate
 * offset, padding and size tables. Both walk the blocks at the scheme's offsets and finish at the
 * footer magic. The first mismatch dumps the frame beside the scheme and ends the check, so the
 * dump has to cope with frames that are short or carry an unexpected version.
 */
#include "touchctl/frames/qvframe_scan_ic.h"

#include <cstdlib>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Offsets are 64-bit so that adding the width cannot wrap. The end is inclusive: in a 24-byte
// frame a 4-byte field at offset 20 passes (24 <= 24), while one at 21 is rejected. A null frame
// or buffer also counts as outside, which makes the readers return 0.
bool field_inside(const qvframe_scan_ic_t *frame, int64_t offset, int64_t width) {
  return frame != nullptr && frame->bytes != nullptr && offset >= 0 &&
         offset + width <= static_cast<int64_t>(frame->size);
}

// Frame version used to index the scheme's per-version tables in the dump,
// which also runs for frames whose version is out of range.
int table_version(int fvers) { return fvers <= SCAN_IC_LEGACY_MAX_FVERS ? fvers : SCAN_IC_LEGACY_MAX_FVERS; }

// Expected BSIZE of sub-frame s: the distance to the next block, or for the
// last block to the footer, less the block's padding.
int expected_block_size(const qvtypes_scan_ic_scheme_t *scheme, int fvers, int sub_frame, bool interlaced) {
  // With blocks at 24 and 1048 and a padding of 8, the first must report 1048 - 24 - 8 = 1016. If
  // the second is the last, in a 2128-byte frame with a 56-byte footer, it must report 2128 - 56 -
  // 1048 - 8 = 1016. The version must be 0 to 4, as it indexes the tables directly.
  const int32_t *offset = interlaced ? scheme->sub_frame_offset_interlaced : scheme->sub_frame_offset;
  const uint16_t *padding = interlaced ? scheme->block_padding_interlaced_v[fvers] : scheme->block_padding_v[fvers];
  if (sub_frame == scheme->nbr_sub_frames - 1) {
    const int32_t frame_size =
        interlaced ? scheme->frame_size_interlaced_v[fvers] : scheme->frame_size_v[fvers];
    return frame_size - scheme->footer_size_v[fvers] - offset[sub_frame] - padding[sub_frame];
  }
  return offset[sub_frame + 1] - offset[sub_frame] - padding[sub_frame];
}

}  // namespace

uint8_t qvframe_scan_ic_read_u8(const qvframe_scan_ic_t *frame, int64_t offset) {
  if (!field_inside(frame, offset, 1)) return 0;
  return frame->bytes[offset];
}

uint16_t qvframe_scan_ic_read_u16(const qvframe_scan_ic_t *frame, int64_t offset) {
  if (!field_inside(frame, offset, 2)) return 0;
  const uint8_t *p = frame->bytes + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t qvframe_scan_ic_read_u32(const qvframe_scan_ic_t *frame, int64_t offset) {
  if (!field_inside(frame, offset, 4)) return 0;
  // Each byte is widened to unsigned before shifting; a plain int would overflow when the top byte
  // is 0x80 or more.
  const uint8_t *p = frame->bytes + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

qvframe_scan_ic_t *qvframe_scan_ic_create(uint32_t size) {
  qvframe_scan_ic_t *frame = static_cast<qvframe_scan_ic_t *>(QV_CALLOC(1, sizeof(qvframe_scan_ic_t)));
  // The size is widened before the extra bytes are added, so the sum is not done in 32 bits where
  // size_t is wider. Only the requested size is recorded, so the bounded readers treat the extra
  // bytes as outside the frame.
  frame->bytes = static_cast<uint8_t *>(QV_CALLOC(static_cast<size_t>(size) + SCAN_IC_FRAME_EXTRA_BYTES, 1));
  frame->size = size;
  return frame;
}

void qvframe_scan_ic_destroy(qvframe_scan_ic_t *s) {
  QV_ASSERT(VALID_POINTER(s));
  // The frame owns its buffer, so the buffer goes first, while the pointer to it can still be
  // read.
  free(s->bytes);
  free(s);
}

bool qvframe_scan_ic_verify(const qvframe_scan_ic_t *input, const qvtypes_scan_ic_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(scheme));
// Shared with the interlaced verifier, which undefines it at its end; both functions must
// therefore name their parameters input and scheme.
#define DUMP qvframe_scan_ic_print_schemes(scheme, input)
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FMAGICH(input), SCAN_IC_FMAGICH, DUMP);
  const int fvers = SCAN_IC_GET_FVERS(input);
  // Versions are accepted as a range, so the equality macro does not fit and the report is written
  // out by hand. This has to come before the per-version tables are indexed with fvers below.
  if (fvers > SCAN_IC_LEGACY_MAX_FVERS) {
    SCAN_IC_REPORT_INVALID("SCAN_IC_GET_FVERS(input)", fvers, SCAN_IC_LEGACY_MAX_FVERS);
    DUMP;
    return false;
  }
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FSYSID(input), scheme->system_id, DUMP);
  // A pen frame has no blocks or footer to compare with the scheme, so it is accepted on magic,
  // version and system id alone. Its length and FTVER are checked by qvframe_active_pen_unpack.
  if (SCAN_IC_GET_FTYPE(input) == SCAN_IC_FTYPE_ACTIVE_PEN) return true;
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FBCNT_LEGACY(input), scheme->nbr_sub_frames, DUMP);
  if (SCAN_IC_GET_FTYPE(input) == SCAN_IC_FTYPE_INTERLACED) return qvframe_scan_ic_verify_interlaced(input, scheme);
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FSIZE(input), scheme->frame_size_v[fvers], DUMP);
  // The previous check compares two declared sizes; this one compares the declared size with the
  // buffer. A buffer larger than FSIZE passes.
  SCAN_IC_VERIFY_FITS_BUFFER(DUMP);
  const int ftype = SCAN_IC_GET_FTYPE(input);
  // The alternative type skips the comparison, so a failure report for any other type names the
  // ordinary progressive value as the expected one.
  if (ftype != SCAN_IC_FTYPE_PROGRESSIVE_ALT)
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FTYPE(input), SCAN_IC_FTYPE_PROGRESSIVE, DUMP);
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FTVER(input), SCAN_IC_FTVER_SCAN, DUMP);
  for (int sub_frame = 0; sub_frame < scheme->nbr_sub_frames; sub_frame++) {
    const int padding = scheme->block_padding_v[fvers][sub_frame];
    // Blocks are looked up at the scheme's offsets, not by following the sizes found in the frame.
    // Matching both size and padding proves that each block ends exactly where the next block or
    // the footer begins.
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSIZE(input, scheme->sub_frame_offset[sub_frame]),
                         expected_block_size(scheme, fvers, sub_frame, false), DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSCIX_LEGACY(input, scheme->sub_frame_offset[sub_frame]),
                         scheme->bscix[sub_frame], DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BMAGIC_LEGACY(input, scheme->sub_frame_offset[sub_frame]),
                         SCAN_IC_BMAGIC_LEGACY, DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BPAD(input, scheme->sub_frame_offset[sub_frame]), padding, DUMP);
  }
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FMAGICF(input, scheme->footer_offset_v[fvers]), SCAN_IC_FMAGICF, DUMP);
  return true;
}

bool qvframe_scan_ic_verify_interlaced(const qvframe_scan_ic_t *input, const qvtypes_scan_ic_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(scheme));
  // The version is already within range when the call comes from qvframe_scan_ic_verify; the clamp
  // keeps the table index valid for a direct call. Magic, system id and block count are not
  // compared here, so callers that need those checks must enter through qvframe_scan_ic_verify.
  const int fvers = table_version(SCAN_IC_GET_FVERS(input));
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FSIZE(input), scheme->frame_size_interlaced_v[fvers], DUMP);
  SCAN_IC_VERIFY_FITS_BUFFER(DUMP);
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FTVER(input), SCAN_IC_FTVER_SCAN, DUMP);
  for (int sub_frame = 0; sub_frame < scheme->nbr_sub_frames; sub_frame++) {
    const int padding = scheme->block_padding_interlaced_v[fvers][sub_frame];
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSIZE(input, scheme->sub_frame_offset_interlaced[sub_frame]),
                         expected_block_size(scheme, fvers, sub_frame, true), DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSCIX_LEGACY(input, scheme->sub_frame_offset_interlaced[sub_frame]),
                         scheme->bscix[sub_frame], DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BMAGIC_LEGACY(input, scheme->sub_frame_offset_interlaced[sub_frame]),
                         SCAN_IC_BMAGIC_LEGACY, DUMP);
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BPAD(input, scheme->sub_frame_offset_interlaced[sub_frame]), padding, DUMP);
  }
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FMAGICF(input, scheme->footer_offset_interlaced_v[fvers]), SCAN_IC_FMAGICF,
                       DUMP);
  return true;
#undef DUMP
}

void qvframe_scan_ic_print_schemes(const qvtypes_scan_ic_scheme_t *scheme, const qvframe_scan_ic_t *input) {
  QV_ASSERT(VALID_POINTER(scheme));
  QV_ASSERT(VALID_POINTER(input));
  const int found_fvers = SCAN_IC_GET_FVERS(input);
  // The found version is printed as it is, but the tables are indexed with the clamped one: a
  // version 6 frame is shown against the version 4 layout.
  const int fvers = table_version(found_fvers);
  const bool interlaced = SCAN_IC_GET_FTYPE(input) == SCAN_IC_FTYPE_INTERLACED;
  const int32_t *offset = interlaced ? scheme->sub_frame_offset_interlaced : scheme->sub_frame_offset;
  const uint16_t *padding = interlaced ? scheme->block_padding_interlaced_v[fvers] : scheme->block_padding_v[fvers];
  const int32_t frame_size = interlaced ? scheme->frame_size_interlaced_v[fvers] : scheme->frame_size_v[fvers];
  const int32_t footer = interlaced ? scheme->footer_offset_interlaced_v[fvers] : scheme->footer_offset_v[fvers];

  qvlog_printf("--------------------------------------------------\n");
  qvlog_printf("Dumping scan ic frame info vs scan ic scheme\n");
  qvlog_printf("Frame header\n");
  qvlog_printf("  Magic 0x%08x vs 0x%08x\n", SCAN_IC_GET_FMAGICH(input), SCAN_IC_FMAGICH);
  if (found_fvers == SCAN_IC_LEGACY_MAX_FVERS)
    qvlog_printf("  Version %u vs %i\n", static_cast<unsigned>(found_fvers), SCAN_IC_LEGACY_MAX_FVERS);
  else
    qvlog_printf("  Version %i vs %i\n", found_fvers, SCAN_IC_LEGACY_MAX_FVERS);
  if (interlaced) qvlog_printf("Interlaced\n");
  const int fsize = static_cast<int>(SCAN_IC_GET_FSIZE(input));
  if (fsize == frame_size)
    qvlog_printf("  Frame size %i vs %u, scan ic version 2\n", fsize, static_cast<unsigned>(frame_size));
  else
    qvlog_printf("  Frame size %i vs %i, scan ic version 2\n", fsize, frame_size);
  qvlog_printf("  System ID 0x%04x vs 0x%04x\n", SCAN_IC_GET_FSYSID(input), scheme->system_id);
  qvlog_printf("  Nbr sub frames %2i vs %2i\n", SCAN_IC_GET_FBCNT_LEGACY(input), scheme->nbr_sub_frames);
  // Tracks where the next block would start according to the frame's own sizes and paddings, for
  // comparison with the scheme's offset. A block at 24 with size 1016 and padding 8 moves it to
  // 1048. Once one block's size or padding is wrong, the later offsets normally disagree too, so
  // the first differing line points just past the faulty block.
  int64_t walked = SCAN_IC_FRAME_HEADER_SIZE;
  for (int sub_frame = 0; sub_frame < scheme->nbr_sub_frames; sub_frame++) {
    const int32_t o = offset[sub_frame];
    qvlog_printf("Sub frame %2i, at offset 0x%04x vs 0x%04x\n", sub_frame, static_cast<unsigned>(walked),
                 static_cast<unsigned>(o));
    // Block fields are read at the scheme's offset, not at the walked one, so they are the same
    // values the verifier compared. Fields past the end of a short frame show as 0.
    qvlog_printf("  Magic 0x%04x vs 0x%04x\n", SCAN_IC_GET_BMAGIC_LEGACY(input, o), SCAN_IC_BMAGIC_LEGACY);
    qvlog_printf("  Size 0x%04x vs 0x%04x\n", SCAN_IC_GET_BSIZE(input, o),
                 static_cast<unsigned>(expected_block_size(scheme, fvers, sub_frame, interlaced)));
    qvlog_printf("  ScanIC index %2i vs %2i\n", SCAN_IC_GET_BSCIX_LEGACY(input, o), scheme->bscix[sub_frame]);
    qvlog_printf("  Block padding 0x%04x vs 0x%04x\n", SCAN_IC_GET_BPAD(input, o), padding[sub_frame]);
    walked += SCAN_IC_GET_BSIZE(input, o) + SCAN_IC_GET_BPAD(input, o);
  }
  qvlog_printf("Frame footer\n");
  qvlog_printf("  Magic 0x%08x vs 0x%08x, scan ic version 2\n", SCAN_IC_GET_FMAGICF(input, footer), SCAN_IC_FMAGICF);
  qvlog_printf("--------------------------------------------------\n");
}
