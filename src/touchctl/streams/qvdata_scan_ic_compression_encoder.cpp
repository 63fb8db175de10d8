// The writing side of frame-record compression: the Huffman table of a
// frame's differences, the record it makes and the compressor that keeps a
// stream's references.
#include <cstring>

#include "base/qvlog.h"
#include "touchctl/streams/qvdata_bitstream.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/streams/qvdata_scan_ic_compression_internal.h"

using namespace scan_ic_compression;

namespace {
// Turns a frame into a record of Huffman-coded differences between its 16-bit samples and those of
// an earlier frame, or into a stored copy where coding would not pay. The encode call picks the
// reference by the frame's parity, has the analysis fill the differences and the code table,
// replaces the reference with the new frame and then writes the record. The writing step relies on
// the differences, table and estimate of that same analysis, since it checks that the bytes
// written equal the estimate.
constexpr uint32_t kCompressorMagic = 0x48554643;  // "HUFC"
}  // namespace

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
        // A candidate is always found: before merge `node`, 32 - node nodes are unmerged, which is
        // still two at the last merge. Classes with count 0 take part too, so every class gets a
        // code of 1 to 15 bits.
        if (best < 0 || weight[j] < weight[best]) best = j;
      }
      // Marked before the second pass, so that the same node is not taken as both children.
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
    // Climbs from leaf to root, so bits are filled from the top down. A leaf that is the first
    // child of the root's second child has depth 2: bit 1 is set, bit 0 is not, and the code is 2.
    for (int n = k; parent[n] >= 0; n = parent[n], bit--) {
      if (first[n]) code |= 1u << bit;
    }
    huffman_entry_t &e = huffman_table[k];
    e.length = (uint8_t)depth;
    e.code = (uint16_t)code;
    e.diff_bits = (uint8_t)k;
    e.mask = (1u << k) - 1u;
    // The smallest magnitude of the class, which is also its top bit: class 3 covers 4 to 7, with
    // value 4 and mask 7.
    e.value = k == 0 ? 0u : 1u << (k - 1);
    e.code_mask = (1u << depth) - 1u;
    e.diff_mask = e.mask;
    e.sign = e.value;
  }
}

uint32_t huffman_estimate(const huffman_entry_t *huffman_table) {
  uint64_t bits = 0;
  for (int k = 0; k < HUFFMAN_NBR_CLASSES; k++) {
    // Class 15 carries the whole 16-bit sample, not 15 difference bits.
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
  // Without samples the difference buffer may never have been allocated, so null is accepted then.
  QV_ASSERT(diffs != nullptr || n == 0);
  uint32_t counts[HUFFMAN_NBR_CLASSES] = {0};
  const uint8_t *s = frame + SCAN_IC_FRAME_HEADER_SIZE;
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  for (uint32_t i = 0; i < n; i++) {
    // Ranges from -65535 to 65535; magnitudes of 16384 and more fall into class 15.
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
  // Only the flags change in the copied header, so the size read from a record is still that of
  // the uncompressed frame.
  store16(record + 20, qvdata_scan_ic_compression_flags(frame) | QVDATA_SCAN_IC_RECORD_FLAG);

  // The 80 bytes are the 76 of the record header and the 4 spare bytes given to the bit writer, so
  // a coded record stays within fsize + 1. With fsize 1024, an estimate of 945 is coded and 946 is
  // stored.
  if ((uint64_t)estimate + 80 > (uint64_t)fsize + 1) {
    record[SCAN_IC_FRAME_HEADER_SIZE] = QVDATA_SCAN_IC_STORED_RECORD;
    memcpy(record + SCAN_IC_FRAME_HEADER_SIZE + 1, frame + SCAN_IC_FRAME_HEADER_SIZE,
           fsize - SCAN_IC_FRAME_HEADER_SIZE);
    return fsize + 1;
  }

  for (uint32_t bits = 0; bits < HUFFMAN_NBR_CLASSES; bits++) {
    // The table must be in class order here, because the sample loop indexes it by class.
    QV_ASSERT(bits == huffman_table[bits].diff_bits);
  }
  record[24] = COMPRESSION_VERSION;
  record[25] = (uint8_t)estimate;
  record[26] = (uint8_t)(estimate >> 8);
  record[27] = (uint8_t)(estimate >> 16);

  // Codes of a prefix code differ, so the order is total and any sort gives it.
  huffman_entry_t sorted[HUFFMAN_NBR_CLASSES];
  // Sorts a copy by insertion, highest count first, and leaves huffman_table in class order for
  // the sample loop.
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
    // Both values are at most 15, so they share a byte: length 3 with class 5 gives 53.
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
      // In class 3, -5 is written as 5 (binary 101) and 5 as 5 ^ 4 = 1 (binary 001), so the top
      // bit tells the sign.
      v = d < 0 ? (uint32_t)-d : ((uint32_t)d ^ e.value);
      bits += k;
    } else {
      v = load16(s + 2 * i);
      bits += 16;
    }
    // The code takes the low bits, where the reader matches it. The longest field is 15 + 16 = 31
    // bits and fits the word.
    qvdata_bitstream_writer_add(&writer, e.code | (v << e.length), bits);
  }
  QV_ASSERT(qvdata_bitstream_writer_flush(&writer) == estimate);
  return estimate + QVDATA_SCAN_IC_RECORD_HEADER_SIZE;
}

// ---- Per-stream state ----

struct qvdata_scan_ic_compressor {
  uint32_t magic = kCompressorMagic;
  // New bytes are zero, so a stream's first frame of each parity is coded against zeros.
  GrowBuffer reference[2];  // even, odd
  GrowBuffer record;
  GrowBuffer diffs;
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
  // Such frames are handed back as the caller's own pointer and leave the references untouched.
  // Any `compress` value other than 1 does the same.
  if (compress != 1 || qvdata_scan_ic_compression_is_raw_type(frame)) {
    *out = frame;
    return fsize;
  }
  QV_ASSERT(((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) == 0);
  // Bound to the buffer object, not its data, so it stays valid when growing moves the bytes.
  GrowBuffer &reference = c->reference[qvdata_scan_ic_compression_is_odd(frame) ? 1 : 0];
  c->reference[0].grow(fsize);
  c->reference[1].grow(fsize);
  c->record.grow((size_t)fsize + 1);
  c->diffs.grow((size_t)(fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2 * sizeof(int32_t));

  huffman_entry_t huffman_table[HUFFMAN_NBR_CLASSES];
  int32_t *diffs = reinterpret_cast<int32_t *>(c->diffs.data);
  uint32_t estimate = qvdata_scan_ic_compression_analyze(frame, reference.data, diffs, huffman_table);
  // Must follow the analysis, or every difference would be zero. The writing below needs only the
  // frame and the differences.
  memcpy(reference.data, frame, fsize);
  uint32_t len = qvdata_scan_ic_compression_compress(frame, diffs, huffman_table, estimate,
                                                     c->record.data, fsize + 1);
  *out = c->record.data;
  return len;
}
