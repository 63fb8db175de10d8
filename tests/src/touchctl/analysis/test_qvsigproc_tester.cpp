// The signal-processing tester on recordings written by the stream writer:
// stage events in order, the warm-up, version-6 reassembly, the recording of
// every frame taken, cone-warp stages driven step by step over a FIFO, the
// source path limit, failed creation and freeing a tester whose source never
// delivers again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "tests/support/tester_events.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "base/qvlib_version.h"
#include "touchctl/analysis/qvsigproc_tester.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Events ------------------------------------------------------------------

void on_event(int32_t event) { tester_events::record(event); }
std::vector<int32_t> events() { return tester_events::all(); }
// Waits (real time, bounded) until n events have been reported.
bool wait_for_events(size_t n) { return tester_events::wait_for(n).size() >= n; }

// Waits (real time, bounded) until the worker has ended.
bool wait_until_ended(const qvsigproc_tester_t *t) {
  for (int i = 0; i < 10000 && qvsigproc_tester_is_alive(t); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !qvsigproc_tester_is_alive(t);
}

// Tester workers of the process, told by their thread name: a sanitizer's or
// the toolkit's own threads may come and go meanwhile.
int nbr_workers() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == QVSIGPROC_TESTER_THREAD_NAME) n++;
  }
  closedir(d);
  return n;
}

// Waits (real time, bounded) until the process is back to n workers: a worker
// left to end on its own has then freed its tester.
bool wait_for_workers(int n) {
  for (int i = 0; i < 10000 && nbr_workers() > n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nbr_workers() <= n;
}

// ---- Fixtures ----------------------------------------------------------------

using SchemePtr = SchemeV5Ptr;
using HeaderPtr = SequenceHeaderPtr;
using TesterPtr = std::unique_ptr<qvsigproc_tester_t, FreeWith<qvsigproc_tester_free>>;

GeometryPtr load_geometry(const char *name) { return load_geometry_fixture(name); }


// Frames of one stream, told by letters: S a progressive scan frame, P an
// active-pen frame (both of the stream's version; version-6 scan frames in
// transport form, as a controller sends them), L a version-4 scan frame, Q a
// version-4 active-pen frame.
class Frames {
 public:
  Frames(const qvtypes_geometry_t *g, int fvers) : geometry_(g), fvers_(fvers) {
    scheme_.reset(fvers == 6 ? qvtypes_scan_ic_scheme_v6_create_from_geometry(g)
                             : qvtypes_scan_ic_scheme_v5_create_from_geometry(g));
    builder_ = sim::make_v5_frame_builder(g, scheme_.get());
    builder_->set_block_gain(1 << 5);  // bit gain 0
  }
  ~Frames() {
    legacy_builder_.reset();
    if (legacy_scheme_) qvtypes_scan_ic_scheme_destroy(legacy_scheme_);
    if (legacy_sampling_) qvtypes_raw_sampling_scheme_free(legacy_sampling_);
  }
  std::vector<Bytes> make(const std::string &kinds) {
    std::vector<Bytes> out;
    for (char k : kinds) {
      auto samples = [this](int d, int e) { return (uint16_t)(3000 + 11 * d + 7 * e + (count_ % 3)); };
      builder_->set_sample_fn(samples);
      count_++;
      if (k == 'S') {
        Bytes f = builder_->next();
        out.push_back(fvers_ == 6 ? sim::to_transport(f, scheme_.get()) : f);
      } else if (k == 'L') {
        if (!legacy_builder_) {
          legacy_scheme_ = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry_, &legacy_sampling_);
          legacy_builder_ = sim::make_legacy_frame_builder(geometry_, legacy_scheme_, 4);
        }
        legacy_builder_->set_sample_fn(samples);
        out.push_back(legacy_builder_->next());
      } else {
        sim::PacketHeader h;
        h.fvers = (uint8_t)(k == 'Q' ? 4 : fvers_);
        h.fsysid = geometry_->system_id;
        h.fnum = 1000 + count_;
        sim::ActivePenFields pen;
        pen.value_24 = 77;
        pen.bytes_36 = {40, 0, 0, 0};
        out.push_back(sim::make_active_pen_frame(pen, h));
      }
    }
    return out;
  }

 private:
  const qvtypes_geometry_t *geometry_;
  int fvers_;
  SchemePtr scheme_;
  std::unique_ptr<sim::FrameBuilder> builder_;
  qvtypes_raw_sampling_scheme_t *legacy_sampling_ = nullptr;
  qvtypes_scan_ic_scheme_t *legacy_scheme_ = nullptr;
  std::unique_ptr<sim::FrameBuilder> legacy_builder_;
  int count_ = 0;
};

