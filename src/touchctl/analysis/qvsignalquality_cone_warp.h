// Cone-warp measurement of a signal-quality context.
//
// A cone of known diameter and straight profile is set on the glass. Frames
// with nothing on the glass are first averaged into a background; then every
// detection frame is compared with it line by line (ratio = signal /
// background). The cone's position is fitted from the blocked lines, the
// picture is watched until it is stable, and for the lines between the long
// sides (LL, sides 0 and 2) and between the short sides (SS, sides 1 and 3)
// the radius at which the transmission crosses a threshold gives the height
// of the cone's profile there: the warp value.
//
// The state lives in the context (field cone_warp) and is driven through the
// context. It has no lock: one thread at a time. The result belongs to the
// state; keep a clone (qvsignalquality_cone_warp_data_clone) to hold it
// longer. A clone owns all its arrays; only its signal_quality member still
// refers to the context it came from.
//
// Two-element fields of the state are indexed LL = 0, SS = 1; the result's
// pairs are SS first, then LL.
#pragma once

#include <cstdint>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

// State flags, copied into the result.
#define QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_FRAME 0x04u
#define QVSIGNALQUALITY_CONE_FLAG_UNSUPPORTED_VERSION 0x08u
#define QVSIGNALQUALITY_CONE_FLAG_FDIV_AUX_CHANGED 0x10u
#define QVSIGNALQUALITY_CONE_FLAG_SAMPLE_DIVISOR_CHANGED 0x20u

// Index of a side pair in the state's two-element fields.
#define QVSIGNALQUALITY_CONE_LL 0
#define QVSIGNALQUALITY_CONE_SS 1
// Index of a side pair in the result's two-element fields.
#define QVSIGNALQUALITY_CONE_RESULT_SS 0
#define QVSIGNALQUALITY_CONE_RESULT_LL 1

typedef struct qvsignalquality_cone_warp_data {
  qvsignalquality_config_t config;
  struct qvsignalquality *signal_quality;  // the context it was made for
  int32_t nbr_emitters;
  int32_t nbr_detectors;
  uint32_t flags;
  uint32_t nbr_background_frames;  // both halves
  uint32_t nbr_accepted_frames;    // both halves
  uint8_t position_valid;
  int32_t position_x;  // cone centre, Q8
  int32_t position_y;
  // Pairs: [0] SS, [1] LL.
  float centre_mean[2];
  float shadow_width[2];
  float edge_asymmetry[2];
  float centre_offset[2];
  uint8_t stable;
  uint8_t done;
  uint8_t warp_valid;
  float ss_transmission_threshold;
  float ss_radius_left;  // mm, normally negative
  float ss_radius_right;
  float ss_warp;  // mm
  float ll_transmission_threshold;
  float ll_radius_left;
  float ll_radius_right;
  float ll_warp;
  qvsignalquality_signal_matrix_t *background_matrix;
  qvsignalquality_signal_matrix_t *current_matrix;
  qvsignalquality_signal_matrix_t *ratio_matrix;  // latest frame over background
  qvsignalquality_signal_matrix_t *averaged_ratio_matrix;
  // The five families of a side select the same lines in the same order;
  // all five are null when the side has no line within the angle limit.
  qvsignalquality_line_data_t *ss_background;
  qvsignalquality_line_data_t *ss_current;
  qvsignalquality_line_data_t *ss_averaged_ratio;
  qvsignalquality_line_data_t *ss_ratio;
  qvsignalquality_line_data_t *ss_distance;  // signed distance from the cone centre, mm
  qvsignalquality_line_data_t *ll_background;
  qvsignalquality_line_data_t *ll_current;
  qvsignalquality_line_data_t *ll_averaged_ratio;
  qvsignalquality_line_data_t *ll_ratio;
  qvsignalquality_line_data_t *ll_distance;
} qvsignalquality_cone_warp_data_t;

