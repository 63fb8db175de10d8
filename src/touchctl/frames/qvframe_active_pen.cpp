/*
 * Recognises an active-pen frame and copies its pen record from the raw bytes into a plain struct.
 * The unpacker checks magic, type, sizes and versions first and only then writes, so a refused
 * frame leaves the caller's record untouched. The size table ties FTVER to a record length, and
 * that exact match is what keeps the fixed offsets read afterwards inside the buffer.
 */
#include "touchctl/frames/qvframe_active_pen.h"

#include "touchctl/frames/qvframe_scan_ic.h"
#include "base/qvendian.h"
#include "base/qvlog.h"

uint32_t qvframe_active_pen_get_packed_size(int ftver) {
  static const uint32_t sizes[ACTIVE_PEN_MAX_FTVER + 1] = {29, 33, 36, 38};
  if (ftver < 0 || ftver > ACTIVE_PEN_MAX_FTVER) {
    QV_ERROR("Unsupported Active Pen Version\n");
    return 0;
  }
  return sizes[ftver];
}

bool qvframe_active_pen_unpack(qvframe_active_pen_t *out_record, const uint8_t *frame_bytes, uint32_t size) {
  QV_ASSERT(out_record != nullptr);
  // Too short to hold a header: nothing to look at.
  if (frame_bytes == nullptr || size < SCAN_IC_FRAME_HEADER_SIZE) return false;
  const uint8_t *b = frame_bytes;
  if (qv_le32(b + SCAN_IC_OFFSET_FMAGICH) != SCAN_IC_FMAGICH || b[SCAN_IC_OFFSET_FTYPE] != SCAN_IC_FTYPE_ACTIVE_PEN)
    return false;
  // FVERS is the top byte of this same word, so it has to be masked off before the length is
  // compared.
  const uint32_t fsize = qv_le32(b + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK;
  if (fsize != size) {
    QV_ERROR("Incorrect buffer size %u vs %u\n", size, fsize);
    return false;
  }
  const int ftver = b[SCAN_IC_OFFSET_FTVER] & 0x0F;
  const uint32_t body = qvframe_active_pen_get_packed_size(ftver);
  if (body == 0) {
    QV_ERROR("Incorrect buffer size %u vs %u\n", size, 0u);
    return false;
  }
  // FTVER 0 gives 24 + 29 = 53 bytes, so byte 52 is the last one; FTVER 3 gives 24 + 38 = 62,
  // ending at byte 61.
  const uint32_t expected = SCAN_IC_FRAME_HEADER_SIZE + body;
  if (fsize != expected) {
    QV_ERROR("Incorrect buffer size %u vs %u\n", size, expected);
    return false;
  }
  const unsigned fvers = b[SCAN_IC_OFFSET_FVERS];
  if (fvers < ACTIVE_PEN_MIN_FVERS) {
    QV_ERROR("Bad FVERS %u\n", fvers);
    return false;
  }

  qvframe_active_pen_t *r = out_record;
  r->flag_57 = 0;
  r->flag_60 = 0;
  r->fnum = qv_le32(b + SCAN_IC_OFFSET_FNUM);
  r->ftime = qv_le32(b + SCAN_IC_OFFSET_FTIME);
  r->value_24 = qv_le32(b + 24);
  r->value_28 = qv_le32(b + 28);
  const uint16_t w32 = qv_le16(b + 32);
  // Twelve-bit two's complement: 0xFFF has bit 11 set and becomes 4095 - 4096 = -1, while 0x7FF
  // stays 2047.
  const int v12 = w32 & 0x0FFF;
  r->value_32 = static_cast<int16_t>((v12 & 0x0800) ? v12 - 0x1000 : v12);
  r->flag_32_14 = static_cast<uint8_t>((w32 >> 14) & 1);
  r->flag_32_15 = static_cast<uint8_t>((w32 >> 15) & 1);
  r->byte_36 = b[36];
  r->byte_39 = b[39];
  r->byte_38 = b[38];
  if (ftver >= 1) {
    r->word_53 = qv_le16(b + 53);
    r->word_55 = qv_le16(b + 55);
  }
  r->byte_52 = b[52];
  r->flag_34_15 = static_cast<uint8_t>((qv_le16(b + 34) >> 15) & 1);
  r->word_40 = qv_le16(b + 40);
  r->word_44 = qv_le16(b + 44);
  r->word_48 = qv_le16(b + 48);
  r->word_42 = qv_le16(b + 42);
  r->word_46 = qv_le16(b + 46);
  r->word_50 = qv_le16(b + 50);
  if (ftver >= 2) {
    r->flag_57 = static_cast<uint8_t>(b[57] & 1);
    r->word_58 = static_cast<uint16_t>(qv_le16(b + 58) & 0x03FF);
  }
  if (ftver >= 3) {
    r->flag_60 = static_cast<uint8_t>(b[60] & 1);
    r->byte_61 = b[61];
  }
  return true;
}
