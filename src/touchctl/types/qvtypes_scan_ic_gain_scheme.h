// Gain plan of a frame: the emitter sequence (the scans) is cut into gain
// phases, and for every phase, scan controller and detector channel the plan
// holds a gain code from 0 to SCAN_IC_GAIN_MAX.
#pragma once

#include <cstddef>
#include <cstdint>

#include "touchctl/types/qvtypes_geometry_models.h"

#define SCAN_IC_GAIN_MAX 6
#define SCAN_IC_MAX_GAIN_PHASES 24
#define SCAN_IC_GAIN_MAX_SCAN_ICS 160
#define SCAN_IC_GAIN_CHANNELS 12
// Scan controllers a version-2 record holds.
#define SCAN_IC_GAIN_V2_SCAN_ICS 16

typedef struct qvtypes_scan_ic_gain_scheme {
  uint8_t valid;
  uint32_t nbr_scans;  // the geometry's emitter count
  uint8_t nbr_gain_phases;
  uint8_t nbr_scan_ics;
  // Last scan of each phase: phase p covers the scans after last_scan[p - 1]
  // up to last_scan[p]; phase 0 starts at scan 0.
  int32_t last_scan[SCAN_IC_MAX_GAIN_PHASES];
  uint8_t gain[SCAN_IC_MAX_GAIN_PHASES][SCAN_IC_GAIN_MAX_SCAN_ICS][SCAN_IC_GAIN_CHANNELS];
} qvtypes_scan_ic_gain_scheme_t;

// The fixed-size record of recorded streams (version 2), 4636 bytes.
typedef struct qvtypes_scan_ic_gain_scheme_v2 {
  uint8_t valid;
  uint8_t nbr_scans;
  uint8_t nbr_gain_phases;
  uint8_t nbr_scan_ics;
  uint8_t last_scan[SCAN_IC_MAX_GAIN_PHASES];
  uint8_t gain[SCAN_IC_MAX_GAIN_PHASES][SCAN_IC_GAIN_V2_SCAN_ICS][SCAN_IC_GAIN_CHANNELS];
} qvtypes_scan_ic_gain_scheme_v2_t;

// A valid scheme of one phase over all scans, every gain 0; null when the
// geometry has no emitters, no scan controller or more than 160 of them.
qvtypes_scan_ic_gain_scheme_t *qvtypes_scan_ic_gain_scheme_create(const qvtypes_geometry_t *geometry);
void qvtypes_scan_ic_gain_scheme_destroy(qvtypes_scan_ic_gain_scheme_t *s);

// Splits the scans into gain_phases equal phases of `gain`, followed by one
// phase of gain 0 over the last nbr_second_scans scans when that is not 0.
// False (scheme unchanged) when an argument does not fit the scheme.
bool qvtypes_scan_ic_gain_scheme_simple(qvtypes_scan_ic_gain_scheme_t *s, int gain, int gain_phases,
                                        int nbr_second_scans);
// Phases aligned to the corners of the frame; pair_aligned ends every phase
// on an odd scan. False (scheme unchanged) when the geometry gives no plan.
bool qvtypes_scan_ic_gain_scheme_corner_aligned(qvtypes_scan_ic_gain_scheme_t *s, const qvtypes_geometry_t *geometry,
                                                int gain, int pair_aligned);

size_t qvtypes_scan_ic_gain_scheme_v2_size(void);
// A heap copy (free()) of the version-2 record at bytes; the caller makes sure
// qvtypes_scan_ic_gain_scheme_v2_size() bytes are there.
qvtypes_scan_ic_gain_scheme_v2_t *qvtypes_scan_ic_gain_scheme_load_v2(const uint8_t *bytes);
// A new scheme from a version-2 record, or null when the record is rejected.
qvtypes_scan_ic_gain_scheme_t *qvtypes_scan_ic_gain_scheme_convert(const qvtypes_scan_ic_gain_scheme_v2_t *s_v2);
