// Raw scan-IC frames: one measurement as the touch controller delivers it.
//
// A frame is a 24-byte header, one block per sub-frame (the data of one scan
// controller's detector group) and a frame footer; all multi-byte fields are
// little-endian. Frame versions 0 to 4 are the legacy layouts (placed by
// qvtypes_scan_ic_scheme_t), 5 and 6 the current ones (placed by
// qvtypes_scan_ic_scheme_v5_t).
//
// Frames come from the device and from files. Every field accessor below reads
// through a bounded reader: a field that does not lie wholly inside the
// frame's size reads as 0, so a short frame fails verification at the first
// field beyond its end and nothing is read past it.
#pragma once

#include <cstdint>

#include "base/qvlog.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

typedef struct qvframe_scan_ic {
  uint8_t *bytes;  // owned; size + 32 zeroed bytes
  uint32_t size;   // the capacity asked for at creation
} qvframe_scan_ic_t;

// ---- Frame header (all kinds and versions) --------------------------------
#define SCAN_IC_FRAME_HEADER_SIZE 24
#define SCAN_IC_FRAME_EXTRA_BYTES 32  // allocated beyond size, zeroed
#define SCAN_IC_FMAGICH 0xFF5CAFF5u
#define SCAN_IC_FMAGICF 0xEE5CAEE5u

#define SCAN_IC_OFFSET_FMAGICH 0
#define SCAN_IC_OFFSET_FSIZE 4  // bits 0-23 of the word; FVERS is byte 7
#define SCAN_IC_OFFSET_FVERS 7
#define SCAN_IC_OFFSET_FNUM 8
#define SCAN_IC_OFFSET_FTIME 12
#define SCAN_IC_OFFSET_FSYSID 16
#define SCAN_IC_OFFSET_FTYPE 18
#define SCAN_IC_OFFSET_FTVER 19  // bits 0-3 FTVER, bits 4-7 FTAUX
#define SCAN_IC_OFFSET_FBITS 20
#define SCAN_IC_OFFSET_FDIV 22

#define SCAN_IC_FSIZE_MASK 0x00FFFFFFu
#define SCAN_IC_FBCNT_MASK 0x003F          // FBITS bits 0-5
#define SCAN_IC_FIFRAME_SHIFT 6            // FBITS bits 6-7 (versions 5, 6)
#define SCAN_IC_FBITS_ODD_LEGACY 0x0200    // versions 0-4: interlaced frame holds the odd emitters
#define SCAN_IC_FBITS_UNPACKED_V6 0x0200   // version 6: reassembled from / never in transport format
#define SCAN_IC_FDIV_DIVISOR_MASK 0x03FF

// Frame kinds (FTYPE).
#define SCAN_IC_FTYPE_PROGRESSIVE 1
#define SCAN_IC_FTYPE_INTERLACED 2
#define SCAN_IC_FTYPE_PROGRESSIVE_ALT 4  // accepted like 1 by the legacy verification
#define SCAN_IC_FTYPE_ACTIVE_PEN 5
#define SCAN_IC_FTYPE_META_FIRST 64
#define SCAN_IC_FTYPE_DSV_META 69
#define SCAN_IC_FTYPE_QVDEC_META 70
#define SCAN_IC_FTYPE_BRUSH_MODE_META 72
#define SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META 73
#define SCAN_IC_FTYPE_MOUSE_EMULATION_META 74

#define SCAN_IC_FTVER_SCAN 1
#define SCAN_IC_LEGACY_MAX_FVERS 4
#define SCAN_IC_FVERS_V5 5
#define SCAN_IC_FVERS_V6 6

// ---- Legacy blocks and footer (versions 0-4) ------------------------------
#define SCAN_IC_LEGACY_BLOCK_HEADER_SIZE 6
#define SCAN_IC_BMAGIC_LEGACY 0x0B5C     // (word at block + 2 >> 4) & 0x0FFE
#define SCAN_IC_BMAGIC_LEGACY_MASK 0x0FFE
#define SCAN_IC_BSCIX_LEGACY_MASK 0x1F   // bits 0-4 of the word at block + 2
#define SCAN_IC_OFFSET_BSIZE 0
#define SCAN_IC_OFFSET_BSCIX 2
#define SCAN_IC_OFFSET_BPAD 4
#define SCAN_IC_OFFSET_BGAIN_LEGACY 6    // bits 0-3: the sub-frame's gain nibble
// The word at block + 2 that carries BSCIX and the legacy BMAGIC.
#define SCAN_IC_LEGACY_BSCIX_WORD(bscix) \
  ((uint16_t)((SCAN_IC_BMAGIC_LEGACY << 4) | ((bscix) & SCAN_IC_BSCIX_LEGACY_MASK)))

