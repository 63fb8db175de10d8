// Nibble-packed samples of plain recorded frames.
//
// The parser hands out groups of 4-bit nibbles from a byte buffer: the low
// nibble of a byte comes before its high nibble, and a group of n nibbles is
// read most significant nibble first. Packed data that runs out rejects the
// read; a wrong nibble count or a null parser is the caller's error.
#pragma once

#include <cstdint>

struct qvdata_nibble_parser_t {
  const uint8_t *current;  // byte holding the next nibble
  const uint8_t *start;
  int half;                // 0: the low nibble of *current is next, 1: the high one
  uint32_t nbr_bytes;      // bytes that may be used
};

qvdata_nibble_parser_t *qvdata_nibble_parser_create(void);
void qvdata_nibble_parser_destroy(qvdata_nibble_parser_t *parser);
// Sets the parser to the first nibble of bytes (nbr_bytes of them).
void qvdata_nibble_parser_init(qvdata_nibble_parser_t *parser, const uint8_t *bytes,
                               uint32_t nbr_bytes);
// Nibbles used so far, counted in bytes: (current - start) + half.
uint32_t qvdata_nibble_parser_length(const qvdata_nibble_parser_t *parser);
// Reads nibbles (1..8) nibbles as an unsigned number into *value. False, with
// the assertion line printed, when the packed data runs out.
bool qvdata_nibble_parser_get(qvdata_nibble_parser_t *parser, int nibbles, uint32_t *value);
// The low 4 * nibbles bits of value (nibbles 1..8) as a two's-complement number.
int32_t qvdata_nibble_parser_sign_extend(uint32_t value, int nibbles);

// Unpacks the samples of a packed plain frame of nibble width `width`.
//
// Sample 0 is an absolute value of `width` nibbles. Each further sample
// starts with one nibble t: t = 8 escapes to an absolute value of `width`
// nibbles; otherwise t is a signed 4-bit change. In the first frame after the
// header (*first_frame != 0) the change is the delta to the previous sample;
// in later frames it is added to the delta stored for the same position by
// the previous frame. deltas (nbr_samples entries) carries the stored deltas
// from frame to frame; *first_frame is cleared when the frame unpacks.
// Sums wrap around in 32 bits. False, with the assertion line printed, for a
// width outside 1..8 or packed data that runs out.
bool qvdata_nibble_parser_unpack(qvdata_nibble_parser_t *parser, const uint8_t *packed,
                                 uint32_t nbr_packed_bytes, int width, int32_t *samples,
                                 int32_t *deltas, uint32_t nbr_samples, int *first_frame);
