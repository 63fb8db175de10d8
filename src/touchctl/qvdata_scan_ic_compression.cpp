#include "touchctl/qvdata_scan_ic_compression.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "touchctl/qvdata_bitstream.h"
#include "touchctl/qvlog.h"

namespace {

constexpr uint32_t kCompressorMagic = 0x48554643;    // "HUFC"
constexpr uint32_t kDecompressorMagic = 0x48554644;  // "HUFD"

inline uint32_t load16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
// Eight bytes as a little-endian word.
inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void store16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// A byte buffer that grows with zero-filled bytes and never shrinks.
struct GrowBuffer {
  uint8_t *data = nullptr;
  size_t size = 0;

  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer &) = delete;
  GrowBuffer &operator=(const GrowBuffer &) = delete;
  ~GrowBuffer() { free(data); }

  void grow(size_t needed) {
    if (needed <= size) return;
    data = static_cast<uint8_t *>(QV_REALLOC(data, needed));
    memset(data + size, 0, needed - size);
    size = needed;
  }
};

// Class 0 for d = 0, else the number of significant bits of |d|, 15 at most.
inline unsigned difference_class(int32_t d) {
  uint32_t mag = d < 0 ? (uint32_t)-d : (uint32_t)d;
  unsigned k = 32u - (unsigned)__builtin_clz(mag | 1u);  // 1 for mag 0 and 1
  k = mag == 0 ? 0u : k;
  return k > 14 ? 15u : k;
}

}  // namespace

// ---- Frame header fields ----

uint32_t qvdata_scan_ic_compression_fsize(const uint8_t *hdr) {
  return (uint32_t)hdr[4] | ((uint32_t)hdr[5] << 8) | ((uint32_t)hdr[6] << 16);
}

uint8_t qvdata_scan_ic_compression_ftype(const uint8_t *hdr) { return hdr[18]; }

uint16_t qvdata_scan_ic_compression_flags(const uint8_t *hdr) { return (uint16_t)load16(hdr + 20); }

bool qvdata_scan_ic_compression_is_odd(const uint8_t *hdr) {
  return qvdata_scan_ic_compression_ftype(hdr) == 2 &&
         (qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_ODD_FLAG) != 0;
}

bool qvdata_scan_ic_compression_is_raw_type(const uint8_t *hdr) {
  uint8_t t = qvdata_scan_ic_compression_ftype(hdr);
  return t == 5 || t >= 64;
}

unsigned qvdata_scan_ic_compression_class(int32_t d) { return difference_class(d); }

// ---- Huffman table ----

void huffman_create(huffman_entry_t *huffman_table) {
  QV_ASSERT(huffman_table != nullptr);
  uint64_t weight[HUFFMAN_NBR_NODES];
  int parent[HUFFMAN_NBR_NODES];
  bool first[HUFFMAN_NBR_NODES];
  bool merged[HUFFMAN_NBR_NODES];
  for (int k = 0; k < HUFFMAN_NBR_CLASSES; k++) weight[k] = huffman_table[k].count;
  for (int k = 0; k < HUFFMAN_NBR_NODES; k++) {
    parent[k] = -1;
    first[k] = false;
    merged[k] = false;
  }
  // Fifteen merges; each takes the two lightest unmerged nodes, the lower
  // node number first on equal weights.
  for (int node = HUFFMAN_NBR_CLASSES; node < HUFFMAN_NBR_NODES; node++) {
    int child[2];
    for (int c = 0; c < 2; c++) {
      int best = -1;
      for (int j = 0; j < node; j++) {
        if (merged[j]) continue;
        if (best < 0 || weight[j] < weight[best]) best = j;
      }
      merged[best] = true;
      child[c] = best;
    }
    weight[node] = weight[child[0]] + weight[child[1]];
    parent[child[0]] = node;
    first[child[0]] = true;
    parent[child[1]] = node;
    first[child[1]] = false;
  }
  // Codes read from the root down: the root's edge is bit 0, the edge into
  // the leaf the last bit; a first child's edge is 1, a second child's 0.
  for (int k = 0; k < HUFFMAN_NBR_CLASSES; k++) {
    int depth = 0;
    for (int n = k; parent[n] >= 0; n = parent[n]) depth++;
    uint32_t code = 0;
    int bit = depth - 1;
    for (int n = k; parent[n] >= 0; n = parent[n], bit--) {
      if (first[n]) code |= 1u << bit;
    }
    huffman_entry_t &e = huffman_table[k];
    e.length = (uint8_t)depth;
    e.code = (uint16_t)code;
    e.diff_bits = (uint8_t)k;
    e.mask = (1u << k) - 1u;
    e.value = k == 0 ? 0u : 1u << (k - 1);
    e.code_mask = (1u << depth) - 1u;
    e.diff_mask = e.mask;
    e.sign = e.value;
  }
}

uint32_t huffman_estimate(const huffman_entry_t *huffman_table) {
  uint64_t bits = 0;
  for (int k = 0; k < HUFFMAN_NBR_CLASSES; k++) {
    uint32_t extra = k == HUFFMAN_NBR_CLASSES - 1 ? 16u : huffman_table[k].diff_bits;
    bits += (uint64_t)huffman_table[k].count * (huffman_table[k].length + extra);
  }
  return (uint32_t)((bits + 7) / 8);
}

