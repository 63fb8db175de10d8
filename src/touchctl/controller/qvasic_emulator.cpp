// The frame source: create and destroy, the read-ahead worker and the
// consumer handshake. The receive operations are in qvasic_emulator_receive.cpp.
#include "touchctl/controller/qvasic_emulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/install_dir.h"
#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/controller/qvasic_emulator_internal.h"
#include "base/qvlog.h"
#include "base/qvstring.h"
#include "base/qvuri.h"

namespace {

const char kGeometryPathFormat[] = "%s/etc/geometry_descriptions/default.geometry";
const char kLiveProductName[] = "R-VN38";
const unsigned kLiveProductId = 42;

// Loads the text geometry description at path. trailing is appended to the
// message printed when the file cannot be opened.
qvtypes_geometry_t *load_geometry_file(const char *path, const char *trailing) {
  // The descriptor is opened and closed within this function, so the loader only borrows it and a
  // failed parse leaves nothing open. O_CLOEXEC keeps it out of programs started while it is open.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    qvlog_printf("ERROR: %s %s:%d Assert message: Could not find geometry file: '%s'\n%s", QV_FILE, __func__,
                 __LINE__, path, trailing);
    return nullptr;
  }
  qvtypes_geometry_t *geometry = qvtypes_geometry_load_textual(fd);
  close(fd);
  if (geometry == nullptr) QV_ERROR("Could not parse geometry file '%s'\n", path);
  return geometry;
}

// Copies the value even when in.valid is 0, so readers must test present before value, as
// qvasic_emulator_create_pds_parameters does.
void copy_byte(qvasic_emulator_byte_param_t *out, const qvasic_param_t &in) {
  out->present = in.valid ? 1 : 0;
  out->value = in.value;
}

void copy_vectors(qvasic_emulator_vector_param_t *out, const qvasic_param_t &in) {
  out->present = in.valid ? 1 : 0;
  out->vectors[0] = in.vectors[0];
  out->vectors[1] = in.vectors[1];
}

// Asks the controller for every parameter value the source keeps, in the
// order the controller expects them.
void fetch_device_params(qvasic_driver_t *driver, qvasic_emulator_params_t *p) {
  struct ByteQuery {
    uint32_t id;
    qvasic_param_form_t form;
    qvasic_emulator_byte_param_t *out;
  };
  // One answer record is shared by the byte and vector queries. It is cleared before each call,
  // because otherwise a query that writes nothing would inherit valid and value from the one
  // before it and be stored as present.
  qvasic_param_t v;
  auto get_byte = [&](const ByteQuery &q) {
    memset(&v, 0, sizeof v);
    qvasic_driver_get_param(driver, q.id, q.form, &v);
    copy_byte(q.out, v);
  };
  // The row order is the order of the requests, so rows must not be sorted by id: 6 comes before 5
  // here, and 23 before 22 in the second table. Id 11 is asked twice, once as a flag and once as a
  // byte, and each form has its own field.
  const ByteQuery first[] = {
      {2, QVASIC_PARAM_FLAG, &p->param_2},  {4, QVASIC_PARAM_BYTE, &p->param_4},
      {6, QVASIC_PARAM_BYTE, &p->param_6},  {5, QVASIC_PARAM_BYTE, &p->param_5},
      {7, QVASIC_PARAM_BYTE, &p->param_7},  {11, QVASIC_PARAM_FLAG, &p->param_11_flag},
      {12, QVASIC_PARAM_BYTE, &p->param_12}, {11, QVASIC_PARAM_BYTE, &p->param_11},
  };
  for (const ByteQuery &q : first) get_byte(q);
  memset(&v, 0, sizeof v);
  qvasic_driver_get_param(driver, 1, QVASIC_PARAM_VECTOR, &v);
  copy_vectors(&p->param_1, v);
  memset(&v, 0, sizeof v);
  qvasic_driver_get_param(driver, 3, QVASIC_PARAM_TWO_VECTORS, &v);
  copy_vectors(&p->param_3, v);
  // The zeroed record makes an unanswered query read as valid 0. The keys are copied into p, so
  // the record can be freed at once.
  qvasic_soft_keys_t *keys = static_cast<qvasic_soft_keys_t *>(QV_CALLOC(1, sizeof(qvasic_soft_keys_t)));
  qvasic_driver_get_soft_keys(driver, keys);
  p->soft_keys_present = keys->valid ? 1 : 0;
  p->soft_keys = keys->keys;
  free(keys);
  const ByteQuery rest[] = {
      {14, QVASIC_PARAM_BYTE, &p->param_14}, {15, QVASIC_PARAM_BYTE, &p->param_15},
      {21, QVASIC_PARAM_BYTE, &p->param_21}, {23, QVASIC_PARAM_BYTE, &p->param_23},
      {22, QVASIC_PARAM_FLAG, &p->param_22}, {24, QVASIC_PARAM_FLAG, &p->param_24},
      {26, QVASIC_PARAM_FLAG, &p->param_26}, {28, QVASIC_PARAM_BYTE, &p->param_28},
      {29, QVASIC_PARAM_BYTE, &p->param_29},
  };
  for (const ByteQuery &q : rest) get_byte(q);
}

