// Signal-quality analysis of touch frames.
//
// A context is fed frames one at a time and keeps running statistics per scan
// line (emitter e, detector d): mean, frame-to-frame spread, variance and the
// number of frames in which the line delivered no signal. On request it turns
// them into a result: three emitter x detector signal matrices, a test value
// per emitter and per detector, the same-side neighbour test, the signal
// levels of eight line families (four corners, two diagonals, the straight
// lines between opposite sides) with their expected levels, and the
// inter-frame noise summary.
//
// Matrices are emitter-major: cell e * nbr_detectors + d. Lines whose emitter
// and detector lie on the same side are never reported.
//
// A context has no lock: one thread at a time. The result belongs to the
// context and stays valid until the next frame is added or the context is
// freed; keep a clone (qvsignalquality_data_clone) to hold it longer. A clone
// is self-contained and outlives its context.
#pragma once

#include <cstdint>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"

// Context flags, copied into every result.
#define QVSIGNALQUALITY_FLAG_PEN_UNPACK_FAILED 0x01u
#define QVSIGNALQUALITY_FLAG_PEN_ID_CHANGED 0x02u
#define QVSIGNALQUALITY_FLAG_UNSUPPORTED_FRAME 0x04u
#define QVSIGNALQUALITY_FLAG_CONE_WARP 0x08u
#define QVSIGNALQUALITY_FLAG_FDIV_AUX_CHANGED 0x10u
#define QVSIGNALQUALITY_FLAG_SAMPLE_DIVISOR_CHANGED 0x20u
// A diagonal line family selects no line on this geometry and configuration;
// the family is absent from every result.
#define QVSIGNALQUALITY_FLAG_EMPTY_DIAGONAL 0x40u

typedef struct qvsignalquality_config {
  float averaging_factor;      // <= 0: plain running mean/variance; > 0: exponential weight
  float component_percentile;  // 0..1, percentile of a component's line means
  float neighbour_max_angle_deg;
  float neighbour_min_ratio;
  float corner_min_angle_deg;
  float corner_max_angle_deg;
  float corner_min_length_mm;
  float corner_max_length_mm;
  float corner_percentile;
  float straight_max_angle_deg;
  float straight_percentile;
  float diagonal_corner_radius_mm;
  float diagonal_percentile;
  float sdiff_percentile;
  float cone_max_centre_transmission;
  float cone_threshold_fraction;
  float cone_max_angle_deg;
  float cone_diameter_mm;
  float cone_edge_height_mm;
  float cone_centre_height_mm;
  float cone_max_centre_offset_mm;
} qvsignalquality_config_t;

typedef struct qvsignalquality_signal_matrix {
  int32_t nbr_emitters;
  int32_t nbr_detectors;
  float *values;   // nbr_emitters * nbr_detectors
  uint8_t *valid;  // 1 when the cell holds a measured value
} qvsignalquality_signal_matrix_t;

typedef struct qvsignalquality_component_test {
  int32_t nbr_components;
  float *value;             // percentile of the valid line means, -1 with none
  int32_t *nbr_zero_lines;  // lines that ever delivered a zero sample
  int32_t *nbr_lines;       // possible lines (components of the other kind off its side)
} qvsignalquality_component_test_t;

typedef struct qvsignalquality_line_data {
  float mean;
  float weighted_mean;
  float percentile;
  float percentile_value;
  float expected;
  int32_t nbr_lines;
  int32_t nbr_valid;
  float *values;
  int32_t *emitter;
  int32_t *detector;
  float *weight;
  uint8_t *valid;
} qvsignalquality_line_data_t;

typedef struct qvsignalquality_neighbour_test {
  int32_t nbr_components;
  int32_t nbr_failed;
  float min_ratio;  // 1,000,000 before any component
  uint8_t *pass;
  double *ratio;   // signal / neighbourhood, or -1
  double *signal;  // mean over the test lines, or -1
  int32_t *nbr_neighbours;
  int32_t **neighbours;  // other component of each test line
} qvsignalquality_neighbour_test_t;

struct qvsignalquality;

