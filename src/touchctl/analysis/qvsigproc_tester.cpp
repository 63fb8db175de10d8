#include "touchctl/analysis/qvsigproc_tester.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_transport.h"
#include "base/qvipc.h"
#include "base/qvlib_version.h"
#include "base/qvlog.h"
#include "base/qvstring.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

// Bits of run_flags.
constexpr uint8_t kAlive = 0x01;  // the worker has started its source and takes frames
constexpr uint8_t kStop = 0x02;   // the worker is asked to end (set by the worker too when it ends)

}  // namespace

struct qvsigproc_tester {
  std::thread thread;
  qvsignalquality_config_t config;
  qvsignalquality_t *signal_quality;  // made by the worker before it sets alive
  // alive and stop in one word: the worker clears the one and sets the other
  // in one store when it ends.
  std::atomic<uint8_t> run_flags;
  uint8_t source_is_file;
  char source_path[QVSIGPROC_TESTER_SOURCE_PATH_MAX + 1];
  std::atomic<int32_t> warm_up_frames;
  std::atomic<uint8_t> warm_up_done;
  std::atomic<int32_t> signal_quality_frames;
  std::atomic<uint8_t> signal_quality_done;
  std::atomic<int32_t> cone_warp_frames;
  std::atomic<uint8_t> cone_warp_frames_done;
  std::atomic<int32_t> min_accepted_frames;
  std::atomic<int32_t> max_rejected_frames;
  std::atomic<uint8_t> cone_detect_done;
  qvtypes_fixpoint_geometry_t *fixpoint_geometry;
  char *recording_path;
  qvdata_writer_t *writer;
  qvdata_scan_ic_sequence_header_t *sequence_header;
  qvsigproc_tester_callback_t callback;

  // The worker has set alive at least once (a short recording may end before
  // create looks).
  std::atomic<uint8_t> came_alive;
  // A cone-warp start asked for by the caller; the worker applies it at the
  // top of its next frame, so the cone-warp state is only ever touched by it.
  std::atomic<uint8_t> cone_warp_requested;
  std::atomic<int32_t> cone_warp_requested_frames;
  // Set when the worker no longer touches the tester apart from its reference.
  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool ended;
  // Set when the caller stopped waiting for a worker stuck in its source: no
  // callback is made after that.
  std::mutex callback_mutex;
  bool abandoned;
  // The caller and the worker each hold one; the last to let go frees the tester.
  std::atomic<int> references;
};