// The list of byte-valued pds fields with their source slots.
#define QVASIC_EMULATOR_BYTE_PARAMS(X) \
  X(param_2)                           \
  X(param_4)                           \
  X(param_5)                           \
  X(param_6)                           \
  X(param_7)                           \
  X(param_11_flag)                     \
  X(param_11)                          \
  X(param_12)                          \
  X(param_14)                          \
  X(param_15)                          \
  X(param_21)                          \
  X(param_22)                          \
  X(param_23)                          \
  X(param_24)                          \
  X(param_26)                          \
  X(param_28)                          \
  X(param_29)

// Takes the parameter values of a recording from its pds parameters.
void read_recorded_params(const qvdata_pds_parameters_t *pds, qvasic_emulator_params_t *p) {
  if (pds == nullptr) return;
// Expands to one getter call per name in the list, with the getter's result becoming the present
// flag. A parameter added to the list therefore needs a matching field in qvasic_emulator_params_t
// and a getter and setter of the same name.
#define QVASIC_EMULATOR_GET_BYTE(name) \
  p->name.present = qvdata_pds_parameters_get_##name(pds, &p->name.value) ? 1 : 0;
  QVASIC_EMULATOR_BYTE_PARAMS(QVASIC_EMULATOR_GET_BYTE)
#undef QVASIC_EMULATOR_GET_BYTE
  p->param_1.present = qvdata_pds_parameters_get_param_1(pds, &p->param_1.vectors[0]) ? 1 : 0;
  p->param_3.present =
      qvdata_pds_parameters_get_param_3(pds, &p->param_3.vectors[0], &p->param_3.vectors[1]) ? 1 : 0;
  p->soft_keys_present = qvdata_pds_parameters_get_soft_keys(pds, &p->soft_keys) ? 1 : 0;
  qvdata_pds_parameters_get_intt_optim(pds, p->intt_optim);
}

// Also used on a source that create gave up halfway, so each member is tested before it is
// released. That relies on create zeroing the memory and setting both dump descriptors to -1. The
// worker must have been joined before, since it uses these same objects without a lock while it
// receives.
void free_emulator(qvasic_emulator_t *e) {
  if (e->driver) qvasic_driver_close(e->driver);
  if (e->reader) qvdata_destroy_reader(e->reader);
  if (e->header) qvdata_destroy_sequence_header(e->header);
  if (e->scan_ic_scheme) qvtypes_scan_ic_scheme_destroy(e->scan_ic_scheme);
  // The version 5 and 6 schemes are destroyed only when their owned flag is set; without it the
  // pointer is merely dropped.
  if (e->scheme_v5 && e->scheme_v5_owned) qvtypes_scan_ic_scheme_v5_destroy(e->scheme_v5);
  if (e->scheme_v6 && e->scheme_v6_owned) qvtypes_scan_ic_scheme_v5_destroy(e->scheme_v6);
  if (e->unpack_buffer) qvframe_scan_ic_destroy(e->unpack_buffer);
  if (e->worker_frame) qvframe_scan_ic_destroy(e->worker_frame);
  if (e->ready_frame) qvframe_scan_ic_destroy(e->ready_frame);
  if (e->consumer_frame) qvframe_scan_ic_destroy(e->consumer_frame);
  if (e->sampling_scheme) qvtypes_raw_sampling_scheme_free(e->sampling_scheme);
  if (e->stripped_sampling_scheme) qvtypes_raw_sampling_scheme_free(e->stripped_sampling_scheme);
  // Descriptors 0 to 2 are the standard streams of the process and stay open; -1 means that no
  // dump was opened.
  if (e->scan_ic_dump_fd > 2) close(e->scan_ic_dump_fd);
  if (e->binary_dump_fd > 2) close(e->binary_dump_fd);
  if (e->fixpoint_geometry) qvtypes_fixpoint_geometry_free(e->fixpoint_geometry);
  if (e->geometry) qvtypes_geometry_free(e->geometry);
  if (e->testlimits) qvtypes_testlimits_destroy(e->testlimits);
  if (e->dsv_meta) qvtypes_dsv_meta_destroy(e->dsv_meta);
  if (e->qvdec_meta) qvtypes_qvdec_meta_destroy(e->qvdec_meta);
  free(e->install_dir);
  e->magic = 0;
  e->state = STATE_DESTROYED;
  // The object was built by placement new in calloc memory, so its destructor is called by hand,
  // for the mutex, condition and thread members, and the memory then goes back through free rather
  // than delete.
  e->~qvasic_emulator();
  free(e);
}

