#include "touchctl/streams/qvdata_scan_ic_compression.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

#include "base/qvendian.h"
#include "touchctl/streams/qvdata_bitstream.h"
#include "base/qvlog.h"

namespace {

constexpr uint32_t kCompressorMagic = 0x48554643;    // "HUFC"
constexpr uint32_t kDecompressorMagic = 0x48554644;  // "HUFD"

inline uint32_t load16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
// sizeof(T) bytes as a little-endian word.
template <class T>
inline T load_le(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
#endif
  return v;
}
inline uint64_t load64(const uint8_t *p) { return load_le<uint64_t>(p); }
inline uint32_t load32(const uint8_t *p) { return load_le<uint32_t>(p); }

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
  return qv_le24(hdr + 4);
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
// thread: the 16 bits after the sample's code and the length u of its field,
// whose value v is the low u of those bits:
//   u 0            no field: the difference is 0
//   u 1 to 14      the difference is v | 2^(u-1) while bit u-1 of v is
//                  clear, else -v
//   u 16           v is a literal sample
// The second adds the differences to the reference frame, sixteen samples at
// a time (eight without AVX2), checks every sum and writes the frame. A record that fails either
// step is decoded again by the plain reading in
// qvdata_scan_ic_compression_decompress, which prints what the reader always
// printed, in the same order, and writes the frame as far as it always did.

namespace {

constexpr uint16_t kLiteralField = 16;
std::atomic<bool> g_baseline{false};  // see qvdata_scan_ic_compression_use_baseline
constexpr unsigned kMaxTableBits = QVDATA_SCAN_IC_MAX_TABLE_BITS;
constexpr uint32_t kTableFromSamples = 64;  // fewer samples: search the entries
// Parts of a stream decoded side by side, kLanes at a time (see
// qvdata_scan_ic_differences_decode).
constexpr unsigned kLanes = 2;
constexpr unsigned kMaxParts = 8;
constexpr unsigned kPartsFromBytes = 512;  // a shorter stream is decoded in one part
constexpr uint64_t kPartMinBits = 4096;    // a part with less left is not cut
constexpr uint32_t kStepsToFallIn = 256;   // samples a part may take to fall into step

// An entry of the decode table tells what the code at the start of its index
// is, in one 16-bit word: the code's length in the low byte, the length of
// the field after it in the high byte (the class's u, kLiteralField for
// class 15), so a sample takes a look-up, two shifts and a mask whatever its
// field's length. An index that starts with a code longer than the table
// holds kLongCode: both lengths 63, which empties the bit buffer (see
// decode_lanes).
constexpr uint16_t kLongCode = 63u | (63u << 8);

constexpr uint16_t table_entry(unsigned length, unsigned u) {
  return (uint16_t)(length | ((u == 15 ? kLiteralField : u) << 8));
}

inline int difference(uint32_t v, unsigned u) {
  const uint32_t sign = u == 0 ? 0u : 1u << (u - 1);
  return (v & sign) ? -(int)v : (int)(v + sign);
}

// The entry the plain reading takes for a window: the first of entries 0 to
// 14 whose code equals the window's low code-length bits, else entry 15.
inline unsigned first_match(const huffman_entry_t *t, uint32_t window) {
  unsigned j = 0;
  while (j < HUFFMAN_NBR_CLASSES - 1 && (window & t[j].code_mask) != t[j].code) j++;
  return j;
}

// As many index bits as the longest code needs, kMaxTableBits at most: 2 KiB
// to 8 KiB of entries, built in a few hundred instructions.
unsigned table_bits(const huffman_entry_t *t) {
  unsigned longest = 0;
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) longest = t[j].length > longest ? t[j].length : longest;
  return longest < kMaxTableBits ? longest : kMaxTableBits;
}

// Fills table (2^bits entries) when the sixteen codes form a complete prefix
// code: then every window matches exactly one code, the one the plain reading
// finds, and a code is known from its own bits. The writer's codes always
// do; false for a damaged table that does not, which is decoded by searching
// the entries in order.
//
// The entries of a code of length L repeat every 2^L entries, so the table is
// built by doubling: the first 2^L entries are copied behind themselves
// before the codes of length L + 1 go in. The codes fill the code space
// exactly (their lengths say so) and none begins another: a shorter code's
// entries are in place when a longer code goes in, so the longer code must
// find its entry empty.
bool build_table(const huffman_entry_t *t, unsigned bits, uint16_t *table) {
  constexpr uint16_t kEmpty = 0xFFFF;
  uint32_t kraft = 0;
  uint32_t by_length[kMaxTableBits + 1] = {0};  // bit j: entry j has that length
  uint32_t long_codes = 0;
  for (unsigned j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    if (t[j].length == 0 || (t[j].code & ~t[j].code_mask) != 0) return false;
    kraft += 1u << (15 - t[j].length);
    if (t[j].length <= bits) {
      by_length[t[j].length] |= 1u << j;
    } else {
      long_codes |= 1u << j;
    }
  }
  if (kraft != 1u << 15) return false;
  table[0] = kEmpty;
  uint32_t size = 1;
  for (unsigned len = 1; len <= bits; len++) {
    memcpy(table + size, table, size * sizeof *table);
    size *= 2;
    for (uint32_t m = by_length[len]; m != 0; m &= m - 1) {
      const huffman_entry_t &e = t[__builtin_ctz(m)];
      if (table[e.code] != kEmpty) return false;
      table[e.code] = table_entry(e.length, e.diff_bits);
    }
  }
  for (uint32_t m = long_codes; m != 0; m &= m - 1) {
    const huffman_entry_t &e = t[__builtin_ctz(m)];
    uint16_t &slot = table[e.code & (size - 1)];
    if (slot != kEmpty && slot != kLongCode) return false;
    slot = kLongCode;
    for (uint32_t o = m & (m - 1); o != 0; o &= o - 1) {
      const huffman_entry_t &f = t[__builtin_ctz(o)];
      const uint32_t shorter = e.length < f.length ? e.code_mask : f.code_mask;
      if (((e.code ^ f.code) & shorter) == 0) return false;
    }
  }
  return true;
}

}  // namespace

