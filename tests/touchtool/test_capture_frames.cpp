// Raw-frame captures from the simulated bridge and the recorded-frame files
// written from them: what the device is asked for, which frames are kept,
// what a stalled source leaves, the progress of both, and the file read
// back as a reader of the archive would.
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_frame_producer.h"
#include "tests/support/sim_bed.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"
#include "tests/touchtool/touchtool_test_support.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchtool/CaptureFrames.h"
#include "touchtool/ToolEvents.h"

namespace {

const std::string kSidesGeometry = std::string(TOUCH_TEST_DATA_DIR) + "/geometry/sides_48_36_48_36.geometry";

// The progress a capture or a write posts, in order.
class ProgressRecorder : public wxEvtHandler {
 public:
  ProgressRecorder() { Bind(touchtool::EVT_TEST_PROGRESS, &ProgressRecorder::On, this); }
  // Lets the queued events arrive (a handler takes one per turn of the
  // application's loop) until n have, or the loop has nothing more.
  void Deliver(size_t n) {
    guitest::RunUntil([&] { return values.size() >= n; }, std::chrono::seconds(5));
    guitest::Drain();
  }
  std::vector<int> values;
  std::vector<std::string> texts;

 private:
  void On(wxCommandEvent &event) {
    values.push_back(event.GetInt());
    texts.push_back(event.GetString().utf8_string());
  }
};

std::vector<int> Ramp(int n, int repeat) {
  std::vector<int> out;
  for (int v = 0; v < n; ++v)
    for (int k = 0; k < repeat; ++k) out.push_back(v);
  return out;
}

struct ReaderCloser {
  void operator()(qvdata_reader_t *r) const { qvdata_destroy_reader(r); }
};

// A recorded-frame file as a reader sees it.
struct ReadBack {
  bool opened = false;
  uint32_t variableFlags = 0;
  std::string creator, product, library;
  int frames = 0;
  std::vector<uint32_t> frameNumbers;
};

ReadBack Read(const std::string &path) {
  ReadBack out;
  std::unique_ptr<qvdata_reader_t, ReaderCloser> reader(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  if (!reader) return out;
  void *header = qvdata_read_sequence_header(reader.get());
  if (!header) return out;
  out.opened = qvdata_sequence_header_is_scan_ic(header);
  out.variableFlags = qvdata_scan_ic_variable_flags_get(header);
  out.creator = qvdata_get_creator(header);
  out.product = qvdata_get_product_name(header);
  out.library = qvdata_get_library_version(header);
  qvdata_destroy_sequence_header(header);
  while (void *frame = qvdata_read_frame(reader.get())) {
    ++out.frames;
    out.frameNumbers.push_back(SCAN_IC_GET_FNUM(qvdata_scan_ic_get_frame(static_cast<qvdata_scan_ic_frame_t *>(frame))));
    qvdata_destroy_frame(frame);
  }
  return out;
}

class CaptureFramesTest : public ::testing::Test {
 protected:
  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    bed.backend.reset();
    bed.bus.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
  std::string Path(const std::string &name) const { return folder.path(name); }

  // The bridge of the touch product with an unpaced controller.
  void StartBridge(std::map<std::string, std::string> values = {}) {
    values.emplace("controller.frame_rate_hz", "0");
    values.emplace("controller.frames.signal", "1000");
    values.emplace("bridge.geometry_file", kSidesGeometry);
    bed.start_bus("bridge", values);
    ASSERT_FALSE(bed.bus->devices().empty());
  }
  std::shared_ptr<sim::FrameProducer> Producer() { return sim::FrameProducer::of(*bed.bus->devices().at(0)); }

  // Argument words the controller received, in order.
  std::vector<uint32_t> ArgsReceived() {
    const sim::ProducerRecord record = Producer()->record();
    std::vector<uint32_t> out;
    for (const sim::ProducedFrame &f : record.frames) out.insert(out.end(), f.args_before.begin(), f.args_before.end());
    out.insert(out.end(), record.pending_args.begin(), record.pending_args.end());
    return out;
  }

  static std::unique_ptr<CapturedDataset> Dataset1(wxEvtHandler *target = nullptr, wxCommandEvent *event = nullptr) {
    return std::unique_ptr<CapturedDataset>(CaptureFrames(target, event, false, false, 100, 100, "Touch 55 0x0029 - 66.16",
                                                          "Korvalen Test Tool 2.0 - Build: 20200624C",
                                                          "SG DataCapture [Bridge 01.07]"));
  }
  static std::unique_ptr<CapturedDataset> Dataset2() {
    return std::unique_ptr<CapturedDataset>(CaptureFrames(nullptr, nullptr, true, true, 500, 100, "Touch 55 0x0029 - 66.16",
                                                          "Korvalen Test Tool 2.0 - Build: 20200624C",
                                                          "AG DataCapture [Bridge 01.07]"));
  }

  VirtualSimBed bed;
  TempDir folder;
};

TEST_F(CaptureFramesTest, DeviceGainSettlesFiveTimesBeforeTheKeptFrames) {
  StartBridge();
  std::unique_ptr<CapturedDataset> ds = Dataset2();
  ASSERT_TRUE(ds);
  EXPECT_TRUE(ds->complete);
  ASSERT_EQ(ds->count, 100);
  for (int i = 0; i < 100; ++i) EXPECT_NE(ds->frames[i], nullptr) << i;

  // The words sent with the last kept frames may not reach the controller
  // before the source stops.
  const std::vector<uint32_t> args = ArgsReceived();
  ASSERT_GE(args.size(), 590u);
  ASSERT_LE(args.size(), 600u);
  std::vector<size_t> settles;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == 0x81) settles.push_back(k);
    else EXPECT_EQ(args[k], 0x80u) << k;
  }
  // Skipped frames 500, 400, 300, 200 and 100 before the first kept one.
  EXPECT_EQ(settles, (std::vector<size_t>{0, 100, 200, 300, 400}));
  // The kept frames are version 5, in the order the device made them.
  EXPECT_EQ(SCAN_IC_GET_FVERS(ds->frames[0]), 5u);
  EXPECT_EQ(SCAN_IC_GET_FNUM(ds->frames[99]), SCAN_IC_GET_FNUM(ds->frames[0]) + 99);
}

