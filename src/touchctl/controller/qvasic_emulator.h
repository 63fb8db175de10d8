// The frame source: one object that delivers raw scan-IC frames, one at a
// time, to a consumer thread, whatever their origin:
//  - a live touch controller, opened and configured through the driver;
//  - zero-filled frames (the controller is opened and configured, acquisition
//    never started);
//  - a recorded-frame stream from a file, "/dev/stdin" or a TCP server
//    ("tcp://host:port/...");
//  - a scan-IC dump (raw frames back to back, the first starting with FMAGICH);
//  - a binary dump of records with a 64-byte header.
//
// A read-ahead worker thread fetches the next frame while the consumer works
// on the current one; three frame buffers rotate between the worker, a ready
// slot and the consumer without copying.
//
// Consumer protocol:
//   src = qvasic_emulator_create(&config);
//   qvasic_emulator_start(src);
//   while (qvasic_emulator_wait_for_irq(src) == 0) {
//     frame = qvasic_emulator_receive_next_frame(src, frame, args);  // exchange buffers
//     ... use frame ...
//   }
//   qvasic_emulator_stop(src);
//   qvasic_emulator_destroy(src);
//
// Two threads only: the worker and one consumer. Start, stop, wait, receive,
// destroy and the getters are called by the consumer.
#pragma once

#include <cstdint>

#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_dsv_meta.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_qvdec_meta.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"

// Size of a binary-dump record header and of the frame taken from its payload.
#define QVASIC_EMULATOR_BINARY_DUMP_HEADER_SIZE 64
#define QVASIC_EMULATOR_BINARY_DUMP_FRAME_SIZE 0xB200
// Binary-dump record ids must be below this.
#define QVASIC_EMULATOR_BINARY_DUMP_MAX_ID 1000
// Largest frame taken from a device or a dump (the stream readers' limit).
#define QVASIC_EMULATOR_MAX_FRAME_SIZE 0x400000u
// Number of argument words that can wait for the controller.
#define QVASIC_EMULATOR_ARGS_RING_SIZE 4
// Source figure reported for a live controller.
#define QVASIC_EMULATOR_LIVE_SOURCE_FIGURE 150.015f
// Most characters taken from install_dir.
#define QVASIC_EMULATOR_INSTALL_DIR_MAX 255

// The input of qvasic_emulator_create. The caller zero-fills the whole record,
// then sets fields; fields marked "out" are filled by create.
typedef struct qvasic_emulator_config {
  uint8_t source_is_file;  // 1: recording or dump named by path; 0: live controller
  uint8_t zero_frames;     // live only: zero-filled frames, acquisition never started
  const char *path;        // file path, "/dev/stdin" or a URI naming a TCP server
  // Installation folder; the default geometry is
  // "<install_dir>/etc/geometry_descriptions/default.geometry". Empty or null:
  // platform::install_dir(). Create keeps its own copy.
  const char *install_dir;
  uint8_t verify_product_name;  // live: "NAME" check at open
  int32_t reserved;             // callers set -1; not read
  char product_name[64];        // out: product name of the stream
  float source_figure;          // in/out
  int32_t source_setting;       // in/out
  int32_t edac;                 // in/out; live: sent when 0 to 26
  int32_t integration;          // in/out; live: sent when 1 to 255
  int32_t frame_version;        // in/out; live: 5 stays 5, anything else becomes 4
  int32_t frame_parameter;      // in/out; live: set to 0
  uint8_t frame_flag;           // in/out; live: set to 1
  int32_t fixed_gain;           // live: sent when 0 to 6
  uint8_t reset_display_offset;  // geometry: display offset starts from 0
  float display_offset_x_add;
  float display_offset_y_add;
  float display_width_factor;   // callers give 1.0
  float display_height_factor;  // callers give 1.0
  uint8_t default_geometry;       // recording: use the default geometry file
  uint8_t geometry_from_device;   // live: geometry text from "DLGD"
  int32_t driver_mode;            // live: mode of qvasic_driver_open; 1 skips the settings
  const char *firmware_path;      // live: firmware file for driver mode 2
  uint8_t evdd_trim;              // live: EVDD trim exchange at open
  uint8_t calibration_option;     // live: "COPT" at open
  uint8_t bare_open;              // live: name check only, no settings
  uint8_t skip_queries;           // live: no query descriptors or parameter values
  uint8_t skip_intt_optim;        // live: no integration-time optimisation state
  int32_t fwda_mode;              // live: nonzero "FWDA"/"ATFP", 0 "FWDL"/"ATFR"
  const char *serial;             // must be null
} qvasic_emulator_config_t;

