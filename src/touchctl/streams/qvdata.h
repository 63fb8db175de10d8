// Recorded-frame streams: a sequence header followed by frames, in a file, on
// standard input or output, or on a TCP connection.
//
// Two kinds of stream, told apart by the first word of the sequence header:
// the plain stream (QVDATA_MAGIC, frames of nibble-packed decoded samples) and
// the scan-IC stream (QVDATA_SCAN_IC_MAGIC, raw scan-IC frames, optionally
// compressed; see qvdata_scan_ic.h). Headers are read in versions 1 to 5 and
// written in version 5. All multi-byte values are little-endian.
//
// Headers and frames are handed out as `void *`: both header kinds begin with
// magic and version, both frame kinds with magic and version too.
//
// Data read from a stream is never trusted: a damaged header or frame is
// rejected with its message and the call returns null; the process goes on.
#pragma once

#include <cstdint>

#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"

#define QVDATA_MAGIC 0xD4E20000u
#define QVDATA_SCAN_IC_MAGIC 0xD4E20001u
#define QVDATA_VERSION 5
#define QVDATA_SCAN_IC_VERSION 5
#define QVDATA_SCAN_IC_LATEST_VERSION 5
// Bounds of the scan-IC sequence header (the size stored at offset 8).
#define QVDATA_SCAN_IC_MIN_HEADER_SIZE 820
#define QVDATA_SCAN_IC_MAX_HEADER_SIZE 0x6000
// Largest frame a reader accepts (FSIZE); larger frames are rejected.
#define QVDATA_SCAN_IC_MAX_FRAME_SIZE 0x400000u
#define QVTYPES_TEMPERATURES_MAX_NBR 32
#define QVDATA_TEXT_SIZE 256  // text fields: at most 255 characters and the terminator
// First word of a raw scan-IC frame: a raw dump, not a stream.
#define QVDATA_RAW_FRAME_MAGIC 0xFF5CAFF5u

typedef struct qvdata_frame_format {
  uint32_t frame_version;
  uint32_t frame_parameter;
  bool frame_flag;
} qvdata_frame_format_t;

// Plain sequence header; the version decides which fields are present.
typedef struct qvdata_sequence_header {
  uint32_t magic;  // QVDATA_MAGIC
  uint32_t version;
  char *product_name;
  char *library_version;  // version 5
  char *creator;
  uint32_t creation_time;
  uint32_t nbr_samples;
  int32_t edac;                         // versions 2 to 5
  uint32_t source_setting;              // version 5
  float source_figure;                  // version 5
  qvdata_frame_format_t frame_format;   // versions 4 (legacy form) and 5
  qvtypes_geometry_t *geometry;         // owned
  qvtypes_raw_sampling_scheme_t *sampling_scheme;  // owned
} qvdata_sequence_header_t;

// Scan-IC sequence header.
typedef struct qvdata_scan_ic_sequence_header {
  uint32_t magic;  // QVDATA_SCAN_IC_MAGIC
  uint32_t version;
  char *product_name;
  char *library_version;
  char *creator;
  uint32_t creation_time;
  int32_t edac;  // -1: not set
  uint32_t source_setting;
  float source_figure;
  qvdata_frame_format_t frame_format;
  qvtypes_geometry_t *geometry;  // owned
  // The stream's sampling scheme (usable scan lines of the geometry). A header
  // read from a stream holds its own copy, so it stays valid after the reader
  // is destroyed; null in a header built for writing. Owned.
  qvtypes_raw_sampling_scheme_t *sampling_scheme;
  int32_t integration;                         // versions 2 to 5; -1: not set
  qvtypes_scan_ic_gain_scheme_t *gain_scheme;  // versions 2, 3; owned
  uint32_t variable_flags;                     // versions 3 to 5
  int32_t fixed_gain;                          // versions 4, 5; -1: not set
  qvdata_pds_parameters_t *pds_parameters;     // version 5; owned
} qvdata_scan_ic_sequence_header_t;

typedef struct qvdata_reader qvdata_reader_t;
typedef struct qvdata_writer qvdata_writer_t;

// ---- Reader and writer ------------------------------------------------------
// Opens a reader on a file path, "/dev/stdin" (ipc_type 0) or a TCP endpoint
// "host port" (ipc_type 4). Null when the endpoint cannot be opened, a file is
// empty or unreadable, or a file does not start like a stream (first word
// below QVDATA_MAGIC, or the first word of a raw frame dump).
qvdata_reader_t *qvdata_create_reader(const char *path, int ipc_type);
// Opens a writer on a file path or "/dev/stdout" (ipc_type 0); null on failure.
qvdata_writer_t *qvdata_create_writer(const char *path, int ipc_type);
// Release everything; true when closing the descriptor succeeded.
bool qvdata_destroy_reader(qvdata_reader_t *reader);
bool qvdata_destroy_writer(qvdata_writer_t *writer);