#define SCAN_IC_LEGACY_FOOTER_SIZE_V0 8
#define SCAN_IC_LEGACY_FOOTER_SIZE_V3 40
#define SCAN_IC_LEGACY_FOOTER_SIZE_V4 56
#define SCAN_IC_OFFSET_FOOTER_SCAN_IC_MASK 4
#define SCAN_IC_OFFSET_FOOTER_ESID 8          // bits 0-3 esid, bit 4 form of bytes 40-55
#define SCAN_IC_FOOTER_ESID_MASK 0x0F
#define SCAN_IC_FOOTER_ALT_FORM 0x10
#define SCAN_IC_OFFSET_FOOTER_GAIN_SCHEME 12  // 4 bytes (versions 3, 4, 5, 6)
#define SCAN_IC_FOOTER_GAIN_SCHEME_BYTES 4
#define SCAN_IC_OFFSET_FOOTER_GAIN_PHASES 16  // 24 bytes (versions 3, 4, 5, 6)
#define SCAN_IC_FOOTER_GAIN_PHASE_BYTES 24
#define SCAN_IC_OFFSET_FOOTER_AUX_V4 40       // 16 bytes (version 4)
#define SCAN_IC_FOOTER_AUX_V4_BYTES 16

// ---- Version 5 and 6 blocks and footer ------------------------------------
#define SCAN_IC_V5_HEADER_EXTRA 40  // bytes after the header the library does not read
#define SCAN_IC_V5_FIRST_BLOCK (SCAN_IC_FRAME_HEADER_SIZE + SCAN_IC_V5_HEADER_EXTRA)  // 64
#define SCAN_IC_V6_FIRST_BLOCK SCAN_IC_FRAME_HEADER_SIZE                              // 24
#define SCAN_IC_V5_BLOCK_HEADER_SIZE 8
#define SCAN_IC_V5_BLOCK_ALIGN 64
#define SCAN_IC_V6_BLOCK_ALIGN 4
#define SCAN_IC_OFFSET_BSUBFRAME_BYTES 4  // three bytes copied as they are
#define SCAN_IC_OFFSET_BFLAGS 7           // bits 5-7 bit gain + 1, bit 4 sub-frame flag, bit 3 (v5) integration-time error
#define SCAN_IC_BFLAGS_BIT_GAIN_SHIFT 5
#define SCAN_IC_BFLAGS_SUB_FRAME_FLAG 0x10
#define SCAN_IC_BFLAGS_INTEGRATION_ERROR_V5 0x08
#define SCAN_IC_BMAGIC_V6 0xB5            // byte 3 of a version-6 block
#define SCAN_IC_V6_BLOCK_FOOTER_SIZE 4
#define SCAN_IC_OFFSET_FBFLFNUM 0         // low byte of FNUM
#define SCAN_IC_OFFSET_BFOOTER_ERRORS 1   // bit 0 integration-time error, bit 1 early transfer error
#define SCAN_IC_BFOOTER_INTEGRATION_ERROR 0x01
#define SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR 0x02
#define SCAN_IC_OFFSET_BMAGICF 2          // 16-bit word, bits 5-15
#define SCAN_IC_BMAGICF 0x2D7
#define SCAN_IC_V5_FOOTER_SIZE 64
#define SCAN_IC_V6_FOOTER_SIZE 56
#define SCAN_IC_V5_PRESENCE_WORDS 5       // word 0 at footer + 4, word w at footer + 40 + 4(w - 1)
#define SCAN_IC_OFFSET_FOOTER_PRESENCE_V5(w) ((w) == 0 ? 4 : 40 + 4 * ((w) - 1))

// ---- Bounded readers ------------------------------------------------------
// The value at byte offset `offset` of the frame, or 0 when the field does not
// lie wholly inside [0, size).
uint8_t qvframe_scan_ic_read_u8(const qvframe_scan_ic_t *frame, int64_t offset);
uint16_t qvframe_scan_ic_read_u16(const qvframe_scan_ic_t *frame, int64_t offset);
uint32_t qvframe_scan_ic_read_u32(const qvframe_scan_ic_t *frame, int64_t offset);