typedef struct qvsignalquality_data {
  qvsignalquality_config_t config;
  struct qvsignalquality *signal_quality;  // owning context; null in a clone
  int32_t nbr_emitters;
  int32_t nbr_detectors;
  uint32_t flags;
  uint32_t nbr_frames;
  uint32_t nbr_pen_frames;
  uint32_t sample_divisor;
  uint32_t fdiv_aux;
  float pen_rssi_mean;
  float sdiff_mean;
  float sdiff_side0;
  float sdiff_other;
  qvsignalquality_component_test_t *emitter_test;
  qvsignalquality_component_test_t *detector_test;
  qvsignalquality_neighbour_test_t *emitter_neighbour_test;
  qvsignalquality_neighbour_test_t *detector_neighbour_test;
  // Null when the family selects no line.
  qvsignalquality_line_data_t *corner_30;
  qvsignalquality_line_data_t *corner_01;
  qvsignalquality_line_data_t *corner_12;
  qvsignalquality_line_data_t *corner_23;
  qvsignalquality_line_data_t *diagonal_02;
  qvsignalquality_line_data_t *diagonal_13;
  qvsignalquality_line_data_t *straight_13;
  qvsignalquality_line_data_t *straight_02;
  qvsignalquality_signal_matrix_t *mean_matrix;
  qvsignalquality_signal_matrix_t *stddev_matrix;
  qvsignalquality_signal_matrix_t *interframe_matrix;
} qvsignalquality_data_t;

struct qvsignalquality_cone_warp;
struct qvsignalquality_legacy;
struct qvsignalquality_frames;

typedef struct qvsignalquality {
  qvsignalquality_config_t config;
  qvtypes_fixpoint_geometry_t *fixpoint_geometry;  // own clone
  struct qvsignalquality_frames *frames;  // scheme, transport and decoded frames; made on first frame
  uint8_t interlaced;
  int32_t frame_version;  // FVERS of the first frame, -1 before
  int32_t nbr_conversion_failures;
  uint32_t nbr_frames[2];  // per interlace half (0 for progressive frames)
  uint32_t nbr_pen_frames;
  uint32_t sample_divisor[2];
  uint32_t fdiv_aux[2];
  uint8_t result_valid;
  qvsignalquality_data_t *data;
  uint32_t flags;
  int32_t nbr_emitters;
  int32_t nbr_detectors;
  uint8_t *emitter_side;
  uint8_t *detector_side;
  float *line_length;  // mm, -1 for same-side lines
  float *emitter_angle;
  float *detector_angle;
  float *scratch;
  struct qvsignalquality_legacy *legacy;  // null unless made with a geometry and a sampling scheme
  float diagonal_norm;
  float height_norm;
  float width_norm;
  uint32_t pen_id[2];
  float pen_rssi_mean;
  float *current;  // the levels of a legacy frame (later frames are read where they are)
  float *previous;
  float *mean;
  float *variance_acc;
  float *interframe_acc;
  int32_t *zero_count;
  struct qvsignalquality_cone_warp *cone_warp;
} qvsignalquality_t;

// A context for frames of versions 5 and 6, or null when the geometry is
// refused. The geometry is cloned.
qvsignalquality_t *qvsignalquality_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                          const qvsignalquality_config_t *config);
// With a geometry and a raw sampling scheme (both copied) the context also
// takes frames of versions 0 to 4.
qvsignalquality_t *qvsignalquality_create_internal(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                                   const qvsignalquality_config_t *config,
                                                   const qvtypes_geometry_t *geometry,
                                                   const qvtypes_raw_sampling_scheme_t *raw_sampling_scheme);
void qvsignalquality_free(qvsignalquality_t *sq);

// Adds one raw frame: scan frames of every version (0 to 4 only with a
// sampling scheme), active-pen frames; other kinds are flagged. Frames that
// do not decode are counted in nbr_conversion_failures and dropped.
void qvsignalquality_add(qvsignalquality_t *sq, const qvframe_scan_ic_t *frame);
// Adds a decoded and converted version-5/6 frame of this geometry.
void qvsignalquality_add_v5(qvsignalquality_t *sq, const qvframe_scan_ic_decoded_v5_t *decoded);

// Adds one emitter x detector matrix of linear signal values: the rows of
// interlace half `half` (0 or 1) when `interlaced`, else every row. `fdiv` is
// the frame's FDIV word (bits 0-9 sample divisor, bits 10-14 auxiliary code).
// This is the accumulation every frame path ends in.
void qvsignalquality_add_values(qvsignalquality_t *sq, const float *values, int interlaced, int half, uint16_t fdiv);

