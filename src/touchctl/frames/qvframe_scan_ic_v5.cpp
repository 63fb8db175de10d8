// Verification and dump of raw scan-IC frames of versions 5 and 6 against
// their scheme.
#include "touchctl/frames/qvframe_scan_ic.h"
#include "base/qvlog.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#define VALID_POINTER(p) ((p) != nullptr)

// Checks run from the outside in: frame header, then the blocks, then the frame footer. The later
// reads use offsets from the scheme, so the size checks have to come before them. A true result
// for an active pen frame covers only magic, version and system ID.
bool qvtypes_scan_ic_scheme_v5_verify(const qvtypes_scan_ic_scheme_v5_t *scheme, const qvframe_scan_ic_t *input) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(scheme));
// Captures this function's own scheme and input, so each check can be handed the same dump call.
// It is undefined again at the end to keep the name local.
#define DUMP qvtypes_scan_ic_scheme_v5_print(scheme, input)
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FMAGICH(input), SCAN_IC_FMAGICH, DUMP);
  const int fvers = SCAN_IC_GET_FVERS(input);
  // Two versions are acceptable, which a comparison with one expected value cannot express, so
  // this check spells out its report, dump and return.
  if (fvers != SCAN_IC_FVERS_V5 && fvers != SCAN_IC_FVERS_V6) {
    SCAN_IC_REPORT_INVALID("SCAN_IC_GET_FVERS(input)", fvers, SCAN_IC_FVERS_V5);
    DUMP;
    return false;
  }
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FSYSID(input), scheme->system_id, DUMP);
  const int ftype = SCAN_IC_GET_FTYPE(input);
  // Must stay ahead of the index choice: an active pen frame would otherwise get index 0 and be
  // measured against the progressive layout.
  if (ftype == SCAN_IC_FTYPE_ACTIVE_PEN) return true;
  // Selects the layout for every size and offset below: 1 for interlaced, 0 for any other type
  // that gets this far.
  const int index = ftype == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  // The count is compared for version 5 only. For version 6 the loop relies on the scheme's count
  // alone.
  if (fvers == SCAN_IC_FVERS_V5) SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FBCNT_LEGACY(input), scheme->nbr_sub_frames, DUMP);
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FSIZE(input), scheme->frame_size[index], DUMP);
  // Keep this before the loop, since everything after it reads at positions taken from the scheme.
  SCAN_IC_VERIFY_FITS_BUFFER(DUMP);
  for (int sub_frame = 0; sub_frame < scheme->nbr_sub_frames; sub_frame++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[sub_frame];
    SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSIZE(input, scheme->sub_frames[sub_frame].header_byte_offset[index]),
                         sf.block_size[index], DUMP);
    if (fvers == SCAN_IC_FVERS_V5) {
      SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BMAGIC_LEGACY(input, scheme->sub_frames[sub_frame].header_byte_offset[index]),
                           SCAN_IC_BMAGIC_LEGACY, DUMP);
      SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BSCIX_LEGACY(input, scheme->sub_frames[sub_frame].header_byte_offset[index]),
                           sf.bscix, DUMP);
    } else {
      SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BMAGIC_v6(input, scheme->sub_frames[sub_frame].header_byte_offset[index]),
                           SCAN_IC_BMAGIC_V6, DUMP);
      // Only the bits in bscix_mask take part. With a mask of 0x0F, a raw 0x23 becomes 0x03 and
      // matches a bscix of 3; a bscix with bits outside the mask could never match.
      SCAN_IC_VERIFY_FIELD(
          SCAN_IC_GET_BSCIX_v6(input, scheme->sub_frames[sub_frame].header_byte_offset[index]) & scheme->bscix_mask,
          sf.bscix, DUMP);
      // A block's footer offset counts from its own header, so the two are added: header 0x40 and
      // footer 0x100 read at 0x140.
      SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_BMAGICF(input, scheme->sub_frames[sub_frame].header_byte_offset[index] +
                                                          scheme->sub_frames[sub_frame].footer_byte_offset[index]),
                           SCAN_IC_BMAGICF, DUMP);
      // The block footer holds the low byte of the frame number, so frame 0x1234 needs 0x34 here.
      // This ties the block to its frame, though numbers 256 apart look alike.
      SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FBFLFNUM_V6(input, scheme->sub_frames[sub_frame].header_byte_offset[index] +
                                                              scheme->sub_frames[sub_frame].footer_byte_offset[index]),
                           SCAN_IC_GET_FNUM(input) & 0xFF, DUMP);
    }
  }
  // Unlike a block's footer offset, this one is passed on without adding a header offset.
  SCAN_IC_VERIFY_FIELD(SCAN_IC_GET_FMAGICF(input, scheme->footer_byte_offset[index]), SCAN_IC_FMAGICF, DUMP);
#undef DUMP
  return true;
}

