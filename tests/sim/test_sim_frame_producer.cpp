// The simulated controller's frame producer, driven by the host driver over
// the USB seam: the whole live opening and configuration exchange, frames
// checked with the host library's own verification, header counters, SARG
// words, STOP and restart, and the frame faults of the scenario.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "sim/sim_frame_producer.h"
#include "tests/support/capture_log.h"
#include "tests/support/sim_bed.h"
#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/controller/qvasic_driver_internal.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"
#include "touchctl/types/qvtypes_testlimits.h"

namespace {

// Joins four bytes into a number, lowest byte first: 10 27 00 00 (hex) gives 10000. The caller
// must make sure that at + 3 lies inside the vector.
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
  // The top byte is widened to unsigned before the shift, because as a plain int a value of 0x80
  // or more would be shifted into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string fixture(const std::string &name) {
  return std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name + ".geometry";
}

// The host library's schemes for a geometry text, as a frame consumer builds them.
struct HostSchemes {
  // The struct owns all four objects. A pointer stays null when its step failed or was not
  // reached, so tests check the ones they need before they verify frames.
  qvtypes_geometry_t *geometry = nullptr;
  qvtypes_raw_sampling_scheme_t *sampling = nullptr;
  qvtypes_scan_ic_scheme_t *legacy = nullptr;
  qvtypes_scan_ic_scheme_v5_t *v5 = nullptr;

  // The text is taken by value because the loader gets a writable pointer into it; the caller's
  // string stays as it was.
  explicit HostSchemes(std::string text) {
    text.push_back('\0');
    geometry = qvtypes_geometry_load_buffer(text.data());
    // Without a geometry there is nothing to derive schemes from, so the other three pointers stay
    // null.
    if (!geometry) return;
    legacy = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry, &sampling);
    v5 = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
  }
  // Releases in the reverse order of creation, the geometry last, and skips what an early return
  // in the constructor left unmade.
  ~HostSchemes() {
    if (v5) qvtypes_scan_ic_scheme_v5_destroy(v5);
    if (legacy) qvtypes_scan_ic_scheme_destroy(legacy);
    if (sampling) qvtypes_raw_sampling_scheme_free(sampling);
    if (geometry) qvtypes_geometry_free(geometry);
  }
  // Copies the bytes into a host frame of the same size and runs the check for the frame's own
  // version. The bytes must hold at least a header, since the version is read at offset 7, so
  // callers rule out an empty read first.
  bool verify(const std::vector<uint8_t> &bytes) const {
    qvframe_scan_ic_t *f = qvframe_scan_ic_create(static_cast<uint32_t>(bytes.size()));
    memcpy(f->bytes, bytes.data(), bytes.size());
    CaptureLog log;
    // Versions 2, 3 and 4 go through the legacy scheme, version 5 and above through the v5 scheme.
    // The choice follows the frame itself and not the dc cancel setting, so a forced version 3
    // with dc cancel on is still checked as legacy.
    const bool ok = bytes[7] >= 5 ? qvtypes_scan_ic_scheme_v5_verify(v5, f) : qvframe_scan_ic_verify(f, legacy);
    qvframe_scan_ic_destroy(f);
    return ok;
  }
};

class FrameProducerTest : public ::testing::Test, protected VirtualSimBed {
 protected:
  // Null whenever no driver is open. A test that closes the driver itself must set this back to
  // null, or TearDown closes it a second time.
  qvasic_driver_t *driver = nullptr;

  // The protocol parameters belong to no driver handle and outlive a test, so they are reset both
  // before and after each one.
  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    if (driver) qvasic_driver_close(driver);
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // A controller on the bus, opened in mode 1 (no download exchange).
  void open(const std::map<std::string, std::string> &values = {}, uint8_t download_mode = 1) {
    // Each call starts a bus with a new scenario, so a test that loops over cases gets a
    // controller whose settings come from that case alone.
    start_bus("controller", values);
    CaptureLog log;
    driver = qvasic_driver_open(1, 0, 0, 0, 0, download_mode, nullptr, nullptr);
    ASSERT_NE(driver, nullptr);
  }
  std::shared_ptr<sim::SimDevice> dev() { return bus->devices().at(0); }
  // Looks the producer up through the device on each call, so the answer belongs to the bus that
  // is running now.
  std::shared_ptr<sim::FrameProducer> producer() { return sim::FrameProducer::of(*dev()); }