// Reads the sequence header (once per reader): a qvdata_sequence_header_t or
// a qvdata_scan_ic_sequence_header_t, or null. The caller frees it with
// qvdata_destroy_sequence_header.
void *qvdata_read_sequence_header(qvdata_reader_t *reader);
// Writes the header (once per writer; version 5 only). True when every write
// succeeded.
bool qvdata_write_sequence_header(qvdata_writer_t *writer, const void *header);
// Reads the next frame: a qvdata_frame_t (plain stream) or a
// qvdata_scan_ic_frame_t (scan-IC stream); null at the end or on a damaged
// frame. Free with qvdata_destroy_frame; what it points to belongs to the
// reader and stays valid until the next read.
void *qvdata_read_frame(qvdata_reader_t *reader);
void qvdata_destroy_sequence_header(void *header);
bool qvdata_sequence_header_is_scan_ic(const void *header);

// The reader's endpoint kind and header magic (0 before the header).
int qvdata_reader_get_ipc_type(const qvdata_reader_t *reader);
uint32_t qvdata_reader_get_header_magic(const qvdata_reader_t *reader);
// Has nbr_workers threads decode the compressed frame records of a scan-IC
// file ahead of the reader, after its sequence header was read. Frames,
// refusals and messages stay those of the plain reading. False, changing
// nothing, for other readers (pipes, sockets, plain streams) and when
// already on.
bool qvdata_reader_read_ahead(qvdata_reader_t *reader, int nbr_workers);

// ---- Headers for writing ----------------------------------------------------
// A version-5 scan-IC header. The texts are copied; geometry and
// pds_parameters (may be null) are taken over.
qvdata_scan_ic_sequence_header_t *qvdata_scan_ic_create_sequence_header(
    const char *product_name, const char *library_version, const char *creator, uint32_t creation_time,
    int32_t edac, uint32_t source_setting, float source_figure, uint32_t frame_version,
    uint32_t frame_parameter, bool frame_flag, qvtypes_geometry_t *geometry, int32_t integration,
    int32_t fixed_gain, uint32_t variable_flags, qvdata_pds_parameters_t *pds_parameters);
// A version-5 plain header. Texts copied, geometry and scheme taken over.
qvdata_sequence_header_t *qvdata_create_sequence_header(const char *product_name, const char *library_version,
                                                        const char *creator, uint32_t creation_time,
                                                        int32_t edac, uint32_t source_setting,
                                                        float source_figure, qvdata_frame_format_t format,
                                                        qvtypes_geometry_t *geometry,
                                                        qvtypes_raw_sampling_scheme_t *sampling_scheme);
// Store into the header (taking over the object; the one held before is freed).
// A scan-IC header takes a geometry with a warning and refuses a sampling
// scheme (which is then freed).
void qvdata_set_geometry(void *header, qvtypes_geometry_t *geometry);
void qvdata_set_sampling_scheme(void *header, qvtypes_raw_sampling_scheme_t *scheme);

// ---- Header accessors (either kind) ----------------------------------------
const char *qvdata_get_product_name(const void *header);
const char *qvdata_get_library_version(const void *header);
const char *qvdata_get_creator(const void *header);
uint32_t qvdata_get_creation_time(const void *header);
uint32_t qvdata_get_nbr_samples(const void *header);
int32_t qvdata_get_edac(const void *header);
int32_t qvdata_get_source_setting(const void *header);
float qvdata_get_source_figure(const void *header);
qvdata_frame_format_t qvdata_get_frame_format(const void *header);
const qvtypes_geometry_t *qvdata_get_geometry(const void *header);
const qvtypes_raw_sampling_scheme_t *qvdata_get_sampling_scheme(const void *header);
// Scan-IC headers only.
int32_t qvdata_scan_ic_get_integration(const void *header);
const qvtypes_scan_ic_gain_scheme_t *qvdata_scan_ic_get_gain_scheme(const void *header);
const qvdata_pds_parameters_t *qvdata_scan_ic_pds_parameters_get(const void *header);
uint32_t qvdata_scan_ic_variable_flags_get(const void *header);
// flags with the 2-bit field n replaced by value << 2n (value not masked).
uint32_t qvdata_scan_ic_variable_flags_set(uint32_t flags, int n, uint32_t value);

// ---- Plain frames -----------------------------------------------------------
typedef struct qvdata_frame {
  uint32_t magic;  // QVDATA_MAGIC
  uint32_t version;
  uint32_t frame_number;
  uint32_t seconds;
  uint32_t microseconds;
  int32_t nbr_samples;
  int32_t *samples;  // the reader's buffer
  uint8_t nibble_width;
  uint32_t nbr_packed_bytes;
  uint32_t nbr_temperatures;
  uint32_t temperatures[2][QVTYPES_TEMPERATURES_MAX_NBR];
} qvdata_frame_t;

// Reads a plain frame of the given version (after its tag and version words).
qvdata_frame_t *qvdata_read_frame_versioned(qvdata_reader_t *reader, uint32_t version);
// Frees a frame object of either kind (only the object).
void qvdata_destroy_frame(void *frame);
// Frame number: scan-IC FNUM, or the plain frame's number (-1 for an unknown version).
int64_t qvdata_get_frame_number(const void *frame);
// Time stamp as seconds and microseconds.
void qvdata_get_timestamp(const void *frame, uint32_t *seconds, uint32_t *microseconds);
// The frame's samples as signed 32-bit values; *nbr_samples -1 and null
// samples for an unknown version.
void qvdata_get_samples(const void *frame, int32_t **samples, int32_t *nbr_samples);