uint32_t qvsignalquality_get_nbr_frames(const qvsignalquality_t *sq);
// The context's own result, brought up to date first.
qvsignalquality_data_t *qvsignalquality_get_data(qvsignalquality_t *sq);

// Results.
qvsignalquality_data_t *qvsignalquality_data_create(qvsignalquality_t *sq);
void qvsignalquality_data_copy(qvsignalquality_data_t *dst, const qvsignalquality_data_t *src);
qvsignalquality_data_t *qvsignalquality_data_clone(const qvsignalquality_data_t *src);
void qvsignalquality_data_free(qvsignalquality_data_t *data);

// Parts of a result.
qvsignalquality_component_test_t *qvsignalquality_component_test_create(const qvtypes_fixpoint_geometry_t *g,
                                                                        int is_emitter);
void qvsignalquality_component_test_copy(qvsignalquality_component_test_t *dst,
                                         const qvsignalquality_component_test_t *src);
void qvsignalquality_component_test_free(qvsignalquality_component_test_t *t);
qvsignalquality_signal_matrix_t *qvsignalquality_signal_matrix_create(int nbr_emitters, int nbr_detectors);
void qvsignalquality_signal_matrix_copy(qvsignalquality_signal_matrix_t *dst,
                                        const qvsignalquality_signal_matrix_t *src);
void qvsignalquality_signal_matrix_free(qvsignalquality_signal_matrix_t *m);
qvsignalquality_line_data_t *qvsignalquality_line_data_alloc(int nbr_lines);
void qvsignalquality_line_data_copy(qvsignalquality_line_data_t *dst, const qvsignalquality_line_data_t *src);
void qvsignalquality_line_data_free(qvsignalquality_line_data_t *ld);
// Lines whose emitter lies on emitter_sides[k] and detector on
// detector_sides[k] (the emitter's side picks k), both end angles within
// [min, max] degrees and length within [min_length, max_length] mm; null
// when none qualifies.
qvsignalquality_line_data_t *qvsignalquality_line_data_create(const qvsignalquality_t *sq, const int emitter_sides[2],
                                                              const int detector_sides[2], float min_angle_deg,
                                                              float max_angle_deg, float min_length,
                                                              float max_length, float percentile,
                                                              float reference_length);
// Lines from within radius mm of display corner corners_e[k] to within radius
// of corners_d[k]; null when none qualifies.
qvsignalquality_line_data_t *qvsignalquality_line_data_create_diagonal(const qvsignalquality_t *sq,
                                                                       const int corners_e[2],
                                                                       const int corners_d[2], float radius,
                                                                       float percentile, float reference_length);
// Statistics of one family from a mean matrix and the neighbour verdicts;
// `scratch` holds at least nbr_lines floats.
void qvsignalquality_line_data_update(qvsignalquality_line_data_t *ld, const qvsignalquality_signal_matrix_t *mean,
                                      const uint8_t *emitter_pass, const uint8_t *detector_pass, float *scratch);

// Neighbour test.
qvsignalquality_neighbour_test_t *qvsignalquality_neighbour_test_create(int nbr_components);
// Fills both tests' lists from the context's line geometry.
void qvsignalquality_neighbour_test_setup(const qvsignalquality_t *sq, qvsignalquality_neighbour_test_t *emitter_test,
                                          qvsignalquality_neighbour_test_t *detector_test);
// Judges every component of one kind on `mean` with the sides of that kind.
void qvsignalquality_neighbour_test_compute(qvsignalquality_neighbour_test_t *t,
                                            const qvsignalquality_signal_matrix_t *mean, const uint8_t *sides,
                                            int is_emitter, float min_ratio);
void qvsignalquality_neighbour_test_copy(qvsignalquality_neighbour_test_t *dst,
                                         const qvsignalquality_neighbour_test_t *src);
void qvsignalquality_neighbour_test_free(qvsignalquality_neighbour_test_t *t);

// Weights of one accumulation step: after n frames of a half, the mean moves
// by g of the difference and (exponential averaging) the variances by f.
void qvsignalquality_weights(float averaging_factor, uint32_t n, float *g, float *f);
