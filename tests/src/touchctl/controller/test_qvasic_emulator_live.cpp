// Frame source over the simulated touch controller: what create sends for
// each set of options, parameter values fetched from the device, create
// failures, zero frames, and streaming: frames, argument words, restarts of a
// corrupt stream, a stalled stream, stop.
#include <map>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "sim/sim_frame_producer.h"
#include "tests/src/touchctl/controller/test_qvasic_emulator_support.h"
#include "tests/support/capture_log.h"
#include "tests/support/sim_bed.h"
#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/controller/qvprotocol_config.h"
#include "touchctl/usb/qvusb.h"

namespace {

using namespace emutest;
using Words = std::vector<std::string>;

// The constructor and SetUp() start no bus, so a test calls start_bus() itself, with the simulator
// settings it needs, before qvasic_emulator_create(). The protocol's parameter table and product
// id outlive a test, which is why they are cleared around each one.
class Live : public ::testing::Test, protected VirtualSimBed {
 protected:
  InstallDir install;
  // Keeps a bare pointer into install's folder name, so install has to outlive it. Create also
  // writes results back into it, and the looping tests therefore assign live_config() again for
  // each case.
  qvasic_emulator_config_t config{};

  void SetUp() override {
    qvprotocol_param_reset();
    config = live_config();
  }
  // Resetting the parameter table leaves the product id in place, so the id needs its own call to
  // keep it from reaching the next test.
  void TearDown() override {
    backend.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // The tester's configuration of a live source.
  qvasic_emulator_config_t live_config() {
    qvasic_emulator_config_t c = file_config("", install.dir());
    c.source_is_file = 0;
    // The empty path given to file_config() is a temporary string that is gone after that
    // statement, so no pointer to it is kept.
    c.path = nullptr;
    return c;
  }

  void start_bus(const std::map<std::string, std::string> &values = {}) {
    SimBed::start_bus("controller", values);
  }
  // Returns a copy, a snapshot of the first device's record; call it again after more streaming to
  // see later starts and stops.
  sim::ProducerRecord produced() { return sim::FrameProducer::of(*bus->devices().at(0))->record(); }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after the start of a match, so overlapping matches count
    // too: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  // The words received, without the parameter exchange's QVPS/QVPG pairs;
  // a run of "SCMD" (one per scan controller) counts once.
  Words command_words() {
    Words out;
    for (const std::string &w : words()->word_list()) {
      if (w == "QVPS" || w == "QVPG") continue;
      // Parameter words were skipped before this test, so they do not split a run. An SCMD that
      // follows another word, such as the one after IOPT, is kept as a second entry.
      if (w == "SCMD" && !out.empty() && out.back() == "SCMD") continue;
      out.push_back(w);
    }
    return out;
  }
  // The settings sent to scan controller 0 as (command, value).
  std::vector<std::pair<uint32_t, uint32_t>> settings_sent() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &s : settings().settings) {
      // A setting sent to several scan controllers is recorded once for each; looking at index 0
      // alone gives one entry per setting, in the order sent.
      if (s.index == 0) out.emplace_back(s.command, s.value);
    }
    return out;
  }
  bool exchanged_params() {
    for (const std::string &w : words()->word_list()) {
      if (w == "QVPS") return true;
    }
    return false;
  }
};

