// Layout of raw scan-IC frames of versions 5 and 6.
//
// A scheme divides the detectors of a geometry into sub-frames (one block of a
// frame each) by scan controller, side and multiplexer group of 12 detector
// channels, lists the emitter runs ("parts") each sub-frame samples in a
// progressive frame and in the even and odd halves of an interlaced frame, and
// fixes where every block, its fields, its block footer and the frame footer
// lie. Its conversion tables map every packed sample of a frame to the cell of
// an emitter x detector matrix and back.
//
// Kinds of sample list (index k): 0 progressive, 1 even emitters, 2 odd
// emitters. Forms (index i): 0 progressive frame, 1 interlaced frame.
//
// Geometries come from files and devices: one the scheme cannot describe is
// refused (the reason is printed and the creators return null).
#pragma once

#include <cstdint>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"

// Emitter parts a sub-frame can hold.
#define SCAN_IC_MAX_NBR_EMITTER_PARTS 4
// Detector channels per multiplexer group, and so detectors per sub-frame.
#define SCAN_IC_MUX_GROUP_SIZE 12
// Scan controllers the presence mask can describe.
#define SCAN_IC_V5_MAX_SCAN_ICS 160
#define SCAN_IC_V5_MASK_WORDS (SCAN_IC_V5_MAX_SCAN_ICS / 32)

typedef struct qvtypes_scan_ic_sub_frame {
  uint8_t bscix;  // scan_ic_id * nbr_mux_groups + multiplexer group
  uint8_t order;  // rank of the sub-frame by its start detector
  uint16_t block_size[2];
  int32_t first_packed_detector;
  uint8_t nbr_detectors;  // 1 to 12
  uint8_t nbr_parts;      // emitter parts in use, 0 to SCAN_IC_MAX_NBR_EMITTER_PARTS
  int32_t detectors[SCAN_IC_MUX_GROUP_SIZE];  // geometry detector per slot, -1 when unused
  // Per kind k and part: first emitter, step (1/2/2 rising, -1/-2/-2 falling)
  // and number of emitters.
  uint8_t part_start[3][SCAN_IC_MAX_NBR_EMITTER_PARTS];
  int32_t part_step[3][SCAN_IC_MAX_NBR_EMITTER_PARTS];
  uint8_t part_count[3][SCAN_IC_MAX_NBR_EMITTER_PARTS];
  int32_t header_byte_offset[2];   // block offset in the frame
  int32_t dcdac_byte_offset[2];    // offsets within the block from here on
  int32_t ambient_byte_offset[2];
  int32_t gain_byte_offset[2];
  int32_t satcnt_byte_offset[2];
  int32_t samples_byte_offset[2];
  int32_t footer_byte_offset[2];  // block footer (version 6; 0 in version 5)
  int32_t nbr_samples[3];
  int32_t nbr_samples_copy[3];
} qvtypes_scan_ic_sub_frame_t;

typedef struct qvtypes_scan_ic_conversion_info {
  qvtypes_raw_sampling_scheme_t *sampling_scheme[3];
  int32_t *packed_2_matrix_index[3];  // nbr_samples_copy[k] entries: cell or -1
  int32_t *matrix_2_packed_index[3];  // nbr_emitters * nbr_detectors entries: packed index or -1
  int32_t *detector_index;            // nbr_packed_detectors entries
} qvtypes_scan_ic_conversion_info_t;

typedef struct qvtypes_scan_ic_scheme_v5 {
  uint16_t system_id;
  uint16_t fvers;  // 5 or 6
  int32_t nbr_packed_detectors;
  int32_t nbr_detectors;
  int32_t nbr_emitters;
  int32_t nbr_mux_groups;
  int32_t frame_size[2];
  int32_t non_scanning_master;  // 1 when scan controller 0 scans no detectors
  int32_t nbr_scan_ics;
  int32_t nbr_sub_frames;
  int32_t nbr_samples[3];
  int32_t nbr_samples_copy[3];
  qvtypes_scan_ic_sub_frame_t *sub_frames;  // nbr_sub_frames, in creation order
  int32_t footer_byte_offset[2];
  uint32_t scan_ic_mask[SCAN_IC_V5_MASK_WORDS];
  int32_t bscix_mask;
  // Cell of a matrix: emitter * nbr_detectors + detector. Null until made.
  qvtypes_scan_ic_conversion_info_t *convert;
} qvtypes_scan_ic_scheme_v5_t;

// A new scheme for frame version 5 or 6 (no conversion tables), or null when
// the geometry is refused.
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create_internal(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                                                       int fvers);
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry);
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry);
// The same from a geometry, through a fixed-point copy made and freed inside.
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create_from_geometry(const qvtypes_geometry_t *geometry);
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_create_from_geometry(const qvtypes_geometry_t *geometry);

// Schemes of the built-in default geometry, conversion tables included. Made
// on the first call (safe from any thread) and kept for the process; never
// destroy them.
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_get_default(void);
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_get_default(void);

// Fills scheme->convert; does nothing when the tables exist already. Not to be
// called on one scheme from two threads at once.
void qvtypes_scan_ic_scheme_v5_create_conversion_info(qvtypes_scan_ic_scheme_v5_t *scheme);

void qvtypes_scan_ic_scheme_v5_destroy(qvtypes_scan_ic_scheme_v5_t *scheme);