  // Switches dc cancel after giving the driver a small geometry with a single detector on scan IC
  // 0. Call it between open() and the start: the frames of the next acquisition are then version 5
  // with it on and version 4 with it off, unless the scenario forces a version.
  void dc_cancel(bool on) {
    qvtypes_geometry_t *g = qvtypes_geometry_create(1, 0);
    g->detectors[0].scan_ic_id = 0;
    ASSERT_TRUE(qvasic_driver_use_geometry(driver, g));
    qvtypes_geometry_free(g);
    ASSERT_TRUE(qvasic_driver_set_dc_cancel(driver, on ? 1 : 0));
  }

  // One frame as the host reads it: header, then the rest; empty on a failed read.
  std::vector<uint8_t> read_frame() {
    CaptureLog log;
    std::vector<uint8_t> f(24);
    if (!qvasic_driver_read(driver, f.data(), 24)) return {};
    // The low 24 bits of this word are the size of the whole frame, header included; the top byte
    // is the version that tests read as f[7], so it has to be masked off.
    const uint32_t size = u32(f, 4) & 0x00FFFFFF;
    // A size below the header or above 4 MiB counts as a failed read, which keeps a damaged size
    // field from driving the resize and the second read.
    if (size < 24 || size > (1u << 22)) return {};
    f.resize(size);
    // A frame of exactly 24 bytes is all header, so no second read is made for it.
    if (size > 24 && !qvasic_driver_read(driver, f.data() + 24, size - 24)) return {};
    return f;
  }
  void stop() {
    CaptureLog log;
    ASSERT_TRUE(qvasic_driver_stop(driver));
  }
  std::string builtin_text() { return sim::controller_builtin_geometry(); }
};

}  // namespace

TEST_F(FrameProducerTest, FramesFollowTheServedGeometryAndDcCancelChoosesTheVersion) {
  struct Case {
    const char *geometry;  // fixture name, or "" for the built-in text
    bool dc_cancel;
    int version;
    const char *forced_version;  // controller.frames.version, or ""
  } cases[] = {
      {"", false, 4, ""},
      {"", true, 5, ""},
      {"sides_48_36_48_36", false, 4, ""},
      {"sides_48_36_48_36", true, 5, ""},
      {"", false, 2, "2"},
      {"", true, 3, "3"},
  };
  // Each case opens its own controller and checks version, frame number, time stamp and the host's
  // verification on three frames.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.geometry) + (c.dc_cancel ? " dc " : " ") + c.forced_version);
    std::map<std::string, std::string> values;
    // The host schemes must come from the same text that the controller serves, so a case with a
    // fixture replaces this default with the contents of that file.
    std::string text = builtin_text();
    // The key is set only when a version is forced; left out, the controller chooses by dc cancel.
    if (*c.forced_version) values["controller.frames.version"] = c.forced_version;
    if (*c.geometry) {
      values["controller.geometry_file"] = fixture(c.geometry);
      std::ifstream in(fixture(c.geometry));
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    open(values);
    HostSchemes host(text);
    ASSERT_NE(host.legacy, nullptr);
    ASSERT_NE(host.v5, nullptr);
    dc_cancel(c.dc_cancel);
    ASSERT_TRUE(qvasic_driver_send_atf(driver));
    uint32_t last_stamp = 0;
    for (uint32_t n = 1; n <= 3; ++n) {
      std::vector<uint8_t> f = read_frame();
      ASSERT_FALSE(f.empty()) << n;
      EXPECT_EQ(f[7], c.version);
      EXPECT_EQ(u32(f, 8), n);
      if (n > 1) {
        // Stamps are in microseconds, so 10000 between frames is 100 a second. The unsigned
        // difference would hold even if the 32-bit stamp wrapped between two frames.
        EXPECT_EQ(u32(f, 12) - last_stamp, 10000u);  // 100 frames a second
      }
      last_stamp = u32(f, 12);
      EXPECT_TRUE(host.verify(f)) << n;
    }
    stop();
    qvasic_driver_close(driver);
    // Cleared so that TearDown does not close the driver again after the last case.
    driver = nullptr;
  }
}