TEST_F(CaptureFramesTest, FixedGainAsksOnlyForPlainFramesOfVersion4) {
  StartBridge();
  std::unique_ptr<CapturedDataset> ds = Dataset1();
  ASSERT_TRUE(ds);
  EXPECT_TRUE(ds->complete);
  const std::vector<uint32_t> args = ArgsReceived();
  EXPECT_GE(args.size(), 190u);
  EXPECT_EQ(args, std::vector<uint32_t>(args.size(), 0x80));
  EXPECT_EQ(SCAN_IC_GET_FVERS(ds->frames[0]), 4u);

  const std::string path = Path("dataset1.qvd");
  ASSERT_TRUE(WriteCapturedDataset(nullptr, nullptr, path, ds.get()));
  const ReadBack file = Read(path);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.variableFlags & 3u, 1u);
  EXPECT_EQ(file.frames, 100);
  EXPECT_EQ(file.product, "Touch 55 0x0029 - 66.16");
  EXPECT_EQ(file.library, "Korvalen Test Tool 2.0 - Build: 20200624C");
  EXPECT_EQ(file.creator, "SG DataCapture [Bridge 01.07]");

  // Written again, the same dataset gives the same file.
  const std::string again = Path("again.qvd");
  ASSERT_TRUE(WriteCapturedDataset(nullptr, nullptr, again, ds.get()));
  EXPECT_EQ(Read(again).frameNumbers, file.frameNumbers);
}

TEST_F(CaptureFramesTest, AStalledSourceLeavesTheFramesReceived) {
  StartBridge({{"controller.frames.stall_after", "150"}});
  std::unique_ptr<CapturedDataset> ds = Dataset1();
  ASSERT_TRUE(ds);
  EXPECT_FALSE(ds->complete);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ds->frames[i] != nullptr, i < 50) << i;

  const std::string path = Path("stalled.qvd");
  ASSERT_TRUE(WriteCapturedDataset(nullptr, nullptr, path, ds.get()));
  const ReadBack file = Read(path);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.frames, 50);
}