// Prints found values beside expected ones and judges nothing. Verification also calls this for a
// frame of neither version, and such a frame is read through the legacy accessors.
void qvtypes_scan_ic_scheme_v5_print(const qvtypes_scan_ic_scheme_v5_t *scheme, const qvframe_scan_ic_t *input) {
  QV_ASSERT(VALID_POINTER(input));
  QV_ASSERT(VALID_POINTER(scheme));
  const char *dashes = "--------------------------------------------------\n";
  const int fvers = SCAN_IC_GET_FVERS(input);
  const bool v6 = fvers == SCAN_IC_FVERS_V6;
  const int ftype = SCAN_IC_GET_FTYPE(input);
  // Has to be the same choice as in the verification, or the dump would show expected values that
  // were never compared.
  const int index = ftype == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  qvlog_printf("%s", dashes);
  qvlog_printf("Dumping scan ic frame info vs scan ic scheme v5\n");
  qvlog_printf("Frame header\n");
  qvlog_printf("  Magic 0x%08x vs 0x%08x\n", SCAN_IC_GET_FMAGICH(input), SCAN_IC_FMAGICH);
  if (fvers == SCAN_IC_FVERS_V5)
    qvlog_printf("  Version %u vs %i\n", static_cast<unsigned>(fvers), SCAN_IC_FVERS_V5);
  else
    qvlog_printf("  Version %i vs %i\n", fvers, SCAN_IC_FVERS_V5);
  qvlog_printf("  Frame number 0x%08x\n", SCAN_IC_GET_FNUM(input));
  qvlog_printf(index ? "  Interlaced\n" : "  Progressive\n");
  // Explains mismatches further down; the verification makes no direct test of this flag.
  if (v6 && !SCAN_IC_GET_FUNPACKED_V6(input) && ftype != SCAN_IC_FTYPE_ACTIVE_PEN)
    qvlog_printf("  Input is not unpacked from transport format\n");
  qvlog_printf("  Frame size %i vs %i\n", static_cast<int>(SCAN_IC_GET_FSIZE(input)), scheme->frame_size[index]);
  qvlog_printf("  System ID 0x%04x vs 0x%04x\n", SCAN_IC_GET_FSYSID(input), scheme->system_id);
  if (!v6) qvlog_printf("  Nbr sub frames %2i vs %2i\n", SCAN_IC_GET_FBCNT_LEGACY(input), scheme->nbr_sub_frames);
  for (int sub_frame = 0; sub_frame < scheme->nbr_sub_frames; sub_frame++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[sub_frame];
    const int h = sf.header_byte_offset[index];
    if (v6) {
      qvlog_printf("Sub frame %2i, at offset 0x%04x, footer at 0x%04x\n", sub_frame, h, sf.footer_byte_offset[index]);
      qvlog_printf("  Magic 0x%04x vs 0x%04x\n", SCAN_IC_GET_BMAGIC_v6(input, h), SCAN_IC_BMAGIC_V6);
      qvlog_printf("  ScanIC index %2i vs %2i\n", SCAN_IC_GET_BSCIX_v6(input, h) & scheme->bscix_mask, sf.bscix);
    } else {
      qvlog_printf("Sub frame %2i, at offset 0x%04x%s\n", sub_frame, h, "");
      qvlog_printf("  Magic 0x%04x vs 0x%04x\n", SCAN_IC_GET_BMAGIC_LEGACY(input, h), SCAN_IC_BMAGIC_LEGACY);
      qvlog_printf("  ScanIC index %2i vs %2i\n", SCAN_IC_GET_BSCIX_LEGACY(input, h), sf.bscix);
    }
    qvlog_printf("  Size 0x%04x vs 0x%04x\n", SCAN_IC_GET_BSIZE(input, h), sf.block_size[index]);
    if (v6) {
      // Widened before the addition, so the sum cannot overflow an int.
      const int64_t f = static_cast<int64_t>(h) + sf.footer_byte_offset[index];
      qvlog_printf("  Footer Magic 0x%04x vs 0x%04x\n", SCAN_IC_GET_BMAGICF(input, f), SCAN_IC_BMAGICF);
      // Only the low byte has to agree: 0x34 vs 0x00001234 is a match.
      qvlog_printf("  Footer FNUM 0x%02x vs 0x%08x\n", SCAN_IC_GET_FBFLFNUM_V6(input, f), SCAN_IC_GET_FNUM(input));
      // These are independent flag bits, so both messages can appear for one block. They have no
      // expected value and do not affect verification.
      const int errors = SCAN_IC_GET_BFOOTER_ERRORS_V6(input, f);
      if (errors & SCAN_IC_BFOOTER_INTEGRATION_ERROR) qvlog_printf("  Detected integration time error\n");
      if (errors & SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR)
        qvlog_printf("  Detected early transfer error in transport chunk\n");
    }
  }
  qvlog_printf("Frame footer\n");
  qvlog_printf("  Magic 0x%08x vs 0x%08x\n", SCAN_IC_GET_FMAGICF(input, scheme->footer_byte_offset[index]),
               SCAN_IC_FMAGICF);
  qvlog_printf("%s", dashes);
}