struct qvdata_scan_ic_differences {
  // The samples' two words in one buffer of slots of `stride` words: the
  // values of part p in slot p, their fields' lengths kMaxParts slots
  // further. Part 0 is the record's; the others are decoded apart (see
  // qvdata_scan_ic_differences_decode). One base for both words leaves the
  // decoder a register for each part.
  GrowBuffer samples;
  size_t stride = 0;
  uint32_t nbr_samples = 0;
  uint32_t nbr_decoded = 0;  // samples decoded before the stream ran out
  uint16_t table[1u << kMaxTableBits];
  GrowBuffer part_starts[kMaxParts];  // where each group of each part started
  // The record's samples in stream order, as runs of a slot: samples first
  // to first + count - 1 are at values[0] on (their fields' lengths
  // fields_offset() further). Parts are not moved into slot 0; the runs say
  // where they are.
  struct Run {
    const uint16_t *values;
    uint32_t first;
    uint32_t count;
  };
  Run runs[2 * kMaxParts];
  unsigned nbr_runs = 0;

  uint16_t *values(unsigned part = 0) { return reinterpret_cast<uint16_t *>(samples.data) + part * stride; }
  size_t fields_offset() const { return kMaxParts * stride; }
};

qvdata_scan_ic_differences_t *qvdata_scan_ic_differences_create(void) {
  return new qvdata_scan_ic_differences();
}

void qvdata_scan_ic_differences_destroy(qvdata_scan_ic_differences_t *d) { delete d; }