TEST_F(FrameProducerTest, StopEndsProductionAndANewStartCountsFromOne) {
  open();
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  ASSERT_FALSE(read_frame().empty());
  ASSERT_FALSE(read_frame().empty());
  stop();
  EXPECT_FALSE(producer()->streaming());
  EXPECT_TRUE(read_frame().empty());  // nothing after STOP and the flush
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  std::vector<uint8_t> f = read_frame();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(u32(f, 8), 1u);
  // The record runs on across acquisitions while the header counter starts again: two frames
  // before STOP and one after make three entries, and the third carries acquisition 1, counted
  // from zero.
  const sim::ProducerRecord r = producer()->record();
  EXPECT_EQ(r.starts, std::vector<std::string>({"ATFR", "ATFR"}));
  EXPECT_EQ(r.stops, 1u);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[2].acquisition, 1u);
}

// The live opening and configuration exchange of a frame consumer, step by
// step with the host driver: every word is answered and the frames that
// follow verify against the geometry the controller served.
TEST_F(FrameProducerTest, WholeLiveCreateExchangeIsAnswered) {
  start_bus("controller", {{"controller.progress_step_ms", "5"}});
  CaptureLog log;
  // Mode 0, name check, EVDD trim, calibration option, "FWDA"/"ATFP".
  driver = qvasic_driver_open(0, 1, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(driver, nullptr);
  char *text = nullptr;
  ASSERT_TRUE(qvasic_driver_read_internal_geometry(driver, &text));
  // The schemes are built from the text the controller just sent, so the verification below ties
  // the frames to the served geometry. HostSchemes takes its own copy of the text, which is why it
  // can be freed right after.
  HostSchemes host(text);
  free(text);
  ASSERT_NE(host.geometry, nullptr);
  ASSERT_TRUE(qvasic_driver_use_geometry(driver, host.geometry));
  EXPECT_TRUE(qvasic_driver_set_edac(driver, 10));
  EXPECT_TRUE(qvasic_driver_set_fixed_gain(driver, 3));
  EXPECT_TRUE(qvasic_driver_set_dc_cancel(driver, 1));
  qvasic_intt_optim_t intt = {};
  qvasic_driver_get_intt_optim(driver, &intt);
  EXPECT_EQ(intt.optimised, 1);
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  // Id 11 is in the list twice, so a repeated query has to be answered as well.
  for (uint32_t id : {2u, 4u, 6u, 5u, 7u, 11u, 12u, 11u, 1u, 3u, 14u, 15u, 21u, 23u, 22u, 24u, 26u, 28u, 29u}) {
    SCOPED_TRACE(id);
    const int form = qvasic_driver_param_form(id);
    // The form is checked before the cast below, as a negative value is no member of the
    // enumeration.
    ASSERT_GE(form, 0);
    qvasic_param_t r = {};
    qvasic_driver_get_param(driver, id, static_cast<qvasic_param_form_t>(form), &r);
    if (id != 5) {
      EXPECT_EQ(r.valid, 1);  // the built-in set 5 reports no valid value
    }
  }
  auto keys = std::make_unique<qvasic_soft_keys_t>();
  qvasic_driver_get_soft_keys(driver, keys.get());
  EXPECT_EQ(keys->valid, 1);
  qvtypes_testlimits_t limits;
  // The limits themselves are not compared; the call is here for the words it sends, which the
  // transcript check at the end covers.
  qvasic_driver_get_testlimits(driver, &limits);
  EXPECT_TRUE(qvasic_driver_set_integration(driver, 100));
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  for (int n = 0; n < 2; ++n) {
    std::vector<uint8_t> f = read_frame();
    ASSERT_FALSE(f.empty());
    // Version 5 because dc cancel was switched on above.
    EXPECT_EQ(f[7], 5);
    EXPECT_TRUE(host.verify(f));
  }
  stop();
  // Goes through every word the device received, so a step whose return value was not checked
  // still fails the test if it sent a word the controller does not know.
  for (const sim::WordRecord &w : sim::CommandWords::of(*dev())->transcript()) EXPECT_TRUE(w.known) << w.word;
  EXPECT_EQ(producer()->record().starts, std::vector<std::string>({"ATFP"}));
}

TEST_F(FrameProducerTest, ArgumentWordsAreTiedToTheFrameThatFollows) {
  open();
  ASSERT_TRUE(qvasic_driver_set_args(driver, 0x11));  // before the start
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  ASSERT_FALSE(read_frame().empty());
  // These two words are sent after frame 1 was read and before frame 2 is asked for, so both
  // belong to frame 2, in the order sent. A producer that made frames ahead of the reads would tie
  // them to a later frame.
  ASSERT_TRUE(qvasic_driver_set_args(driver, 0x81));
  ASSERT_TRUE(qvasic_driver_set_args(driver, 0xDEADBEEF));
  ASSERT_FALSE(read_frame().empty());
  ASSERT_FALSE(read_frame().empty());
  ASSERT_TRUE(qvasic_driver_set_args(driver, 0x5));
  const sim::ProducerRecord r = producer()->record();
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0].args_before, std::vector<uint32_t>({0x11}));
  EXPECT_EQ(r.frames[1].args_before, std::vector<uint32_t>({0x81, 0xDEADBEEF}));
  // Nothing was sent between the second and third reads, so words already tied to frame 2 must not
  // show up again.
  EXPECT_TRUE(r.frames[2].args_before.empty());
  // No frame follows the last word, so it stays pending instead of being added to frame 3.
  EXPECT_EQ(r.pending_args, std::vector<uint32_t>({0x5}));
  // The record is indexed from zero and the header counts from one, so entry 1 is frame 2.
  EXPECT_EQ(r.frames[1].frame_number, 2u);
}

