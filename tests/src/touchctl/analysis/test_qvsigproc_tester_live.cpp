// The signal-processing tester on the simulated touch controller: frames
// flow from the device through the live frame source, the warm-up's argument
// word reaches the controller before the warm-up's frames only, the analysis
// gets its frames, freeing the tester stops the controller, and a recording
// made from the live source holds every frame taken.
//
// The tester waits on the process clock for its worker to start and to stop,
// so this runs on the real clock, with an unpaced controller.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "sim/sim_frame_producer.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "tests/support/tester_events.h"
#include "tests/support/touchctl_objects.h"
#include "tests/support/sim_bed.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchctl/analysis/qvsigproc_tester.h"

namespace {

using TesterPtr = std::unique_ptr<qvsigproc_tester_t, FreeWith<qvsigproc_tester_free>>;

void on_event(int32_t event) { tester_events::record(event); }
std::vector<int32_t> wait_for_events(size_t n) { return tester_events::wait_for(n); }

constexpr int32_t kWarmUp = 5;
constexpr int32_t kSignalQualityFrames = 4;

class SigprocTesterLive : public ::testing::Test, protected SimBed {
 protected:
  void SetUp() override {
    qvprotocol_param_reset();
    tester_events::clear();
    start_bus("controller", {{"controller.frame_rate_hz", "0"}});
    ASSERT_TRUE(wait_for_device());
  }
  void TearDown() override {
    backend.reset();
    bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  sim::ProducerRecord produced() { return sim::FrameProducer::of(*bus->devices().at(0))->record(); }
};

// One measurement (each stop of the controller waits out the source's flush
// reads on the real clock, so one run checks it all).
TEST_F(SigprocTesterLive, WarmUpArgumentsAnalysisStopAndRecording) {
  TempDir tmp;
  ASSERT_FALSE(tmp.dir().empty());
  const std::string path = tmp.path("live.qvd");

  CaptureLog log;
  qvsignalquality_config_t config = signal_quality_test_config();
  TesterPtr t(qvsigproc_tester_create(on_event, nullptr, kWarmUp, kSignalQualityFrames, &config, path.c_str()));
  ASSERT_NE(t, nullptr) << log.text();
  ASSERT_EQ(wait_for_events(2), (std::vector<int32_t>{-9, -10})) << log.text();
  ASSERT_TRUE(qvsigproc_tester_is_alive(t.get()));
  const qvsignalquality_data_t *d = qvsigproc_tester_get_signal_quality(t.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nbr_frames, static_cast<uint32_t>(kSignalQualityFrames));
  EXPECT_EQ(d->nbr_pen_frames, 0u);

  // Freeing the tester stops the controller: one acquisition, ended by STOP.
  t.reset();
  const sim::ProducerRecord r = produced();
  EXPECT_EQ(r.starts, std::vector<std::string>{"ATFP"});
  EXPECT_EQ(r.stops, 1u);
  EXPECT_TRUE(settings().acquisition.empty());
  EXPECT_FALSE(sim::FrameProducer::of(*bus->devices().at(0))->streaming());

  // One 0x81 word for each warm-up frame taken, at most one sent per frame,
  // none before the first frame and none late: the source reads up to two
  // frames ahead of the one taken and holds at most four words waiting.
  ASSERT_GT(r.frames.size(), static_cast<size_t>(kWarmUp + kSignalQualityFrames));
  EXPECT_EQ(settings().args, std::vector<uint32_t>(kWarmUp, QVSIGPROC_TESTER_WARM_UP_ARGS));
  EXPECT_TRUE(r.pending_args.empty());
  for (const sim::ProducedFrame &f : r.frames) {
    SCOPED_TRACE(f.frame_number);
    EXPECT_LE(f.args_before.size(), 1u);
    if (f.frame_number == 1 || f.frame_number > static_cast<uint32_t>(kWarmUp) + 2 + 4) {
      EXPECT_TRUE(f.args_before.empty());
    }
  }

  // The recording: the tester's header, then every frame taken, in order,
  // each as the controller made it (numbers 1 to n, the producer's sizes).
  ReaderPtr reader(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(reader, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(reader.get()));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qvdata_sequence_header_is_scan_ic(h.get()));
  EXPECT_STREQ(qvdata_get_creator(h.get()), QVSIGPROC_TESTER_CREATOR);
  EXPECT_EQ(qvdata_get_frame_format(h.get()).frame_version, 5u);
  EXPECT_EQ(qvdata_scan_ic_variable_flags_get(h.get()) & 3u, 2u);  // with a warm-up
  ASSERT_NE(qvdata_get_geometry(h.get()), nullptr);
  std::vector<uint32_t> numbers;
  while (auto *f = static_cast<qvdata_scan_ic_frame_t *>(qvdata_read_frame(reader.get()))) {
    const uint32_t n = SCAN_IC_GET_FNUM(f->frame);
    numbers.push_back(n);
    const bool known = n >= 1 && n <= r.frames.size();
    EXPECT_TRUE(known) << n;
    EXPECT_EQ(SCAN_IC_GET_FVERS(f->frame), 5);
    if (known) {
      EXPECT_EQ(SCAN_IC_GET_FSIZE(f->frame), r.frames[n - 1].size);
    }
    qvdata_destroy_frame(f);
  }
  ASSERT_GE(numbers.size(), static_cast<size_t>(kWarmUp + kSignalQualityFrames));
  for (size_t i = 0; i < numbers.size(); i++) EXPECT_EQ(numbers[i], i + 1);
  // Only the frames the source had read ahead are missing.
  EXPECT_LE(r.frames.size(), numbers.size() + 2);
}

}  // namespace
