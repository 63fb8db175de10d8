// Layout of legacy scan-IC frames (frame versions 0 to 4).
//
// A scan-IC frame carries no description of itself beyond its header; which
// byte holds which detector's values follows from the geometry and the scan
// lines the controller samples. The scheme works this out once per geometry:
// it cuts the detectors into sub-frames (one block each), lists the emitter
// runs (sub-scans) each sub-frame samples, places the blocks of every frame
// version in the progressive and the interlaced form and keeps byte offsets
// per detector and per scan line.
//
// The geometry (and the sampling scheme) come from a file or the device: a
// geometry the layout cannot carry is rejected (null) with its message.
#pragma once

#include <cstdint>

#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"

// Most scan controllers a geometry may use.
#define LEGACY_NUMBER_OF_SCAN_ICS 64
// Most sub-frames, the added master sub-frame included.
#define LEGACY_NUMBER_OF_SUB_FRAMES 72
// Most runs of emitters (same scan controller, same side).
#define LEGACY_NUMBER_OF_SUB_SCANS 72
// Legacy frame versions 0 .. 4.
#define LEGACY_NUMBER_OF_FRAME_VERSIONS 5
// Most detectors or emitters: counts and indices are held in 8 bits and the
// detector index 255 means "no detector".
#define LEGACY_MAX_COMPONENTS 255
// Smallest scan_ic_index that is never placed into a sub-frame.
#define LEGACY_SCAN_IC_INDEX_LIMIT 13

typedef struct qvtypes_scan_ic_sub_scans {
  uint8_t nbr_sub_scans;
  uint8_t first[LEGACY_NUMBER_OF_SUB_SCANS];  // first emitter of each run
  uint8_t last[LEGACY_NUMBER_OF_SUB_SCANS];   // last emitter of each run
  uint16_t nbr_samples;                       // emitters sampled per detector (m)
} qvtypes_scan_ic_sub_scans_t;

// Index of the entries of sub_frame_detectors.
enum {
  SCAN_IC_SUB_FRAME_FIRST_DETECTOR = 0,
  SCAN_IC_SUB_FRAME_LAST_DETECTOR = 1,
  SCAN_IC_SUB_FRAME_NBR_DETECTORS = 2,
  SCAN_IC_SUB_FRAME_SIDE = 3,
};

typedef struct qvtypes_scan_ic_scheme {
  uint16_t system_id;
  int32_t frame_size;             // version 4, progressive
  int32_t frame_size_interlaced;  // version 4, interlaced
  int32_t frame_size_v[LEGACY_NUMBER_OF_FRAME_VERSIONS];
  int32_t frame_size_interlaced_v[LEGACY_NUMBER_OF_FRAME_VERSIONS];
  uint8_t nbr_scan_ics;
  uint8_t nbr_sub_frames;
  uint8_t nbr_detectors;
  uint8_t nbr_emitters;
  uint8_t bscix[LEGACY_NUMBER_OF_SUB_FRAMES];
  uint8_t sub_frame_detectors[LEGACY_NUMBER_OF_SUB_FRAMES][4];
  qvtypes_scan_ic_sub_scans_t sub_scans[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t sub_frame_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t sub_frame_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  uint16_t block_padding[LEGACY_NUMBER_OF_SUB_FRAMES];  // version 4, progressive
  uint16_t block_padding_v[LEGACY_NUMBER_OF_FRAME_VERSIONS][LEGACY_NUMBER_OF_SUB_FRAMES];
  uint16_t block_padding_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];  // version 4, interlaced
  uint16_t block_padding_interlaced_v[LEGACY_NUMBER_OF_FRAME_VERSIONS][LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t dcdac_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t dcdac_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t dsvcoef_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t dsvcoef_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_a_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_a_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_b_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_b_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_c_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t satcnt_c_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t carrier_offset[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t carrier_offset_interlaced[LEGACY_NUMBER_OF_SUB_FRAMES];
  int32_t footer_offset;             // version 4, progressive
  int32_t footer_offset_v[LEGACY_NUMBER_OF_FRAME_VERSIONS];
  int32_t footer_offset_interlaced;  // version 4, interlaced
  int32_t footer_offset_interlaced_v[LEGACY_NUMBER_OF_FRAME_VERSIONS];
  int32_t footer_size_v[LEGACY_NUMBER_OF_FRAME_VERSIONS];  // 8, 8, 8, 40, 56
  const qvtypes_geometry_t *geometry;                      // borrowed
  const qvtypes_raw_sampling_scheme_t *sampling_scheme;    // borrowed, may be null
  // Frame byte offsets per detector (nbr_detectors entries each), owned.
  int32_t *dcdac_mapping;
  int32_t *dsvcoef_mapping;
  int32_t *satcnt_a_mapping;
  int32_t *satcnt_b_mapping;
  int32_t *satcnt_c_mapping;
  // Frame byte offset of each scan line's 16-bit sample (one entry per line of
  // sampling_scheme, in its order), owned; null without a sampling scheme.
  int32_t *carrier_mapping;
  int32_t *carrier_interlaced_mapping;
  uint8_t *carrier_interlaced_even;  // 1 when the line's emitter index is even
  int32_t *dcdac_interlaced_mapping;
  int32_t *dsvcoef_interlaced_mapping;
  int32_t *satcnt_a_interlaced_mapping;
  int32_t *satcnt_b_interlaced_mapping;
  int32_t *satcnt_c_interlaced_mapping;
} qvtypes_scan_ic_scheme_t;

// Builds the legacy scheme of a geometry. sampling_scheme may be null (then
// only the per-detector tables are made); both are borrowed and must outlive
// the scheme. Null when the geometry (or the sampling scheme) is rejected.
qvtypes_scan_ic_scheme_t *qvtypes_scan_ic_scheme_create(const qvtypes_geometry_t *geometry,
                                                        const qvtypes_raw_sampling_scheme_t *sampling_scheme);
void qvtypes_scan_ic_scheme_destroy(qvtypes_scan_ic_scheme_t *scheme);

// Makes the geometry's full sampling scheme, strips it to its usable lines,
// stores that in *out_sampling_scheme (owned by the caller, who keeps it alive
// as long as the scheme) and returns the scheme built with it. On failure
// returns null and sets *out_sampling_scheme to null (nothing to free).
qvtypes_scan_ic_scheme_t *qvtypes_raw_sampling_scheme_to_scan_ic_scheme(
    const qvtypes_geometry_t *geometry, qvtypes_raw_sampling_scheme_t **out_sampling_scheme);

// Block region sizes of a sub-frame with n detectors and m samples per detector.
typedef struct qvtypes_scan_ic_block_sizes {
  int32_t a;  // start of the coefficient words
  int32_t b;  // start of saturation-counter plane a
  int32_t c;  // size of one saturation-counter plane
  int32_t d;
  int32_t e;  // start of the samples
  int32_t progressive;  // block size P
  int32_t interlaced;   // block size Q
} qvtypes_scan_ic_block_sizes_t;
qvtypes_scan_ic_block_sizes_t qvtypes_scan_ic_block_sizes(int n, int m);