// Opens the recording named by path (a TCP server when path is a URI with a
// host and a port). Null when it is not a recorded-frame stream.
qvdata_reader_t *open_reader(const char *path) {
  char *scheme = nullptr, *host = nullptr, *uri_path = nullptr;
  // Starts at -1 so that a URI without a port fails the port > 0 test. Such a path, like a plain
  // file name, goes unchanged to the reader in the else branch.
  int port = -1;
  qvdata_reader_t *reader = nullptr;
  if (qvuri_parse(path, &scheme, &host, &port, &uri_path) && scheme != nullptr && host != nullptr && port > 0) {
    QV_INFO("URI parsed: scheme %s host %s port %u path %s\n", scheme, host, static_cast<unsigned>(port),
            uri_path ? uri_path : "");
    char where[512];
    snprintf(where, sizeof where, "%s %d", host, port);
    reader = qvdata_create_reader(where, 4);
  } else {
    reader = qvdata_create_reader(path, 0);
  }
  free(scheme);
  free(host);
  free(uri_path);
  return reader;
}

void report_too_short(const char *path) { QV_ERROR("The recording file %s is too short for its header\n", path); }

// Threads that decode a recording ahead: two, one on a machine of two cores.
int read_ahead_workers() { return std::thread::hardware_concurrency() > 2 ? 2 : 1; }

// Recording or dump. false after printing why.
bool create_from_file(qvasic_emulator_t *e, qvasic_emulator_config_t *config) {
  const char *path = config->path;
  if (path == nullptr) {
    QV_ERROR("No path given\n");
    return false;
  }
  // An empty file, or one too short for the first word of any header, is
  // neither a recording nor a dump: without this the dump reader would take
  // it and the source would wait for frames that never come.
  struct stat st;
  // The size checks apply to regular files alone. For a server URI stat fails, and a pipe on
  // /dev/stdin has no meaningful size, so both skip the checks and go straight to the reader.
  const bool regular = stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size == 0) {
    QV_ERROR("The recording file %s is empty\n", path);
    return false;
  }
  if (regular && st.st_size < static_cast<off_t>(sizeof(uint32_t))) {
    report_too_short(path);
    return false;
  }
  e->reader = open_reader(path);
  if (e->reader != nullptr) {
    void *header = qvdata_read_sequence_header(e->reader);
    if (header == nullptr) {
      QV_ERROR("could not read sequence header\n");
      return false;
    }
    if (!qvdata_sequence_header_is_scan_ic(header)) {
      QV_ERROR("Legacy qvdata files are not supported (%s)\n", path);
      // The header is not yet stored in e, so free_emulator would not find it and it has to be
      // destroyed here. From the assignment below on, the source owns it.
      qvdata_destroy_sequence_header(header);
      return false;
    }
    e->header = static_cast<qvdata_scan_ic_sequence_header_t *>(header);
    // A file replays faster than a device delivers: its records are decoded
    // ahead on other cores while this source hands out the frames before them.
    qvdata_reader_read_ahead(e->reader, read_ahead_workers());
    if (config->default_geometry) {
      e->geometry = load_geometry_file(e->geometry_path, "\n");
      if (e->geometry == nullptr) return false;
    } else {
      const qvtypes_geometry_t *g = qvdata_get_geometry(header);
      if (g == nullptr) {
        QV_ERROR("The recording carries no geometry\n");
        return false;
      }
      // A copy is needed because prepare_geometry changes the display offset and size in place and
      // free_emulator frees the geometry separately from the header.
      e->geometry = qvtypes_geometry_clone(g);
    }
    const qvtypes_raw_sampling_scheme_t *scheme = qvdata_get_sampling_scheme(header);
    e->sampling_scheme = scheme ? qvtypes_raw_sampling_scheme_clone(scheme)
                                : qvtypes_raw_sampling_scheme_create_from_geometry(e->geometry);
    // From here the recording's own values replace what the caller put into config, so after
    // create the config describes the stream and not the request.
    config->source_setting = qvdata_get_source_setting(header);
    config->edac = qvdata_get_edac(header);
    config->source_figure = qvdata_get_source_figure(header);
    const qvdata_frame_format_t format = qvdata_get_frame_format(header);
    config->frame_version = static_cast<int32_t>(format.frame_version);
    config->frame_parameter = static_cast<int32_t>(format.frame_parameter);
    config->frame_flag = format.frame_flag ? 1 : 0;
    const char *name = qvdata_get_product_name(header);
    snprintf(config->product_name, sizeof config->product_name, "%s", name ? name : "");
    config->integration = qvdata_scan_ic_get_integration(header);
    read_recorded_params(qvdata_scan_ic_pds_parameters_get(header), &e->params);
    e->receive = receive_next_scan_ic_frame_from_file;
    return true;
  }

  const int dump_fd = qvasic_emulator_open_scan_ic_dump(path);
  // Neither a stream nor a scan-IC dump: a binary dump, which must hold at
  // least one record header.
  if (dump_fd < 0 && regular && st.st_size < static_cast<off_t>(QVASIC_EMULATOR_BINARY_DUMP_HEADER_SIZE)) {
    report_too_short(path);
    return false;
  }
  e->geometry = load_geometry_file(e->geometry_path, "\n");
  if (e->geometry == nullptr) {
    // dump_fd is not yet stored in e, so free_emulator would not close it.
    if (dump_fd >= 0) close(dump_fd);
    return false;
  }
  if (dump_fd >= 0) {
    e->scan_ic_dump_fd = dump_fd;
    e->receive = receive_next_scan_ic_frame_from_scan_ic_dump;
  } else {
    e->binary_dump_fd = open(path, O_RDONLY | O_CLOEXEC);
    if (e->binary_dump_fd < 0) {
      QV_ERROR("Failed to open file %s\n", path);
      return false;
    }
    e->receive = receive_next_scan_ic_frame_from_intel_binary_dump;
  }
  e->sampling_scheme = qvtypes_raw_sampling_scheme_create_from_geometry(e->geometry);
  return true;
}