TEST_F(CaptureFramesTest, SecondDatasetIsMarkedInItsHeader) {
  StartBridge();
  std::unique_ptr<CapturedDataset> ds = Dataset2();
  ASSERT_TRUE(ds);
  const std::string path = Path("dataset2.qvd");
  ASSERT_TRUE(WriteCapturedDataset(nullptr, nullptr, path, ds.get()));
  const ReadBack file = Read(path);
  EXPECT_EQ(file.variableFlags & 3u, 2u);
  EXPECT_EQ(file.creator, "AG DataCapture [Bridge 01.07]");
  EXPECT_EQ(file.frames, 100);
}

TEST_F(CaptureFramesTest, ProgressOfCaptureAndWrite) {
  StartBridge();
  ProgressRecorder recorder;
  wxCommandEvent event(touchtool::EVT_TEST_PROGRESS, 0);
  std::unique_ptr<CapturedDataset> ds = Dataset1(&recorder, &event);
  ASSERT_TRUE(ds);
  recorder.Deliver(200);
  EXPECT_EQ(recorder.values, Ramp(100, 2));
  EXPECT_EQ(recorder.texts, std::vector<std::string>(200, ""));

  recorder.values.clear();
  recorder.texts.clear();
  ASSERT_TRUE(WriteCapturedDataset(&recorder, &event, Path("progress.qvd"), ds.get()));
  recorder.Deliver(101);
  std::vector<int> values = {0};
  for (int v : Ramp(100, 1)) values.push_back(v);
  EXPECT_EQ(recorder.values, values);
  std::vector<std::string> texts(101, "");
  texts[0] = "Writing to file...";
  EXPECT_EQ(recorder.texts, texts);
  // The caller's event is left without text.
  EXPECT_TRUE(event.GetString().empty());
}

TEST_F(CaptureFramesTest, WritingRefusals) {
  // No dataset, or one without a header, leaves no file behind.
  const std::string path = Path("none.qvd");
  EXPECT_FALSE(WriteCapturedDataset(nullptr, nullptr, path, nullptr));
  CapturedDataset headless(nullptr, 3);
  EXPECT_FALSE(WriteCapturedDataset(nullptr, nullptr, path, &headless));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // A folder that does not exist.
  StartBridge();
  std::unique_ptr<CapturedDataset> ds = Dataset1();
  ASSERT_TRUE(ds);
  EXPECT_FALSE(WriteCapturedDataset(nullptr, nullptr, Path("missing/file.qvd"), ds.get()));
}

// A capture file that cannot be made or written whole is named, with the
// system's reason, for the save's report.
TEST_F(CaptureFramesTest, AFailedWriteNamesTheFileAndWhy) {
  StartBridge();
  std::unique_ptr<CapturedDataset> ds = Dataset1();
  ASSERT_TRUE(ds);
  const struct {
    const char *what;
    std::string path;
    rlim_t fileSize;  // what the file takes before its writes fail; 0: no limit
    const char *failure;
  } cases[] = {
      {"a folder that does not exist", Path("missing/file.qvd"), 0, "cannot create it: No such file or directory"},
      {"a file-size limit", Path("limited.qvd"), 4096, "cannot write it: File too large"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun run = RunInChild([] { return std::string(); }, [&] {
      std::optional<ScopedFileSizeLimit> limit;
      if (c.fileSize != 0) limit.emplace(c.fileSize);
      wxString failure;
      const bool written = WriteCapturedDataset(nullptr, nullptr, c.path, ds.get(), &failure);
      return (written ? "written: " : "failed: ") + failure.utf8_string();
    });
    ASSERT_TRUE(run.reported) << "the write ended with " << run.ending;
    EXPECT_EQ(run.report, "failed: " + c.path + ": " + c.failure);
  }
}

TEST_F(CaptureFramesTest, NoDeviceGivesNoDataset) {
  bed.start_bus("none");
  EXPECT_EQ(Dataset1(), nullptr);
}

}  // namespace