TEST_F(FrameProducerTest, FaultKeysShapeTheStream) {
  struct Case {
    std::map<std::string, std::string> values;
    // Per frame read: 'v' verifies, 'x' fails verification, '-' nothing arrives.
    const char *first_acquisition;
    // Read after STOP and a new start on the same controller. The corrupt and stall_after numbers
    // run on across the restart: with "1,4" three frames are read first, so the fourth is the
    // first one here, giving "xv"; with stall_after 3, two frames come before the restart and one
    // after. The count key starts afresh, so "vv-" appears twice.
    const char *second_acquisition;
  } cases[] = {
      {{}, "vvv", "vv"},
      {{{"controller.frames.corrupt", "always"}}, "xxx", "xx"},
      {{{"controller.frames.corrupt", "2"}}, "vxv", "vv"},
      {{{"controller.frames.corrupt", "1,4"}}, "xvv", "xv"},
      {{{"controller.frames.corrupt", "always"}, {"controller.frames.corrupt_kind", "system_id"}}, "xx", "x"},
      {{{"controller.frames.corrupt", "always"}, {"controller.frames.corrupt_kind", "version"}}, "xx", "x"},
      {{{"controller.frames.corrupt", "always"}, {"controller.frames.corrupt_kind", "footer_magic"}}, "xx", "x"},
      {{{"controller.frames.count", "2"}}, "vv-", "vv-"},
      {{{"controller.frames.stall_after", "3"}}, "vv", "v-"},
      {{{"controller.geometry_file", "none"}}, "-", "-"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const auto &[k, v] : c.values) trace += k + "=" + v + " ";
    // Both settings are run so that each fault meets the legacy verification and the v5 one.
    for (bool dc : {false, true}) {
      SCOPED_TRACE(trace + (dc ? "v5" : "v4"));
      open(c.values);
      dc_cancel(dc);
      HostSchemes host(builtin_text());
      for (const char *acquisition : {c.first_acquisition, c.second_acquisition}) {
        ASSERT_TRUE(qvasic_driver_send_atf(driver));
        std::string got;
        // The expected string also sets the number of reads: "vv-" makes three, the last of which
        // must come back empty.
        for (size_t i = 0; acquisition[i]; ++i) {
          std::vector<uint8_t> f = read_frame();
          // The empty case comes first because verify() reads the version byte.
          if (f.empty()) got += '-';
          else got += host.verify(f) ? 'v' : 'x';
        }
        EXPECT_EQ(got, acquisition);
        stop();
      }
      // The next round needs a new controller, since the frame numbers of the fault keys would
      // otherwise run on from this one.
      qvasic_driver_close(driver);
      driver = nullptr;
    }
  }
}