// Live controller (streaming or zero frames). false after printing why.
bool create_live(qvasic_emulator_t *e, qvasic_emulator_config_t *config) {
  // The driver's argument is the inverse of the config field: fwda_mode 1, the default of
  // config_init, gives download_mode 0, and fwda_mode 0 gives 1.
  const uint8_t download_mode = config->fwda_mode != 0 ? 0 : 1;
  e->driver = qvasic_driver_open(config->driver_mode, config->verify_product_name, config->evdd_trim,
                                 config->bare_open, config->calibration_option, download_mode,
                                 config->firmware_path, config->serial);
  if (e->driver == nullptr) {
    QV_ERROR("Open Scan IC driver failed\n");
    return false;
  }
  if (config->geometry_from_device) {
    char *text = nullptr;
    // Failing to get a geometry from the device does not end create at this point: e->geometry
    // stays null, is passed on as null to the driver, and prepare_geometry then uses fixed-size
    // frame buffers. A missing geometry file, in the branch below, is an error.
    if (qvasic_driver_read_internal_geometry(e->driver, &text) && text != nullptr) {
      e->geometry = qvtypes_geometry_load_buffer(text);
    }
    free(text);
  } else {
    e->geometry = load_geometry_file(e->geometry_path, "");
    if (e->geometry == nullptr) return false;
  }
  if (e->geometry != nullptr) e->sampling_scheme = qvtypes_raw_sampling_scheme_create_from_geometry(e->geometry);
  config->frame_flag = 1;
  config->frame_parameter = 0;
  config->source_figure = QVASIC_EMULATOR_LIVE_SOURCE_FIGURE;
  // Must come before the DC cancel setting below, which is 1 for version 5 and 0 for version 4. A
  // request for version 3, for example, becomes 4 and sends 0.
  config->frame_version = config->frame_version == 5 ? 5 : 4;

  if (!qvasic_driver_use_geometry(e->driver, e->geometry)) {
    QV_ERROR("Use geometry failed\n");
    return false;
  }
  // Driver mode 1 and a bare open leave the controller's settings untouched. The parameter queries
  // below do not depend on this flag; skip_queries governs them.
  const bool settings = config->driver_mode != 1 && !config->bare_open;
  if (settings) {
    // A value outside the range is not an error, it is just not sent. That is how the default -1
    // leaves the device's own setting in place; the fixed gain and the integration time work the
    // same way.
    if (config->edac >= 0 && config->edac <= 26 &&
        !qvasic_driver_set_edac(e->driver, static_cast<uint32_t>(config->edac))) {
      QV_ERROR("Set EDAC fail\n");
      return false;
    }
    if (config->fixed_gain >= 0 && config->fixed_gain <= 6 &&
        !qvasic_driver_set_fixed_gain(e->driver, static_cast<uint32_t>(config->fixed_gain))) {
      QV_ERROR("Set fixed gain fail\n");
      return false;
    }
    if (!qvasic_driver_set_dc_cancel(e->driver, config->frame_version == 5 ? 1 : 0)) {
      QV_ERROR("Set DC cancel fail\n");
      return false;
    }
    if (!config->skip_intt_optim) {
      qvasic_intt_optim_t optim = {};
      qvasic_driver_get_intt_optim(e->driver, &optim);
      // The state is copied byte for byte into the array that is later written to a pds record, so
      // the build stops if the two sizes ever differ.
      static_assert(sizeof optim == QVDATA_PDS_INTT_OPTIM_SIZE, "four bytes of state");
      memcpy(e->params.intt_optim, &optim, sizeof optim);
    }
  }
  if (!config->skip_queries && qvasic_driver_get_qvprotocol_queries(e->driver)) {
    fetch_device_params(e->driver, &e->params);
  }
  // Sent after fetch_device_params, so the stored parameter values are those the controller
  // reported before this change.
  if (settings && config->integration >= 1 && config->integration <= 255 &&
      !qvasic_driver_set_integration(e->driver, static_cast<uint32_t>(config->integration))) {
    QV_ERROR("Set INTT fail\n");
    return false;
  }
  // With id 42, which is 2a in hexadecimal, the name becomes "R-VN38-002a".
  snprintf(config->product_name, sizeof config->product_name, "%s-%04x", kLiveProductName, kLiveProductId);
  e->receive = config->zero_frames ? receive_next_scan_ic_frame_from_null : receive_next_scan_ic_frame_from_device;
  e->testlimits = qvtypes_testlimits_create();
  qvasic_driver_get_testlimits(e->driver, e->testlimits);
  return true;
}

