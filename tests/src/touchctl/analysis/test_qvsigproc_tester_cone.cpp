// The signal-processing tester measuring a synthetic cone from a recording:
// empty glass for the warm-up and the background, then a cone held still,
// then (in some runs) the cone moved. The caller starts the cone-warp
// background on -9 and the detection on -11 from the event callback, so every
// frame of the recording meets the stage the run means it for.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "tests/support/synthetic_cone.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "touchctl/analysis/qvsigproc_tester.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using synthetic_cone::Profile;
using synthetic_cone::Rig;
using Bytes = std::vector<uint8_t>;

using TesterPtr = std::unique_ptr<qvsigproc_tester_t, FreeWith<qvsigproc_tester_free>>;

// ---- The caller, driven by the tester's events ---------------------------------

struct Caller {
  std::mutex mutex;
  std::condition_variable cv;
  qvsigproc_tester_t *tester = nullptr;  // published once create has returned
  std::vector<int32_t> events;
  int32_t background_frames = 0;
  int32_t min_accepted = 0;
  int32_t max_rejected = 0;
  // Detection frames counted by the analysis when -12 came.
  uint32_t accepted_at_detection = 0;
  uint32_t rejected_at_detection = 0;
};
Caller g_caller;

void on_event(int32_t event) {
  std::unique_lock<std::mutex> lock(g_caller.mutex);
  g_caller.events.push_back(event);
  // -9 can come before create has returned.
  g_caller.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_caller.tester != nullptr; });
  qvsigproc_tester_t *t = g_caller.tester;
  if (!t) return;
  if (event == QVSIGPROC_TESTER_EVENT_WARM_UP_DONE) {
    qvsigproc_tester_cone_warp_start(t, g_caller.background_frames);
  } else if (event == QVSIGPROC_TESTER_EVENT_CONE_WARP_BACKGROUND_DONE) {
    qvsigproc_tester_cone_detect_start(t, g_caller.min_accepted, g_caller.max_rejected);
  } else if (event == QVSIGPROC_TESTER_EVENT_CONE_DETECTED) {
    const qvsignalquality_cone_warp_data_t *d = qvsigproc_tester_get_cone_warp(t);
    if (d) {
      g_caller.accepted_at_detection = qvsignalquality_cone_warp_get_nbr_accepted_frames(d->signal_quality);
      g_caller.rejected_at_detection = qvsignalquality_cone_warp_get_nbr_rejected_frames(d->signal_quality);
    }
  }
}

bool wait_until_ended(const qvsigproc_tester_t *t) {
  for (int i = 0; i < 10000 && qvsigproc_tester_is_alive(t); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !qvsigproc_tester_is_alive(t);
}

// ---- Frames of the synthetic cone ------------------------------------------------

// Raw version-5 frames of the rig's geometry whose decoded values are the
// rig's matrices: a decoded value is c * exp((sample + gain offset) / 4096),
// so a line's sample is 4096 ln(2 level) and a transmission T lowers it by
// 4096 ln(1 / T).
class ConeFrames {
 public:
  explicit ConeFrames(const Rig &rig) : rig_(rig) {
    scheme_.reset(qvtypes_scan_ic_scheme_v5_create_from_geometry(rig.geometry.get()));
    EXPECT_NE(scheme_, nullptr);
    if (scheme_) builder_ = sim::make_v5_frame_builder(rig.geometry.get(), scheme_.get());
  }
  bool ok() const { return builder_ != nullptr; }

  Bytes empty_glass() { return make(nullptr, 0, 0); }
  Bytes cone(float x, float y, const Profile &p = {}) { return make(&p, x, y); }

 private:
  Bytes make(const Profile *p, float x, float y) {
    builder_->set_block_gain(1 << 5);  // bit gain 0
    builder_->set_sample_fn([this, p, x, y](int d, int e) -> uint16_t {
      const float level = rig_.background(e, d);
      if (level <= 0) return 0;
      const float t = p ? p->at(rig_.rho(e, d, x, y)) : 1.0f;
      return static_cast<uint16_t>(std::lround(4096.0 * std::log(2.0 * level * t)));
    });
    return builder_->next();
  }

  const Rig &rig_;
  SchemeV5Ptr scheme_;
  std::unique_ptr<sim::FrameBuilder> builder_;
};

void write_recording(const std::string &path, const qvtypes_geometry_t *g, const std::vector<Bytes> &frames) {
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr) << path;
  SequenceHeaderPtr h(qvdata_scan_ic_create_sequence_header("cone-test", "lib 0", "test", 1700000000, 7, 1, 150.015f,
                                                            5, 0, true, qvtypes_geometry_clone(g), 20, -1, 0, nullptr));
  EXPECT_TRUE(qvdata_write_sequence_header(w, h.get()));
  for (const Bytes &b : frames) {
    sim::FramePtr raw = sim::to_frame(b);
    qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
    EXPECT_TRUE(qvdata_scan_ic_write_frame(w, f, 1));
    qvdata_destroy_frame(f);
  }
  qvdata_destroy_writer(w);
}