namespace {

struct Position {
  uint32_t sample;
  uint64_t bit;
};

// Decodes samples from.sample up to end from bit position from.bit with the
// plain reading's checks: a code and a field are each read from a window whose
// byte position is at most payload_size. Codes come from table (2^bits
// entries) up to its length, else, or without a table, the entries are
// searched in the plain reading's order. Returns where it stopped: before end
// where the stream ran out.
Position decode_checked(const huffman_entry_t *t, const uint16_t *table, unsigned bits, const uint8_t *stream,
                        uint32_t payload_size, Position from, uint32_t end, uint16_t *values, uint16_t *fields) {
  uint64_t bit = from.bit;
  for (uint32_t i = from.sample; i < end; i++) {
    if ((bit >> 3) > payload_size) return {i, bit};
    const uint32_t window = load32(stream + (bit >> 3)) >> (bit & 7);  // 25 bits at least
    uint16_t e = table != nullptr ? table[window & ((1u << bits) - 1u)] : kLongCode;
    if (e == kLongCode) {
      const huffman_entry_t &h = t[first_match(t, window)];
      e = table_entry(h.length, h.diff_bits);
    }
    bit += e & 0xFF;
    const unsigned field = (e >> 8) & 0xFF;
    uint32_t v = 0;
    if (field != 0) {
      if ((bit >> 3) > payload_size) return {i, bit};
      v = (load32(stream + (bit >> 3)) >> (bit & 7)) & ((1u << field) - 1u);
      bit += field;
    }
    values[i] = (uint16_t)v;
    fields[i] = (uint16_t)field;
  }
  return {end, bit};
}

// Decodes samples from.sample up to end as decode_checked does, with a load
// of the stream for each sample where its eight bytes lie before
// payload_size: for a group of samples that ran past its load.
Position decode_again(const huffman_entry_t *t, const uint16_t *table, unsigned bits, const uint8_t *stream,
                      uint32_t payload_size, Position from, uint32_t end, uint16_t *values, uint16_t *fields) {
  uint64_t bit = from.bit;
  for (uint32_t i = from.sample; i < end; i++) {
    if ((bit >> 3) + 8 > payload_size) {
      return decode_checked(t, table, bits, stream, payload_size, {i, bit}, end, values, fields);
    }
    const uint64_t buf = load64(stream + (bit >> 3)) >> (bit & 7);  // 57 bits at least
    const uint16_t e = table[buf & ((1u << bits) - 1u)];
    if (e == kLongCode) {
      const Position p = decode_checked(t, table, bits, stream, payload_size, {i, bit}, i + 1, values, fields);
      if (p.sample != i + 1) return p;
      bit = p.bit;
      continue;
    }
    const unsigned length = e & 0xFF, field = e >> 8;
    values[i] = (uint16_t)((buf >> length) & ((1u << field) - 1u));
    fields[i] = (uint16_t)field;
    bit += length + field;
  }
  return {end, bit};
}

// Samples a group decodes from one load (2, 3, 4, 6 or 8): as many as leave
// the bit buffer's 56 bits or more unfilled but in about one group in a
// hundred, going by the mean and the spread of a sample's bits that the code
// lengths promise. A group that runs past them is decoded again, slowly.
unsigned group_size(const huffman_entry_t *t) {
  double mean = 0, square = 0;
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    const double b = t[j].length + ((table_entry(0, t[j].diff_bits) >> 8) & 0xFF);
    const double weight = 1.0 / (1u << t[j].length);
    mean += weight * b;
    square += weight * b * b;
  }
  const double variance = square > mean * mean ? square - mean * mean : 0;
  for (unsigned k : {8u, 6u, 4u, 3u}) {
    if (k * mean + 2.5 * std::sqrt(k * variance) <= 56) return k;
  }
  return 2;
}

// The low n bits of x (n below 64), the way any x86-64 can.
struct PlainBits {
  static uint64_t low(uint64_t x, uint64_t n) { return x & ((1ull << n) - 1u); }
};

// What a lane decodes: samples in groups of K from bit position `bit` on, to
// values and their fields' lengths (the record's fields_offset further),
// while bit stays
// below stop_bit; starts gets each group's first bit position. The lanes
// decoded side by side share the group count.
struct Lane {
  uint64_t bit;
  uint64_t stop_bit;
  uint16_t *values;
  uint64_t *starts;
};

struct Lanes {
  uint32_t groups;      // decoded in each lane
  uint32_t max_groups;  // room in each lane
  int ran_out;          // -1, or the lane in which the stream ran out in group `groups`
};