// ---- Field accessors (names as printed in verification messages) ----------
#define SCAN_IC_GET_FMAGICH(f) qvframe_scan_ic_read_u32((f), SCAN_IC_OFFSET_FMAGICH)
#define SCAN_IC_GET_FSIZE(f) (qvframe_scan_ic_read_u32((f), SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK)
#define SCAN_IC_GET_FVERS(f) qvframe_scan_ic_read_u8((f), SCAN_IC_OFFSET_FVERS)
#define SCAN_IC_GET_FNUM(f) qvframe_scan_ic_read_u32((f), SCAN_IC_OFFSET_FNUM)
#define SCAN_IC_GET_FTIME(f) qvframe_scan_ic_read_u32((f), SCAN_IC_OFFSET_FTIME)
#define SCAN_IC_GET_FSYSID(f) qvframe_scan_ic_read_u16((f), SCAN_IC_OFFSET_FSYSID)
#define SCAN_IC_GET_FTYPE(f) qvframe_scan_ic_read_u8((f), SCAN_IC_OFFSET_FTYPE)
#define SCAN_IC_GET_FTVER(f) (qvframe_scan_ic_read_u8((f), SCAN_IC_OFFSET_FTVER) & 0x0F)
#define SCAN_IC_GET_FTAUX(f) (qvframe_scan_ic_read_u8((f), SCAN_IC_OFFSET_FTVER) >> 4)
#define SCAN_IC_GET_FBITS(f) qvframe_scan_ic_read_u16((f), SCAN_IC_OFFSET_FBITS)
#define SCAN_IC_GET_FBCNT_LEGACY(f) (SCAN_IC_GET_FBITS(f) & SCAN_IC_FBCNT_MASK)
#define SCAN_IC_GET_FIFRAME(f) ((SCAN_IC_GET_FBITS(f) >> SCAN_IC_FIFRAME_SHIFT) & 0x3)
#define SCAN_IC_GET_FODD_LEGACY(f) ((SCAN_IC_GET_FBITS(f) & SCAN_IC_FBITS_ODD_LEGACY) != 0)
#define SCAN_IC_GET_FUNPACKED_V6(f) ((SCAN_IC_GET_FBITS(f) & SCAN_IC_FBITS_UNPACKED_V6) != 0)
#define SCAN_IC_GET_FDIV(f) qvframe_scan_ic_read_u16((f), SCAN_IC_OFFSET_FDIV)

// Blocks; o is the block offset in the frame.
#define SCAN_IC_GET_BSIZE(f, o) qvframe_scan_ic_read_u16((f), (int64_t)(o) + SCAN_IC_OFFSET_BSIZE)
#define SCAN_IC_GET_BSCIX_LEGACY(f, o) \
  (qvframe_scan_ic_read_u16((f), (int64_t)(o) + SCAN_IC_OFFSET_BSCIX) & SCAN_IC_BSCIX_LEGACY_MASK)
#define SCAN_IC_GET_BMAGIC_LEGACY(f, o) \
  ((qvframe_scan_ic_read_u16((f), (int64_t)(o) + SCAN_IC_OFFSET_BSCIX) >> 4) & SCAN_IC_BMAGIC_LEGACY_MASK)
#define SCAN_IC_GET_BPAD(f, o) qvframe_scan_ic_read_u16((f), (int64_t)(o) + SCAN_IC_OFFSET_BPAD)
#define SCAN_IC_GET_BGAIN_LEGACY(f, o) \
  (qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_BGAIN_LEGACY) & 0x0F)
#define SCAN_IC_GET_BSCIX_v6(f, o) qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_BSCIX)
#define SCAN_IC_GET_BMAGIC_v6(f, o) qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_BSCIX + 1)
#define SCAN_IC_GET_BFLAGS(f, o) qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_BFLAGS)
// Version-6 block footers; o is the block footer's offset in the frame.
#define SCAN_IC_GET_FBFLFNUM_V6(f, o) qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_FBFLFNUM)
#define SCAN_IC_GET_BFOOTER_ERRORS_V6(f, o) \
  qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_BFOOTER_ERRORS)
#define SCAN_IC_GET_BMAGICF(f, o) (qvframe_scan_ic_read_u16((f), (int64_t)(o) + SCAN_IC_OFFSET_BMAGICF) >> 5)

// Frame footers; o is the footer offset in the frame.
#define SCAN_IC_GET_FMAGICF(f, o) qvframe_scan_ic_read_u32((f), (o))
#define SCAN_IC_GET_SCAN_IC_MASK(f, o) \
  qvframe_scan_ic_read_u32((f), (int64_t)(o) + SCAN_IC_OFFSET_FOOTER_SCAN_IC_MASK)