int huffman_compare(const void *a, const void *b) {
  const huffman_entry_t *x = static_cast<const huffman_entry_t *>(a);
  const huffman_entry_t *y = static_cast<const huffman_entry_t *>(b);
  if (x->count != y->count) return x->count > y->count ? -1 : 1;
  if (x->code != y->code) return x->code > y->code ? -1 : 1;
  return 0;
}

// ---- Writing ----

uint32_t qvdata_scan_ic_compression_analyze(const uint8_t *frame, const uint8_t *reference,
                                            int32_t *diffs, huffman_entry_t *huffman_table) {
  QV_ASSERT(frame != nullptr && reference != nullptr && huffman_table != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  QV_ASSERT(((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) == 0);
  uint32_t n = (fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2;
  QV_ASSERT(diffs != nullptr || n == 0);
  uint32_t counts[HUFFMAN_NBR_CLASSES] = {0};
  const uint8_t *s = frame + SCAN_IC_FRAME_HEADER_SIZE;
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  for (uint32_t i = 0; i < n; i++) {
    int32_t d = (int32_t)load16(s + 2 * i) - (int32_t)load16(r + 2 * i);
    diffs[i] = d;
    counts[difference_class(d)]++;
  }
  for (int k = 0; k < HUFFMAN_NBR_CLASSES; k++) {
    memset(&huffman_table[k], 0, sizeof(huffman_table[k]));
    huffman_table[k].count = counts[k];
  }
  huffman_create(huffman_table);
  return huffman_estimate(huffman_table);
}

uint32_t qvdata_scan_ic_compression_compress(const uint8_t *frame, const int32_t *diffs,
                                             const huffman_entry_t *huffman_table,
                                             uint32_t estimate, uint8_t *record,
                                             uint32_t record_capacity) {
  QV_ASSERT(frame != nullptr && huffman_table != nullptr && record != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  QV_ASSERT(((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) == 0);
  QV_ASSERT(record_capacity >= fsize + 1);
  uint32_t n = (fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2;

  memcpy(record, frame, SCAN_IC_FRAME_HEADER_SIZE);
  store16(record + 20, qvdata_scan_ic_compression_flags(frame) | QVDATA_SCAN_IC_RECORD_FLAG);

  if ((uint64_t)estimate + 80 > (uint64_t)fsize + 1) {
    record[SCAN_IC_FRAME_HEADER_SIZE] = QVDATA_SCAN_IC_STORED_RECORD;
    memcpy(record + SCAN_IC_FRAME_HEADER_SIZE + 1, frame + SCAN_IC_FRAME_HEADER_SIZE,
           fsize - SCAN_IC_FRAME_HEADER_SIZE);
    return fsize + 1;
  }

  for (uint32_t bits = 0; bits < HUFFMAN_NBR_CLASSES; bits++) {
    QV_ASSERT(bits == huffman_table[bits].diff_bits);
  }
  record[24] = COMPRESSION_VERSION;
  record[25] = (uint8_t)estimate;
  record[26] = (uint8_t)(estimate >> 8);
  record[27] = (uint8_t)(estimate >> 16);

  // Codes of a prefix code differ, so the order is total and any sort gives it.
  huffman_entry_t sorted[HUFFMAN_NBR_CLASSES];
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    int at = j;
    while (at > 0 && huffman_compare(&huffman_table[j], &sorted[at - 1]) < 0) {
      sorted[at] = sorted[at - 1];
      at--;
    }
    sorted[at] = huffman_table[j];
  }
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    store16(record + 28 + 2 * j, sorted[j].code);
    record[60 + j] = (uint8_t)(sorted[j].length * 16 + sorted[j].diff_bits);
  }

  qvdata_bitstream_writer_t writer;
  qvdata_bitstream_writer_init(&writer, record + QVDATA_SCAN_IC_RECORD_HEADER_SIZE, estimate + 4);
  const uint8_t *s = frame + SCAN_IC_FRAME_HEADER_SIZE;
  for (uint32_t i = 0; i < n; i++) {
    int32_t d = diffs[i];
    unsigned k = difference_class(d);
    const huffman_entry_t &e = huffman_table[k];
    // Each sample is one field: the code, then for classes 1 to 14 the
    // magnitude when negative (top bit 1) or d with its top bit cleared when
    // positive, for class 15 the sample itself.
    uint32_t v;
    uint32_t bits = e.length;
    if (k < HUFFMAN_NBR_CLASSES - 1) {
      v = d < 0 ? (uint32_t)-d : ((uint32_t)d ^ e.value);
      bits += k;
    } else {
      v = load16(s + 2 * i);
      bits += 16;
    }
    qvdata_bitstream_writer_add(&writer, e.code | (v << e.length), bits);
  }
  QV_ASSERT(qvdata_bitstream_writer_flush(&writer) == estimate);
  return estimate + QVDATA_SCAN_IC_RECORD_HEADER_SIZE;
}

// ---- Reading ----

void qvdata_scan_ic_compression_read_table(const uint8_t *bytes, huffman_entry_t *huffman_table) {
  QV_ASSERT(bytes != nullptr && huffman_table != nullptr);
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    huffman_entry_t &e = huffman_table[j];
    memset(&e, 0, sizeof(e));
    e.code = (uint16_t)load16(bytes + 2 * j);
    e.length = bytes[32 + j] >> 4;
    e.diff_bits = bytes[32 + j] & 0x0F;
    e.code_mask = (1u << e.length) - 1u;
    e.diff_mask = (1u << e.diff_bits) - 1u;
    e.sign = e.diff_bits == 0 ? 0u : 1u << (e.diff_bits - 1);
  }
}

// ---- Reading: the table-driven decoder ----
//
// Decoding runs in two steps. The first reads the bit stream into two 16-bit
// words a sample, needing nothing but the record, printing nothing, on any
// thread:
//   top 0          value is the difference (a slot of the table gave it)
//   top 2^(u-1)    value is the u-bit field v after the code: the difference
//                  is v | top while v & top is clear, else -v
//   top 0x8000     value is a literal sample
// The second adds the differences to the reference frame, eight samples at a
// time, checks every sum and writes the frame. A record that fails either
// step is decoded again by the plain reading in
// qvdata_scan_ic_compression_decompress, which prints what the reader always
// printed, in the same order, and writes the frame as far as it always did.

namespace {

constexpr uint16_t kLiteralTop = 0x8000;
constexpr unsigned kMaxSampleBits = 15 + 16;
// The decode table resolves windows of table_bits bits; a larger table costs
// more to build than a small record gains from it.
constexpr unsigned kMinTableBits = 9;
constexpr uint32_t kTableFromSamples = 256;  // fewer samples: search the entries
constexpr uint32_t kTableGap = 40;

// A slot of the decode table, one 64-bit word:
//   bits 0..5   bits the slot's samples take from the stream
//   bits 8..9   samples: 2 or 1; 0 for a code longer than the table (all 0)
//   bit 10      kReadField: the u bits after the code reach beyond the table
//   bit 11      kLiteral: the sample is the 16 bits after the code
//   bits 12..15 the length of the first code
//   bits 16..31 difference of the first sample, 32..47 of the second (0 in
//               the two kinds above)
//   bits 48..63 mask of the field after the code: 2^u - 1, 0xFFFF for a
//               literal, 0 when the slot holds the differences; the sample's
//               top word is (mask + 1) / 2
constexpr uint64_t kReadField = 1ull << 10;
constexpr uint64_t kLiteral = 1ull << 11;
constexpr uint64_t slot_full(unsigned code_length, unsigned bits, int diff) {
  return (uint64_t)bits | (1ull << 8) | ((uint64_t)code_length << 12) | ((uint64_t)(uint16_t)diff << 16);
}
constexpr uint64_t slot_read(unsigned code_length, unsigned u) {
  const unsigned field = u == 15 ? 16 : u;
  return (uint64_t)(code_length + field) | (1ull << 8) | (u == 15 ? kLiteral : kReadField) |
         ((uint64_t)code_length << 12) | ((uint64_t)((1u << field) - 1u) << 48);
}
constexpr uint64_t kSlotLongCode = 0;
inline unsigned slot_bits(uint64_t s) { return (unsigned)(s & 63); }
inline unsigned slot_count(uint64_t s) { return (unsigned)(s >> 8) & 3u; }
inline unsigned slot_code_length(uint64_t s) { return (unsigned)(s >> 12) & 15u; }
// Samples known from the slot alone.
inline bool slot_looked_up(uint64_t s) { return slot_count(s) != 0 && (s & (kReadField | kLiteral)) == 0; }

inline int difference(uint32_t v, unsigned u) {
  const uint32_t sign = u == 0 ? 0u : 1u << (u - 1);
  return (v & sign) ? -(int)v : (int)(v + sign);
}

inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// The entry the plain reading takes for a window: the first of entries 0 to
// 14 whose code equals the window's low code-length bits, else entry 15.
inline unsigned first_match(const huffman_entry_t *t, uint32_t window) {
  unsigned j = 0;
  while (j < HUFFMAN_NBR_CLASSES - 1 && (window & t[j].code_mask) != t[j].code) j++;
  return j;
}

// True when the sixteen codes form a complete prefix code: then every window
// matches exactly one code, the one the plain reading finds, and a code is
// known from its own bits. The writer's codes always are; a damaged table that
// is not is decoded by searching the entries in order.
bool complete_prefix_code(const huffman_entry_t *t) {
  uint32_t kraft = 0;
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    if (t[j].length == 0 || (t[j].code & ~t[j].code_mask) != 0) return false;
    kraft += 1u << (15 - t[j].length);
    for (int k = 0; k < j; k++) {
      const uint32_t shorter = t[j].length < t[k].length ? t[j].code_mask : t[k].code_mask;
      if (((t[j].code ^ t[k].code) & shorter) == 0) return false;
    }
  }
  return kraft == 1u << 15;
}

// Fills table (2^bits slots) for a complete prefix code, with single and
// second (2^bits slots each) as scratch. A slot holds two samples when both
// codes and both difference fields lie within its bits, one when only the
// first does. The build costs a few instructions a slot, which matters for
// small records: it runs once per record.
void build_table(const huffman_entry_t *t, unsigned bits, uint64_t *table, uint64_t *single,
                 uint64_t *second) {
  const uint32_t size = 1u << bits;
  // One sample per slot. The field v after a code reads as v + 2^(u-1) while
  // its top bit is clear and as -v once it is set; the slots of one code take
  // v = 0, 1, ... in turn, so the differences rise, then fall.
  uint32_t widths = 0;  // bit w: some code leaves w bits for a second sample
  for (unsigned j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    const unsigned len = t[j].length, u = t[j].diff_bits;
    if (len > bits) {
      single[t[j].code & (size - 1)] = kSlotLongCode;
      continue;
    }
    const uint32_t step = 1u << len;
    if (u == 15 || len + u > bits) {
      for (uint32_t x = t[j].code; x < size; x += step) single[x] = slot_read(len, u);
      continue;
    }
    widths |= 1u << (bits - len - u);
    const uint64_t base = slot_full(len, len + u, 0);
    if (u == 0) {
      for (uint32_t x = t[j].code; x < size; x += step) single[x] = base;
      continue;
    }
    const uint32_t half = 1u << (u - 1);
    for (uint32_t x = t[j].code; x < size;) {
      uint64_t slot = base | ((uint64_t)half << 16);
      for (uint32_t v = 0; v < half; v++, x += step, slot += 1ull << 16) single[x] = slot;
      slot = base | ((uint64_t)(uint16_t)(0u - half) << 16);
      for (uint32_t v = half; v < 2 * half; v++, x += step, slot -= 1ull << 16) single[x] = slot;
    }
  }
  // second[2^w + y]: what a slot adds for a second sample read from the w
  // bits y left after the first, or 0 when that sample does not fit in them.
  for (unsigned w = 1; w < bits; w++) {
    if (!(widths & (1u << w))) continue;
    uint64_t *add = second + (1u << w);
    for (uint32_t y = 0; y < (1u << w); y++) {
      const uint64_t s = single[y];
      const bool fits = slot_looked_up(s) && slot_bits(s) <= w;
      add[y] = fits ? (uint64_t)slot_bits(s) | (1ull << 8) | ((s & 0xFFFF0000ull) << 16) : 0;
    }
  }
  // The slots of each first sample: prefix p = its code and field, then the
  // w bits left.
  for (unsigned j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    const unsigned len = t[j].length, u = t[j].diff_bits;
    if (len > bits) {
      table[t[j].code & (size - 1)] = kSlotLongCode;
      continue;
    }
    const uint32_t step = 1u << len;
    if (u == 15 || len + u > bits) {
      for (uint32_t x = t[j].code; x < size; x += step) table[x] = slot_read(len, u);
      continue;
    }
    const unsigned b1 = len + u, w = bits - b1;
    const uint64_t *add = second + (1u << w);
    for (uint32_t p = t[j].code; p < (1u << b1); p += step) {
      const uint64_t first = single[p];
      if (w == 0) {
        table[p] = first;
        continue;
      }
      for (uint32_t y = 0; y < (1u << w); y++) table[p | (y << b1)] = first + add[y];
    }
  }
}

}  // namespace

struct qvdata_scan_ic_differences {
  GrowBuffer values;  // uint16 per sample, and slack for two-sample stores
  GrowBuffer tops;    // uint16 per sample, the same
  uint32_t nbr_samples = 0;
  uint32_t nbr_decoded = 0;  // samples decoded before the stream ran out
  // The decode table and the build's two scratch tables, of 2^table_bits
  // slots each, placed apart by a few cache lines more than their size: at
  // distances of whole 4 KiB pages the build's loads would wait on its stores.
  uint64_t slots[3 * ((1u << QVDATA_SCAN_IC_MAX_TABLE_BITS) + kTableGap)];
};

qvdata_scan_ic_differences_t *qvdata_scan_ic_differences_create(void) {
  return new qvdata_scan_ic_differences();
}

void qvdata_scan_ic_differences_destroy(qvdata_scan_ic_differences_t *d) { delete d; }

namespace {

// The words of one sample whose code is entry e, read from bits (the code's
// first bit in bit 0, at least e.length + 16 bits).
inline void put_entry(const huffman_entry_t &e, uint64_t bits, uint16_t *value, uint16_t *top) {
  const uint32_t field = (uint32_t)(bits >> e.length);
  if (e.diff_bits == 15) {
    *value = (uint16_t)field;
    *top = kLiteralTop;
  } else if (e.diff_bits == 0) {
    *value = 0;
    *top = 0;
  } else {
    *value = (uint16_t)(field & ((1u << e.diff_bits) - 1u));
    *top = (uint16_t)(1u << (e.diff_bits - 1));
  }
}

inline unsigned entry_bits(const huffman_entry_t &e) { return e.length + (e.diff_bits == 15 ? 16u : e.diff_bits); }

// Decodes samples i on from bit position bit with the plain reading's checks
// (a window needs its byte position at most payload_size). A sample takes its
// slot of single (2^table_bits one-sample slots) when there is one, else the
// entries are searched in order. Returns the number of samples decoded in all.
uint32_t decode_checked(const huffman_entry_t *t, const uint64_t *single, unsigned table_bits,
                        const uint8_t *stream, uint32_t payload_size, uint64_t bit, uint32_t i,
                        qvdata_scan_ic_differences_t *out) {
  const uint32_t n = out->nbr_samples;
  uint16_t *values = reinterpret_cast<uint16_t *>(out->values.data);
  uint16_t *tops = reinterpret_cast<uint16_t *>(out->tops.data);
  for (; i < n; i++) {
    if ((bit >> 3) > payload_size) return i;
    const uint32_t code_window = load32(stream + (bit >> 3)) >> (bit & 7);  // 25 bits at least
    if (single != nullptr) {
      const uint64_t slot = single[code_window & ((1u << table_bits) - 1u)];
      if (slot_looked_up(slot)) {
        const unsigned len = slot_code_length(slot);
        if (slot_bits(slot) != len && ((bit + len) >> 3) > payload_size) return i;
        values[i] = (uint16_t)(slot >> 16);
        tops[i] = 0;
        bit += slot_bits(slot);
        continue;
      }
    }
    const huffman_entry_t &e = t[first_match(t, code_window)];
    bit += e.length;
    if (e.diff_bits == 0) {
      values[i] = 0;
      tops[i] = 0;
      continue;
    }
    if ((bit >> 3) > payload_size) return i;
    put_entry(e, ((uint64_t)load32(stream + (bit >> 3)) >> (bit & 7)) << e.length, values + i, tops + i);
    bit += entry_bits(e) - e.length;
  }
  return n;
}

// A code longer than the table: the one entry whose code matches. buf holds
// at least kMaxSampleBits bits. Returns the bits taken.
inline unsigned decode_long_code(const huffman_entry_t *t, unsigned table_bits, uint64_t buf, uint16_t *value,
                                 uint16_t *top) {
  unsigned j = 0;
  while (t[j].length <= table_bits || ((uint32_t)buf & t[j].code_mask) != t[j].code) j++;
  put_entry(t[j], buf, value, top);
  return entry_bits(t[j]);
}

// True when codes whose differences must be read after the code (or
// literals) take a good part of the stream: then taking every slot the same
// way beats a branch that goes either way.
bool reads_often(const huffman_entry_t *t, unsigned table_bits) {
  uint32_t share = 0;  // of 2^15, as the code lengths promise
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    if (t[j].diff_bits == 15 || t[j].length + t[j].diff_bits > table_bits) share += 1u << (15 - t[j].length);
  }
  return share > (1u << 15) / 16;
}

struct Position {
  uint32_t sample;
  uint64_t bit;
};

// The samples up to the last stretch of the stream, in groups that each
// refill the bit buffer once. While a whole group stays below the stream's
// end no check of the plain reading can fail and every refill reads within
// payload_size + 4. Returns where the checked reading takes over.
//
// kMixed false: four slots a group; a slot whose field reaches beyond the
// table is the rare case and takes a branch. kMixed true: two slots a group
// (11 + 16 bits each at most), every slot taken the same way.
template <bool kMixed>
Position decode_groups(const huffman_entry_t *t, const uint64_t *table, unsigned table_bits, const uint8_t *stream,
                       uint32_t payload_size, qvdata_scan_ic_differences_t *out) {
  const uint32_t n = out->nbr_samples;
  constexpr unsigned kSlots = kMixed ? 2 : 4;
  const uint64_t mask = (1u << table_bits) - 1u;
  uint16_t *values = reinterpret_cast<uint16_t *>(out->values.data);
  uint16_t *tops = reinterpret_cast<uint16_t *>(out->tops.data);
  const uint8_t *p = stream;
  uint64_t buf = 0;
  unsigned have = 0;  // valid bits in buf; p is the byte after them
  auto refill = [&] {
    buf |= load64(p) << have;
    p += (63 - have) >> 3;
    have |= 56;
  };
  // The bit position is at most (p - stream) * 8.
  const uint64_t margin = kSlots * kMaxSampleBits + 95;
  const uint8_t *last_p =
      (uint64_t)payload_size * 8 >= margin ? stream + ((uint64_t)payload_size * 8 - margin) / 8 : nullptr;
  const uint32_t last_i = n >= 2 * kSlots ? n - 2 * kSlots : 0;
  uint32_t i = 0;
  // A slot the fast way does not take; buf holds kMaxSampleBits bits.
  auto other = [&](uint64_t slot) {
    unsigned used;
    if (slot_count(slot) == 0) {
      used = decode_long_code(t, table_bits, buf, values + i, tops + i);
    } else {
      const uint32_t field_mask = (uint32_t)(slot >> 48);
      values[i] = (uint16_t)((uint32_t)(buf >> slot_code_length(slot)) & field_mask);
      tops[i] = (uint16_t)((field_mask + 1) >> 1);
      used = slot_bits(slot);
    }
    i++;
    buf >>= used;
    have -= used;
  };
  auto step = [&] {
    const uint64_t slot = table[buf & mask];
    uint32_t value = (uint32_t)(slot >> 16);
    uint32_t top = 0;
    if (!kMixed) {
      if (__builtin_expect(!slot_looked_up(slot), 0)) {
        if (have < kMaxSampleBits) refill();
        other(slot);
        refill();
        return;
      }
    } else {
      if (__builtin_expect(slot_count(slot) == 0, 0)) {
        if (have < kMaxSampleBits) refill();
        other(slot);
        refill();
        return;
      }
      // Slots that hold their differences have a field mask of 0.
      const uint32_t field_mask = (uint32_t)(slot >> 48);
      value += (uint32_t)(buf >> slot_code_length(slot)) & field_mask;
      top = (field_mask + 1) >> 1;
    }
    memcpy(values + i, &value, sizeof value);
    memcpy(tops + i, &top, sizeof top);
    i += slot_count(slot);
    buf >>= slot_bits(slot);
    have -= slot_bits(slot);
  };
  while (i <= last_i && p <= last_p) {
    refill();
    for (unsigned k = 0; k < kSlots; k++) step();
  }
  return {i, (uint64_t)(p - stream) * 8 - have};
}

}  // namespace

void qvdata_scan_ic_differences_decode(qvdata_scan_ic_differences_t *out, const huffman_entry_t *t,
                                       const uint8_t *stream, uint32_t payload_size,
                                       uint32_t nbr_samples) {
  QV_ASSERT(out != nullptr && t != nullptr && stream != nullptr);
  out->nbr_samples = nbr_samples;
  out->values.grow(((size_t)nbr_samples + 8) * sizeof(uint16_t));
  out->tops.grow(((size_t)nbr_samples + 8) * sizeof(uint16_t));
  if (nbr_samples < kTableFromSamples || !complete_prefix_code(t)) {
    out->nbr_decoded = decode_checked(t, nullptr, 0, stream, payload_size, 0, 0, out);
    return;
  }
  // Measured on frames of 1,400 and of 20,000 samples: a slot costs about as
  // much to build as a look-up saves only when there are several samples a slot.
  const unsigned table_bits = nbr_samples < 4096   ? kMinTableBits
                              : nbr_samples < 8192 ? kMinTableBits + 1
                                                   : kMinTableBits + 2;
  const uint32_t apart = (1u << table_bits) + kTableGap;
  build_table(t, table_bits, out->slots, out->slots + apart, out->slots + 2 * apart);
  const Position end = reads_often(t, table_bits)
                           ? decode_groups<true>(t, out->slots, table_bits, stream, payload_size, out)
                           : decode_groups<false>(t, out->slots, table_bits, stream, payload_size, out);
  out->nbr_decoded =
      decode_checked(t, out->slots + apart, table_bits, stream, payload_size, end.bit, end.sample, out);
}

bool qvdata_scan_ic_differences_apply(const qvdata_scan_ic_differences_t *d, const uint8_t *reference,
                                      uint8_t *frame) {
  QV_ASSERT(d != nullptr && reference != nullptr && frame != nullptr);
  const uint32_t n = d->nbr_samples;
  if (d->nbr_decoded != n) return false;
  const uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n || fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n + 1);
  if (fsize & 1) frame[fsize - 1] = 0;
  const uint16_t *values = reinterpret_cast<const uint16_t *>(d->values.data);
  const uint16_t *tops = reinterpret_cast<const uint16_t *>(d->tops.data);
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE;
  // Samples one by one from i to end; false on a sum outside 0..65535.
  auto scalar = [&](uint32_t i, uint32_t end) {
    for (; i < end; i++) {
      const uint32_t v = values[i], top = tops[i];
      int sum;
      if (top == kLiteralTop) {
        sum = (int)v;
      } else {
        sum = (int)load16(r + 2 * i) + ((v & top) ? -(int)v : (int)(int16_t)(v | top));
        if (sum < 0 || sum > USHRT_MAX) return false;
      }
      store16(out + 2 * i, (uint32_t)sum);
    }
    return true;
  };
  uint32_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight samples at a time. With |d| < 2^14 a 16-bit sum wraps exactly when
  // it leaves 0..65535: below the reference for d >= 0, above it for d < 0.
  // A block with a bad sum goes through the scalar loop, which finds it.
  const __m128i bias = _mm_set1_epi16(INT16_MIN);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
    const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tops + i));
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2 * i));
    const __m128i literal = _mm_cmpeq_epi16(tv, bias);
    const __m128i positive = _mm_cmpeq_epi16(_mm_and_si128(vv, tv), zero);
    const __m128i dv = _mm_or_si128(_mm_and_si128(positive, _mm_or_si128(vv, tv)),
                                    _mm_andnot_si128(positive, _mm_sub_epi16(zero, vv)));
    const __m128i sv = _mm_add_epi16(rv, dv);
    const __m128i rb = _mm_xor_si128(rv, bias), sb = _mm_xor_si128(sv, bias);
    const __m128i negative = _mm_srai_epi16(dv, 15);
    const __m128i wrapped = _mm_or_si128(_mm_andnot_si128(negative, _mm_cmpgt_epi16(rb, sb)),
                                         _mm_and_si128(negative, _mm_cmpgt_epi16(sb, rb)));
    if (_mm_movemask_epi8(_mm_andnot_si128(literal, wrapped)) != 0) {
      if (!scalar(i, i + 8)) return false;
      continue;
    }
    const __m128i samples = _mm_or_si128(_mm_and_si128(literal, vv), _mm_andnot_si128(literal, sv));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), samples);
  }
