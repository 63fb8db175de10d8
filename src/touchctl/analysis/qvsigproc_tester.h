// The signal-processing tester: one measurement of the light path.
//
// A tester opens a frame source (a live touch controller, or a recording,
// dump or stream named by a path), feeds its frames to the signal-quality
// analysis and, on request, to the cone-warp measurement, optionally records
// every frame into a recorded-frame stream, and tells its caller through a
// callback when a stage is reached:
//
//   -9  warm-up done (warm_up_frames frames taken)
//   -10 signal-quality frames collected (the scan-frame count reached
//       signal_quality_frames)
//   -11 cone-warp background collected
//   -12 cone detected
//   -13 cone detection gave up (max_rejected_frames rejected frames)
//
// All frame work runs on the tester's own worker thread; the callback is
// called on that thread, and the worker takes no further frame until it
// returns. The caller's thread creates the tester, starts the cone-warp
// stages, polls whether the worker still runs, fetches results and frees the
// tester.
//
// Results: the getters return the analysis context's own result objects,
// valid until the tester is freed; keep a clone
// (qvsignalquality_data_clone, qvsignalquality_cone_warp_data_clone) to hold
// one longer. Read the signal-quality result only after -10, the cone-warp
// result only after -12 or -13: from then on the worker no longer adds to it.
// A result whose event was reported stays readable after the worker has
// ended (a recording that runs out right after the event keeps its result).
#pragma once

#include <cstdint>

#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/analysis/qvsignalquality_cone_warp.h"

// Event codes given to the callback.
#define QVSIGPROC_TESTER_EVENT_WARM_UP_DONE (-9)
#define QVSIGPROC_TESTER_EVENT_SIGNAL_QUALITY_DONE (-10)
#define QVSIGPROC_TESTER_EVENT_CONE_WARP_BACKGROUND_DONE (-11)
#define QVSIGPROC_TESTER_EVENT_CONE_DETECTED (-12)
#define QVSIGPROC_TESTER_EVENT_CONE_DETECT_GAVE_UP (-13)

// Most characters kept of a source path.
#define QVSIGPROC_TESTER_SOURCE_PATH_MAX 255
// Polls of 10 ms waiting for the worker to come alive (about 5 s).
#define QVSIGPROC_TESTER_START_POLLS 500
#define QVSIGPROC_TESTER_START_POLL_MS 10
// Longest wait, in milliseconds, for the worker to end when the tester is
// freed (or a create fails). A worker still blocked in its frame source after
// that is left to finish on its own: it frees the tester when it ends.
#define QVSIGPROC_TESTER_STOP_WAIT_MS 5000
// Argument word queued for the controller with every frame of the warm-up.
#define QVSIGPROC_TESTER_WARM_UP_ARGS 0x81u
// Creator written into recordings.
#define QVSIGPROC_TESTER_CREATOR "qvsigproc_tester"
// Name of the worker thread (at most 15 characters, as the system keeps it).
#define QVSIGPROC_TESTER_THREAD_NAME "qvsigproc"

typedef struct qvsigproc_tester qvsigproc_tester_t;

// Event callback, called on the worker thread.
typedef void (*qvsigproc_tester_callback_t)(int32_t event);

// Starts a tester and waits (up to about 5 s on the process clock) for its
// worker to come alive. source_path null: the live controller; otherwise a
// recording, dump or stream (at most 255 characters are kept). config is
// copied. recording_path null: no recording; otherwise every frame taken is
// recorded there. Null when the worker did not come alive (the source could
// not be made or started, or the recording could not be opened).
qvsigproc_tester_t *qvsigproc_tester_create(qvsigproc_tester_callback_t callback, const char *source_path,
                                            int32_t warm_up_frames, int32_t signal_quality_frames,
                                            const qvsignalquality_config_t *config, const char *recording_path);
// Ends the worker (after the frame in hand) and frees the tester with all it
// owns. Returns after at most QVSIGPROC_TESTER_STOP_WAIT_MS even when the
// frame source never delivers again. Null is ignored.
void qvsigproc_tester_free(qvsigproc_tester_t *tester);

// 1 while the worker runs and takes frames, 0 once it has ended.
int qvsigproc_tester_is_alive(const qvsigproc_tester_t *tester);

// The analysis context's own signal-quality result, brought up to date; null
// (with a message) when the worker has ended before -10 was reported.
qvsignalquality_data_t *qvsigproc_tester_get_signal_quality(qvsigproc_tester_t *tester);
// The cone-warp state's own result; null (with a message) when the worker has
// ended before -12 or -13 was reported for the current detection.
qvsignalquality_cone_warp_data_t *qvsigproc_tester_get_cone_warp(qvsigproc_tester_t *tester);

// Starts a cone-warp measurement with background_frames background frames
// (0: none). The worker resets the cone-warp state at the top of its next
// frame; detection is off until qvsigproc_tester_cone_detect_start. The
// signal-quality accumulation is not touched.
void qvsigproc_tester_cone_warp_start(qvsigproc_tester_t *tester, int32_t background_frames);
// Starts (or restarts with new limits) the cone detection of the current
// measurement: it ends with -12 when a cone is detected, or once a complete
// warp has min_accepted_frames accepted frames, and with -13 after
// max_rejected_frames rejected frames (0: no detection).
void qvsigproc_tester_cone_detect_start(qvsigproc_tester_t *tester, int32_t min_accepted_frames,
                                        int32_t max_rejected_frames);