#define SCAN_IC_GET_ESID(f, o) \
  (qvframe_scan_ic_read_u8((f), (int64_t)(o) + SCAN_IC_OFFSET_FOOTER_ESID) & SCAN_IC_FOOTER_ESID_MASK)
#define SCAN_IC_GET_PRESENCE_V5(f, o, w) \
  qvframe_scan_ic_read_u32((f), (int64_t)(o) + SCAN_IC_OFFSET_FOOTER_PRESENCE_V5(w))

// ---- Frame buffer ----------------------------------------------------------
// A new frame with `size` set and size + 32 zeroed bytes; allocation failure
// ends the process.
qvframe_scan_ic_t *qvframe_scan_ic_create(uint32_t size);
void qvframe_scan_ic_destroy(qvframe_scan_ic_t *frame);

// ---- Verification of legacy frames (versions 0-4) --------------------------
// True when the frame fits the scheme; on the first mismatch prints one line
// "Scan IC frame invalid: <field> == <found>, but should be <expected>", dumps
// the frame with qvframe_scan_ic_print_schemes and returns false. An FTYPE 2
// frame goes on to qvframe_scan_ic_verify_interlaced after the common checks.
bool qvframe_scan_ic_verify(const qvframe_scan_ic_t *input, const qvtypes_scan_ic_scheme_t *scheme);
bool qvframe_scan_ic_verify_interlaced(const qvframe_scan_ic_t *input, const qvtypes_scan_ic_scheme_t *scheme);
// The legacy dump: the frame's header and block fields against the scheme's.
void qvframe_scan_ic_print_schemes(const qvtypes_scan_ic_scheme_t *scheme, const qvframe_scan_ic_t *input);

// ---- Verification of version 5 and 6 frames --------------------------------
// Defined with the version 5/6 scheme in qvframe_scan_ic_v5.cpp. The scheme's
// struct tag is qvtypes_scan_ic_scheme_v5 (see qvtypes_scan_ic_scheme_v5.h).
typedef struct qvtypes_scan_ic_scheme_v5 qvtypes_scan_ic_scheme_v5_t;
// Same contract as qvframe_scan_ic_verify, for versions 5 and 6; on failure
// prints one line and dumps with qvtypes_scan_ic_scheme_v5_print.
bool qvtypes_scan_ic_scheme_v5_verify(const qvtypes_scan_ic_scheme_v5_t *scheme, const qvframe_scan_ic_t *input);
void qvtypes_scan_ic_scheme_v5_print(const qvtypes_scan_ic_scheme_v5_t *scheme, const qvframe_scan_ic_t *input);

// Prints "ERROR: <file> <func>:<line> Scan IC frame invalid: <expr> == <found>,
// but should be <expected>" naming the calling function.
#define SCAN_IC_REPORT_INVALID(expr_text, found, expected)                                                  \
  qvlog_printf("ERROR: %s %s:%d Scan IC frame invalid: %s == %d, but should be %d\n", QV_FILE, __func__, \
               __LINE__, (expr_text), (int)(found), (int)(expected))

// Compares one frame field with its expected value inside a verifier; on a
// mismatch prints the line above (with the field expression as written), runs
// `dump` and returns false from the verifier.
#define SCAN_IC_VERIFY_FIELD(expr, expected, dump)                      \
  do {                                                                  \
    const long long scan_ic_found_ = (long long)(expr);                 \
    const long long scan_ic_expected_ = (long long)(expected);          \
    if (scan_ic_found_ != scan_ic_expected_) {                          \
      SCAN_IC_REPORT_INVALID(#expr, scan_ic_found_, scan_ic_expected_); \
      dump;                                                             \
      return false;                                                     \
    }                                                                   \
  } while (0)

// Inside a verifier, after FSIZE matched the scheme: a buffer that does not
// hold the frame's own size cannot be a whole frame. Prints "Scan IC frame
// invalid: frame size <FSIZE> is beyond the <size> bytes received", runs
// `dump` and returns false. Uses the verifier's `input`.
#define SCAN_IC_VERIFY_FITS_BUFFER(dump)                                                                  \
  do {                                                                                                   \
    if (SCAN_IC_GET_FSIZE(input) > input->size) {                                                        \
      QV_ERROR("Scan IC frame invalid: frame size %u is beyond the %u bytes received\n",                 \
               static_cast<unsigned>(SCAN_IC_GET_FSIZE(input)), static_cast<unsigned>(input->size));    \
      dump;                                                                                              \
      return false;                                                                                      \
    }                                                                                                    \
  } while (0)