// Adjusts the geometry and derives the schemes and the frame buffers.
bool prepare_geometry(qvasic_emulator_t *e, const qvasic_emulator_config_t *config) {
  qvtypes_geometry_t *g = e->geometry;
  // Only a live source whose device gave no geometry gets here. No scheme can be derived, so just
  // the three rotating buffers are made, each of 0xB200 (45568) bytes.
  if (g == nullptr) {
    for (qvframe_scan_ic_t **f : {&e->worker_frame, &e->ready_frame, &e->consumer_frame}) {
      *f = qvframe_scan_ic_create(QVASIC_EMULATOR_BINARY_DUMP_FRAME_SIZE);
    }
    return true;
  }
  // A stored offset of 2.5 with an addition of 1 gives 3.5, or 1 when the reset flag is set. The
  // factors multiply the stored size, so a config left at zero would give a display of size 0;
  // config_init sets them to 1.
  const float x = config->reset_display_offset ? 0.0f : g->display_offset_x;
  const float y = config->reset_display_offset ? 0.0f : g->display_offset_y;
  g->display_offset_x = x + config->display_offset_x_add;
  g->display_offset_y = y + config->display_offset_y_add;
  g->display_width *= config->display_width_factor;
  g->display_height *= config->display_height_factor;

  if (e->sampling_scheme == nullptr) {
    QV_ERROR("No sampling scheme for the geometry\n");
    return false;
  }
  // These lines depend on their order: the ambient and same-side scan lines are marked invalid
  // first, so that the stripped scheme is made from the marked one. The second invalidation comes
  // after stripping and is applied to both schemes, and the scan-IC scheme is then built from the
  // finished stripped scheme.
  qvtypes_raw_sampling_scheme_invalidate_ambient_and_same_side_scanlines(e->sampling_scheme, g);
  e->stripped_sampling_scheme = qvtypes_raw_sampling_scheme_strip(g, e->sampling_scheme);
  if (e->stripped_sampling_scheme == nullptr) {
    QV_ERROR("The geometry has no usable scan lines\n");
    return false;
  }
  qvtypes_raw_sampling_scheme_invalidate_scanlines(e->sampling_scheme, g);
  qvtypes_raw_sampling_scheme_invalidate_scanlines(e->stripped_sampling_scheme, g);
  // Without a legacy scheme frames of versions 0 to 4 fail verification.
  e->scan_ic_scheme = qvtypes_scan_ic_scheme_create(g, e->stripped_sampling_scheme);
  // The buffers start with room for a frame header only; the receive operations enlarge them when
  // a frame needs more. All three must exist before start, because the worker and the consumer
  // exchange pointers without testing for null.
  for (qvframe_scan_ic_t **f : {&e->worker_frame, &e->ready_frame, &e->consumer_frame}) {
    *f = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
  }
  // Made last, so that it carries the adjusted display offset and size.
  e->fixpoint_geometry = qvtypes_fixpoint_geometry_create(g);
  return true;
}