typedef struct qvsignalquality_cone_warp {
  qvsignalquality_config_t config;
  qvtypes_fixpoint_geometry_t *fixpoint_geometry;  // own clone
  qvtypes_scan_ic_scheme_v5_t *scheme;             // made with the first frame; null when refused
  qvframe_scan_ic_decoded_v5_t *decoded_frame;
  // Borrowed from the owning context.
  const uint8_t *emitter_side;
  const uint8_t *detector_side;
  const float *line_length;
  int32_t nbr_emitters;
  int32_t nbr_detectors;
  int32_t frame_version;  // FVERS of the first frame, -1 before
  uint8_t done;
  uint8_t stable;
  uint8_t ok_streak;
  uint8_t interlaced;
  uint32_t flags;
  // Per interlace half (0 for progressive frames).
  uint32_t sample_divisor[2];
  uint32_t fdiv_aux[2];
  uint32_t nbr_background_frames[2];
  uint32_t nbr_accepted_frames[2];
  uint32_t nbr_rejected_frames[2];
  // Per side pair: [0] LL, [1] SS.
  float centre_mean[2];
  float centre_std[2];
  float ring_mean[2];
  float shadow_width[2];
  float edge_asymmetry[2];
  float min_centre_mean[2];
  float max_ring_mean[2];
  float centre_offset[2];
  // Per line, emitter-major.
  float *background;
  int32_t *zero_count;
  float *ratio;  // latest frame over background, -1 when unusable
  float *current;
  float *snapshot;
  float *scratch;
  uint8_t result_valid;
  qvsignalquality_cone_warp_data_t *result;
  // Private bookkeeping.
  int32_t last_half;  // interlace half of the last decoded frame
  uint8_t *all_pass;  // one per component: family statistics without a neighbour condition
  uint32_t said;      // messages already printed
} qvsignalquality_cone_warp_t;

// The state of a context, reset (done by the context's creation).
qvsignalquality_cone_warp_t *qvsignalquality_cone_warp_create(qvsignalquality_t *sq);
void qvsignalquality_cone_warp_free(qvsignalquality_cone_warp_t *cw);
// Back to collecting background: counters, side values, background,
// current, snapshot and zero counts cleared. The frame version and scheme stay.
void qvsignalquality_cone_warp_reset(qvsignalquality_t *sq);

// One raw frame (scan frames of versions 5 and 6; version-6 frames already
// reassembled) as a background or a detection frame. Pen frames are ignored;
// other kinds and older versions are flagged.
void qvsignalquality_cone_warp_add_background(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame);
void qvsignalquality_cone_warp_add_detect(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame);
void qvsignalquality_cone_warp_add_internal(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame, int background);
// A decoded and converted frame of this geometry.
void qvsignalquality_cone_warp_add_v5(qvsignalquality_t *sq, const qvframe_scan_ic_decoded_v5_t *decoded,
                                      int background);
// One emitter x detector matrix of linear levels: the rows of half `half`
// (0 or 1) when `interlaced`, else every row; `fdiv` is the frame's FDIV word.
// Every frame path ends here.
void qvsignalquality_cone_warp_add_values(qvsignalquality_t *sq, const float *values, int interlaced, int half,
                                          uint16_t fdiv, int background);

// Counters of both halves added.
uint32_t qvsignalquality_cone_warp_get_nbr_background_frames(const qvsignalquality_t *sq);
uint32_t qvsignalquality_cone_warp_get_nbr_accepted_frames(const qvsignalquality_t *sq);
uint32_t qvsignalquality_cone_warp_get_nbr_rejected_frames(const qvsignalquality_t *sq);

// Detection is over (a stable run ended, or the caller ended it).
int qvsignalquality_cone_is_detected(const qvsignalquality_t *sq);
void qvsignalquality_cone_set_detected(qvsignalquality_t *sq);
// The result is up to date and carries warp values.
int qvsignalquality_cone_warp_is_complete(const qvsignalquality_t *sq);

// The state's own result, computed first when out of date.
qvsignalquality_cone_warp_data_t *qvsignalquality_get_cone_warp_data(qvsignalquality_t *sq);

qvsignalquality_cone_warp_data_t *qvsignalquality_cone_warp_data_create(qvsignalquality_t *sq);
// Sizes (and present families) must be equal.
void qvsignalquality_cone_warp_data_copy(qvsignalquality_cone_warp_data_t *dst,
                                         const qvsignalquality_cone_warp_data_t *src);
qvsignalquality_cone_warp_data_t *qvsignalquality_cone_warp_data_clone(const qvsignalquality_cone_warp_data_t *src);
void qvsignalquality_cone_warp_data_free(qvsignalquality_cone_warp_data_t *data);
