// Geometry of a touch system: where every emitter and detector sits around the
// glass, on which side, edge board and scan controller, the display rectangle,
// the sealing window and the electronic front end.
//
// A geometry is loaded from a text description ("geometry_version" 1 to 4) or
// from a binary geometry block (versions 1 to 9, as embedded in recordings) and
// written as a version-9 block. Loaders treat their input as outside data: a
// rejected input prints its message and yields null.
#pragma once

#include <cstddef>
#include <cstdint>

#define GEOMETRY_MAGIC 0xD4E20001u
#define GEOMETRY_VERSION 9
// Largest number of detectors or of emitters a loader accepts.
#define QVTYPES_GEOMETRY_MAX_COMPONENTS 4096
// Size of the description text including its terminator.
#define QVTYPES_GEOMETRY_DESCRIPTION_SIZE 256

// One emitter or detector. Eight 4-byte fields; also the component record of
// binary blocks of versions 8 and 9.
typedef struct qvtypes_geometry_component {
  float x;
  float y;
  int32_t side;                   // 0 smallest y, 1 largest x, 2 largest y, 3 smallest x
  int32_t ed_board_id;            // -1 when not assigned
  int32_t ed_board_index;         // -1 when not assigned
  int32_t scan_ic_id;             // -1 when not assigned
  int32_t scan_ic_index;          // -1 when not assigned
  int32_t use_for_columnization;  // 1 unless a description says otherwise
} qvtypes_geometry_component_t;

typedef struct qvtypes_geometry {
  char system_description[QVTYPES_GEOMETRY_DESCRIPTION_SIZE];
  uint16_t system_id;
  int32_t nbr_detectors;
  int32_t nbr_emitters;
  float display_offset_x;
  float display_offset_y;
  float display_width;
  float display_height;
  int32_t detector_side_start[4];  // index of the first detector of each side
  int32_t emitter_side_start[4];   // index of the first emitter of each side
  float sealing_window_width_mm;
  float sealing_window_refractive_index;
  float emitter_backoff_mm;
  float detector_backoff_mm;
  int32_t electronic_frontend;
  qvtypes_geometry_component_t *detectors;  // nbr_detectors entries, owned
  qvtypes_geometry_component_t *emitters;   // nbr_emitters entries, owned
  // Optional emitter/detector offset table: four floats per pair, entry of
  // emitter e and detector d at (e * nbr_detectors + d) * 4. Null unless set.
  float *ed_offset;
} qvtypes_geometry_t;

// A new geometry with zeroed components of the given sizes (detectors first),
// description "No system description available", every other field 0.
// Counts must lie in 0 .. QVTYPES_GEOMETRY_MAX_COMPONENTS.
qvtypes_geometry_t *qvtypes_geometry_create(int nbr_detectors, int nbr_emitters);
// Deep copy, offset table included when present.
qvtypes_geometry_t *qvtypes_geometry_clone(const qvtypes_geometry_t *geometry);
void qvtypes_geometry_free(qvtypes_geometry_t *geometry);

// Parses a text description held in a writable, zero-terminated buffer (split
// in place). Returns a new geometry or null when the description is rejected.
qvtypes_geometry_t *qvtypes_geometry_load_buffer(char *text);
// Reads a whole text description from a regular file open on fd and parses it.
// The descriptor stays open and belongs to the caller.
qvtypes_geometry_t *qvtypes_geometry_load_textual(int fd);

// Reads one binary geometry block from a descriptor or a memory cursor.
qvtypes_geometry_t *qvtypes_geometry_load(int fd);
// The cursor form reads without a bound: use it only on a buffer known to
// hold the whole block; for outside data use the bounded form.
qvtypes_geometry_t *qvtypes_geometry_load_memory(uint8_t **cursor);
// Reads from *cursor but never at or beyond end; a block that does not fit
// is rejected and the cursor is left where it was.
qvtypes_geometry_t *qvtypes_geometry_load_memory_bounded(uint8_t **cursor, const uint8_t *end);
// Reads from the cursor when it is set, else from fd.
qvtypes_geometry_t *qvtypes_geometry_load_internal(uint8_t **cursor, int fd);

// Size in bytes of the version-9 block of this geometry: 310 + 32 per component.
size_t qvtypes_geometry_save_size(const qvtypes_geometry_t *geometry);
// Write the version-9 block; true when every write succeeded. The memory form
// needs room for qvtypes_geometry_save_size bytes at *cursor.
bool qvtypes_geometry_save(const qvtypes_geometry_t *geometry, int fd);
bool qvtypes_geometry_save_memory(const qvtypes_geometry_t *geometry, uint8_t **cursor);
bool qvtypes_geometry_save_internal(const qvtypes_geometry_t *geometry, uint8_t **cursor, int fd);

// One more than the highest scan_ic_id of all components; 0 when none is 0 or above.
int qvtypes_geometry_get_nbr_scan_ics(const qvtypes_geometry_t *geometry);

// Applies the legacy scan-controller layout: system_id 1, scan_ic_id by the
// index bands 10/20/32/42/52, scan_ic_index = ed_board_index.
void qvtypes_geometry_fix_legacy_ids(qvtypes_geometry_t *geometry);
// Derives detector_side_start and emitter_side_start from the component order.
void qvtypes_geometry_update_side_starts(qvtypes_geometry_t *geometry);