// The read-ahead worker.
void thread_worker(qvasic_emulator_t *e) {
  for (;;) {
    if (!e->receive(e, e->worker_frame)) {
      QV_INFO("No more frames to read\n");
      break;
    }
    std::unique_lock<std::mutex> lock(e->mutex);
    while (e->frame_ready && !e->stop_request) e->cond.wait(lock);
    // Sampled under the lock, so a stop that arrives later is seen on the next round. When
    // stopping, the frame is still swapped in, but qvasic_emulator_start clears the flags before a
    // new run, so it is not handed out then.
    const bool stop = e->stop_request;
    std::swap(e->worker_frame, e->ready_frame);
    e->frame_ready = true;
    e->frame_new = true;
    e->cond.notify_all();
    lock.unlock();
    if (stop) break;
  }
  // The controller is stopped on this thread, before qvasic_emulator_stop returns from its join.
  // It applies equally when the stream fails by itself. A zero-frame source never starts
  // acquisition and skips it.
  if (e->driver != nullptr && e->acquisition_started) {
    qvasic_driver_stop(e->driver);
    e->acquisition_started = false;
  }
  // Wakes a consumer that waits for a frame that will not come. frame_new is left alone on
  // purpose: if the last frame is still in the ready slot, the next wait returns 0 and delivers
  // it, and the wait after that returns 1.
  std::lock_guard<std::mutex> lock(e->mutex);
  e->stop_request = true;
  e->frame_ready = true;
  e->cond.notify_all();
}

}  // namespace

// Keeps the rule that the allocation is size plus SCAN_IC_FRAME_EXTRA_BYTES. Growing from 100 to
// 300 keeps the first 100 bytes plus the extra ones and zeroes the 200 added behind them. Buffers
// never shrink, and frame->bytes may move, so pointers into the old data must not be kept.
void qvasic_emulator_grow_frame(qvframe_scan_ic_t *frame, uint32_t size) {
  if (frame->size >= size) return;
  const size_t old_total = static_cast<size_t>(frame->size) + SCAN_IC_FRAME_EXTRA_BYTES;
  const size_t new_total = static_cast<size_t>(size) + SCAN_IC_FRAME_EXTRA_BYTES;
  frame->bytes = static_cast<uint8_t *>(QV_REALLOC(frame->bytes, new_total));
  memset(frame->bytes + old_total, 0, new_total - old_total);
  frame->size = size;
}

void qvasic_emulator_config_init(qvasic_emulator_config_t *config, uint8_t source_is_file, const char *path) {
  QV_ASSERT(VALID_POINTER(config));
  memset(config, 0, sizeof *config);
  config->source_is_file = source_is_file;
  // Only the pointer is stored, so the string must still exist when qvasic_emulator_create reads
  // it.
  config->path = path;
  config->install_dir = "";
  config->reserved = -1;
  config->source_setting = 1;
  config->edac = -1;
  config->integration = -1;
  config->frame_version = 5;
  config->frame_flag = 1;
  config->fixed_gain = -1;
  config->display_width_factor = 1.0f;
  config->display_height_factor = 1.0f;
  config->geometry_from_device = 1;
  config->evdd_trim = 1;
  config->fwda_mode = 1;
}

