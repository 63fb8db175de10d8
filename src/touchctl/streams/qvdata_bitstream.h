// Bit streams of compressed frame records.
//
// Bits are packed from bit 0 upwards of byte 0, then byte 1 and so on; a field
// is placed at the current bit position with its bit 0 first. Both sides work
// on 32-bit little-endian words at the current byte position, so a buffer of
// capacity C bytes allows fields while byte_position + 4 <= C.
//
// The writer keeps the bits of the word being filled in a register and
// stores whole words; qvdata_bitstream_writer_flush stores the rest.
// The writer's capacity comes from its own estimate: running past it is a
// programming error and asserts. The reader's data comes from outside: running
// past it rejects (prints the assertion line, returns false).
//
// The structures are plain and the operations inline, so that a coder keeps
// its stream in registers: they run once or twice per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/qvlog.h"

struct qvdata_bitstream_writer_t {
  uint8_t *bytes;
  uint32_t nbr_bytes;      // capacity in bytes
  uint32_t byte_position;  // byte holding the next bit
  uint32_t bit_position;   // 0..7 within that byte
  // Bits from byte `stored` on, not yet in memory; whole 32-bit words are
  // stored as they fill, the rest by qvdata_bitstream_writer_flush.
  uint64_t pending;
  uint32_t nbr_pending;  // 0..31 between fields
  uint32_t stored;
};

struct qvdata_bitstream_reader_t {
  const uint8_t *bytes;
  uint32_t nbr_bytes;  // capacity in bytes: the data plus 4 bytes of slack
  uint32_t byte_position;
  uint32_t bit_position;
};


static inline uint32_t qvdata_bitstream_load32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void qvdata_bitstream_store32(uint8_t *p, uint32_t w) {
  p[0] = (uint8_t)w;
  p[1] = (uint8_t)(w >> 8);
  p[2] = (uint8_t)(w >> 16);
  p[3] = (uint8_t)(w >> 24);
}

// Starts writing at bit 0 of bytes[0]; the buffer holds nbr_bytes bytes.
static inline void qvdata_bitstream_writer_init(qvdata_bitstream_writer_t *writer, uint8_t *bytes,
                                                uint32_t nbr_bytes) {
  QV_ASSERT(bytes != nullptr || nbr_bytes == 0);
  writer->bytes = bytes;
  writer->nbr_bytes = nbr_bytes;
  writer->byte_position = 0;
  writer->bit_position = 0;
  writer->pending = 0;
  writer->nbr_pending = 0;
  writer->stored = 0;
}

// Appends the low nbr_bits bits of value (nbr_bits 0..32, value holding no
// higher bits).
static inline void qvdata_bitstream_writer_add(qvdata_bitstream_writer_t *writer, uint32_t value,
                                               uint32_t nbr_bits) {
  QV_ASSERT(writer->byte_position + 4 <= writer->nbr_bytes);
  writer->pending |= (uint64_t)value << writer->nbr_pending;
  writer->nbr_pending += nbr_bits;
  // The low word is stored every time and the position moves on once it is
  // full: no branch on the fill level.
  qvdata_bitstream_store32(writer->bytes + writer->stored, (uint32_t)writer->pending);
  uint32_t full = writer->nbr_pending >> 5;
  writer->stored += full << 2;
  writer->pending >>= full << 5;
  writer->nbr_pending -= full << 5;
  writer->byte_position = writer->stored + (writer->nbr_pending >> 3);
  writer->bit_position = writer->nbr_pending & 7u;
}


// Stream length so far: the bit count rounded up to whole bytes.
static inline uint32_t qvdata_bitstream_writer_length(const qvdata_bitstream_writer_t *writer) {
  return writer->byte_position + (writer->bit_position != 0 ? 1u : 0u);
}

// Stores the bits still pending; the padding bits of the last byte are zero.
// Returns the stream length in bytes.
static inline uint32_t qvdata_bitstream_writer_flush(qvdata_bitstream_writer_t *writer) {
  uint32_t length = qvdata_bitstream_writer_length(writer);
  QV_ASSERT(length <= writer->nbr_bytes);
  for (uint32_t b = writer->stored; b < length; b++) {
    writer->bytes[b] = (uint8_t)(writer->pending >> (8 * (b - writer->stored)));
  }
  return length;
}

// Starts reading at bit 0 of bytes[0]; the buffer holds nbr_bytes readable bytes.
static inline void qvdata_bitstream_reader_init(qvdata_bitstream_reader_t *reader,
                                                const uint8_t *bytes, uint32_t nbr_bytes) {
  QV_ASSERT(bytes != nullptr || nbr_bytes == 0);
  reader->bytes = bytes;
  reader->nbr_bytes = nbr_bytes;
  reader->byte_position = 0;
  reader->bit_position = 0;
}

// The next bits as a 32-bit window (at least 25 valid bits, bit 0 the next
// bit). False, with the assertion line printed, when the stream has run out.
static inline bool qvdata_bitstream_reader_window(qvdata_bitstream_reader_t *reader,
                                                  uint32_t *window) {
  QV_REJECT(reader->byte_position + 4 <= reader->nbr_bytes, false);
  *window = qvdata_bitstream_load32(reader->bytes + reader->byte_position) >> reader->bit_position;
  return true;
}

// Moves past nbr_bits bits (at most 25 from one window).
static inline void qvdata_bitstream_reader_forward(qvdata_bitstream_reader_t *reader,
                                                   uint32_t nbr_bits) {
  uint32_t bits = reader->bit_position + nbr_bits;
  reader->byte_position += bits >> 3;
  reader->bit_position = bits & 7u;
}

// Reads the next nbr_bits bits (0..25) into *value; false when the stream has run out.
static inline bool qvdata_bitstream_reader_get(qvdata_bitstream_reader_t *reader,
                                               uint32_t nbr_bits, uint32_t *value) {
  uint32_t window;
  if (!qvdata_bitstream_reader_window(reader, &window)) return false;
  *value = nbr_bits >= 32 ? window : window & ((1u << nbr_bits) - 1u);
  qvdata_bitstream_reader_forward(reader, nbr_bits);
  return true;
}
