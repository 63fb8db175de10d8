/*
 * Turns packed nibbles into 32-bit samples, using a cursor made of a byte pointer and a half flag.
 * Unpacking restarts the cursor on the given packed bytes and pulls its values through the get
 * function, which advances the cursor and checks the length. The deltas and the first-frame flag
 * belong to the caller and link one frame to the next.
 */
#include "touchctl/streams/qvdata_nibble_parser.h"

#include <cstdlib>

#include "base/qvlog.h"

qvdata_nibble_parser_t *qvdata_nibble_parser_create(void) {
  return static_cast<qvdata_nibble_parser_t *>(QV_CALLOC(1, sizeof(qvdata_nibble_parser_t)));
}

void qvdata_nibble_parser_destroy(qvdata_nibble_parser_t *parser) { free(parser); }

void qvdata_nibble_parser_init(qvdata_nibble_parser_t *parser, const uint8_t *bytes,
                               uint32_t nbr_bytes) {
  QV_ASSERT(parser != nullptr);
  QV_ASSERT(bytes != nullptr || nbr_bytes == 0);
  parser->current = bytes;
  parser->start = bytes;
  parser->half = 0;
  parser->nbr_bytes = nbr_bytes;
}

uint32_t qvdata_nibble_parser_length(const qvdata_nibble_parser_t *parser) {
  return (uint32_t)(parser->current - parser->start) + (uint32_t)parser->half;
}

// Bytes 0x21 0x43 read as four nibbles give 1, 2, 3, 4 and so 0x1234.
bool qvdata_nibble_parser_get(qvdata_nibble_parser_t *parser, int nibbles, uint32_t *value) {
  QV_ASSERT(parser != nullptr && value != nullptr);
  QV_ASSERT(nibbles >= 1 && nibbles <= 8);
  uint32_t v = 0;
  for (int k = 0; k < nibbles; k++) {
    // Step first, then check the length, and only then touch the byte: a
    // parser at the end never reads past the packed data.
    const uint8_t *byte = parser->current;
    int high = parser->half;
    if (high) {
      parser->current++;
      parser->half = 0;
    } else {
      parser->half = 1;
    }
    // With one byte allowed, the lengths after three steps are 1, 1 and 2, so the third nibble is
    // refused.
    QV_REJECT(qvdata_nibble_parser_length(parser) <= parser->nbr_bytes, false);
    v = (v << 4) | (uint32_t)(high ? (*byte >> 4) : (*byte & 0x0F));
  }
  *value = v;
  return true;
}

int32_t qvdata_nibble_parser_sign_extend(uint32_t value, int nibbles) {
  QV_ASSERT(nibbles >= 1 && nibbles <= 8);
  // Moves the group's top bit to bit 31 so that the right shift copies it down: nibble 0xF is
  // shifted by 28 and returns -1.
  int shift = 32 - 4 * nibbles;
  return (int32_t)(value << shift) >> shift;
}

bool qvdata_nibble_parser_unpack(qvdata_nibble_parser_t *parser, const uint8_t *packed,
                                 uint32_t nbr_packed_bytes, int width, int32_t *samples,
                                 int32_t *deltas, uint32_t nbr_samples, int *first_frame) {
  QV_ASSERT(parser != nullptr && first_frame != nullptr);
  QV_ASSERT(nbr_samples == 0 || (samples != nullptr && deltas != nullptr));
  QV_REJECT(width >= 1 && width <= 8, false);
  qvdata_nibble_parser_init(parser, packed, nbr_packed_bytes);
  if (nbr_samples > 0) {
    uint32_t first;
    if (!qvdata_nibble_parser_get(parser, width, &first)) return false;
    samples[0] = (int32_t)first;
    deltas[0] = (int32_t)first;
  }
  for (uint32_t i = 1; i < nbr_samples; i++) {
    uint32_t t;
    if (!qvdata_nibble_parser_get(parser, 1, &t)) return false;
    uint32_t prev = (uint32_t)samples[i - 1];
    if (t == 8) {
      uint32_t absolute;
      if (!qvdata_nibble_parser_get(parser, width, &absolute)) return false;
      samples[i] = (int32_t)absolute;
      // The escape also refreshes the stored delta, so the next frame's change builds on the
      // actual step.
      deltas[i] = (int32_t)(absolute - prev);
    } else {
      uint32_t change = (uint32_t)qvdata_nibble_parser_sign_extend(t, 1);
      // With a stored delta of 3, a later t of 0xF gives 2, and a previous sample of 100 then
      // yields 102.
      uint32_t delta = *first_frame ? change : (uint32_t)deltas[i] + change;
      deltas[i] = (int32_t)delta;
      samples[i] = (int32_t)(prev + delta);
    }
  }
  *first_frame = 0;
  return true;
}