// Checks both the order of the command words and the values they carry, since a run of SCMD words
// hides how many settings it held. Each case changes the tester's configuration and leaves the
// other fields alone.
TEST_F(Live, CreateSendsTheSettingsInOrder) {
  using Settings = std::vector<std::pair<uint32_t, uint32_t>>;
  const uint32_t edac = QVASIC_SCMD_EDAC, gain = QVASIC_SCMD_FIXED_GAIN, dc = QVASIC_SCMD_DC_CANCEL,
                 intt = QVASIC_SCMD_INTEGRATION;
  struct Case {
    const char *name;
    std::function<void(qvasic_emulator_config_t &)> set;
    Words words;
    Settings settings;
    // Whether create is expected to run the parameter exchange; command_words() filters that
    // exchange out, so it is checked separately.
    bool params;
    // The version expected in the configuration after create, which may differ from the one the
    // case asked for.
    int frame_version;
  } cases[] = {
      {"tester", [](qvasic_emulator_config_t &) {}, {"ETR2", "FWDA", "DLGD", "SCMD", "IOPT"}, {{dc, 1}}, true, 5},
      {"every setting",
       [](qvasic_emulator_config_t &c) {
         // 26 is the highest EDAC value sent; the out of range case below uses 27 and nothing goes
         // out.
         c.edac = 26;
         // One gain digit is repeated in all eight hex digits of the word, so 6 is sent as
         // 0x66666666.
         c.fixed_gain = 6;
         // Integration goes out after IOPT, unlike the other settings, and so accounts for the
         // second SCMD in the expected words.
         c.integration = 255;
         c.verify_product_name = 1;
         c.calibration_option = 1;
       },
       {"NAME", "ETR2", "COPT", "FWDA", "DLGD", "SCMD", "IOPT", "SCMD"},
       {{edac, 26}, {gain, 0x66666666}, {dc, 1}, {intt, 255}},
       true,
       5},
      {"lowest settings, version 4",
       [](qvasic_emulator_config_t &c) {
         // Zero is a real value for EDAC and gain and must be sent, not taken for "leave as it
         // is".
         c.edac = 0;
         c.fixed_gain = 0;
         c.integration = 1;
         // The request for 6 comes back as 4 and turns DC cancellation off ({dc, 0}), while the
         // tester's configuration ends at 5 with {dc, 1}.
         c.frame_version = 6;
       },
       {"ETR2", "FWDA", "DLGD", "SCMD", "IOPT", "SCMD"},
       {{edac, 0}, {gain, 0}, {dc, 0}, {intt, 1}},
       true,
       4},
      {"out of range settings",
       [](qvasic_emulator_config_t &c) {
         // Each value is one past its highest accepted one. Create still succeeds and sends DC
         // cancellation alone.
         c.edac = 27;
         c.fixed_gain = 7;
         c.integration = 256;
       },
       {"ETR2", "FWDA", "DLGD", "SCMD", "IOPT"},
       {{dc, 1}},
       true,
       5},
      {"FWDL, no queries, no IOPT",
       [](qvasic_emulator_config_t &c) {
         c.fwda_mode = 0;
         c.skip_queries = 1;
         c.skip_intt_optim = 1;
         // Without IOPT in between, the integration SCMD directly follows the DC cancel one, so
         // command_words() folds the two into one although two settings are sent.
         c.integration = 9;
       },
       {"ETR2", "FWDL", "DLGD", "SCMD"},
       {{dc, 1}, {intt, 9}},
       false,
       5},
      {"driver mode 1 skips the settings",
       [](qvasic_emulator_config_t &c) {
         // EDAC and integration are set to show that this mode holds them back; the parameter
         // exchange still takes place.
         c.driver_mode = 1;
         c.edac = 3;
         c.integration = 9;
       },
       {"ETR2", "DLGD"},
       {},
       true,
       5},
      {"bare open",
       [](qvasic_emulator_config_t &c) {
         c.bare_open = 1;
         // The name check is independent of the bare open: NAME is sent while ETR2 and the
         // settings are left out.
         c.verify_product_name = 1;
         c.edac = 3;
         c.skip_queries = 1;
       },
       {"NAME", "DLGD"},
       {},
       false,
       5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus for each case, so the words and settings compared below come from this one create.
    start_bus();
    config = live_config();
    c.set(config);
    qvasic_emulator_t *e = qvasic_emulator_create(&config);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(command_words(), c.words);
    EXPECT_EQ(settings_sent(), c.settings);
    EXPECT_EQ(exchanged_params(), c.params);
    // Create alone must not start acquisition; that waits until the source is started.
    EXPECT_TRUE(settings().acquisition.empty());
    // From here on the checks read what create wrote back into the caller's configuration.
    EXPECT_STREQ(config.product_name, "R-VN38-002a");
    EXPECT_FLOAT_EQ(config.source_figure, 150.015f);
    EXPECT_EQ(config.frame_version, c.frame_version);
    EXPECT_EQ(config.frame_parameter, 0);
    EXPECT_EQ(config.frame_flag, 1);
    qvasic_emulator_destroy(e);
  }
}

// A failed create returns null, so there is nothing to destroy, and the log names the step that
// failed.
TEST_F(Live, CreateFailures) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> values;
    std::function<void(qvasic_emulator_config_t &)> set;
    // Text looked for in the log. The three "refused" cases share one fault, and the first setting
    // sent decides the message: EDAC when it is set, else the gain, else DC cancellation, which is
    // sent by default.
    const char *message;
  } cases[] = {
      {"no device", {{"start", "none"}}, [](qvasic_emulator_config_t &) {}, "Open Scan IC driver failed"},
      {"no geometry text", {{"controller.geometry_file", "none"}}, [](qvasic_emulator_config_t &) {},
       "Use geometry failed"},
      {"no default geometry file", {},
       [](qvasic_emulator_config_t &c) {
         c.geometry_from_device = 0;
         c.install_dir = "/nonexistent";
       },
       "Could not find geometry file: '/nonexistent/etc/geometry_descriptions/default.geometry'\n"},
      {"EDAC refused", {{"controller.fault.SCMD", "wrong"}},
       [](qvasic_emulator_config_t &c) { c.edac = 4; }, "Set EDAC fail"},
      {"gain refused", {{"controller.fault.SCMD", "wrong"}},
       [](qvasic_emulator_config_t &c) { c.fixed_gain = 4; }, "Set fixed gain fail"},
      {"DC cancel refused", {{"controller.fault.SCMD", "wrong"}}, [](qvasic_emulator_config_t &) {},
       "Set DC cancel fail"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start_bus(c.values);
    config = live_config();
    c.set(config);
    CaptureLog log;
    EXPECT_EQ(qvasic_emulator_create(&config), nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST_F(Live, ParameterValuesOfTheDevice) {
  // Create fetches the parameters, so the device's answers have to be set up before it runs.
  start_bus({{"params.q.2.values", "5"},
             {"params.q.4.values", "300"},
             {"params.q.5.status", "0"},
             {"params.q.14.values", "4"}});
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  qvdata_pds_parameters_t *pds = qvasic_emulator_create_pds_parameters(e);
  uint8_t b = 0;
  struct ByteCase {
    const char *name;
    // The getter returns whether the parameter is present and hands its value out through the
    // pointer.
    bool (*get)(const qvdata_pds_parameters_t *, uint8_t *);
    bool present;
    uint8_t value;
  } bytes[] = {
      {"param_2", qvdata_pds_parameters_get_param_2, true, 1},     // flag of 5
      {"param_4", qvdata_pds_parameters_get_param_4, true, 44},    // low 8 bits of 300
      {"param_5", qvdata_pds_parameters_get_param_5, false, 0},    // status 0
      {"param_14", qvdata_pds_parameters_get_param_14, true, 4},
  };
  for (const ByteCase &c : bytes) {
    // Cleared for each case, so an absent parameter cannot show the value of the one before it.
    b = 0;
    EXPECT_EQ(c.get(pds, &b), c.present) << c.name;
    EXPECT_EQ(b, c.value) << c.name;
  }
  qvtypes_param_vector_t v1{}, v2{};
  EXPECT_TRUE(qvdata_pds_parameters_get_param_1(pds, &v1));
  // Vector components are scaled by 256: 310 is held as 79360 and 174 as 44544.
  EXPECT_EQ(v1.x, 310 * 256);
  EXPECT_EQ(v1.y, 174 * 256);
  EXPECT_TRUE(qvdata_pds_parameters_get_param_3(pds, &v1, &v2));
  EXPECT_EQ(v2.x, 310 * 256);
  // Filled with 9 so that the 1 expected below can only come from the getter.
  uint8_t optim[4] = {9, 9, 9, 9};
  EXPECT_TRUE(qvdata_pds_parameters_get_intt_optim(pds, optim));
  EXPECT_EQ(optim[0], 1);  // the controller's default state word 0x00000001
  qvdata_pds_parameters_destroy(pds);
  qvasic_emulator_destroy(e);
}

TEST_F(Live, ZeroFramesNeverStartAcquisition) {
  start_bus();
  config.zero_frames = 1;
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e, 5);
  ASSERT_EQ(run.frames.size(), 5u);
  // An all-zero header gives no usable frame size, so consume() takes the buffer's size, which
  // here is exactly one header.
  for (const Bytes &f : run.frames) EXPECT_EQ(f, Bytes(SCAN_IC_FRAME_HEADER_SIZE, 0));
  EXPECT_EQ(qvasic_emulator_get_frame_size(e), SCAN_IC_FRAME_HEADER_SIZE);
  // consume() has already stopped the source, so the list covers the stop as well: no STOP may be
  // sent for an acquisition that never began.
  for (const std::string &w : words()->word_list()) {
    EXPECT_NE(w, "ATFR");
    EXPECT_NE(w, "ATFP");
    EXPECT_NE(w, "STOP");
  }
  qvasic_emulator_destroy(e);
}

TEST_F(Live, AFifthPendingArgumentWordDiscardsTheOldest) {
  // Zero frames never send argument words, so they stay pending in the ring.
  start_bus();
  config.zero_frames = 1;
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  CaptureLog log;
  // The 0 means "no word" and takes no place. 0x11, 0x22, 0x33 and 0x44 fill the four places, so
  // 0x55 pushes out 0x11 and the other three stay.
  Consumed run = consume(e, 6, {0x11, 0, 0x22, 0x33, 0x44, 0x55});
  EXPECT_EQ(run.frames.size(), 6u);
  const std::string text = log.text();
  EXPECT_NE(text.find("Discarding old send_args 0x00000011 with new args 0x00000055\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Discarding old send_args 0x00000022"), std::string::npos) << text;
  EXPECT_TRUE(settings().args.empty());
  qvasic_emulator_destroy(e);
}

TEST_F(Live, StreamsVerifiedFramesAndStopsTheController) {
  for (int version : {5, 4}) {
    SCOPED_TRACE(version);
    start_bus();
    config = live_config();
    config.frame_version = version;  // DC cancellation decides the controller's frame version
    qvasic_emulator_t *e = qvasic_emulator_create(&config);
    ASSERT_NE(e, nullptr);
    CaptureLog log;
    Consumed run = consume(e, 4);
    ASSERT_EQ(run.frames.size(), 4u);
    for (size_t i = 0; i < run.frames.size(); i++) {
      EXPECT_EQ(run.frames[i][SCAN_IC_OFFSET_FVERS], version);
      // Numbers run from 1 without a gap, which shows that no frame was dropped or delivered
      // twice.
      EXPECT_EQ(SCAN_IC_GET_FNUM(sim::to_frame(run.frames[i]).get()), i + 1);
    }
    EXPECT_FALSE(log.contains("ERROR"));
    const sim::ProducerRecord r = produced();
    EXPECT_EQ(r.starts, Words{"ATFP"});
    EXPECT_EQ(r.stops, 1u);
    EXPECT_TRUE(settings().acquisition.empty());
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Live, ArgumentWordsGoOutOnePerFrameInOrder) {
  start_bus();
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  // Four words queued together (with the first frame's exchange) are sent
  // before four different frames.
  Consumed run = consume(e, 10, {0xA1, 0, 0xA2, 0xA3});
  EXPECT_EQ(run.frames.size(), 10u);
  const sim::ProducerRecord r = produced();
  std::vector<uint32_t> sent;
  for (const sim::ProducedFrame &f : r.frames) {
    // Several words may be waiting at once, but at most one may go out ahead of any frame.
    EXPECT_LE(f.args_before.size(), 1u) << "frame " << f.frame_number;
    sent.insert(sent.end(), f.args_before.begin(), f.args_before.end());
  }
  // A word sent after the last frame was produced belongs to no frame yet. Adding it here keeps
  // the result independent of when the stop arrives.
  sent.insert(sent.end(), r.pending_args.begin(), r.pending_args.end());
  EXPECT_EQ(sent, (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(settings().args, sent);
  qvasic_emulator_destroy(e);
}

TEST_F(Live, ACorruptStreamIsRestartedFiveTimesThenEnds) {
  struct Case {
    const char *corrupt;
    // With "always" the first attempt and five restarts all fail and nothing is delivered; with
    // "1,2,3,4,5" the same five restarts are just enough.
    size_t frames;     // delivered
    size_t restarts;   // "Lost frame(s)" lines
  } cases[] = {
      {"always", 0, 5},
      {"2", 3, 1},       // the second frame fails once; its successor is taken
      {"1,2,3,4,5", 3, 5},  // the sixth attempt is good
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.corrupt);
    start_bus({{"controller.frames.corrupt", c.corrupt}});
    config = live_config();
    qvasic_emulator_t *e = qvasic_emulator_create(&config);
    ASSERT_NE(e, nullptr);
    CaptureLog log;
    Consumed run = consume(e, 3);
    EXPECT_EQ(run.frames.size(), c.frames);
    EXPECT_EQ(count(log.text(), "Lost frame(s). Try to restart capture\n"), c.restarts);
    const sim::ProducerRecord r = produced();
    // The first start plus one for each restart, so "always" gives 6 starts and 6 stops.
    EXPECT_EQ(r.starts.size(), 1 + c.restarts);
    EXPECT_EQ(r.stops, 1 + c.restarts);  // each restart, and the worker's end
    EXPECT_TRUE(settings().acquisition.empty());
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Live, AStalledHeaderEndsTheStream) {
  start_bus({{"controller.frames.stall_after", "2"}});
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  CaptureLog log;
  Consumed run = consume(e);
  EXPECT_EQ(run.frames.size(), 2u);
  // 1 is the wait's answer for the end of the stream; consume() left its loop on it, far below its
  // limit of 1000 frames.
  EXPECT_EQ(run.last_wait, 1);
  EXPECT_TRUE(log.contains("Failed to read header\n")) << log.text();
  EXPECT_TRUE(log.contains("No more frames to read"));
  // The failed read stops and restarts acquisition; the worker's end stops it.
  const sim::ProducerRecord r = produced();
  EXPECT_EQ(r.starts, (Words{"ATFP", "ATFP"}));
  EXPECT_EQ(r.stops, 2u);
  EXPECT_TRUE(settings().acquisition.empty());
  qvasic_emulator_destroy(e);
}

TEST_F(Live, StopWhileTheWorkerWaitsStopsTheController) {
  start_bus();
  qvasic_emulator_t *e = qvasic_emulator_create(&config);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qvasic_emulator_start(e), 0);
  // The frame is not received on purpose, so the stop below meets a worker that is still holding
  // data.
  ASSERT_EQ(qvasic_emulator_wait_for_irq(e), 0);  // the worker then reads ahead and waits
  // The controller's stop drains the pipe without waiting out a pipe
  // time-out: the source ends promptly.
  const uint64_t t0 = clock->now_us();
  EXPECT_EQ(qvasic_emulator_stop(e), 0);
  // The limit is one pipe time-out, turned from milliseconds into microseconds to match the clock.
  EXPECT_LT(clock->now_us() - t0, uint64_t{QVUSB_READ_TIMEOUT_MS} * 1000);
  // Bounds how far the worker may read ahead of a consumer that takes nothing.
  EXPECT_LE(produced().frames.size(), 3u);
  EXPECT_TRUE(settings().acquisition.empty());
  EXPECT_EQ(produced().stops, 1u);
  // Started again, the source starts acquisition again.
  Consumed run = consume(e, 2);
  EXPECT_EQ(run.frames.size(), 2u);
  // The record goes on across the stop, so the first start is still listed before the second.
  EXPECT_EQ(produced().starts, (Words{"ATFP", "ATFP"}));
  qvasic_emulator_destroy(e);
}

}  // namespace