qvasic_emulator_t *qvasic_emulator_create(qvasic_emulator_config_t *config) {
  QV_ASSERT(VALID_POINTER(config));
  void *memory = QV_CALLOC(1, sizeof(qvasic_emulator));
  qvasic_emulator_t *e = new (memory) qvasic_emulator();
  e->magic = QVASIC_EMULATOR_MAGIC;
  e->state = STATE_CONFIGURED;
  e->frame_size.store(-1);
  // Zero is a valid descriptor, so the zeroed memory is not enough: -1 marks both dumps as not
  // open for free_emulator and for the argument handling in qvasic_emulator_receive_next_frame.
  e->scan_ic_dump_fd = -1;
  e->binary_dump_fd = -1;
  e->source_is_file = config->source_is_file;
  std::string dir = (config->install_dir != nullptr && config->install_dir[0] != '\0')
                        ? std::string(config->install_dir)
                        : platform::install_dir();
  e->install_dir = qvstrndup(dir.c_str(), QVASIC_EMULATOR_INSTALL_DIR_MAX);
  snprintf(e->geometry_path, sizeof e->geometry_path, kGeometryPathFormat, e->install_dir);

  const bool built = config->source_is_file ? create_from_file(e, config) : create_live(e, config);
  // prepare_geometry runs only after a successful build. Whichever step fails, free_emulator
  // releases what exists so far, and the caller gets null and has nothing to destroy.
  if (!built || !prepare_geometry(e, config)) {
    free_emulator(e);
    return nullptr;
  }
  return e;
}

void qvasic_emulator_destroy(qvasic_emulator_t *emulator) {
  if (emulator == nullptr) return;
  QV_ASSERT(emulator->magic == QVASIC_EMULATOR_MAGIC);
  QV_ASSERT(emulator->state == STATE_CONFIGURED || emulator->state == STATE_STOPPED);
  free_emulator(emulator);
}

// Can be called again after a stop. It resets the handshake flags but does not rewind the source
// or empty the argument ring.
int qvasic_emulator_start(qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  QV_ASSERT(emulator->magic == QVASIC_EMULATOR_MAGIC);
  QV_ASSERT(emulator->state == STATE_CONFIGURED || emulator->state == STATE_STOPPED);
  {
    // The flags are cleared before the thread exists. A stop_request left from the previous run
    // would make the new worker quit after its first frame.
    std::lock_guard<std::mutex> lock(emulator->mutex);
    emulator->state = STATE_STARTED;
    emulator->stop_request = false;
    emulator->frame_ready = false;
    emulator->frame_new = false;
    emulator->frame_handed = false;
  }
  try {
    emulator->worker = std::thread(thread_worker, emulator);
  } catch (const std::system_error &) {
    QV_SYSERROR();
    std::lock_guard<std::mutex> lock(emulator->mutex);
    // Back to STOPPED, so that the source can be destroyed or started again although no worker
    // ran.
    emulator->state = STATE_STOPPED;
    return 2;
  }
  return 0;
}

// Must also be called when the stream ended by itself: the state is still STARTED then and the
// finished thread still has to be joined before destroy or another start.
int qvasic_emulator_stop(qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  QV_ASSERT(emulator->magic == QVASIC_EMULATOR_MAGIC);
  QV_ASSERT(emulator->state == STATE_STARTED);
  {
    std::lock_guard<std::mutex> lock(emulator->mutex);
    emulator->state = STATE_STOPPED;
    emulator->frame_ready = false;
    emulator->frame_new = false;
    emulator->frame_handed = false;
    // Releases a worker that waits for the ready slot. One that is inside a receive operation
    // notices the request only once that operation returns, so the join below can take that long.
    emulator->stop_request = true;
    emulator->cond.notify_all();
  }
  try {
    emulator->worker.join();
  } catch (const std::system_error &) {
    QV_SYSERROR();
    return 2;
  }
  return 0;
}

int qvasic_emulator_wait_for_irq(qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  std::unique_lock<std::mutex> lock(emulator->mutex);
  QV_ASSERT(emulator->state == STATE_STARTED);
  while (!emulator->frame_ready && !emulator->stop_request) emulator->cond.wait(lock);
  const bool is_new = emulator->frame_new;
  // Only a new frame is handed over; after the end nothing stale is.
  if (is_new) {
    // Exchanges pointers: the new frame goes to consumer_frame, and the buffer that was there
    // becomes the one the worker takes next. A frame that was handed over but not fetched before
    // another successful wait is lost this way.
    std::swap(emulator->ready_frame, emulator->consumer_frame);
    emulator->frame_handed = true;
  }
  // Frees the ready slot, and the notify below lets a waiting worker put its next frame there.
  emulator->frame_ready = false;
  emulator->frame_new = false;
  emulator->cond.notify_all();
  return is_new ? 0 : 1;
}