typedef enum qvasic_emulator_state {
  STATE_CONFIGURED = 0,
  STATE_STARTED = 1,
  STATE_STOPPED = 2,
  STATE_DESTROYED = 3,
} qvasic_emulator_state_t;

typedef struct qvasic_emulator qvasic_emulator_t;

// Fills config for a measurement source: a recording, dump or stream named by
// path (source_is_file 1) or the live controller (0, path not read); the
// installation folder found at run time, the device's own settings kept
// (edac, integration and fixed gain -1), frame version 5, the geometry read
// from the device, EVDD trim, acquisition with "ATFP"; everything else 0.
void qvasic_emulator_config_init(qvasic_emulator_config_t *config, uint8_t source_is_file, const char *path);

// A new source in STATE_CONFIGURED, or null after printing why. Fills the
// output fields of config.
qvasic_emulator_t *qvasic_emulator_create(qvasic_emulator_config_t *config);
// Frees the source and all it owns (the driver included). Only in
// STATE_CONFIGURED or STATE_STOPPED; a null source is ignored.
void qvasic_emulator_destroy(qvasic_emulator_t *emulator);

// Starts the read-ahead worker: 0, or 2 when the thread cannot be started.
int qvasic_emulator_start(qvasic_emulator_t *emulator);
// Stops the worker and returns after it has ended (a streaming controller is
// then stopped): 0, or 2 when the worker cannot be joined.
int qvasic_emulator_stop(qvasic_emulator_t *emulator);
// Blocks until a frame is ready: 0 when a new frame waits for
// qvasic_emulator_receive_next_frame, 1 when the source stopped without one,
// 2 when waiting failed.
int qvasic_emulator_wait_for_irq(qvasic_emulator_t *emulator);
// The frame handed by the last wait, taking the caller's buffer in exchange;
// null (the caller keeps its buffer) when none is pending. A nonzero args word
// is queued for the controller ("SARG" before a later frame).
qvframe_scan_ic_t *qvasic_emulator_receive_next_frame(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame,
                                                      uint32_t args);

// Size in bytes of the latest frame read, -1 before the first.
int32_t qvasic_emulator_get_frame_size(const qvasic_emulator_t *emulator);
// Objects owned by the source; they do not change after create.
const qvtypes_geometry_t *qvasic_emulator_get_geometry(const qvasic_emulator_t *emulator);
const qvtypes_fixpoint_geometry_t *qvasic_emulator_get_fixpoint_geometry(const qvasic_emulator_t *emulator);
qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_sampling_scheme(qvasic_emulator_t *emulator);
qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_stripped_sampling_scheme(qvasic_emulator_t *emulator);
qvasic_emulator_state_t qvasic_emulator_get_state(const qvasic_emulator_t *emulator);
// A new record of every parameter value present and the integration-time
// optimisation state; the caller frees it with qvdata_pds_parameters_destroy.
qvdata_pds_parameters_t *qvasic_emulator_create_pds_parameters(const qvasic_emulator_t *emulator);

// The latest meta records of a recording (null / 0 when none arrived). The
// worker replaces them: read them only while the source is not started.
const qvtypes_dsv_meta_t *qvasic_emulator_get_dsv_meta(const qvasic_emulator_t *emulator);
const qvtypes_qvdec_meta_t *qvasic_emulator_get_qvdec_meta(const qvasic_emulator_t *emulator);
void qvasic_emulator_get_mode_values(const qvasic_emulator_t *emulator, uint32_t *brush_mode,
                                     uint32_t *output_all_as_touches, uint32_t *mouse_emulation);

// ---- Receive operations ----------------------------------------------------
// Each reads the next frame of its source into frame (grown when too small),
// records its size as the source's frame size, and returns true when frame
// holds it, false when the stream ended or failed. Worker thread only.
bool receive_next_scan_ic_frame_from_device(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);
bool receive_next_scan_ic_frame_from_file(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);
bool receive_next_scan_ic_frame_from_scan_ic_dump(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);
bool receive_next_scan_ic_frame_from_intel_binary_dump(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);
bool receive_next_scan_ic_frame_from_null(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);

// True when the frame is valid for the source's schemes (versions 0 to 6).
bool qvasic_emulator_verify_frame(qvasic_emulator_t *emulator, const qvframe_scan_ic_t *frame);
// An open descriptor positioned at 0 when the file starts with FMAGICH, else -1.
int qvasic_emulator_open_scan_ic_dump(const char *path);