// The cone rig: a 360 x 280 mm display with a component about every 6 mm
// (212 of each kind), on scan controllers of 12 channels.
Rig cone_rig() { return Rig(synthetic_cone::frame({60, 46, 60, 46}, 360, 280, 5, 12)); }

TEST(SigprocTesterCone, DetectionEndsWithTheConeMeasured) {
  constexpr float kX = 190.5f, kY = 131.25f;  // the cone, off the component grid
  constexpr int kWarmUp = 2, kBackground = 3;
  struct Case {
    const char *name;
    int still;  // frames of the cone held still
    int moved;  // then frames of the cone moved 30 mm
    int32_t min_accepted;
    std::vector<int32_t> events;
    bool measured;
    float position_tolerance;  // mm
    uint32_t accepted;         // detection frames accepted when -12 came
  };
  const std::vector<Case> cases = {
      // The first still frame changes the centre mean (rejected), the next
      // ones are accepted; the warp is complete at the sixth accepted frame.
      // Moving the cone ends the detection. The last result was computed
      // with the moved frame averaged in (the analysis takes it out again
      // only afterwards), which pulls the fitted centre towards the move.
      {"cone moved", 9, 2, 100, {-9, -10, -11, -12}, true, 3.0f, 8},
      // A complete warp with enough accepted frames ends it too; the tester
      // then marks the measurement done, so later frames are not counted.
      {"complete warp, enough accepted frames", 12, 0, 3, {-9, -10, -11, -12}, true, 0.5f, 6},
      {"complete warp, then enough accepted frames", 12, 0, 8, {-9, -10, -11, -12}, true, 0.5f, 8},
      {"complete warp, too few accepted frames", 12, 0, 100, {-9, -10, -11}, false, 0.0f, 0},
  };
  const Rig rig = cone_rig();
  ConeFrames frames(rig);
  ASSERT_TRUE(frames.ok());
  TempDir tmp;
  ASSERT_FALSE(tmp.dir().empty());
  const std::string path = tmp.path("cone.qvd");

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> recording;
    for (int i = 0; i < kWarmUp + kBackground; i++) recording.push_back(frames.empty_glass());
    for (int i = 0; i < c.still; i++) recording.push_back(frames.cone(kX, kY));
    for (int i = 0; i < c.moved; i++) recording.push_back(frames.cone(kX + 30, kY));
    write_recording(path, rig.geometry.get(), recording);
    {
      std::lock_guard<std::mutex> lock(g_caller.mutex);
      g_caller.events.clear();
      g_caller.accepted_at_detection = g_caller.rejected_at_detection = 0;
      g_caller.background_frames = kBackground;
      g_caller.min_accepted = c.min_accepted;
      g_caller.max_rejected = 50;
    }

    CaptureLog log;
    qvsignalquality_config_t config = signal_quality_test_config();
    TesterPtr t(qvsigproc_tester_create(on_event, path.c_str(), kWarmUp, 2, &config, nullptr));
    ASSERT_NE(t, nullptr) << log.text();
    {
      std::lock_guard<std::mutex> lock(g_caller.mutex);
      g_caller.tester = t.get();
      g_caller.cv.notify_all();
    }
    ASSERT_TRUE(wait_until_ended(t.get()));
    EXPECT_TRUE(log.contains("ASIC emulator stopped at IRQ! (1)")) << log.text();
    std::vector<int32_t> events;
    {
      std::lock_guard<std::mutex> lock(g_caller.mutex);
      events = g_caller.events;
      g_caller.tester = nullptr;
    }
    EXPECT_EQ(events, c.events);

    const qvsignalquality_cone_warp_data_t *d = qvsigproc_tester_get_cone_warp(t.get());
    if (!c.measured) {
      // Detection never ended: the result is not handed out after the end.
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nbr_background_frames, static_cast<uint32_t>(kBackground));
    EXPECT_TRUE(qvsignalquality_cone_is_detected(d->signal_quality));
    EXPECT_EQ(d->warp_valid, 1);
    ASSERT_EQ(d->position_valid, 1);
    EXPECT_NEAR(d->position_x / 256.0, kX, c.position_tolerance);
    EXPECT_NEAR(d->position_y / 256.0, kY, c.position_tolerance);
    // The frames after -12 were not counted.
    EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_accepted_frames(d->signal_quality), g_caller.accepted_at_detection);
    EXPECT_EQ(qvsignalquality_cone_warp_get_nbr_rejected_frames(d->signal_quality), g_caller.rejected_at_detection);
    EXPECT_EQ(g_caller.accepted_at_detection, c.accepted);
  }
}

}  // namespace
