/*
 * Checks meta packets against their own length fields and turns each accepted one into a single
 * number or a newly made record. The three single-value entry points share one routine and differ
 * only in the FTYPE they accept. The dsv and qvdec unpackers first describe the packet in a zeroed
 * view on the stack, whose arrays point into the buffer, and clone that view only after the
 * lengths have matched. A record pointer is therefore written on success alone, and no state is
 * kept between calls.
 */
#include "touchctl/frames/qvframe_scan_ic_meta.h"

#include <cstdint>
#include <cstring>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "base/qvendian.h"
#include "base/qvlog.h"

namespace {

// FVERS occupies the top byte of the same 32-bit word, so it has to be masked off before the value
// can be compared with a length.
uint32_t fsize_of(const uint8_t *b) { return qv_le32(b + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK; }
// Rounds up to a multiple of 4: 37 becomes 40, and 40 stays 40.
uint64_t align4(uint64_t v) { return (v + 3) & ~static_cast<uint64_t>(3); }

// FVERS, FTVER and FSYSID of a meta packet; prints the first mismatch.
bool check_meta_header(const uint8_t *b, const char *func, int line) {
  // The caller must already know that the whole header is present. Only the low four bits of the
  // FTVER byte are compared. The func and line arguments make the log name the public unpacker
  // instead of this helper.
  const unsigned fvers = b[SCAN_IC_OFFSET_FVERS];
  const unsigned ftver = b[SCAN_IC_OFFSET_FTVER] & 0x0F;
  const unsigned fsysid = qv_le16(b + SCAN_IC_OFFSET_FSYSID);
  if (fvers <= SCAN_IC_LEGACY_MAX_FVERS) {
    qvlog_printf("ERROR: %s %s:%d Bad FVERS %u\n", QV_FILE, func, line, fvers);
    return false;
  }
  if (ftver != 0) {
    qvlog_printf("ERROR: %s %s:%d Bad FTVER %u\n", QV_FILE, func, line, ftver);
    return false;
  }
  if (fsysid != SCAN_IC_META_FSYSID) {
    qvlog_printf("ERROR: %s %s:%d Bad FSYSID %u expected %u\n", QV_FILE, func, line, fsysid,
                 static_cast<unsigned>(SCAN_IC_META_FSYSID));
    return false;
  }
  return true;
}

bool single_value_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size, uint8_t ftype, const char *func,
                         int line) {
  QV_ASSERT(out_value != nullptr);
  *out_value = 0;
  // The length is tested before the first read. A null buffer is an ordinary refusal here, unlike
  // a null out_value.
  if (size < SCAN_IC_META_SINGLE_VALUE_SIZE || buffer == nullptr) return false;
  if (buffer[SCAN_IC_OFFSET_FTYPE] != ftype) return false;
  const uint32_t fsize = fsize_of(buffer);
  if (fsize != size) {
    qvlog_printf("ERROR: %s %s:%d Incorrect buffer size %u vs %u\n", QV_FILE, func, line, size, fsize);
    return false;
  }
  // FSIZE already agrees with size, so this refuses a packet that is consistent but longer than 25
  // bytes; shorter ones were refused at the start.
  if (size != SCAN_IC_META_SINGLE_VALUE_SIZE) {
    qvlog_printf("ERROR: %s %s:%d Incorrect buffer size %u vs %u\n", QV_FILE, func, line,
                 static_cast<unsigned>(SCAN_IC_META_SINGLE_VALUE_SIZE), size);
    return false;
  }
  if (!check_meta_header(buffer, func, line)) return false;
  *out_value = buffer[SCAN_IC_FRAME_HEADER_SIZE];
  return true;
}

}  // namespace

bool qvframe_scan_ic_meta_brush_mode_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size) {
  return single_value_unpack(out_value, buffer, size, SCAN_IC_FTYPE_BRUSH_MODE_META, __func__, __LINE__);
}

bool qvframe_scan_ic_meta_mouse_emulation_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size) {
  return single_value_unpack(out_value, buffer, size, SCAN_IC_FTYPE_MOUSE_EMULATION_META, __func__, __LINE__);
}

bool qvframe_scan_ic_meta_output_all_as_touches_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size) {
  return single_value_unpack(out_value, buffer, size, SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META, __func__, __LINE__);
}