struct Record {
  const huffman_entry_t *t;
  const uint16_t *table;  // for a complete prefix code
  unsigned bits;          // the table's index bits
  const uint8_t *stream;
  uint32_t payload_size;  // at least 8
  size_t fields_offset;
};

// Decodes S lanes side by side, K samples of each a group, until one of them
// stops; each keeps its own chain of look-ups, so the processor overlaps
// their latencies. Each group of a lane loads the eight bytes at its bit
// position with the top bit set as a marker and decodes its K samples from
// them without a check or a branch; the marker's place afterwards tells the
// bits used. A group whose samples ran past the marker, or met a code longer
// than the table (which shifts everything out), leaves the buffer empty and
// is decoded again with decode_again. A group's bits lie within its eight
// bytes, which the stop bits keep before payload_size, so none of the plain
// reading's checks can fail there.
template <unsigned S, unsigned K, class Bits>
__attribute__((always_inline)) inline void decode_lanes(const Record &r, Lane *lanes, Lanes *state) {
  const uint8_t *const stream = r.stream;
  const uint16_t *const table = r.table;
  const uint64_t bits = r.bits;
  // The high byte of each entry, loaded on its own: a load is cheaper
  // than taking it out of the entry.
  const uint8_t *const field_lengths = reinterpret_cast<const uint8_t *>(table) + 1;
  const uint64_t stream_stop = ((uint64_t)r.payload_size - 7) * 8;  // a group's eight bytes in the stream
  // Everything in locals: the stores of samples must not make the compiler
  // read the lanes again.
  uint64_t bit[S], stop[S];
  uint16_t *values[S];
  uint64_t *starts[S];
  const size_t fields_offset = r.fields_offset;
  for (unsigned s = 0; s < S; s++) {
    bit[s] = lanes[s].bit;
    stop[s] = lanes[s].stop_bit < stream_stop ? lanes[s].stop_bit : stream_stop;
    values[s] = lanes[s].values;
    starts[s] = lanes[s].starts;
  }
  uint32_t g = state->groups;
  const uint32_t max_groups = state->max_groups;
  int ran_out = -1;
  while (g < max_groups) {
    bool go = true;
    for (unsigned s = 0; s < S; s++) go &= bit[s] < stop[s];
    if (!go) break;
    uint64_t buf[S];
    for (unsigned s = 0; s < S; s++) {
      buf[s] = (load64(stream + (bit[s] >> 3)) | (1ull << 63)) >> (bit[s] & 7);
      starts[s][g] = bit[s];
    }
    const size_t at = (size_t)g * K;
#pragma GCC unroll 8
    for (unsigned k = 0; k < K; k++) {
#pragma GCC unroll 4
      for (unsigned s = 0; s < S; s++) {
        const uint64_t index = Bits::low(buf[s], bits);
        const uint32_t e = table[index];
        const uint64_t field = field_lengths[2 * index];
        const uint64_t after_code = buf[s] >> (e & 63);
        buf[s] = after_code >> (field & 63);
        uint16_t *const v = values[s] + at + k;
        v[0] = (uint16_t)after_code;  // the field is taken out of it when the differences are added
        v[fields_offset] = (uint16_t)field;
      }
    }
    for (unsigned s = 0; s < S; s++) {
      if (__builtin_expect(buf[s] != 0, 1)) {
        bit[s] = (bit[s] & ~7ull) + (unsigned)__builtin_clzll(buf[s]);
        continue;
      }
      const Position p = decode_again(r.t, table, r.bits, stream, r.payload_size, {g * K, bit[s]}, g * K + K,
                                      values[s], values[s] + fields_offset);
      if (p.sample != g * K + K) {
        ran_out = (int)s;
        break;
      }
      bit[s] = p.bit;
    }
    if (ran_out >= 0) break;
    g++;
  }
  // A lane whose stream ran out stands at that group's start, and so do the
  // others: their groups up to it are whole.
  for (unsigned s = 0; s < S; s++) lanes[s].bit = ran_out >= 0 ? lanes[s].starts[g] : bit[s];
  state->groups = g;
  state->ran_out = ran_out;
}

using DecodeLanesFn = void (*)(const Record &, Lane *, Lanes *);