namespace {

// The worker's own objects, alive from its start to its end.
struct WorkerState {
  qvasic_emulator_t *source = nullptr;
  qvtypes_scan_ic_scheme_v5_t *scheme_v6 = nullptr;
  qvframe_scan_ic_t *receive = nullptr;
  qvframe_scan_ic_t *reassembly = nullptr;
  int64_t nbr_frames_taken = 0;
  bool write_failure_reported = false;
};

void destroy_tester(qvsigproc_tester_t *t) {
  if (t->fixpoint_geometry) qvtypes_fixpoint_geometry_free(t->fixpoint_geometry);
  if (t->signal_quality) qvsignalquality_free(t->signal_quality);
  if (t->writer) {
    if (t->sequence_header) qvdata_destroy_sequence_header(t->sequence_header);
    qvdata_destroy_writer(t->writer);
  } else if (t->sequence_header) {
    qvdata_destroy_sequence_header(t->sequence_header);
  }
  free(t->recording_path);
  t->~qvsigproc_tester();
  free(t);
}

void release(qvsigproc_tester_t *t) {
  if (t->references.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_tester(t);
}

bool worker_ended(qvsigproc_tester_t *t) {
  std::lock_guard<std::mutex> lock(t->end_mutex);
  return t->ended;
}

void report(qvsigproc_tester_t *t, int32_t event) {
  std::lock_guard<std::mutex> lock(t->callback_mutex);
  if (!t->abandoned && t->callback) t->callback(event);
}

bool is_alive(const qvsigproc_tester_t *t) { return (t->run_flags.load() & kAlive) != 0; }
bool stop_requested(const qvsigproc_tester_t *t) { return (t->run_flags.load() & kStop) != 0; }

// Waits a bounded time for the worker to end, then joins it; a worker still
// blocked in its source is detached and frees the tester itself when it ends.
void stop_worker(qvsigproc_tester_t *t) {
  if (!t->thread.joinable()) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(t->end_mutex);
    ended = platform::clock_get()->wait_for(lock, t->end_cv, uint64_t{QVSIGPROC_TESTER_STOP_WAIT_MS} * 1000,
                                            [t] { return t->ended; });
  }
  if (ended) {
    t->thread.join();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(t->callback_mutex);
    t->abandoned = true;
  }
  QV_ERROR("ScanIC thread did not stop within %d ms; it ends on its own\n", QVSIGPROC_TESTER_STOP_WAIT_MS);
  t->thread.detach();
}

// Ending the worker: alive cleared and stop set in one store, the source
// stopped and destroyed, the worker's own buffers and scheme freed. The
// analysis context keeps its sums and results.
void end_worker(qvsigproc_tester_t *t, WorkerState &w) {
  t->run_flags.store(kStop);
  if (w.source) {
    if (qvasic_emulator_get_state(w.source) == STATE_STARTED) qvasic_emulator_stop(w.source);
    qvasic_emulator_destroy(w.source);
    w.source = nullptr;
  }
  if (w.scheme_v6) qvtypes_scan_ic_scheme_v5_destroy(w.scheme_v6);
  if (w.receive) qvframe_scan_ic_destroy(w.receive);
  if (w.reassembly) qvframe_scan_ic_destroy(w.reassembly);
  w = WorkerState{};
}

// Opens the recording and writes its sequence header; false when either fails.
bool open_recording(qvsigproc_tester_t *t, qvasic_emulator_t *source, const qvasic_emulator_config_t &cfg) {
  const uint32_t variable_flags = qvdata_scan_ic_variable_flags_set(0, 0, t->warm_up_frames.load() > 0 ? 2 : 1);
  qvdata_pds_parameters_t *pds = qvasic_emulator_create_pds_parameters(source);
  t->writer = qvdata_create_writer(t->recording_path, QVIPC_TYPE_FILE);
  if (!t->writer) {
    QV_ERROR("Could not open the recording %s: %s\n", t->recording_path, strerror(errno));
    if (pds) qvdata_pds_parameters_destroy(pds);
    return false;
  }
  const qvtypes_geometry_t *geometry = qvasic_emulator_get_geometry(source);
  t->sequence_header = qvdata_scan_ic_create_sequence_header(
      cfg.product_name, qvlib_get_version(), QVSIGPROC_TESTER_CREATOR, static_cast<uint32_t>(time(nullptr)), cfg.edac,
      static_cast<uint32_t>(cfg.source_setting), cfg.source_figure, static_cast<uint32_t>(cfg.frame_version),
      static_cast<uint32_t>(cfg.frame_parameter), cfg.frame_flag != 0,
      geometry ? qvtypes_geometry_clone(geometry) : nullptr, cfg.integration, cfg.fixed_gain, variable_flags, pds);
  if (!qvdata_write_sequence_header(t->writer, t->sequence_header)) {
    QV_ERROR("Could not write the sequence header of %s: %s\n", t->recording_path, strerror(errno));
    return false;
  }
  return true;
}

// A cone-warp start the caller asked for since the last frame.
void apply_cone_warp_request(qvsigproc_tester_t *t) {
  if (!t->cone_warp_requested.exchange(0)) return;
  qvsignalquality_cone_warp_reset(t->signal_quality);
  t->cone_warp_frames_done.store(0);
  t->cone_warp_frames.store(t->cone_warp_requested_frames.load());
  t->cone_detect_done.store(0);
}

void cone_detection(qvsigproc_tester_t *t, const qvframe_scan_ic_t *frame) {
  qvsignalquality_t *sq = t->signal_quality;
  const int64_t min_accepted = t->min_accepted_frames.load();
  const int64_t max_rejected = t->max_rejected_frames.load();
  qvsignalquality_cone_warp_add_detect(sq, frame);
  if (qvsignalquality_cone_is_detected(sq)) {
    t->cone_detect_done.store(1);
    report(t, QVSIGPROC_TESTER_EVENT_CONE_DETECTED);
  } else if (qvsignalquality_cone_warp_is_complete(sq) &&
             static_cast<int64_t>(qvsignalquality_cone_warp_get_nbr_accepted_frames(sq)) >= min_accepted) {
    t->cone_detect_done.store(1);
    qvsignalquality_cone_set_detected(sq);
    report(t, QVSIGPROC_TESTER_EVENT_CONE_DETECTED);
  } else if (static_cast<int64_t>(qvsignalquality_cone_warp_get_nbr_rejected_frames(sq)) == max_rejected) {
    t->cone_detect_done.store(1);
    report(t, QVSIGPROC_TESTER_EVENT_CONE_DETECT_GAVE_UP);
  }
}

// The analysis of one frame taken; `frame` is null when a version-6 frame
// could not be reassembled (it is counted, but not analysed).
void analyse(qvsigproc_tester_t *t, WorkerState &w, const qvframe_scan_ic_t *frame, uint8_t ftype) {
  qvsignalquality_t *sq = t->signal_quality;
  w.nbr_frames_taken++;
  if (!t->warm_up_done.load()) {
    if (ftype == SCAN_IC_FTYPE_ACTIVE_PEN && frame) qvsignalquality_add(sq, frame);
    if (w.nbr_frames_taken == t->warm_up_frames.load()) {
      report(t, QVSIGPROC_TESTER_EVENT_WARM_UP_DONE);
      t->warm_up_done.store(1);
    }
    return;
  }
  if (!frame) return;
  if (!t->signal_quality_done.load()) {
    qvsignalquality_add(sq, frame);
    if (static_cast<int64_t>(qvsignalquality_get_nbr_frames(sq)) == t->signal_quality_frames.load()) {
      t->signal_quality_done.store(1);
      report(t, QVSIGPROC_TESTER_EVENT_SIGNAL_QUALITY_DONE);
    }
  }
  if (!t->cone_warp_frames_done.load()) {
    const int64_t background_frames = t->cone_warp_frames.load();
    if (background_frames == 0) return;
    qvsignalquality_cone_warp_add_background(sq, frame);
    if (static_cast<int64_t>(qvsignalquality_cone_warp_get_nbr_background_frames(sq)) == background_frames) {
      t->cone_warp_frames_done.store(1);
      report(t, QVSIGPROC_TESTER_EVENT_CONE_WARP_BACKGROUND_DONE);
    }
    if (!t->cone_warp_frames_done.load()) return;
  }
  if (t->max_rejected_frames.load() != 0 && !t->cone_detect_done.load()) cone_detection(t, frame);
}

void record(qvsigproc_tester_t *t, WorkerState &w) {
  if (!t->writer) return;
  qvdata_scan_ic_frame_t *rec = qvdata_scan_ic_create_frame(w.receive);
  if (!qvdata_scan_ic_write_frame(t->writer, rec, 1) && !w.write_failure_reported) {
    QV_ERROR("Could not record frame %u to %s: %s\n", static_cast<unsigned>(SCAN_IC_GET_FNUM(w.receive)),
             t->recording_path, strerror(errno));
    w.write_failure_reported = true;
  }
  qvdata_destroy_frame(rec);
}

// Makes sure the reassembly buffer holds `size` bytes.
void reserve_reassembly(WorkerState &w, uint32_t size) {
  if (w.reassembly && w.reassembly->size >= size) return;
  if (w.reassembly) qvframe_scan_ic_destroy(w.reassembly);
  w.reassembly = qvframe_scan_ic_create(size);
}

// The largest frame of the version-6 scheme (either form).
uint32_t scheme_frame_size(const qvtypes_scan_ic_scheme_v5_t *scheme) {
  return static_cast<uint32_t>(std::max({scheme->frame_size[0], scheme->frame_size[1], 0}));
}

void frame_loop(qvsigproc_tester_t *t, WorkerState &w) {
  for (;;) {
    const int irq = qvasic_emulator_wait_for_irq(w.source);
    if (irq != 0) {
      QV_INFO("ASIC emulator stopped at IRQ! (%d)\n", irq);
      return;
    }
    if (!w.receive) {
      const int32_t frame_size = qvasic_emulator_get_frame_size(w.source);
      if (frame_size <= 0) {
        qvlog_printf("Assert '%s' failed at %s %s:%d \n", "frame_size > 0", QV_FILE, __func__, __LINE__);
        return;
      }
      w.receive = qvframe_scan_ic_create(static_cast<uint32_t>(frame_size));
      // Room for a reassembled scan frame even when the first frame is a
      // smaller one (an active-pen frame).
      reserve_reassembly(w, std::max(static_cast<uint32_t>(frame_size), scheme_frame_size(w.scheme_v6)));
    }
    const uint32_t args = t->warm_up_done.load() ? 0 : QVSIGPROC_TESTER_WARM_UP_ARGS;
    qvframe_scan_ic_t *received = qvasic_emulator_receive_next_frame(w.source, w.receive, args);
    if (!received) {
      QV_INFO("ASIC emulator stopped at receive! (%d)\n", 0);
      return;
    }
    w.receive = received;
    apply_cone_warp_request(t);

    const uint8_t fvers = SCAN_IC_GET_FVERS(w.receive);
    const uint8_t ftype = SCAN_IC_GET_FTYPE(w.receive);
    if (fvers <= SCAN_IC_LEGACY_MAX_FVERS && ftype != SCAN_IC_FTYPE_ACTIVE_PEN) {
      QV_ERROR("FVERS %i not supported\n", fvers);
      return;
    }
    const qvframe_scan_ic_t *frame = w.receive;
    if (fvers == SCAN_IC_FVERS_V6) {
      reserve_reassembly(w, std::max(w.receive->size, scheme_frame_size(w.scheme_v6)));
      int early_count = 0;
      const bool unpacked = qvframe_scan_ic_unpack_transport_layer(w.receive->bytes, w.receive->size,
                                                                   w.reassembly->bytes, w.reassembly->size,
                                                                   &early_count, w.scheme_v6);
      // A frame the transport layer could not lay out would hand the analysis
      // what the buffer held before: it is not analysed.
      frame = unpacked ? w.reassembly : nullptr;
    }
    // The analysis reads a frame's length from its buffer size; a buffer that
    // once held a larger frame is bigger than the frame in it.
    qvframe_scan_ic_t view{};
    if (frame) {
      view.bytes = frame->bytes;
      view.size = std::min<uint32_t>(SCAN_IC_GET_FSIZE(frame), frame->size);
    }
    analyse(t, w, frame ? &view : nullptr, ftype);
    record(t, w);
    if (stop_requested(t)) return;
  }
}

int scanIC_worker(qvsigproc_tester_t *t) {
  qvlog_printf("#Version: %s\n", qvlib_get_version());
  qvasic_emulator_config_t cfg;
  qvasic_emulator_config_init(&cfg, t->source_is_file, t->source_path);

  WorkerState w;
  w.source = qvasic_emulator_create(&cfg);
  if (!w.source) {
    QV_SYSLOG_CRITICAL("Failed to setup ASIC emulator!\n");
    t->run_flags.fetch_or(kStop);
    return 0;
  }
  if (t->recording_path && !open_recording(t, w.source, cfg)) {
    end_worker(t, w);
    return 0;
  }
  const qvtypes_fixpoint_geometry_t *fixpoint_geometry = qvasic_emulator_get_fixpoint_geometry(w.source);
  const qvtypes_geometry_t *geometry = qvasic_emulator_get_geometry(w.source);
  if (!fixpoint_geometry || !geometry) {
    QV_ERROR("The frame source has no geometry\n");
    end_worker(t, w);
    return 0;
  }
  t->fixpoint_geometry = qvtypes_fixpoint_geometry_clone(fixpoint_geometry);
  t->signal_quality = t->fixpoint_geometry ? qvsignalquality_create(t->fixpoint_geometry, &t->config) : nullptr;
  if (!t->signal_quality) {
    QV_ERROR("The signal-quality analysis refused the geometry\n");
    end_worker(t, w);
    return 0;
  }
  w.scheme_v6 = qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry);
  if (!w.scheme_v6) {
    QV_ERROR("No version-6 scan-IC scheme for the geometry\n");
    end_worker(t, w);
    return 0;
  }
  if (qvasic_emulator_start(w.source) != 0) {
    end_worker(t, w);
    return 0;
  }
  t->came_alive.store(1);
  t->run_flags.fetch_or(kAlive);
  if (!stop_requested(t)) frame_loop(t, w);
  end_worker(t, w);
  return 0;
}