// A recorded-frame stream written with the stream writer.
class Recording {
 public:
  Recording(const std::string &path, const qvtypes_geometry_t *g, int fvers) {
    writer_ = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
    EXPECT_NE(writer_, nullptr) << path;
    HeaderPtr h(qvdata_scan_ic_create_sequence_header("sigproc-test", "lib 0", "test", 1700000000, 7, 1, 150.015f,
                                                      (uint32_t)fvers, 0, true, qvtypes_geometry_clone(g), 20, -1, 0,
                                                      nullptr));
    EXPECT_TRUE(qvdata_write_sequence_header(writer_, h.get()));
  }
  ~Recording() { close(); }
  void write(const std::vector<Bytes> &frames) {
    for (const Bytes &b : frames) {
      sim::FramePtr raw = sim::to_frame(b);
      qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
      EXPECT_TRUE(qvdata_scan_ic_write_frame(writer_, f, 1));
      qvdata_destroy_frame(f);
    }
  }
  void close() {
    if (writer_) qvdata_destroy_writer(writer_);
    writer_ = nullptr;
  }

 private:
  qvdata_writer_t *writer_ = nullptr;
};

void write_recording(const std::string &path, const qvtypes_geometry_t *g, int fvers, const std::vector<Bytes> &frames) {
  Recording r(path, g, fvers);
  r.write(frames);
}

class SigprocTester : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry("small_four_sided.geometry");
    ASSERT_NE(geometry_, nullptr);
    tester_events::clear();
  }

  // Runs a tester over a recording of these frames until the recording runs out.
  TesterPtr run(int fvers, const std::string &kinds, int32_t warm_up, int32_t sq_frames,
                const char *recording_path = nullptr, std::vector<Bytes> *frames_out = nullptr) {
    Frames frames(geometry_.get(), fvers);
    std::vector<Bytes> f = frames.make(kinds);
    const std::string path = tmp_.path("source.qvd");
    write_recording(path, geometry_.get(), fvers, f);
    if (frames_out) *frames_out = f;
    qvsignalquality_config_t config = signal_quality_test_config();
    TesterPtr t(qvsigproc_tester_create(on_event, path.c_str(), warm_up, sq_frames, &config, recording_path));
    EXPECT_NE(t, nullptr);
    if (t) {
      EXPECT_TRUE(wait_until_ended(t.get()));
    }
    return t;
  }

  GeometryPtr geometry_;
  TempDir tmp_;
};

// ---- Stage events ------------------------------------------------------------

struct EventCase {
  const char *name;
  int fvers;
  const char *kinds;  // the recording
  int32_t warm_up;
  int32_t sq_frames;
  std::vector<int32_t> events;
  int nbr_frames;      // scan frames in the result (-1: no result after the end)
  int nbr_pen_frames;  // pen frames in the result
};

TEST_F(SigprocTester, StageEventsAndTheFramesThatReachTheAnalysis) {
  const std::vector<EventCase> cases = {
      {"warm-up, then exactly N scan frames", 5, "SSSSSSSS", 2, 3, {-9, -10}, 3, 0},
      {"one of each", 5, "SS", 1, 1, {-9, -10}, 1, 0},
      // Pen frames reach the analysis in the warm-up and after it, but only
      // scan frames count towards N; the warm-up's scan frames are not analysed.
      {"pen frames", 5, "PSPSPSS", 2, 2, {-9, -10}, 2, 3},
      {"pen frames between scan frames", 5, "SSPSPSS", 1, 3, {-9, -10}, 3, 2},
      {"too few scan frames after the warm-up", 5, "SSSSS", 2, 5, {-9}, -1, 0},
      {"no warm-up count", 5, "SSSS", 0, 1, {}, -1, 0},
      {"negative warm-up count", 5, "SSSS", -1, 1, {}, -1, 0},
      {"version-6 transport frames", 6, "SSSSS", 1, 3, {-9, -10}, 3, 0},
      // The first frame, a small pen frame, sizes the buffers; the scan
      // frames reassembled later are larger.
      {"version-6 pen frame first", 6, "PSSSS", 1, 3, {-9, -10}, 3, 1},
      {"version-6 pen frames between scan frames", 6, "SSPSPSS", 1, 3, {-9, -10}, 3, 2},
      // A legacy scan frame ends the worker at once; a legacy pen frame does not.
      {"legacy scan frame", 5, "SSLSS", 1, 3, {-9}, -1, 0},
      {"legacy pen frame", 5, "SSQSS", 1, 3, {-9, -10}, 3, 1},
  };
  for (const EventCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CaptureLog log;
    TesterPtr t = run(c.fvers, c.kinds, c.warm_up, c.sq_frames);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(events(), c.events);
    if (strchr(c.kinds, 'L')) {
      EXPECT_TRUE(log.contains("FVERS 4 not supported\n")) << log.text();
    } else {
      EXPECT_TRUE(log.contains("ASIC emulator stopped at IRQ! (1)")) << log.text();
    }
    qvsignalquality_data_t *d = qvsigproc_tester_get_signal_quality(t.get());
    if (c.nbr_frames < 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_TRUE(log.contains("ScanIC thread is not alive\n\n"));
    } else {
      // The recording ran out right after -10: the result is still there.
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->nbr_frames, (uint32_t)c.nbr_frames);
      EXPECT_EQ(d->nbr_pen_frames, (uint32_t)c.nbr_pen_frames);
    }
    // No cone-warp measurement ran: its result is not handed out after the end.
    EXPECT_EQ(qvsigproc_tester_get_cone_warp(t.get()), nullptr);
  }
}