template <unsigned S, unsigned K>
void decode_lanes_plain(const Record &r, Lane *lanes, Lanes *state) {
  decode_lanes<S, K, PlainBits>(r, lanes, state);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same with the mask, the shifts and the marker's place one instruction
// each, on processors that have them (nearly all x86-64 ones of the last
// decade). The compiler keeps a mask of a loop-invariant length in a register
// and spends two instructions on it; bzhi needs one.
struct Bmi2Bits {
  static uint64_t low(uint64_t x, uint64_t n) {
    uint64_t r;
    __asm__("bzhi %2, %1, %0" : "=r"(r) : "r"(x), "r"(n));
    return r;
  }
};

template <unsigned S, unsigned K>
__attribute__((target("bmi,bmi2,lzcnt"))) void decode_lanes_bmi2(const Record &r, Lane *lanes, Lanes *state) {
  decode_lanes<S, K, Bmi2Bits>(r, lanes, state);
}

bool has_bmi2() {
  static const bool has = [] {
    __builtin_cpu_init();
    // LZCNT (not every compiler names it for __builtin_cpu_supports): bit 5
    // of ECX of the extended leaf.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
    return lzcnt && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  return has && !g_baseline.load(std::memory_order_relaxed);
}
#endif

// The decoder of `lanes` lanes (1 to kLanes) for groups of `group` samples.
DecodeLanesFn decode_lanes_for(unsigned lanes, unsigned group) {
  const unsigned at = group == 8 ? 4 : group == 6 ? 3 : group - 2;
#define QVDATA_LANES_ROW(fn, S) {fn<S, 2>, fn<S, 3>, fn<S, 4>, fn<S, 6>, fn<S, 8>}
  static_assert(kLanes == 2, "one row of decoders for each number of lanes");
#if defined(__GNUC__) && defined(__x86_64__)
  static constexpr DecodeLanesFn kBmi2[kLanes][5] = {QVDATA_LANES_ROW(decode_lanes_bmi2, 1),
                                                     QVDATA_LANES_ROW(decode_lanes_bmi2, 2)};
  if (has_bmi2()) return kBmi2[lanes - 1][at];
#endif
  static constexpr DecodeLanesFn kPlain[kLanes][5] = {QVDATA_LANES_ROW(decode_lanes_plain, 1),
                                                      QVDATA_LANES_ROW(decode_lanes_plain, 2)};
#undef QVDATA_LANES_ROW
  return kPlain[lanes - 1][at];
}

// From `from` on in one lane, up to stop_bit, to the stream's last eight
// bytes or to n samples; the rest is left to decode_checked. starts has room
// for a bit position every `group` samples.
Position decode_one_lane(const Record &r, unsigned group, Position from, uint64_t stop_bit, uint32_t n,
                         uint16_t *values, uint64_t *starts) {
  if (from.sample >= n) return from;
  const unsigned k = group;
  Lane lane{from.bit, stop_bit, values + from.sample, starts};
  Lanes state{0, (n - from.sample) / k, -1};
  decode_lanes_for(1, group)(r, &lane, &state);
  return {from.sample + state.groups * k, lane.bit};
}

}  // namespace

void qvdata_scan_ic_compression_use_baseline(bool baseline) { g_baseline.store(baseline); }

void qvdata_scan_ic_differences_decode(qvdata_scan_ic_differences_t *out, const huffman_entry_t *t,
                                       const uint8_t *stream, uint32_t payload_size,
                                       uint32_t nbr_samples) {
  QV_ASSERT(out != nullptr && t != nullptr && stream != nullptr);
  const uint32_t n = nbr_samples;
  out->nbr_samples = n;
  out->stride = ((size_t)n + 16) & ~(size_t)15;
  out->samples.grow(2 * kMaxParts * out->stride * sizeof(uint16_t));
  uint16_t *const values = out->values();
  uint16_t *const fields = values + out->fields_offset();
  out->runs[0] = {values, 0, n};
  out->nbr_runs = 1;
  const unsigned bits = table_bits(t);
  if (n < kTableFromSamples || payload_size < 8 || !build_table(t, bits, out->table)) {
    out->nbr_decoded = decode_checked(t, nullptr, 0, stream, payload_size, {0, 0}, n, values, fields).sample;
    return;
  }
  const Record r{t, out->table, bits, stream, payload_size, out->fields_offset()};
  const unsigned k = group_size(t);
  out->part_starts[0].grow(((size_t)n / k + 1) * sizeof(uint64_t));
  uint64_t *const starts0 = reinterpret_cast<uint64_t *>(out->part_starts[0].data);
  Position at{0, 0};
  if (payload_size >= kPartsFromBytes) {
    // The stream is cut into parts decoded kLanes at a time. A part starts
    // most likely in the middle of a sample: it decodes rubbish until it
    // falls into step with the samples, which a prefix code soon does. The
    // part before, having decoded up to where this one started, goes on one
    // sample at a time until it stands where one of this part's groups
    // started: from that group on the part holds the record's very samples,
    // which then only need moving to their place. Samples differ in length
    // along the stream, so parts of equal bits take unequal time: a lane that
    // reaches its part's end takes the second half of what is left of the
    // part with most left, and the lanes stay busy to the end.
    const uint64_t stream_stop = ((uint64_t)payload_size - 7) * 8;
    Lane parts[kMaxParts];
    uint32_t groups[kMaxParts] = {0};
    unsigned order[kMaxParts];  // the parts by their place in the stream
    unsigned nbr_parts = 0;
    auto add_part = [&](uint64_t bit, uint64_t stop_bit) {
      const unsigned p = nbr_parts++;
      out->part_starts[p].grow(((size_t)n / k + 1) * sizeof(uint64_t));
      parts[p] = {bit, stop_bit, out->values(p), reinterpret_cast<uint64_t *>(out->part_starts[p].data)};
      return p;
    };
    unsigned busy[kLanes], count = 0;
    for (unsigned p = 0; p < kLanes; p++) {
      order[p] = busy[count++] = add_part(stream_stop * p / kLanes, stream_stop * (p + 1) / kLanes);
    }
    for (;;) {
      while (count < kLanes && nbr_parts < kMaxParts) {
        unsigned widest = 0;
        uint64_t left = 0;
        for (unsigned c = 0; c < count; c++) {
          const Lane &l = parts[busy[c]];
          if (l.stop_bit - l.bit > left) {
            left = l.stop_bit - l.bit;
            widest = c;
          }
        }
        if (left < kPartMinBits) break;
        const unsigned from = busy[widest];
        const uint64_t half = parts[from].bit + left / 2;
        const unsigned p = add_part(half, parts[from].stop_bit);
        parts[from].stop_bit = half;
        unsigned at_order = 0;
        while (order[at_order] != from) at_order++;
        for (unsigned o = nbr_parts - 1; o > at_order + 1; o--) order[o] = order[o - 1];
        order[at_order + 1] = p;
        busy[count++] = p;
      }
      if (count == 0) break;
      Lane going[kLanes];
      uint32_t room = UINT32_MAX;
      for (unsigned c = 0; c < count; c++) {
        const unsigned p = busy[c];
        const Lane &l = parts[p];
        going[c] = {l.bit, l.stop_bit, l.values + (size_t)groups[p] * k, l.starts + groups[p]};
        room = n / k - groups[p] < room ? n / k - groups[p] : room;
      }
      Lanes state{0, room, -1};
      decode_lanes_for(count, k)(r, going, &state);
      unsigned still = 0;
      for (unsigned c = 0; c < count; c++) {
        const unsigned p = busy[c];
        parts[p].bit = going[c].bit;
        groups[p] += state.groups;
        const bool done = (int)c == state.ran_out || groups[p] >= n / k || parts[p].bit >= parts[p].stop_bit;
        if (!done) busy[still++] = p;
      }
      count = still;
    }
    at = {groups[0] * k, parts[0].bit};
    uint32_t run_first = 0;  // of the samples in slot 0 since the last part
    out->nbr_runs = 0;
    for (unsigned o = 1; o < nbr_parts && at.sample < n; o++) {
      const unsigned p = order[o];
      const Lane &part = parts[p];
      if (groups[p] == 0) continue;
      at = decode_one_lane(r, k, at, part.starts[0], n, values, starts0);
      uint32_t g = 0;
      bool in_step = false;
      for (uint32_t steps = 0; steps < kStepsToFallIn && at.sample < n; steps++) {
        while (g < groups[p] && part.starts[g] < at.bit) g++;
        if (g == groups[p]) break;
        if (part.starts[g] == at.bit) {
          in_step = true;
          break;
        }
        const Position next_sample =
            decode_again(t, r.table, bits, stream, payload_size, at, at.sample + 1, values, fields);
        if (next_sample.sample != at.sample + 1) break;
        at = next_sample;
      }
      // A part that did not fall into step (samples of lengths that share a
      // factor can keep a wrong start out of step for long) is decoded again
      // on the way to the next.
      if (!in_step) continue;
      const uint32_t m = (groups[p] - g) * k;
      const uint32_t take = m < n - at.sample ? m : n - at.sample;
      if (at.sample > run_first) out->runs[out->nbr_runs++] = {values + run_first, run_first, at.sample - run_first};
      out->runs[out->nbr_runs++] = {part.values + (size_t)g * k, at.sample, take};
      at.sample += take;
      at.bit = part.bit;
      run_first = at.sample;
    }
    if (n > run_first) out->runs[out->nbr_runs++] = {values + run_first, run_first, n - run_first};
  }
  at = decode_one_lane(r, k, at, UINT64_MAX, n, values, starts0);
  out->nbr_decoded = decode_checked(t, r.table, bits, stream, payload_size, at, n, values, fields).sample;
}

namespace {

// Samples i to end one by one; false on a sum outside 0..65535.
bool apply_scalar(const uint16_t *values, const uint16_t *fields, const uint8_t *r, uint8_t *out, uint32_t i,
                  uint32_t end) {
  for (; i < end; i++) {
    const uint32_t u = fields[i], v = values[i] & ((1u << u) - 1u);
    int sum;
    if (u == kLiteralField) {
      sum = (int)v;
    } else {
      const uint32_t top = u == 0 ? 0u : 1u << (u - 1);
      sum = (int)load16(r + 2 * i) + ((v & top) ? -(int)v : (int)(v | top));
      if (sum < 0 || sum > USHRT_MAX) return false;
    }
    store16(out + 2 * i, (uint32_t)sum);
  }
  return true;
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QVDATA_APPLY_VECTORS 1
// Eight samples at a time, from sample 0 on; *done tells how far. With top =
// 2^(u-1) each sum is taken twice, saturating and wrapping, as reference +
// up - down with up = v | top for a positive difference and down = v for a
// negative one: the two differ exactly where the sum leaves 0..65535. A
// block with such a sample (not a literal) goes through apply_scalar, which
// finds it. Without a byte shuffle the fields' masks and tops are made one by
// one.
bool apply_sse2(const uint16_t *values, const uint16_t *fields, const uint8_t *r, uint8_t *out, uint32_t n,
                uint32_t *done) {
  const __m128i literal_field = _mm_set1_epi16(kLiteralField);
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    alignas(16) uint16_t top[8], mask[8];
    for (int j = 0; j < 8; j++) {
      const uint32_t u = fields[i + j] & 31;
      mask[j] = (uint16_t)((1u << u) - 1u);
      top[j] = (uint16_t)(u == 0 ? 0u : 1u << (u - 1));
    }
    const __m128i vv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i)),
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(mask)));
    const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i *>(top));
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2 * i));
    const __m128i literal =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fields + i)), literal_field);
    const __m128i positive = _mm_cmpeq_epi16(_mm_and_si128(vv, tv), zero);
    const __m128i up = _mm_and_si128(positive, _mm_or_si128(vv, tv));
    const __m128i down = _mm_andnot_si128(positive, vv);
    const __m128i sum = _mm_subs_epu16(_mm_adds_epu16(rv, up), down);
    const __m128i same = _mm_cmpeq_epi16(sum, _mm_sub_epi16(_mm_add_epi16(rv, up), down));
    if (_mm_movemask_epi8(_mm_or_si128(same, literal)) != 0xFFFF) {
      if (!apply_scalar(values, fields, r, out, i, i + 8)) return false;
      continue;
    }
    const __m128i samples = _mm_or_si128(_mm_and_si128(literal, vv), _mm_andnot_si128(literal, sum));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), samples);
  }
  *done = i;
  return true;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QVDATA_APPLY_AVX2 1
