// Inside of the frame source, shared by qvasic_emulator.cpp (create, worker,
// handshake) and qvasic_emulator_receive.cpp (the receive operations). Not
// for other users.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"
#include "touchctl/types/qvtypes_soft_keys.h"
#include "touchctl/types/qvtypes_testlimits.h"

#define QVASIC_EMULATOR_MAGIC 0xD4E2A107u
#define VALID_POINTER(p) ((p) != NULL)

typedef bool (*qvasic_emulator_receive_fn)(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame);

// One device parameter value and whether the source has it.
typedef struct {
  uint8_t present;
  uint8_t value;
} qvasic_emulator_byte_param_t;

typedef struct {
  uint8_t present;
  qvtypes_param_vector_t vectors[2];
} qvasic_emulator_vector_param_t;

typedef struct {
  qvasic_emulator_vector_param_t param_1;
  qvasic_emulator_byte_param_t param_2;
  qvasic_emulator_vector_param_t param_3;  // two vectors
  qvasic_emulator_byte_param_t param_4, param_5, param_6, param_7;
  uint8_t soft_keys_present;
  qvtypes_soft_keys_t soft_keys;
  qvasic_emulator_byte_param_t param_11_flag, param_11, param_12, param_14, param_15;
  qvasic_emulator_byte_param_t param_21, param_22, param_23, param_24, param_26, param_28, param_29;
  uint8_t intt_optim[QVDATA_PDS_INTT_OPTIM_SIZE];
} qvasic_emulator_params_t;

struct qvasic_emulator {
  uint32_t magic;
  qvasic_emulator_state_t state;

  // Objects that do not change after create.
  qvtypes_fixpoint_geometry_t *fixpoint_geometry;
  qvtypes_geometry_t *geometry;
  qvtypes_raw_sampling_scheme_t *sampling_scheme;           // full
  qvtypes_raw_sampling_scheme_t *stripped_sampling_scheme;  // valid scan lines only
  char *install_dir;
  char geometry_path[512];
  uint8_t source_is_file;

  // Live controller (null otherwise); used only by the worker once started.
  qvasic_driver_t *driver;
  // Recording (null otherwise).
  qvdata_reader_t *reader;
  qvdata_scan_ic_sequence_header_t *header;

  // Size of the latest frame read, -1 before the first. Written by the
  // worker, read by the consumer.
  std::atomic<int32_t> frame_size;
  qvasic_emulator_receive_fn receive;

  // Worker and handshake. The mutex guards the flags, the argument ring, the
  // stop request and the three buffer pointers.
  std::thread worker;
  std::mutex mutex;
  std::condition_variable cond;
  bool stop_request;
  bool frame_ready;
  bool frame_new;
  bool frame_handed;
  bool acquisition_started;  // worker only

  uint32_t args[QVASIC_EMULATOR_ARGS_RING_SIZE];  // 0 = empty
  int args_read;
  int args_write;

  // Verification schemes (worker only once started).
  qvtypes_scan_ic_scheme_t *scan_ic_scheme;        // legacy, of the stripped scheme
  qvtypes_scan_ic_scheme_v5_t *scheme_v5;          // cached; may be the shared default
  bool scheme_v5_owned;
  qvtypes_scan_ic_scheme_v5_t *scheme_v6;
  bool scheme_v6_owned;
  qvframe_scan_ic_t *unpack_buffer;  // version-6 reassembly

  qvframe_scan_ic_t *worker_frame;
  qvframe_scan_ic_t *ready_frame;
  qvframe_scan_ic_t *consumer_frame;

  qvasic_emulator_params_t params;

  int scan_ic_dump_fd;  // -1 when none
  int binary_dump_fd;   // -1 when none

  // Latest meta records of a recording (worker writes; read when not started).
  qvtypes_dsv_meta_t *dsv_meta;
  qvtypes_qvdec_meta_t *qvdec_meta;
  uint32_t brush_mode;
  uint32_t output_all_as_touches;
  uint32_t mouse_emulation;

  qvtypes_testlimits_t *testlimits;  // live only
};

// Makes frame at least size bytes (new bytes zero); the size field follows.
void qvasic_emulator_grow_frame(qvframe_scan_ic_t *frame, uint32_t size);
