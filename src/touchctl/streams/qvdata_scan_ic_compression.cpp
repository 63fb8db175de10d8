#include "touchctl/streams/qvdata_scan_ic_compression.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "touchctl/streams/qvdata_bitstream.h"
#include "base/qvlog.h"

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

namespace {

// Codes of up to this many bits are found with one look-up; longer ones are
// searched for.
constexpr unsigned kLookupBits = 11;
constexpr uint8_t kLookupSearch = 0xFF;

// Maps the low kLookupBits bits of a window to the entry the decoder takes:
// the first of entries 0 to 14 whose code matches, else entry 15. Where an
// entry with a longer code comes first and could match, the slot says to
// search the entries in order.
void build_lookup(const huffman_entry_t *huffman_table, uint8_t *lookup) {
  const uint32_t size = 1u << kLookupBits;
  memset(lookup, HUFFMAN_NBR_CLASSES - 1, size);
  for (int j = HUFFMAN_NBR_CLASSES - 2; j >= 0; j--) {
    const huffman_entry_t &e = huffman_table[j];
    if ((e.code & ~e.code_mask) != 0) continue;  // never matches
    if (e.length <= kLookupBits) {
      for (uint32_t w = e.code; w < size; w += 1u << e.length) lookup[w] = (uint8_t)j;
    } else {
      lookup[e.code & (size - 1)] = kLookupSearch;
    }
  }
}

inline int search_entry(const huffman_entry_t *huffman_table, uint32_t window) {
  int j = 0;
  while (j < HUFFMAN_NBR_CLASSES - 1 &&
         (window & huffman_table[j].code_mask) != huffman_table[j].code) {
    j++;
  }
  return j;
}

}  // namespace

bool qvdata_scan_ic_compression_decompress(const huffman_entry_t *huffman_table,
                                           const uint8_t *stream, uint32_t payload_size,
                                           const uint8_t *reference, uint8_t *frame) {
  QV_ASSERT(huffman_table != nullptr && stream != nullptr && reference != nullptr &&
            frame != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  int n = (int)((fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2);
  if ((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) frame[fsize - 1] = 0;

  uint8_t lookup[1u << kLookupBits];
  build_lookup(huffman_table, lookup);

  qvdata_bitstream_reader_t reader;
  qvdata_bitstream_reader_init(&reader, stream, payload_size + 4);
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE;
  int i = 0;
  // While 8 bytes can be read at the position, one 64-bit window holds a
  // sample's code and its bits together (at most 15 + 16); the last samples
  // go through the reader below, which checks the end of the stream.
  uint64_t bit = 0;
  const uint64_t last_word = payload_size + 4 >= 8 ? payload_size + 4 - 8 : 0;
  if (payload_size + 4 >= 8) {
    for (; i < n && (bit >> 3) <= last_word; i++) {
      const uint64_t window = load64(stream + (bit >> 3)) >> (bit & 7);
      int j = lookup[window & ((1u << kLookupBits) - 1)];
      if (j == kLookupSearch) j = search_entry(huffman_table, (uint32_t)window);
      const huffman_entry_t &e = huffman_table[j];
      const uint32_t u = e.diff_bits;
      const int ref = (int)load16(r + 2 * i);
      if (u == 0) {
        bit += e.length;
        store16(out + 2 * i, (uint32_t)ref);
      } else if (u == 15) {
        store16(out + 2 * i, (uint32_t)(window >> e.length) & 0xFFFFu);
        bit += e.length + 16u;
      } else {
        const uint32_t v = (uint32_t)(window >> e.length) & ((1u << u) - 1u);
        bit += e.length + u;
        const int diff = (v & e.sign) ? -(int)v : (int)(v + e.sign);
        const int sum = ref + diff;
        if (sum < 0 || sum > USHRT_MAX) {
          QV_ERROR("Assert message: sum %i at n %i/%i from %i + %i\n", sum, i, n, ref, diff);
          QV_REJECT(sum >= 0, false);
          QV_REJECT(sum <= USHRT_MAX, false);
        }
        store16(out + 2 * i, (uint32_t)sum);
      }
    }
    reader.byte_position = (uint32_t)(bit >> 3);
    reader.bit_position = (uint32_t)(bit & 7);
  }
  for (; i < n; i++) {
    uint32_t window;
    if (!qvdata_bitstream_reader_window(&reader, &window)) return false;
    // Entries are stored by falling frequency; the last one takes what no other matches.
    int j = lookup[window & ((1u << kLookupBits) - 1)];
    if (j == kLookupSearch) j = search_entry(huffman_table, window);
    const huffman_entry_t &e = huffman_table[j];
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
      int diff = (v & e.sign) ? -(int)v : (int)(v + e.sign);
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
    if (!qvdata_scan_ic_compression_decompress(huffman_table, d->stream.data, payload_size,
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