// The same sixteen samples at a time, where the processor can; the fields'
// masks 2^u - 1 come from two byte shuffles of u - 1, one for their low byte
// and one for their high byte (an index with its top bit set, as u - 1 is for
// u = 0, gives 0), and the tops from the masks.
__attribute__((target("avx2"))) bool apply_avx2(const uint16_t *values, const uint16_t *fields, const uint8_t *r,
                                                uint8_t *out, uint32_t n, uint32_t *done) {
  const __m256i low_bytes = _mm256_setr_epi8(1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i high_bytes = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127, -1,  //
                                              0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127, -1);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i high_off = _mm256_set1_epi16((short)0xFF00);
  const __m256i low_off = _mm256_set1_epi16(0x00FF);
  const __m256i literal_field = _mm256_set1_epi16(kLiteralField);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fields + i));
    const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2 * i));
    const __m256i index = _mm256_sub_epi16(uv, one);
    const __m256i mask =
        _mm256_or_si256(_mm256_shuffle_epi8(low_bytes, _mm256_or_si256(index, high_off)),
                        _mm256_shuffle_epi8(high_bytes, _mm256_or_si256(_mm256_slli_epi16(index, 8), low_off)));
    const __m256i vv = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i)), mask);
    const __m256i tv = _mm256_xor_si256(mask, _mm256_srli_epi16(mask, 1));
    const __m256i literal = _mm256_cmpeq_epi16(uv, literal_field);
    const __m256i positive = _mm256_cmpeq_epi16(_mm256_and_si256(vv, tv), zero);
    const __m256i up = _mm256_and_si256(positive, _mm256_or_si256(vv, tv));
    const __m256i down = _mm256_andnot_si256(positive, vv);
    const __m256i sum = _mm256_subs_epu16(_mm256_adds_epu16(rv, up), down);
    const __m256i same = _mm256_cmpeq_epi16(sum, _mm256_sub_epi16(_mm256_add_epi16(rv, up), down));
    if (_mm256_movemask_epi8(_mm256_or_si256(same, literal)) != -1) {
      if (!apply_scalar(values, fields, r, out, i, i + 16)) return false;
      continue;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i), _mm256_blendv_epi8(sum, vv, literal));
  }
  *done = i;
  return true;
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return has && !g_baseline.load(std::memory_order_relaxed);
}
#endif
#endif

}  // namespace