void worker_main(qvsigproc_tester_t *t) {
  // Named, so that a worker left to end on its own can be told apart from
  // the process's other threads (in a debugger, top -H, or a test).
  pthread_setname_np(pthread_self(), QVSIGPROC_TESTER_THREAD_NAME);
  scanIC_worker(t);
  {
    std::lock_guard<std::mutex> lock(t->end_mutex);
    t->ended = true;
    t->end_cv.notify_all();
  }
  release(t);
}

}  // namespace

qvsigproc_tester_t *qvsigproc_tester_create(qvsigproc_tester_callback_t callback, const char *source_path,
                                            int32_t warm_up_frames, int32_t signal_quality_frames,
                                            const qvsignalquality_config_t *config, const char *recording_path) {
  QV_ASSERT(config != nullptr);
  auto *t = new (QV_CALLOC(1, sizeof(qvsigproc_tester_t))) qvsigproc_tester_t();
  t->source_is_file = source_path != nullptr;
  t->warm_up_frames.store(warm_up_frames);
  t->signal_quality_frames.store(signal_quality_frames);
  t->config = *config;
  if (source_path) {
    strncpy(t->source_path, source_path, QVSIGPROC_TESTER_SOURCE_PATH_MAX);
    t->source_path[QVSIGPROC_TESTER_SOURCE_PATH_MAX] = '\0';
  }
  t->callback = callback;
  if (recording_path) t->recording_path = qvstrndup(recording_path, strlen(recording_path));

  t->references.store(2);
  try {
    t->thread = std::thread(worker_main, t);
  } catch (const std::system_error &) {
    QV_SYSERROR();
    t->references.store(1);
    t->ended = true;
  }

  for (int poll = 0; !t->came_alive.load() && poll < QVSIGPROC_TESTER_START_POLLS; poll++) {
    if (worker_ended(t)) break;
    clock_sleep_ms(QVSIGPROC_TESTER_START_POLL_MS);
  }
  if (t->came_alive.load()) return t;

  t->run_flags.fetch_or(kStop);
  stop_worker(t);
  release(t);
  return nullptr;
}