#endif
  return scalar(i, n);
}

bool qvdata_scan_ic_compression_decompress(const huffman_entry_t *huffman_table,
                                           const uint8_t *stream, uint32_t payload_size,
                                           const uint8_t *reference, uint8_t *frame) {
  QV_ASSERT(huffman_table != nullptr && stream != nullptr && reference != nullptr &&
            frame != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  int n = (int)((fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2);
  if ((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) frame[fsize - 1] = 0;

  thread_local std::unique_ptr<qvdata_scan_ic_differences_t> work(new qvdata_scan_ic_differences_t());
  qvdata_scan_ic_differences_decode(work.get(), huffman_table, stream, payload_size, (uint32_t)n);
  if (qvdata_scan_ic_differences_apply(work.get(), reference, frame)) return true;

  // The plain reading, for a record that runs out or rebuilds a sample outside
  // 0..65535: it stops at the first such sample with the reader's messages.
  qvdata_bitstream_reader_t reader;
  qvdata_bitstream_reader_init(&reader, stream, payload_size + 4);
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE;
  for (int i = 0; i < n; i++) {
    uint32_t window;
    if (!qvdata_bitstream_reader_window(&reader, &window)) return false;
    const huffman_entry_t &e = huffman_table[first_match(huffman_table, window)];
    qvdata_bitstream_reader_forward(&reader, e.length);
    uint32_t u = e.diff_bits;
    int ref = (int)load16(r + 2 * i);
    if (u == 0) {
      store16(out + 2 * i, (uint32_t)ref);
    } else if (u == 15) {
      uint32_t sample;
      if (!qvdata_bitstream_reader_get(&reader, 16, &sample)) return false;
      store16(out + 2 * i, sample);
    } else {
      uint32_t v;
      if (!qvdata_bitstream_reader_get(&reader, u, &v)) return false;
      int diff = difference(v, u);
      int sum = ref + diff;
      if (sum < 0 || sum > USHRT_MAX) {
        QV_ERROR("Assert message: sum %i at n %i/%i from %i + %i\n", sum, i, n, ref, diff);
        QV_REJECT(sum >= 0, false);
        QV_REJECT(sum <= USHRT_MAX, false);
      }
      store16(out + 2 * i, (uint32_t)sum);
    }
  }
  return true;
}

// ---- Per-stream state ----

struct qvdata_scan_ic_compressor {
  uint32_t magic = kCompressorMagic;
  GrowBuffer reference[2];  // even, odd
  GrowBuffer record;
  GrowBuffer diffs;
};

struct qvdata_scan_ic_decompressor {
  uint32_t magic = kDecompressorMagic;
  GrowBuffer reference[2];  // even, odd
  GrowBuffer stream;
  qvdata_scan_ic_ahead_take_fn take_ahead = nullptr;
  qvdata_scan_ic_ahead_done_fn done_ahead = nullptr;
  void *ahead_user = nullptr;
};

qvdata_scan_ic_compressor_t *qvdata_scan_ic_compressor_create(void) {
  return new qvdata_scan_ic_compressor();
}

void qvdata_scan_ic_compressor_destroy(qvdata_scan_ic_compressor_t *c) {
  if (c == nullptr) return;
  QV_ASSERT(c->magic == kCompressorMagic);
  c->magic = 0;
  delete c;
}

uint32_t qvdata_scan_ic_compressor_encode(qvdata_scan_ic_compressor_t *c, const uint8_t *frame,
                                          int compress, const uint8_t **out) {
  QV_ASSERT(c != nullptr && c->magic == kCompressorMagic);
  QV_ASSERT(frame != nullptr && out != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  if (compress != 1 || qvdata_scan_ic_compression_is_raw_type(frame)) {
    *out = frame;
    return fsize;
  }
  QV_ASSERT(((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) == 0);
  GrowBuffer &reference = c->reference[qvdata_scan_ic_compression_is_odd(frame) ? 1 : 0];
  c->reference[0].grow(fsize);
  c->reference[1].grow(fsize);
  c->record.grow((size_t)fsize + 1);
  c->diffs.grow((size_t)(fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2 * sizeof(int32_t));

  huffman_entry_t huffman_table[HUFFMAN_NBR_CLASSES];
  int32_t *diffs = reinterpret_cast<int32_t *>(c->diffs.data);
  uint32_t estimate = qvdata_scan_ic_compression_analyze(frame, reference.data, diffs, huffman_table);
  memcpy(reference.data, frame, fsize);
  uint32_t len = qvdata_scan_ic_compression_compress(frame, diffs, huffman_table, estimate,
                                                     c->record.data, fsize + 1);
  *out = c->record.data;
  return len;
}

qvdata_scan_ic_decompressor_t *qvdata_scan_ic_decompressor_create(void) {
  return new qvdata_scan_ic_decompressor();
}

void qvdata_scan_ic_decompressor_destroy(qvdata_scan_ic_decompressor_t *d) {
  if (d == nullptr) return;
  QV_ASSERT(d->magic == kDecompressorMagic);
  d->magic = 0;
  delete d;
}

void qvdata_scan_ic_decompressor_set_ahead(qvdata_scan_ic_decompressor_t *d, qvdata_scan_ic_ahead_take_fn take,
                                           qvdata_scan_ic_ahead_done_fn done, void *user) {
  QV_ASSERT(d != nullptr && d->magic == kDecompressorMagic);
  QV_ASSERT(take == nullptr || done != nullptr);
  d->take_ahead = take;
  d->done_ahead = done;
  d->ahead_user = user;
}

bool qvdata_scan_ic_decompressor_read_record(qvdata_scan_ic_decompressor_t *d, uint8_t *frame,
                                             uint32_t frame_capacity, qvdata_scan_ic_read_fn read,
                                             void *user) {
  QV_ASSERT(d != nullptr && d->magic == kDecompressorMagic);
  QV_ASSERT(frame != nullptr && read != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_REJECT(fsize >= SCAN_IC_FRAME_HEADER_SIZE, false);
  QV_REJECT(fsize <= frame_capacity, false);

  GrowBuffer &reference = d->reference[qvdata_scan_ic_compression_is_odd(frame) ? 1 : 0];
  d->reference[0].grow(fsize);
  d->reference[1].grow(fsize);
  d->stream.grow(fsize);

  uint8_t compression_version;
  if (!read(user, &compression_version, 1)) return false;
  if (compression_version & 0x80) {
    if (!read(user, frame + SCAN_IC_FRAME_HEADER_SIZE, fsize - SCAN_IC_FRAME_HEADER_SIZE)) {
      return false;
    }
  } else {
    QV_REJECT(compression_version == COMPRESSION_VERSION, false);
    uint8_t head[3 + QVDATA_SCAN_IC_TABLE_SIZE];
    if (!read(user, head, sizeof(head))) return false;
    uint32_t payload_size = (uint32_t)head[0] | ((uint32_t)head[1] << 8) | ((uint32_t)head[2] << 16);
    QV_REJECT(payload_size <= fsize - 4, false);
    huffman_entry_t huffman_table[HUFFMAN_NBR_CLASSES];
    qvdata_scan_ic_compression_read_table(head + 3, huffman_table);
    if (payload_size > 0 && !read(user, d->stream.data, payload_size)) return false;
    // The 4 bytes after the stream are read as part of the last windows.
    memset(d->stream.data + payload_size, 0, 4);
    const qvdata_scan_ic_differences_t *ahead = nullptr;
    if (d->take_ahead != nullptr) {
      uint8_t record_head[QVDATA_SCAN_IC_RECORD_HEADER_SIZE];
      memcpy(record_head, frame, SCAN_IC_FRAME_HEADER_SIZE);
      record_head[SCAN_IC_FRAME_HEADER_SIZE] = compression_version;
      memcpy(record_head + SCAN_IC_FRAME_HEADER_SIZE + 1, head, sizeof(head));
      ahead = d->take_ahead(d->ahead_user, record_head, d->stream.data, payload_size);
    }
    bool rebuilt = ahead != nullptr && qvdata_scan_ic_differences_apply(ahead, reference.data, frame);
    if (ahead != nullptr) d->done_ahead(d->ahead_user);
    // Decoded here when not ahead; a damaged record is decoded again here
    // for its messages.
    if (!rebuilt && !qvdata_scan_ic_compression_decompress(huffman_table, d->stream.data, payload_size,
                                                           reference.data, frame)) {
      return false;
    }
  }
  store16(frame + 20, qvdata_scan_ic_compression_flags(frame) & ~QVDATA_SCAN_IC_RECORD_FLAG);
  memcpy(reference.data, frame, fsize);
  return true;
}

namespace {
struct MemoryCursor {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

bool memory_read(void *user, void *buffer, size_t size) {
  MemoryCursor *m = static_cast<MemoryCursor *>(user);
  if (size > m->size - m->pos) return false;
  memcpy(buffer, m->data + m->pos, size);
  m->pos += size;
  return true;
}
}  // namespace

long qvdata_scan_ic_decompressor_decode(qvdata_scan_ic_decompressor_t *d, const uint8_t *data,
                                        size_t size, uint8_t *frame, uint32_t frame_capacity) {
  QV_ASSERT(d != nullptr && d->magic == kDecompressorMagic);
  QV_ASSERT(frame != nullptr && (data != nullptr || size == 0));
  QV_ASSERT(frame_capacity >= SCAN_IC_FRAME_HEADER_SIZE);
  MemoryCursor m{data, size, 0};
  if (!memory_read(&m, frame, SCAN_IC_FRAME_HEADER_SIZE)) return -1;
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_REJECT(fsize >= SCAN_IC_FRAME_HEADER_SIZE, -1);
  QV_REJECT(fsize <= frame_capacity, -1);
  bool record = (qvdata_scan_ic_compression_flags(frame) & QVDATA_SCAN_IC_RECORD_FLAG) != 0;
  if (!record || qvdata_scan_ic_compression_is_raw_type(frame)) {
    if (!memory_read(&m, frame + SCAN_IC_FRAME_HEADER_SIZE, fsize - SCAN_IC_FRAME_HEADER_SIZE)) {
      return -1;
    }
    return (long)m.pos;
  }
  if (!qvdata_scan_ic_decompressor_read_record(d, frame, frame_capacity, memory_read, &m)) {
    return -1;
  }
  return (long)m.pos;
}
