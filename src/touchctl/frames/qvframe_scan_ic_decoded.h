// Decoded legacy scan-IC frames (frame versions 0 to 4).
//
// Unpacking turns a raw frame that passes verification against its legacy
// scheme into arrays the analysis can use: one 16-bit sample per scan line of
// the scheme's sampling scheme, and per detector its DC-DAC code, AC ambient,
// gain mask and three saturation counters, plus the frame's header fields and
// gain phases. A decoded frame is made once per scheme and overwritten by every
// unpack; its arrays never change size. It belongs to one thread at a time.
//
// Frames come from devices and files: a frame that fails verification, misses
// a scan controller or breaks a structural rule makes the unpack return false
// (the arrays then hold partial data and must not be used). A null argument or
// a scheme without its tables is the caller's error and asserts.
#pragma once

#include <cstdint>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

#define QVFRAME_MAX_GAIN_PHASES 24
#define QVFRAME_FOOTER_WORDS 8
#define QVFRAME_FOOTER_BYTES 6

// The gain phases a frame footer announces.
typedef struct qvframe_gain_scheme {
  uint8_t nbr_scans;        // emitters of the scheme
  uint8_t nbr_gain_phases;  // 0 when the footer announces none
  uint8_t esid;             // 0: phase ends as they are, 1: as increments
  int32_t last_tper;        // last scan of the frame
  uint8_t header_bytes[4];  // footer bytes 12 to 15
  uint8_t last_tper_in_gain_phase[QVFRAME_MAX_GAIN_PHASES];  // last scan of each phase
} qvframe_gain_scheme_t;

typedef struct qvframe_scan_ic_decoded {
  const qvtypes_scan_ic_scheme_t *scheme;  // borrowed
  int32_t nbr_samples;                     // lines of the scheme's sampling scheme
  int32_t padded_nbr_samples;              // nbr_samples rounded up to a multiple of 16
  uint16_t *sample_values;                 // padded_nbr_samples, in the sampling scheme's order
  uint8_t *dcdac_detector_codes;           // nbr_detectors each from here
  uint8_t *satcnt_a;
  uint8_t *satcnt_b;
  uint8_t *satcnt_c;
  uint8_t *detector_ac_ambient;
  uint32_t *detector_gain_mask;  // 24-bit values
  int32_t time_s;
  int32_t time_ns;
  int32_t fsize;
  int32_t fvers;  // 4 at creation; unpacking leaves it
  uint32_t fnum;
  uint32_t ftime;
  uint16_t fsysid;
  uint8_t ftype;
  uint8_t ftver;
  uint8_t nbr_sub_frames;
  uint8_t *sub_frame_gain;  // nbr_sub_frames: low nibble of block byte 6
  uint16_t fdiv;            // FDIV bits 0-9
  uint16_t footer_words[QVFRAME_FOOTER_WORDS];  // footer bytes 40-55 (version 4, byte 8 bit 4 clear)
  uint8_t footer_bytes[QVFRAME_FOOTER_BYTES];   // footer bytes 40-45 (version 4, byte 8 bit 4 set)
  uint32_t scan_ic_presence;
  uint8_t ftaux;
  uint16_t fdiv_aux;    // FDIV bits 10-14
  uint16_t odd_half;    // FBITS bit 9
  uint16_t fbits_aux1;  // FBITS bits 10-14; 0xFFFF below version 3
  uint16_t fbits_aux2;  // FBITS bit 15 inverted; 0xFFFF below version 3
  qvframe_gain_scheme_t gain_scheme;
  uint8_t valid;  // the last frame decoded and every scan controller delivered
} qvframe_scan_ic_decoded_t;

// A decoded frame for a legacy scheme that has its sampling scheme, set up as
// an empty valid progressive frame of version 4. The scheme is borrowed.
qvframe_scan_ic_decoded_t *qvframe_scan_ic_decoded_create(const qvtypes_scan_ic_scheme_t *scheme);
void qvframe_scan_ic_decoded_destroy(qvframe_scan_ic_decoded_t *scid);
// Decodes a frame of version 0 to 4 into output; false when the frame is
// rejected (see above).
bool qvframe_scan_ic_decoded_unpack(const qvframe_scan_ic_t *input, qvframe_scan_ic_decoded_t *output);

// Reads the gain phases of the footer at byte offset footer_offset of the
// frame into gs (gs->nbr_scans must be set). When no phase end matches the
// last scan, nbr_gain_phases becomes phases_when_unmatched. False (gs
// partly filled) when the footer's esid is not 0 or 1.
bool qvframe_gain_scheme_read(qvframe_gain_scheme_t *gs, const qvframe_scan_ic_t *frame, int64_t footer_offset,
                              int phases_when_unmatched);

// A new frame of the same size whose bytes are a copy of the given frame's,
// allocated as qvframe_scan_ic_create allocates (32 zeroed spare bytes); free
// it with qvframe_scan_ic_destroy.
qvframe_scan_ic_t *qvframe_scan_ic_clone(const qvframe_scan_ic_t *s);
