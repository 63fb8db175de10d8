// Reading frame records: the frame header's fields, the stored table, the
// plain reading that reports a damaged record, and the decompressor that
// keeps a stream's references. The writer, the table-driven decoding and the
// addition of the differences have files of their own
// (qvdata_scan_ic_compression_encoder.cpp, _decoder.cpp, _add.cpp).
#include "touchctl/streams/qvdata_scan_ic_compression.h"

#include <climits>
#include <cstring>
#include <memory>

#include "base/qvendian.h"
#include "base/qvlog.h"
#include "touchctl/streams/qvdata_bitstream.h"
#include "touchctl/streams/qvdata_scan_ic_compression_internal.h"

using namespace scan_ic_compression;

namespace {

constexpr uint32_t kDecompressorMagic = 0x48554644;  // "HUFD"
// A record's stream is read in pieces of at most this many bytes, its buffer
// grown piece by piece: a length that the file does not hold costs no more
// memory than the file has.
constexpr uint32_t kStreamPiece = 1u << 20;

// The difference a field of u bits (1 to 14) with value v stands for.
inline int difference(uint32_t v, unsigned u) {
  const uint32_t sign = u == 0 ? 0u : 1u << (u - 1);
  return (v & sign) ? -(int)v : (int)(v + sign);
}

// The differences qvdata_scan_ic_compression_decompress decodes into, one
// per thread.
qvdata_scan_ic_differences_t *thread_differences() {
  thread_local std::unique_ptr<qvdata_scan_ic_differences_t> work(new qvdata_scan_ic_differences_t());
  return work.get();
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

uint32_t qvdata_scan_ic_compression_samples_within(const huffman_entry_t *huffman_table, uint32_t payload_size) {
  QV_ASSERT(huffman_table != nullptr);
  unsigned fewest = UINT_MAX;  // bits of a sample at the least
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    const huffman_entry_t &e = huffman_table[j];
    const unsigned bits = e.length + (e.diff_bits == 15 ? 16u : e.diff_bits);
    fewest = bits < fewest ? bits : fewest;
  }
  if (fewest == 0) return UINT32_MAX;
  // Sample i starts at bit i * fewest or later, and the plain reading takes
  // its code only from a byte position of payload_size or before.
  return (uint32_t)(((uint64_t)payload_size * 8 + 7) / fewest + 1);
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

  qvdata_scan_ic_differences_t *work = thread_differences();
  qvdata_scan_ic_differences_decode(work, huffman_table, stream, payload_size, (uint32_t)n);
  if (qvdata_scan_ic_differences_apply(work, reference, frame)) return true;

  // The plain reading, for a record that runs out or rebuilds a sample outside
  // 0..65535 (or that the decoding left to it): it stops at the first such
  // sample with the reader's messages. It reads a sample of the reference
  // only after the sample's code, so no further than the stream can hold.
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

struct qvdata_scan_ic_decompressor {
  uint32_t magic = kDecompressorMagic;
  GrowBuffer reference[2];  // even, odd
  ScratchBuffer stream;
  qvdata_scan_ic_ahead_take_fn take_ahead = nullptr;
  qvdata_scan_ic_ahead_done_fn done_ahead = nullptr;
  void *ahead_user = nullptr;
};

namespace {

// Both references grown to at least `size` bytes (see the reference rule).
void grow_references(qvdata_scan_ic_decompressor_t *d, size_t size) {
  d->reference[0].grow(size);
  d->reference[1].grow(size);
}

// Reads a record's stream of payload_size bytes into d->stream, followed by
// the 4 zero bytes that the last windows read.
bool read_stream(qvdata_scan_ic_decompressor_t *d, uint32_t payload_size, qvdata_scan_ic_read_fn read,
                 void *user) {
  d->stream.fit((size_t)(payload_size < kStreamPiece ? payload_size : kStreamPiece) + 4);
  for (uint32_t at = 0; at < payload_size;) {
    const uint32_t piece = payload_size - at < kStreamPiece ? payload_size - at : kStreamPiece;
    d->stream.extend((size_t)at + piece + 4);
    if (!read(user, d->stream.data + at, piece)) return false;
    at += piece;
  }
  memset(d->stream.data + payload_size, 0, 4);
  return true;
}

}  // namespace

qvdata_scan_ic_decompressor_t *qvdata_scan_ic_decompressor_create(void) {
  return new qvdata_scan_ic_decompressor();
}

void qvdata_scan_ic_decompressor_destroy(qvdata_scan_ic_decompressor_t *d) {
  if (d == nullptr) return;
  QV_ASSERT(d->magic == kDecompressorMagic);
  d->magic = 0;
  delete d;
}

size_t qvdata_scan_ic_decompressor_bytes(const qvdata_scan_ic_decompressor_t *d) {
  QV_ASSERT(d != nullptr && d->magic == kDecompressorMagic);
  return d->reference[0].size + d->reference[1].size + d->stream.size +
         qvdata_scan_ic_differences_scratch_bytes(thread_differences());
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
    if (!read_stream(d, payload_size, read, user)) return false;
    // A stream that cannot hold the frame's samples gets references only as
    // far as the plain reading, which refuses it, can read them; the frame it
    // declares may be far larger than the file.
    const uint32_t nbr_samples = (fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2;
    const uint32_t within = qvdata_scan_ic_compression_samples_within(huffman_table, payload_size);
    const bool holds = nbr_samples <= within;
    grow_references(d, holds ? fsize : SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)within);
    const qvdata_scan_ic_differences_t *ahead = nullptr;
    if (d->take_ahead != nullptr) {
      uint8_t record_head[QVDATA_SCAN_IC_RECORD_HEADER_SIZE];
      memcpy(record_head, frame, SCAN_IC_FRAME_HEADER_SIZE);
      record_head[SCAN_IC_FRAME_HEADER_SIZE] = compression_version;
      memcpy(record_head + SCAN_IC_FRAME_HEADER_SIZE + 1, head, sizeof(head));
      ahead = d->take_ahead(d->ahead_user, record_head, d->stream.data, payload_size);
    }
    bool rebuilt = ahead != nullptr && holds && qvdata_scan_ic_differences_apply(ahead, reference.data, frame);
    if (ahead != nullptr) d->done_ahead(d->ahead_user);
    // Decoded here when not ahead; a damaged record is decoded again here
    // for its messages.
    if (!rebuilt && !qvdata_scan_ic_compression_decompress(huffman_table, d->stream.data, payload_size,
                                                           reference.data, frame)) {
      return false;
    }
  }
  grow_references(d, fsize);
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