TEST_F(FrameProducerTest, UnpacedControllerStampsFramesWithTheClock) {
  open({{"controller.frame_rate_hz", "0"}});
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  // Moves the clock on after the start, so a stamp taken at the start would differ from t0 and
  // fail below.
  clock->advance_to_us(clock->now_us() + 1234);
  const uint64_t t0 = clock->now_us();
  std::vector<uint8_t> a = read_frame();
  std::vector<uint8_t> b = read_frame();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // The header keeps the low 32 bits of the clock, hence the cast.
  EXPECT_EQ(u32(a, 12), static_cast<uint32_t>(t0));
  EXPECT_EQ(u32(b, 12), static_cast<uint32_t>(t0));  // no time passed between the reads
  EXPECT_EQ(u32(b, 8), 2u);
}

// Programs run the simulated device on the real clock: a paced stream wakes
// the reading thread when the next frame is due.
TEST(FrameProducerRealClock, PacedFramesReachAWaitingReader) {
  // This test has no fixture around it, so it resets the shared protocol parameters itself.
  qvprotocol_param_reset();
  sim::Scenario sc;
  sc.set("start", "bridge");  // found at the first search: no real search pauses
  sc.set("controller.frame_rate_hz", "1000");
  auto bus = sim::SimBus::create(sc);
  // Declared after the bus, so it goes out of scope first and the backend is withdrawn while the
  // bus still exists.
  usb::ScopedBackend backend(bus->backend());
  bus->start();
  CaptureLog log;
  qvasic_driver_t *driver = qvasic_driver_open(1, 0, 0, 0, 0, 1, nullptr, nullptr);
  ASSERT_NE(driver, nullptr);
  ASSERT_TRUE(qvasic_driver_send_atf(driver));
  uint32_t last = 0;
  for (uint32_t n = 1; n <= 3; ++n) {
    std::vector<uint8_t> f(24);
    ASSERT_TRUE(qvasic_driver_read(driver, f.data(), 24));
    const uint32_t size = u32(f, 4) & 0x00FFFFFF;
    // Strictly more than the header, so the second read below has at least one byte to fetch.
    ASSERT_GT(size, 24u);
    f.resize(size);
    ASSERT_TRUE(qvasic_driver_read(driver, f.data() + 24, size - 24));
    EXPECT_EQ(u32(f, 8), n);
    if (n > 1) {
      // At 1000 frames a second the period is 1000 microseconds. Only the lower bound is checked,
      // as a busy machine may delay a frame on the real clock.
      EXPECT_GE(u32(f, 12) - last, 1000u);  // one period at least between frames
    }
    last = u32(f, 12);
  }
  // Closing sends nothing; the bus goes away with the test.
  qvasic_driver_close(driver);
}
