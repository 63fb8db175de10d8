// Private parts of the frame-record compression shared by its source files:
// the reading of records (qvdata_scan_ic_compression.cpp), the writer
// (qvdata_scan_ic_compression_encoder.cpp), the table-driven decoding of the
// differences (qvdata_scan_ic_compression_decoder.cpp) and their addition to
// the reference with the choice of instructions
// (qvdata_scan_ic_compression_add.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"

namespace scan_ic_compression {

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

// A buffer whose content lasts for one record: sized for each record without
// keeping or clearing what it held (every byte read is written first), and
// given back when far larger than a record needs, so that one large frame
// does not hold its memory for the rest of a recording.
struct ScratchBuffer {
  // Buffers of up to this size are kept whatever a record needs.
  static constexpr size_t kKept = 1u << 20;

  uint8_t *data = nullptr;
  size_t size = 0;

  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer &) = delete;
  ScratchBuffer &operator=(const ScratchBuffer &) = delete;
  ~ScratchBuffer() { free(data); }

  // At least `needed` bytes, their content undefined.
  void fit(size_t needed) {
    if (needed <= size && (size <= kKept || size / 4 <= needed)) return;
    free(data);
    data = static_cast<uint8_t *>(QV_MALLOC(needed > 0 ? needed : 1));
    size = needed;
  }
  // At least `needed` bytes, the first `size` kept.
  void extend(size_t needed) {
    if (needed <= size) return;
    data = static_cast<uint8_t *>(QV_REALLOC(data, needed));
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

// The entry the plain reading takes for a window: the first of entries 0 to
// 14 whose code equals the window's low code-length bits, else entry 15.
inline unsigned first_match(const huffman_entry_t *t, uint32_t window) {
  unsigned j = 0;
  while (j < HUFFMAN_NBR_CLASSES - 1 && (window & t[j].code_mask) != t[j].code) j++;
  return j;
}

// The length of the field of a literal sample in the decoded differences
// (class 15 carries the 16-bit sample itself).
constexpr uint16_t kLiteralField = 16;
// Parts of a stream decoded apart (see qvdata_scan_ic_compression_decoder.cpp).
constexpr unsigned kMaxParts = 8;

// Whether the decoder may use BMI2 and LZCNT, and the addition AVX2: the
// processor has them and qvdata_scan_ic_compression_use_baseline did not turn
// them off.
bool has_bmi2();
bool has_avx2();

}  // namespace scan_ic_compression

// The differences of one record: what the decoder writes and the addition
// reads.
struct qvdata_scan_ic_differences {
  // The samples' two words in one buffer of slots of `stride` words: the
  // values of part p in slot p, their fields' lengths kMaxParts slots
  // further. Part 0 is the record's; the others are decoded apart. One base
  // for both words leaves the decoder a register for each part.
  scan_ic_compression::ScratchBuffer samples;
  size_t stride = 0;
  uint32_t nbr_samples = 0;
  bool decoded = false;      // false: the record is left to the plain reading
  uint32_t nbr_decoded = 0;  // samples decoded before the stream ran out
  uint16_t table[1u << QVDATA_SCAN_IC_MAX_TABLE_BITS];
  scan_ic_compression::ScratchBuffer part_starts[scan_ic_compression::kMaxParts];  // where each group of each part started
  // The record's samples in stream order, as runs of a slot: samples first
  // to first + count - 1 are at values[0] on (their fields' lengths
  // fields_offset() further). Parts are not moved into slot 0; the runs say
  // where they are.
  struct Run {
    const uint16_t *values;
    uint32_t first;
    uint32_t count;
  };
  Run runs[2 * scan_ic_compression::kMaxParts];
  unsigned nbr_runs = 0;

  uint16_t *values(unsigned part = 0) { return reinterpret_cast<uint16_t *>(samples.data) + part * stride; }
  size_t fields_offset() const { return scan_ic_compression::kMaxParts * stride; }
};
