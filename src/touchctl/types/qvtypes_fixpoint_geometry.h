// Integer copy of a geometry used while decoding and analysing frames, and the
// fixed-point trigonometry its scan-line computation runs on.
//
// Lengths are in Q8 (1/256 mm), ratios in Q12 (4096 = 1.0) and angles in Q12
// radians (pi/2 = 6434, pi = 12868). Sides: 0 smallest y, 1 largest x,
// 2 largest y, 3 smallest x.
#pragma once

#include <cstdint>

#include "touchctl/types/qvtypes_geometry_models.h"

#define COMPONENT_INDEX_MAX 255
// Entries of the refraction-shift table, indexed by the sine of the incidence
// angle from -4096 to 4096.
#define FIXPOINT_REFRACTION_TABLE_SIZE 8193

// One emitter or detector: the low bytes of the geometry's integer fields and
// the position in Q8.
typedef struct qvtypes_fixpoint_component {
  uint8_t scan_ic_id;
  uint8_t scan_ic_index;
  uint8_t ed_board_id;
  uint8_t ed_board_index;
  uint8_t side;
  uint8_t use_for_columnization;
  int32_t x;
  int32_t y;
} qvtypes_fixpoint_component_t;

typedef struct qvtypes_fixpoint_geometry {
  uint32_t system_id;
  int32_t layout;  // side-layout class 0 to 4
  uint32_t electronic_frontend;
  uint16_t nbr_emitters;
  uint16_t nbr_detectors;
  int16_t nbr_detectors_per_side[4];
  int16_t nbr_emitters_per_side[4];
  int32_t display_corners[4][2];  // (x0,y0), (x1,y0), (x1,y1), (x0,y1)
  int32_t component_box[4];       // x_min, y_min, x_max, y_max of the component rows
  int32_t display[4];             // offset x, offset y, width, height
  int32_t bounds[8];  // x_min, y_min, x_max, y_max, width, height, centre_x, centre_y
  int32_t last_emitter_of_side[3];   // highest emitter index with side <= k, or -1
  int32_t last_detector_of_side[3];  // the same for detectors
  qvtypes_fixpoint_component_t *emitters;
  qvtypes_fixpoint_component_t *detectors;
  int32_t sealing_window_width;
  int32_t sealing_window_refractive_index;  // 256 is 1.0
  int32_t emitter_backoff;
  int32_t detector_backoff;
  // Pair arrays, indexed emitter * nbr_detectors + detector; null until
  // qvtypes_fixpoint_geometry_update_ed_offset fills them.
  int32_t *scanline_angle;          // normal angle, Q12 rad
  int32_t (*scanline_direction)[2];  // cosine and sine of the angle, Q12
  int32_t *ed_offset;  // offset from the bounds centre, Q8; at least 8193 entries
  int32_t *refraction_shift;  // 8193 entries, Q12 mm; never cloned
} qvtypes_fixpoint_geometry_t;

// A fixed-point copy of the geometry, or null when the geometry is refused
// (more than 256 components of a kind, a side layout of no known class, or
// values outside the fixed-point range); the refusal is printed.
qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_create(const qvtypes_geometry_t *geometry);
// Deep copy; pair arrays are copied when present, the shift table is not.
qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_clone(const qvtypes_fixpoint_geometry_t *g);
void qvtypes_fixpoint_geometry_free(qvtypes_fixpoint_geometry_t *g);
// Fills the pair arrays (and the shift table when absent) in place.
void qvtypes_fixpoint_geometry_update_ed_offset(qvtypes_fixpoint_geometry_t *g);
// The built-in default geometry, a static object the caller must not free.
// The first call fills its pair arrays; call it once from one thread before
// several threads may reach it.
qvtypes_fixpoint_geometry_t *qvtypes_fixpoint_geometry_get_default(void);

// Fixed-point trigonometry. Angles in Q12 radians, values and ratios in Q12.
int32_t fixpoint_sin(int32_t angle);
int32_t fixpoint_cos(int32_t angle);
int32_t fixpoint_asin(int32_t value);
int32_t fixpoint_atan(int32_t ratio);
int32_t fixpoint_atan2(int32_t x, int32_t y);

// Residual of the scan line with normal angle phi through the emitter end p_e
// and the detector end p_d (Q8, relative to the bounds centre), each end
// shifted by refraction through its side's inward normal n_e / n_d (Q8).
// `table` points at entry 0 of a shift table addressed from -4096 to 4096.
// Returns f - g and stores the line offset (Q8) in *offset.
int32_t line_offset_residual(const int32_t *table, const int32_t p_e[2], const int32_t p_d[2],
                             const int32_t n_e[2], const int32_t n_d[2], int32_t phi,
                             int32_t *offset);
