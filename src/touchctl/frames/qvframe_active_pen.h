// Active-pen frames (FTYPE 5): the 24-byte frame header followed by a pen
// record whose length depends on FTVER (0 to 3); no blocks, no footer.
#pragma once

#include <cstdint>

typedef struct qvframe_active_pen {
  uint32_t fnum;
  uint32_t ftime;
  uint32_t value_24;
  uint32_t value_28;
  int16_t value_32;     // bits 0-11 of the word at 32, sign-extended
  uint8_t flag_32_14;
  uint8_t flag_32_15;
  uint8_t byte_36;
  uint8_t byte_39;
  uint8_t byte_38;
  uint16_t word_53;     // FTVER 1 to 3
  uint16_t word_55;     // FTVER 1 to 3
  uint8_t byte_52;
  uint8_t flag_34_15;
  uint16_t word_40;
  uint16_t word_44;
  uint16_t word_48;
  uint16_t word_42;
  uint16_t word_46;
  uint16_t word_50;
  uint8_t flag_57;      // FTVER 2 and 3, else 0
  uint16_t word_58;     // FTVER 2 and 3: bits 0-9
  uint8_t flag_60;      // FTVER 3, else 0
  uint8_t byte_61;      // FTVER 3
} qvframe_active_pen_t;

#define ACTIVE_PEN_MIN_FVERS 4
#define ACTIVE_PEN_MAX_FTVER 3

// Fills *out_record from an active-pen frame of `size` bytes. Fields that
// the frame's FTVER does not carry keep their values, except flag_57 and
// flag_60, which are cleared. A frame that is not an active-pen frame is
// refused silently; a malformed one is reported. False on refusal.
bool qvframe_active_pen_unpack(qvframe_active_pen_t *out_record, const uint8_t *frame_bytes, uint32_t size);

// Length of the pen record after the header for an FTVER: 29, 33, 36, 38; 0
// with a message for an FTVER the library does not know.
uint32_t qvframe_active_pen_get_packed_size(int ftver);