// ---- Recording ---------------------------------------------------------------

TEST_F(SigprocTester, RecordingHoldsEveryFrameAsDelivered) {
  struct Case {
    const char *name;
    int fvers;
    const char *kinds;
    int32_t warm_up;
    uint32_t flag_field0;
  };
  const std::vector<Case> cases = {
      {"version 5 with warm-up and pen frames", 5, "PSSPSSS", 2, 2},
      {"version 6 in transport form, no warm-up", 6, "SPSSS", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string rec = tmp_.path("recorded.qvd");
    std::vector<Bytes> frames;
    TesterPtr t = run(c.fvers, c.kinds, c.warm_up, 2, rec.c_str(), &frames);
    ASSERT_NE(t, nullptr);
    t.reset();  // closes the recording

    ReaderPtr r(qvdata_create_reader(rec.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    HeaderPtr h(qvdata_read_sequence_header(r.get()));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(qvdata_sequence_header_is_scan_ic(h.get()));
    EXPECT_STREQ(qvdata_get_creator(h.get()), "qvsigproc_tester");
    EXPECT_STREQ(qvdata_get_library_version(h.get()), qvlib_get_version());
    // The source's values, as a reader of the source recording sees them.
    ReaderPtr sr(qvdata_create_reader(tmp_.path("source.qvd").c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(sr, nullptr);
    HeaderPtr sh(qvdata_read_sequence_header(sr.get()));
    ASSERT_NE(sh, nullptr);
    EXPECT_STREQ(qvdata_get_product_name(h.get()), "sigproc-test");
    EXPECT_EQ(qvdata_get_edac(h.get()), qvdata_get_edac(sh.get()));
    EXPECT_EQ(qvdata_scan_ic_get_integration(h.get()), qvdata_scan_ic_get_integration(sh.get()));
    EXPECT_EQ(qvdata_get_source_figure(h.get()), qvdata_get_source_figure(sh.get()));
    EXPECT_EQ(qvdata_get_frame_format(h.get()).frame_version, (uint32_t)c.fvers);
    EXPECT_EQ(qvdata_scan_ic_variable_flags_get(h.get()) & 3u, c.flag_field0);
    ASSERT_NE(qvdata_get_geometry(h.get()), nullptr);
    EXPECT_EQ(qvdata_get_geometry(h.get())->nbr_emitters, geometry_->nbr_emitters);

    std::vector<Bytes> got;
    while (auto *f = (qvdata_scan_ic_frame_t *)qvdata_read_frame(r.get())) {
      uint32_t fsize = SCAN_IC_GET_FSIZE(f->frame);
      got.emplace_back(f->frame->bytes, f->frame->bytes + fsize);
      qvdata_destroy_frame(f);
    }
    EXPECT_EQ(got, frames);
  }
}

TEST_F(SigprocTester, RecordingThatCannotBeWrittenFailsCreate) {
  struct Case {
    const char *name;
    std::string path;
    std::string message;  // names the file and the reason
  };
  const std::string missing = tmp_.dir() + "/no/such/folder/rec.qvd";
  const std::vector<Case> cases = {
      {"missing folder", missing, "Could not open the recording " + missing + ": No such file or directory\n"},
      {"full device", "/dev/full", "Could not write the sequence header of /dev/full: No space left on device\n"},
  };
  Frames frames(geometry_.get(), 5);
  const std::string path = tmp_.path("source.qvd");
  write_recording(path, geometry_.get(), 5, frames.make("SSS"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    qvsignalquality_config_t config = signal_quality_test_config();
    EXPECT_EQ(qvsigproc_tester_create(on_event, path.c_str(), 1, 1, &config, c.path.c_str()), nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(events().empty());
  }
}

// ---- Source path and creation ------------------------------------------------

TEST_F(SigprocTester, SourcePathIsCutTo255Characters) {
  // A recording whose path is exactly 255 characters long, named by a longer path.
  std::string cut = tmp_.dir() + "/";
  cut += std::string(QVSIGPROC_TESTER_SOURCE_PATH_MAX - cut.size(), 'r');
  ASSERT_EQ(cut.size(), 255u);
  tmp_.path(cut.substr(tmp_.dir().size() + 1));
  Frames frames(geometry_.get(), 5);
  write_recording(cut, geometry_.get(), 5, frames.make("SSS"));
  const std::string longer = cut + ".this-part-is-dropped";
  qvsignalquality_config_t config = signal_quality_test_config();
  TesterPtr t(qvsigproc_tester_create(on_event, longer.c_str(), 1, 2, &config, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(wait_until_ended(t.get()));
  EXPECT_EQ(events(), (std::vector<int32_t>{-9, -10}));
}

TEST_F(SigprocTester, CreateFailsOnAMissingSource) {
  CaptureLog log;
  qvsignalquality_config_t config = signal_quality_test_config();
  const std::string missing = tmp_.dir() + "/missing.qvd";
  EXPECT_EQ(qvsigproc_tester_create(on_event, missing.c_str(), 1, 1, &config, nullptr), nullptr);
  EXPECT_TRUE(log.contains("SYSLOG_CRITICAL at  qvsigproc_tester.cpp")) << log.text();
  EXPECT_TRUE(log.contains("Failed to setup ASIC emulator!\n"));
  EXPECT_TRUE(log.contains("#Version: " + std::string(qvlib_get_version()) + "\n"));
}

TEST_F(SigprocTester, CreateGivesUpAfterItsStartWaitOnTheProcessClock) {
  // A FIFO with no writer: opening the source blocks, the worker never comes alive.
  const std::string fifo = tmp_.path("never.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int workers = nbr_workers();
  auto vclock = std::make_shared<platform::VirtualClock>();
  {
    platform::ScopedClock clock(vclock);
    CaptureLog log;
    qvsignalquality_config_t config = signal_quality_test_config();
    EXPECT_EQ(qvsigproc_tester_create(on_event, fifo.c_str(), 1, 1, &config, nullptr), nullptr);
    // 500 polls of 10 ms on the virtual clock, no real wait.
    EXPECT_GE(vclock->now_us(), 5000u * 1000u);
    EXPECT_TRUE(log.contains("ScanIC thread did not stop")) << log.text();
  }
  // Let the source open and find nothing: the worker ends and frees the tester.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(wait_for_workers(workers));
  EXPECT_TRUE(events().empty());
}

// ---- Driven step by step over a FIFO -------------------------------------------

class SigprocTesterFifo : public SigprocTester {
 protected:
  void open_stream(int fvers = 5) {
    fifo_ = tmp_.path("stream.fifo");
    unlink(fifo_.c_str());
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    frames_ = std::make_unique<Frames>(geometry_.get(), fvers);
    stream_ = std::make_unique<Recording>(fifo_, geometry_.get(), fvers);
  }
  void feed(const std::string &kinds) { stream_->write(frames_->make(kinds)); }

  std::string fifo_;
  std::unique_ptr<Frames> frames_;
  std::unique_ptr<Recording> stream_;
};

TEST_F(SigprocTesterFifo, ConeWarpStagesFollowTheCallersStarts) {
  open_stream();
  feed("SS");
  qvsignalquality_config_t config = signal_quality_test_config();
  TesterPtr t(qvsigproc_tester_create(on_event, fifo_.c_str(), 2, 100, &config, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(wait_for_events(1));

  // Background of 3 frames, then detection with no cone on the glass: every
  // detection frame is rejected, and the fourth ends the detection.
  qvsigproc_tester_cone_warp_start(t.get(), 3);
  feed("SSS");
  ASSERT_TRUE(wait_for_events(2));
  qvsigproc_tester_cone_detect_start(t.get(), 1, 4);
  feed("SSS");
  feed("S");
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(events(), (std::vector<int32_t>{-9, -11, -13}));
  qvsignalquality_cone_warp_data_t *cw = qvsigproc_tester_get_cone_warp(t.get());
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cw->nbr_background_frames, 3u);
  EXPECT_EQ(cw->warp_valid, 0);

  // A second measurement starts again from an empty background.
  qvsigproc_tester_cone_warp_start(t.get(), 2);
  feed("SS");
  ASSERT_TRUE(wait_for_events(4));
  qvsigproc_tester_cone_detect_start(t.get(), 1, 1);
  feed("S");
  ASSERT_TRUE(wait_for_events(5));
  EXPECT_EQ(events(), (std::vector<int32_t>{-9, -11, -13, -11, -13}));

  // The stream ends: the worker ends, the cone-warp result of the finished
  // detection is still handed out, the never completed signal quality is not.
  stream_->close();
  ASSERT_TRUE(wait_until_ended(t.get()));
  CaptureLog log;
  cw = qvsigproc_tester_get_cone_warp(t.get());
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cw->nbr_background_frames, 2u);
  EXPECT_EQ(qvsigproc_tester_get_signal_quality(t.get()), nullptr);
  EXPECT_TRUE(log.contains("ScanIC thread is not alive"));
}

TEST_F(SigprocTesterFifo, VersionSixScanFramesAfterALonePenFrame) {
  // The source knows only the small pen frame when the worker makes its
  // buffers; the scan frames reassembled later are larger.
  open_stream(6);
  feed("P");
  qvsignalquality_config_t config = signal_quality_test_config();
  TesterPtr t(qvsigproc_tester_create(on_event, fifo_.c_str(), 1, 3, &config, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(wait_for_events(1));
  feed("SSS");
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(events(), (std::vector<int32_t>{-9, -10}));
  qvsignalquality_data_t *d = qvsigproc_tester_get_signal_quality(t.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nbr_frames, 3u);
  EXPECT_EQ(d->nbr_pen_frames, 1u);
  stream_->close();
}

TEST_F(SigprocTesterFifo, NoConeWarpWorkUntilBothCountsAreSet) {
  struct Case {
    const char *name;
    int32_t background;  // -1: no cone-warp start
    int32_t max_rejected;  // -1: no detection start
    std::vector<int32_t> events;
  };
  const std::vector<Case> cases = {
      // Detection limits alone do nothing without a background count.
      {"detection without cone-warp start", -1, 2, {-9}},
      {"background count 0", 0, 2, {-9}},
      // The frame that completes the background is also the first detection
      // frame when the limit is already set.
      {"detection set before the background completes", 2, 1, {-9, -11, -13}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    open_stream();
    feed("S");
    qvsignalquality_config_t config = signal_quality_test_config();
    TesterPtr t(qvsigproc_tester_create(on_event, fifo_.c_str(), 1, 100, &config, nullptr));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for_events(1));
    if (c.background >= 0) qvsigproc_tester_cone_warp_start(t.get(), c.background);
    feed("S");
    if (c.max_rejected >= 0) qvsigproc_tester_cone_detect_start(t.get(), 1, c.max_rejected);
    feed("SSS");
    stream_->close();
    ASSERT_TRUE(wait_until_ended(t.get()));
    EXPECT_EQ(events(), c.events);
    t.reset();
    stream_.reset();
  }
}

TEST_F(SigprocTesterFifo, FreeReturnsWhenTheSourceNeverDeliversAgain) {
  open_stream();
  feed("SS");
  const int workers = nbr_workers();
  qvsignalquality_config_t config = signal_quality_test_config();
  qvsigproc_tester_t *t = qvsigproc_tester_create(on_event, fifo_.c_str(), 1, 2, &config, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(wait_for_events(1));
  {
    // The stop wait runs on the virtual clock: it gives up at once.
    platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
    CaptureLog log;
    qvsigproc_tester_free(t);
    EXPECT_TRUE(log.contains("ScanIC thread did not stop")) << log.text();
  }
  // The frame after the free completes the signal quality, but -10 is
  // reported to nobody; the end of the stream lets the worker end and free
  // the tester.
  feed("S");
  stream_->close();
  EXPECT_TRUE(wait_for_workers(workers));
  EXPECT_EQ(events(), std::vector<int32_t>{-9});
}

}  // namespace