bool qvdata_scan_ic_differences_apply(const qvdata_scan_ic_differences_t *d, const uint8_t *reference,
                                      uint8_t *frame) {
  QV_ASSERT(d != nullptr && reference != nullptr && frame != nullptr);
  const uint32_t n = d->nbr_samples;
  if (d->nbr_decoded != n) return false;
  const uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n || fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n + 1);
  if (fsize & 1) frame[fsize - 1] = 0;
  const size_t fields_offset = d->fields_offset();
  for (unsigned k = 0; k < d->nbr_runs; k++) {
    const qvdata_scan_ic_differences::Run &run = d->runs[k];
    const uint16_t *values = run.values;
    const uint16_t *fields = values + fields_offset;
    const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)run.first;
    uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)run.first;
    uint32_t done = 0;
#if defined(QVDATA_APPLY_AVX2)
    if (has_avx2()) {
      if (!apply_avx2(values, fields, r, out, run.count, &done)) return false;
    } else if (!apply_sse2(values, fields, r, out, run.count, &done)) {
      return false;
    }
#elif defined(QVDATA_APPLY_VECTORS)
    if (!apply_sse2(values, fields, r, out, run.count, &done)) return false;
#endif
    if (!apply_scalar(values, fields, r, out, done, run.count)) return false;
  }
  return true;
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
    uint32_t payload_size = qv_le24(head);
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