void qvsigproc_tester_free(qvsigproc_tester_t *t) {
  if (!t) return;
  QV_ASSERT(std::this_thread::get_id() != t->thread.get_id());
  t->run_flags.fetch_or(kStop);
  stop_worker(t);
  release(t);
}

int qvsigproc_tester_is_alive(const qvsigproc_tester_t *t) {
  QV_ASSERT(t != nullptr);
  return is_alive(t) ? 1 : 0;
}

qvsignalquality_data_t *qvsigproc_tester_get_signal_quality(qvsigproc_tester_t *s) {
  QV_ASSERT(s != nullptr);
  // Once the worker has ended it no longer touches the context: a result
  // whose event was reported is handed out still.
  if (!is_alive(s) && !s->signal_quality_done.load()) {
    QV_ERROR("ScanIC thread is not alive\n\n");
    return nullptr;
  }
  QV_ASSERT(s->signal_quality != NULL);
  return qvsignalquality_get_data(s->signal_quality);
}

qvsignalquality_cone_warp_data_t *qvsigproc_tester_get_cone_warp(qvsigproc_tester_t *s) {
  QV_ASSERT(s != nullptr);
  if (!is_alive(s) && !s->cone_detect_done.load()) {
    QV_ERROR("ScanIC thread is not alive\n\n");
    return nullptr;
  }
  QV_ASSERT(s->signal_quality != NULL);
  return qvsignalquality_get_cone_warp_data(s->signal_quality);
}

void qvsigproc_tester_cone_warp_start(qvsigproc_tester_t *t, int32_t background_frames) {
  QV_ASSERT(t != nullptr);
  // Detection is off at once; the cone-warp state itself is reset by the
  // worker between frames.
  t->max_rejected_frames.store(0);
  t->min_accepted_frames.store(0);
  t->cone_warp_requested_frames.store(background_frames);
  t->cone_warp_requested.store(1);
}

void qvsigproc_tester_cone_detect_start(qvsigproc_tester_t *t, int32_t min_accepted_frames,
                                        int32_t max_rejected_frames) {
  QV_ASSERT(t != nullptr);
  t->min_accepted_frames.store(min_accepted_frames);
  t->cone_detect_done.store(0);
  t->max_rejected_frames.store(max_rejected_frames);
}