qvframe_scan_ic_t *qvasic_emulator_receive_next_frame(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame,
                                                      uint32_t args) {
  QV_ASSERT(VALID_POINTER(emulator));
  QV_ASSERT(VALID_POINTER(frame));
  std::lock_guard<std::mutex> lock(emulator->mutex);
  QV_ASSERT(emulator->state == STATE_STARTED);
  if (!emulator->frame_handed) return nullptr;
  emulator->frame_handed = false;
  qvframe_scan_ic_t *out = emulator->consumer_frame;
  // The caller's buffer joins the rotation and is from now on freed by the source, while the
  // returned one belongs to the caller. It must therefore come from qvframe_scan_ic_create and not
  // be used again by the caller.
  emulator->consumer_frame = frame;
  if (args != 0) {
    // Four slots are used in turn and 0 marks an empty one, which is why an argument of 0 is never
    // queued. If none has been taken out, a fifth word overwrites the first. The message is left
    // out for recordings and scan-IC dumps.
    uint32_t &slot = emulator->args[emulator->args_write];
    const bool keeps_args = emulator->reader == nullptr && emulator->scan_ic_dump_fd < 0;
    if (slot != 0 && keeps_args) {
      QV_ERROR("Discarding old send_args 0x%08x with new args 0x%08x\n", slot, args);
    }
    slot = args;
    emulator->args_write = (emulator->args_write + 1) % QVASIC_EMULATOR_ARGS_RING_SIZE;
  }
  emulator->cond.notify_all();
  return out;
}

int32_t qvasic_emulator_get_frame_size(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  // Atomic, so it needs no lock. As the worker reads ahead, the size can belong to a later frame
  // than the one the consumer holds.
  return emulator->frame_size.load();
}

const qvtypes_geometry_t *qvasic_emulator_get_geometry(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  return emulator->geometry;
}

const qvtypes_fixpoint_geometry_t *qvasic_emulator_get_fixpoint_geometry(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  return emulator->fixpoint_geometry;
}

qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_sampling_scheme(qvasic_emulator_t *emulator) {
  return emulator->sampling_scheme;
}

qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_stripped_sampling_scheme(qvasic_emulator_t *emulator) {
  return emulator->stripped_sampling_scheme;
}

qvasic_emulator_state_t qvasic_emulator_get_state(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  // Read without the lock because the worker never writes the state. It stays STARTED after the
  // stream has ended, until stop is called.
  return emulator->state;
}

qvdata_pds_parameters_t *qvasic_emulator_create_pds_parameters(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  const qvasic_emulator_params_t &p = emulator->params;
  qvdata_pds_parameters_t *pds = qvdata_pds_parameters_create();
// Parameters that are not present are not set at all, so a reader of the record can tell an absent
// value from a zero. The four bytes of intt_optim below have no such flag and are written in every
// case, as zeros if they were never read.
#define QVASIC_EMULATOR_SET_BYTE(name) \
  if (p.name.present) qvdata_pds_parameters_set_##name(pds, p.name.value);
  QVASIC_EMULATOR_BYTE_PARAMS(QVASIC_EMULATOR_SET_BYTE)
#undef QVASIC_EMULATOR_SET_BYTE
  if (p.param_1.present) qvdata_pds_parameters_set_param_1(pds, p.param_1.vectors[0]);
  if (p.param_3.present) qvdata_pds_parameters_set_param_3(pds, p.param_3.vectors[0], p.param_3.vectors[1]);
  if (p.soft_keys_present) qvdata_pds_parameters_set_soft_keys(pds, &p.soft_keys);
  qvdata_pds_parameters_set_intt_optim(pds, p.intt_optim);
  return pds;
}

const qvtypes_dsv_meta_t *qvasic_emulator_get_dsv_meta(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  return emulator->dsv_meta;
}

const qvtypes_qvdec_meta_t *qvasic_emulator_get_qvdec_meta(const qvasic_emulator_t *emulator) {
  QV_ASSERT(VALID_POINTER(emulator));
  return emulator->qvdec_meta;
}

void qvasic_emulator_get_mode_values(const qvasic_emulator_t *emulator, uint32_t *brush_mode,
                                     uint32_t *output_all_as_touches, uint32_t *mouse_emulation) {
  QV_ASSERT(VALID_POINTER(emulator));
  // Each output pointer may be null when the caller does not want that value.
  if (brush_mode) *brush_mode = emulator->brush_mode;
  if (output_all_as_touches) *output_all_as_touches = emulator->output_all_as_touches;
  if (mouse_emulation) *mouse_emulation = emulator->mouse_emulation;
}