bool qvframe_scan_ic_meta_dsv_unpack(qvtypes_dsv_meta_t **out_record, const uint8_t *buffer, uint32_t size) {
  // The view points 32-bit arrays straight into the buffer at offsets that are multiples of 4, so
  // an aligned buffer keeps them all aligned.
  QV_ASSERT((((uintptr_t)buffer) & 3) == 0);
  QV_ASSERT(out_record != nullptr);
  if (size < SCAN_IC_META_DSV_MIN_SIZE || buffer == nullptr) return false;
  if (buffer[SCAN_IC_OFFSET_FTYPE] != SCAN_IC_FTYPE_DSV_META) return false;
  if (!check_meta_header(buffer, __func__, __LINE__)) return false;

  // A view of the packet: counts read here, arrays pointing into the buffer.
  qvtypes_dsv_meta_t view;
  memset(&view, 0, sizeof(view));
  view.kind = buffer[24];
  view.nbr_groups = buffer[25];
  // The count limits the index into the view's per-group arrays, so it must be bounded before the
  // loop writes to them. Zero groups are accepted and skip the loop.
  if (view.nbr_groups > DSV_META_MAX_GROUPS) return false;
  uint64_t pos = SCAN_IC_META_DSV_MIN_SIZE;
  for (int g = 0; g < view.nbr_groups; g++) {
    if (pos + 4 > size) return false;
    // A group is a count c, then c bytes, padding to a multiple of 4 and c 32-bit values. With c =
    // 5 at offset 28, the bytes fill 32 to 36, the values start at 40 and the next count is at 60.
    // Holding c in 64 bits keeps 4 * c from wrapping past the size tests.
    const uint64_t c = qv_le32(buffer + pos);
    pos += 4;
    if (pos + c > size) return false;
    view.scanline_bytes[g] = const_cast<uint8_t *>(buffer + pos);
    pos = align4(pos + c);
    if (pos + 4 * c > size) return false;
    view.scanline_values[g] = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(buffer + pos));
    pos += 4 * c;
    if (c == 0) {
      // A used group always carries scan lines; an empty one cannot be kept.
      QV_ERROR("dsv group %d has no scan lines\n", g);
      return false;
    }
    // 4 * c fitted into a 32-bit size, so c is below 2^30 and the cast keeps its value.
    view.nbr_scanlines[g] = static_cast<int32_t>(c);
  }
  if (pos + 4 > size) return false;
  const uint64_t v = qv_le32(buffer + pos);
  pos += 4;
  if (pos + 4 * v > size) return false;
  view.values = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(buffer + pos));
  view.nbr_values = static_cast<int32_t>(v);
  pos = align4(pos + 4 * v);
  // Trailing bytes are refused: with the single group of 5 above and v = 2, the values start at 64
  // and the packet must be exactly 72 bytes long.
  if (pos != size) {
    QV_ERROR("Incorrect buffer size %u vs %u\n", size, static_cast<unsigned>(pos));
    return false;
  }
  const uint32_t fsize = fsize_of(buffer);
  if (fsize != size) {
    QV_ERROR("Incorrect FSIZE size %u vs %u\n", fsize, size);
    return false;
  }
  *out_record = qvtypes_dsv_meta_clone(&view);
  return true;
}

bool qvframe_scan_ic_meta_qvdec_unpack(qvtypes_qvdec_meta_t **out_record, const uint8_t *buffer, uint32_t size) {
  QV_ASSERT((((uintptr_t)buffer) & 3) == 0);
  QV_ASSERT(out_record != nullptr);
  if (size < SCAN_IC_META_QVDEC_MIN_SIZE || buffer == nullptr) return false;
  if (buffer[SCAN_IC_OFFSET_FTYPE] != SCAN_IC_FTYPE_QVDEC_META) return false;
  if (!check_meta_header(buffer, __func__, __LINE__)) return false;

  qvtypes_qvdec_meta_t view;
  memset(&view, 0, sizeof(view));
  view.dim_a = qv_le32(buffer + 24);
  view.dim_b = qv_le32(buffer + 28);
  view.parameter = qv_le32(buffer + 32);
  view.dim_c = qv_le32(buffer + 36);

  // The end of the tables, in 64 bits. Tables larger than the packet cannot
  // match it; checking that first keeps every product below 2^64.
  const uint64_t ab = static_cast<uint64_t>(view.dim_a) * view.dim_b;
  uint64_t abc = 0, end = 0;
  // A zero dim_a makes both products zero and passes here whatever dim_b is; the separate dim_b
  // term in the end computed below still exposes a dim_b that is too large.
  if (ab > size || __builtin_mul_overflow(ab, static_cast<uint64_t>(view.dim_c), &abc) || abc > size) {
    QV_ERROR("qvdec tables of %u x %u x %u values do not fit a packet of %u bytes\n", view.dim_a, view.dim_b,
             view.dim_c, size);
    return false;
  }
  // With dimensions 1, 3 and 5, ab is 3 and abc is 15, so the end is 40 + 12 + 12 + 30 = 94,
  // padded to 96.
  end = align4(SCAN_IC_META_QVDEC_MIN_SIZE + 4 * ab + 4 * static_cast<uint64_t>(view.dim_b) + 2 * abc);
  // Equality proves that all three tables lie inside the packet, so the pointers formed below need
  // no further bounds tests.
  if (end != size) {
    QV_ERROR("Incorrect buffer size %u vs %llu\n", size, static_cast<unsigned long long>(end));
    return false;
  }
  const uint32_t fsize = fsize_of(buffer);
  if (fsize != size) {
    QV_ERROR("Incorrect FSIZE size %u vs %u\n", fsize, size);
    return false;
  }
  // The 16-bit table comes last, which keeps both 32-bit tables aligned without padding between
  // them.
  const uint8_t *p = buffer + SCAN_IC_META_QVDEC_MIN_SIZE;
  view.table_ab = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(p));
  p += 4 * ab;
  view.table_b = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(p));
  p += 4 * static_cast<uint64_t>(view.dim_b);
  view.table_abc = reinterpret_cast<uint16_t *>(const_cast<uint8_t *>(p));
  *out_record = qvtypes_qvdec_meta_clone(&view);
  return true;
}
