// The touch-controller driver's command words and parameter protocol against
// the simulated controller: transcripts of the settings and acquisition
// words, the integration-time state, the geometry text, descriptors in parts,
// the product-id recovery, parameter forms, soft keys and bad answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/qvprotocol_encoder.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "sim/sim_params.h"
#include "tests/support/capture_log.h"
#include "tests/support/sim_bed.h"
#include "tests/support/temp_file.h"
#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/usb/qvlink.h"
#include "touchctl/controller/qvprotocol_config.h"

using sim::ControllerSettings;
using sim::ParamServer;

namespace {

// Fixture for tests that talk to an already opened driver. open() starts a simulated device with
// scenario values, opens the driver on it and clears the word transcript, so a test sees just the
// words it caused. Results are then read from three records: the raw bus log through outs(), the
// command words through words(), and the parameter requests through server().
class DriverCommandsTest : public ::testing::Test, protected VirtualSimBed {
 protected:
  qvasic_driver_t *driver = nullptr;

  // The qvprotocol_param functions take no driver handle: the query table and product id they hold
  // outlive a driver and would carry over into the next test. They are therefore reset on both
  // sides of a test.
  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    // Closing happens here, while the bus from VirtualSimBed still exists; the base class members
    // go later, in the destructor.
    if (driver) qvasic_driver_close(driver);
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
  // May be called repeatedly in one test. The old driver is closed before start_bus replaces the
  // bus it was talking to, and the pointer is nulled so that a failed open leaves nothing for
  // TearDown to close twice.
  void open(const std::map<std::string, std::string> &values = {}, uint8_t download_mode = 0,
            const char *start = "controller") {
    if (driver) qvasic_driver_close(driver);
    driver = nullptr;
    start_bus(start, values);
    // Mode 1, no name check, no trim and a bare open, so opening adds no words of its own. The
    // sixth argument picks the acquisition and download variant: AcquisitionWords sees ATFP with 0
    // and ATFR with 1.
    driver = qvasic_driver_open(1, 0, 0, 1, 0, download_mode, nullptr, nullptr);
    ASSERT_NE(driver, nullptr);
    words()->clear_transcript();
  }
  std::shared_ptr<sim::SimDevice> dev() { return bus->devices().at(0); }
  std::shared_ptr<ParamServer> server() { return ParamServer::of(*dev()); }
  // Joins the bulk-out payloads in log order, so a test can compare a word and its arguments as
  // one run of bytes however many transfers the driver used.
  std::vector<uint8_t> outs() {
    std::vector<uint8_t> all;
    for (auto &e : bus->log())
      if (e.kind == sim::LogEntry::BulkOut) all.insert(all.end(), e.data.begin(), e.data.end());
    return all;
  }
  // Gives n detectors the ids 0 to n-1. The driver takes the highest id plus one as its count, so
  // 6 detectors mean 6 scan controllers and none mean 0. The geometry is freed at once, so later
  // calls must work from what the driver kept for itself.
  void use_scan_controllers(int n) {
    qvtypes_geometry_t *g = qvtypes_geometry_create(n, 0);
    for (int i = 0; i < n; ++i) g->detectors[i].scan_ic_id = i;
    ASSERT_TRUE(qvasic_driver_use_geometry(driver, g));
    qvtypes_geometry_free(g);
  }
  // Commands 6 sent to the device, and the parts asked of command 15.
  int count_commands(uint8_t cmd) {
    int n = 0;
    for (auto &r : server()->transcript()) n += r.command == cmd;
    return n;
  }
};

// A setter sends one SCMD exchange per scan controller, with the index running from 0 upwards and
// the same command and value in each.
TEST_F(DriverCommandsTest, SettingsGoToEveryScanController) {
  open();
  use_scan_controllers(6);
  EXPECT_EQ(qvasic_driver_get_nbr_scan_controllers(driver), 6);
  struct Case {
    bool (*fn)(qvasic_driver_t *, uint32_t);
    uint32_t arg;
    uint32_t command;
    // The value as it arrives, after the driver's conversion. Gain 6 is repeated in all eight hex
    // digits, DC cancel 7 becomes 1, EDAC 0x1FF keeps its low byte 0xFF, and integration 300
    // becomes 300 - 256 = 44.
    uint32_t value;
  } cases[] = {
      {[](qvasic_driver_t *d, uint32_t v) { return qvasic_driver_set_fixed_gain(d, v); }, 6, 13, 0x66666666},
      {[](qvasic_driver_t *d, uint32_t v) { return qvasic_driver_set_dc_cancel(d, static_cast<uint8_t>(v)); }, 7, 11,
       1},
      {[](qvasic_driver_t *d, uint32_t v) { return qvasic_driver_set_edac(d, v); }, 0x1FF, 12, 0xFF},
      {[](qvasic_driver_t *d, uint32_t v) { return qvasic_driver_set_integration(d, v); }, 300, 5, 44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    // The simulator appends to this list, so without clearing it the second case would find 12
    // settings instead of 6.
    settings().settings.clear();
    words()->clear_transcript();
    EXPECT_TRUE(c.fn(driver, c.arg));
    EXPECT_EQ(words()->word_list(), std::vector<std::string>(6, "SCMD"));
    // An assertion that ends the test, because the loop below indexes six entries.
    ASSERT_EQ(settings().settings.size(), 6u);
    for (uint8_t i = 0; i < 6; ++i) {
      EXPECT_EQ(settings().settings[i].index, i);
      EXPECT_EQ(settings().settings[i].command, c.command);
      EXPECT_EQ(settings().settings[i].value, c.value);
    }
  }
  // The wire bytes of one exchange.
  use_scan_controllers(1);
  bus->clear_log();
  ASSERT_TRUE(qvasic_driver_set_fixed_gain(driver, 6));
  // 13 bytes: the four letters, one byte of controller index, the command as 32 bits with the low
  // byte first (13, 0, 0, 0), and the 32-bit value.
  EXPECT_EQ(outs(), std::vector<uint8_t>({'S', 'C', 'M', 'D', 0, 13, 0, 0, 0, 0x66, 0x66, 0x66, 0x66}));
}

// The count comes from the largest scan_ic_id, not from the number of detectors, and has to fit in
// 8 bits.
TEST_F(DriverCommandsTest, GeometryGivesTheScanControllerCount) {
  open();
  CaptureLog log;
  EXPECT_FALSE(qvasic_driver_use_geometry(driver, nullptr));
  EXPECT_TRUE(log.contains("No geometry available"));
  // A geometry without detectors is accepted. With a count of 0 the setter's loop has no turns, so
  // it reports success without traffic.
  use_scan_controllers(0);
  EXPECT_EQ(qvasic_driver_get_nbr_scan_controllers(driver), 0);
  EXPECT_TRUE(qvasic_driver_set_fixed_gain(driver, 3));  // nothing to send
  EXPECT_TRUE(words()->word_list().empty());
  qvtypes_geometry_t *g = qvtypes_geometry_create(2, 0);
  g->detectors[0].scan_ic_id = -1;
  g->detectors[1].scan_ic_id = 300;  // does not fit the 8-bit count
  EXPECT_FALSE(qvasic_driver_use_geometry(driver, g));
  // 254 + 1 = 255 is the largest count that fits. The other detector's -1 does not raise it, and
  // two detectors still give 255 controllers.
  g->detectors[1].scan_ic_id = 254;
  EXPECT_TRUE(qvasic_driver_use_geometry(driver, g));
  EXPECT_EQ(qvasic_driver_get_nbr_scan_controllers(driver), 255);
  qvtypes_geometry_free(g);
}

// A setter stops at the first exchange that goes wrong and returns false, so the remaining scan
// controllers are not addressed.
TEST_F(DriverCommandsTest, SettingsFailures) {
  struct Case {
    std::map<std::string, std::string> values;
    // Settings the device recorded before the driver gave up, the failing one included. With 3
    // simulated controllers and a count of 6, indexes 0, 1 and 2 pass and index 3 fails, which
    // makes 4.
    size_t exchanges;
    const char *message;
  } cases[] = {
      {{{"controller.fault.SCMD", "refuse"}}, 1, "Read ACK! failed, was 'NAK!'"},
      {{{"controller.fault.SCMD", "wrong"}}, 1, "Unexpected fixed gain response 0x00000001, expected 0x00000000"},
      {{{"controller.fault.SCMD", "echo"}}, 1, "SCMD response command was 0x8000000d, expected 0x0000000d"},
      {{{"controller.scan_ics", "3"}}, 4, "Unexpected fixed gain response 0x00000001"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    open(c.values);
    use_scan_controllers(6);
    CaptureLog log;
    EXPECT_FALSE(qvasic_driver_set_fixed_gain(driver, 2));
    EXPECT_EQ(settings().settings.size(), c.exchanges);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // This closing line names the word and is expected whatever the cause, in addition to the
    // specific message.
    EXPECT_TRUE(log.contains("Failing USB read/write is part of cmd 'SCMD'"));
  }
}

// The 32-bit answer is split by bytes. Of 0x00504003, the low byte 0x03 is not copied to the
// array; the next three, going upwards, are 0x40, 0x50 and 0x00 and land in bytes[0] to bytes[2].
TEST_F(DriverCommandsTest, IntegrationTimeOptimisation) {
  open({{"controller.iopt", "0x00504003"}, {"controller.iopt_progress", "..."}});
  CaptureLog log;
  // Filled with 9 beforehand, so a field the driver forgets to write cannot pass for a result.
  qvasic_intt_optim_t st = {9, {9, 9, 9}};
  qvasic_driver_get_intt_optim(driver, &st);
  EXPECT_EQ(st.optimised, 1);
  EXPECT_EQ(st.bytes[0], 0x40);
  EXPECT_EQ(st.bytes[1], 0x50);
  EXPECT_EQ(st.bytes[2], 0x00);
  EXPECT_TRUE(log.contains("INFO: "));
  // The verification message is expected together with optimised == 1, so the flag alone does not
  // mean that verification passed.
  EXPECT_TRUE(log.contains("INTT verification failed"));
  // Refused: nothing read, flag 0.
  bus->set_value("controller.fault.IOPT", "refuse");
  st = {9, {0, 0, 0}};
  qvasic_driver_get_intt_optim(driver, &st);
  EXPECT_EQ(st.optimised, 0);
  // Download mode 1 sends nothing.
  open({}, 1);
  st = {9, {0, 0, 0}};
  qvasic_driver_get_intt_optim(driver, &st);
  EXPECT_EQ(st.optimised, 0);
  EXPECT_TRUE(words()->word_list().empty());
}

// On success the caller owns the returned text and releases it with free(); on failure the pointer
// is set to null.
TEST_F(DriverCommandsTest, GeometryText) {
  const TempDir dir;
  const std::string path = dir.write("short.geometry", "abc");
  struct Case {
    std::map<std::string, std::string> values;
    bool ok;
    std::string text;
    // Null with ok false means the failure must stay silent. A length of 0xFFFFFFFF is turned down
    // as too long, while a length of 4 for the three bytes "abc" leaves the driver waiting for a
    // fourth byte until the read fails.
    const char *message;
  } cases[] = {
      {{}, true, sim::controller_builtin_geometry(), nullptr},
      {{{"controller.geometry_file", path}}, true, "abc", nullptr},
      {{{"controller.geometry_file", "none"}}, false, "", nullptr},
      {{{"controller.dlgd_length", "0xFFFFFFFF"}}, false, "", "too long"},
      {{{"controller.geometry_file", path}, {"controller.dlgd_length", "4"}}, false, "", "Read from USB failed"},
      {{{"controller.fault.DLGD", "refuse"}}, false, "", "Read ACK! failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    open(c.values);
    CaptureLog log;
    // Neither null nor a real address, so the null expected after a failure proves that the driver
    // wrote to the pointer.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(qvasic_driver_read_internal_geometry(driver, &text), c.ok);
    if (c.ok) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    // Covers both outcomes, since free() accepts null.
    free(text);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    } else if (!c.ok) {
      EXPECT_EQ(log.text(), "");
    }
  }
  // The built-in text is a geometry the library reads.
  std::string copy = sim::controller_builtin_geometry();
  qvtypes_geometry_t *g = qvtypes_geometry_load_buffer(copy.data());
  ASSERT_NE(g, nullptr);
  qvtypes_geometry_free(g);
}

// Walks through one acquisition: set arguments, start, set arguments again while running, stop.
// The download mode given at open decides the start word.
TEST_F(DriverCommandsTest, AcquisitionWords) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(int(mode));
    open({}, mode);
    bus->clear_log();
    EXPECT_TRUE(qvasic_driver_set_args(driver, 0x81));
    // The argument travels as eight ASCII hex digits, not as binary: 0x81 is sent as "00000081"
    // after the word.
    EXPECT_EQ(outs(), std::vector<uint8_t>({'S', 'A', 'R', 'G', '0', '0', '0', '0', '0', '0', '8', '1'}));
    EXPECT_EQ(settings().args, std::vector<uint32_t>{0x81});
    EXPECT_TRUE(qvasic_driver_send_atf(driver));
    EXPECT_EQ(settings().acquisition, mode ? "ATFR" : "ATFP");
    EXPECT_TRUE(qvasic_driver_set_args(driver, 0xDEADBEEF));  // while streaming
    EXPECT_EQ(settings().args.back(), 0xDEADBEEFu);
    EXPECT_TRUE(qvasic_driver_stop(driver));
    // The simulator holds the name of the running acquisition here, so an empty string shows that
    // the stop took effect.
    EXPECT_EQ(settings().acquisition, "");
  }
  open({{"controller.fault.ATFP", "refuse"}});
  CaptureLog log;
  // A refused start is passed on to the caller as false.
  EXPECT_FALSE(qvasic_driver_send_atf(driver));
}

// The report follows its four-byte word in the same transfer, unlike the settings words, whose
// answers are read back.
TEST_F(DriverCommandsTest, HidReport) {
  open();
  uint8_t report[10];
  for (int i = 0; i < 10; ++i) report[i] = static_cast<uint8_t>(i + 1);
  bus->clear_log();
  EXPECT_TRUE(qvasic_driver_send_hid_report(driver, report, 10));
  auto log = bus->log();
  // Exactly one log entry: word and report must not be split over two transfers. Its size is 4 +
  // 10 = 14 bytes.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].data.size(), 14u);
  ASSERT_EQ(settings().hid_reports.size(), 1u);
  EXPECT_EQ(settings().hid_reports[0], std::vector<uint8_t>(report, report + 10));
  // A word after it is still understood.
  EXPECT_TRUE(qvasic_driver_send_atf(driver));
}

// The query table has to be fetched before parameters are read, because get_param looks ids up in
// it and answers an unknown id as invalid without asking the device.
TEST_F(DriverCommandsTest, QueriesAndParameterForms) {
  open({{"params.q.4.values", "300"}, {"params.q.2.values", "5"}, {"params.q.5.status", "0"}});
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  // The expected size is taken from the simulated store, so adding a default query there does not
  // break this test.
  const size_t n = server()->store().entries().size();
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), static_cast<int>(n));
  EXPECT_EQ(server()->host_query_version(), 0u);
  // Fetching again replaces the table instead of adding to it.
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), static_cast<int>(n));

  // One read per row; v lists x and y of the first vector, then x and y of the second. Coordinates
  // carry 8 fraction bits, so 310 is expected as 310 * 256 = 79360. Id 1 fills the first vector
  // and id 3 the second, with the other left at zero.
  struct Case {
    uint32_t id;
    uint8_t valid;
    uint8_t value;
    int32_t v[4];
  } cases[] = {
      {1, 1, 0, {310 * 256, 174 * 256, 0, 0}},
      {3, 1, 0, {0, 0, 310 * 256, 174 * 256}},
      {2, 1, 1, {}},    // flag of 5
      {4, 1, 44, {}},   // low 8 bits of 300
      {5, 0, 0, {}},    // status 0
      {14, 1, 4, {}},
      {77, 0, 0, {}},   // not in the table: nothing sent
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // The form depends on the id alone and is -1 for ids without one, as for 8 below. A negative
    // number is not a form that can be passed on, so 1 takes its place in the call.
    int form = qvasic_driver_param_form(c.id);
    qvasic_param_t r;
    // The 0xAB pattern makes untouched fields visible: values the form does not use must come back
    // as zero, also when the answer is invalid.
    memset(&r, 0xAB, sizeof r);
    qvasic_driver_get_param(driver, c.id, static_cast<qvasic_param_form_t>(form < 0 ? 1 : form), &r);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.vectors[0].x, c.v[0]);
    EXPECT_EQ(r.vectors[0].y, c.v[1]);
    EXPECT_EQ(r.vectors[1].x, c.v[2]);
    EXPECT_EQ(r.vectors[1].y, c.v[3]);
  }
  EXPECT_EQ(qvasic_driver_param_form(11), QVASIC_PARAM_FLAG);
  EXPECT_EQ(qvasic_driver_param_form(8), -1);
}

// A descriptor longer than one answer is fetched part by part and joined. The three long strings
// show that nothing is lost or shifted at the seams.
TEST_F(DriverCommandsTest, DescriptorOf300BytesInParts) {
  // 19 + description + name + sub-parameter names = 300 bytes for one 'i'.
  const std::map<std::string, std::string> big = {{"params.defaults", "0"},
                                                  {"params.q.70.types", "i"},
                                                  {"params.q.70.description", std::string(120, 'd')},
                                                  {"params.q.70.name", std::string(61, 'n')},
                                                  {"params.q.70.sub_names", std::string(100, 's')}};
  // With a part size of 100, the 300 bytes fill parts 0, 1 and 2 exactly, and the driver must stop
  // there without asking for a fourth.
  for (const char *part_size : {"", "100"}) {
    SCOPED_TRACE(part_size);
    auto values = big;
    values["params.part_size"] = part_size;
    open(values);
    // Checks the premise first: if the descriptor layout changed, the part counts below would no
    // longer follow.
    ASSERT_EQ(server()->descriptor(0).size(), 300u);
    ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
    // params.defaults = 0 empties the store apart from query 70, so one entry is expected.
    ASSERT_EQ(qvprotocol_param_get_nbr_queries(), 1);
    qvprotocol_query_t *q = qvprotocol_param_find_query(0, 70);
    ASSERT_NE(q, nullptr);
    // At 120 bytes the description is longer than a 100-byte part and must cross a seam.
    EXPECT_EQ(std::string(q->description), std::string(120, 'd'));
    EXPECT_EQ(std::string(q->sub_param_names), std::string(100, 's'));
    std::vector<int> parts;
    for (auto &r : server()->transcript())
      if (r.command == QVLINK_CMD_GET_QUERY) parts.push_back(r.payload.at(5));
    EXPECT_EQ(parts, *part_size ? std::vector<int>({0, 1, 2}) : std::vector<int>({0, 1}));
  }
}

// When the first descriptor does not unpack with the opened product id, the driver tries another
// key once, keeps it if it works, and uses it for the following descriptors and values.
TEST_F(DriverCommandsTest, ProductIdRecovery) {
  // The bridge (0x800E) scrambles for product id 42.
  open({{"params.key", "42"}}, 0, "bridge");
  CaptureLog log;
  // The first descriptor, read with the opened product id, does not unpack.
  std::vector<uint8_t> first = server()->descriptor(0);
  // Reproduces by hand the state the driver starts from, to prove that recovery is really needed
  // in this scenario.
  qvprotocol_param_set_product_id(0x800E);
  ASSERT_EQ(qvprotocol_param_q_unpack(first.data(), static_cast<int>(first.size())), nullptr);
  // Drops whatever the deliberate failure above logged, so the searches below see the driver's own
  // messages.
  log.clear();
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), static_cast<int>(server()->store().entries().size()));
  const std::string text = log.text();
  EXPECT_NE(text.find("Trying to recover from PID mismatch"), std::string::npos);
  EXPECT_NE(text.find("Successfully recovered from PID mismatch!"), std::string::npos);
  // Searches again from one character past the first hit; finding nothing means recovery was
  // attempted a single time.
  EXPECT_EQ(text.find("Trying to recover", text.find("Trying to recover") + 1), std::string::npos);
  EXPECT_EQ(qvprotocol_param_get_key(), 42);
  // Index 0 was asked twice, every other index once.
  EXPECT_EQ(count_commands(QVLINK_CMD_GET_QUERY),
            static_cast<int>(server()->store().entries().size()) + 1);
  // Values read with the recovered key.
  qvasic_param_t r;
  // A correct value of 10 shows that the recovered key also serves parameter reads, not just
  // descriptors.
  qvasic_driver_get_param(driver, 4, QVASIC_PARAM_BYTE, &r);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.value, 10);

  // Scrambled for neither: one recovery attempt fails, nothing unpacks.
  open({{"params.key", "0x1234"}, {"params.defaults", "0"}, {"params.q.4.types", "i"}, {"params.q.5.types", "i"}},
       0, "bridge");
  log.clear();
  // The key 0x1234 matches neither 0x800E nor 42. Descriptors that do not unpack are logged and
  // left out, and the fetch still returns true, so callers have to look at the number of queries
  // as well.
  EXPECT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), 0);
  EXPECT_TRUE(log.contains("Recovery attempt FAILED!"));
  EXPECT_TRUE(log.contains("Could not unpack buffer for query 0"));
  EXPECT_TRUE(log.contains("Could not unpack buffer for query 1"));
}

// Failing to get the query version ends the fetch with false. Trouble with the later commands 14,
// 15 and 16 leaves the result true.
TEST_F(DriverCommandsTest, QueryProtocolRefusals) {
  struct Case {
    std::map<std::string, std::string> values;
    bool result;
    const char *message;
  } cases[] = {
      {{{"params.unsupported", "17"}}, false, "Get query version is not supported"},
      {{{"params.query_version", "-1"}}, false, "FW does not support qvprotocol config query"},
      {{{"params.fault.17", "length:3"}}, false, "Could not get query version"},
      {{{"params.unsupported", "14"}}, true, "Could not get nbr queries"},
      {{{"params.unsupported", "16"}}, true, nullptr},
      {{{"params.fault.15", "status"}}, true, nullptr},  // the driver does not check the status byte
  };
  for (const Case &c : cases) {
    // Each row has a single scenario value, so its key is enough to name the case.
    SCOPED_TRACE(c.values.begin()->first);
    open(c.values);
    CaptureLog log;
    EXPECT_EQ(qvasic_driver_get_qvprotocol_queries(driver), c.result);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    if (!c.result) {
      // Whatever went wrong with the version, a false result comes with this message.
      EXPECT_TRUE(log.contains("FW does not support qvprotocol config query"));
    }
  }
}

// Malformed descriptor parts, from a command 15 that answers what the test says.
struct PartPlan {
  // The descriptor length announced in each part; the handler sends it as two bytes, low byte
  // first.
  int total = 10;
  int n = 10;         // data length byte
  int payload = 14;   // bytes actually in the payload
  bool forever = false;
};
// The replacement handler is registered once and captures nothing, so the current case reaches it
// through this variable.
PartPlan g_plan;

// Swaps in a handler for command 15 and feeds the driver parts whose lengths contradict each
// other. Such a part must end the query with a null buffer and a length of 0.
TEST_F(DriverCommandsTest, DescriptorPartsAreChecked) {
  sim::register_param_command(
      QVLINK_CMD_GET_QUERY,
      [](ParamServer &, const sim::ParamRequest &req) {
        // A part starts with four bytes: total low, total high, the part number copied from the
        // request, and the data length.
        std::vector<uint8_t> out = {static_cast<uint8_t>(g_plan.total & 0xFF), static_cast<uint8_t>(g_plan.total >> 8),
                                    req.payload.at(5), static_cast<uint8_t>(g_plan.n)};
        // Pads with 0x11 up to the planned payload size. A consistent plan has 4 + 10 = 14 bytes;
        // the cases deviate from that.
        out.resize(static_cast<size_t>(g_plan.payload), 0x11);
        return sim::ParamReply::accept(req.command, out);
      },
      10);
  struct Case {
    PartPlan plan;
    const char *message;
    // Requests made before giving up. A contradictory part ends the query after 1. Parts with no
    // data make no progress, so the driver stops after 256.
    int requests;
  } cases[] = {
      {{10, 200, 14}, "does not fit", 1},   // part longer than the answer
      {{10, 20, 24}, "does not fit", 1},    // part past the total
      {{10, 0, 5}, "Could not get buffer for query 0", 256},  // parts without data never finish
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    g_plan = c.plan;
    open({{"params.defaults", "0"}, {"params.q.4.types", "i"}});
    CaptureLog log;
    // Starts at -1, so the 0 expected afterwards must have been written by the call.
    int length = -1;
    uint8_t *buffer = __qvprotocol_query_get_query(driver, 0, &length);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
    // Counted before the full fetch below, which sends further requests of the same command.
    EXPECT_EQ(count_commands(QVLINK_CMD_GET_QUERY), c.requests);
    // The same bad parts seen through the public call: the query is left out and the fetch as a
    // whole still succeeds.
    EXPECT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
    EXPECT_EQ(qvprotocol_param_get_nbr_queries(), 0);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
  // The registration is not tied to this fixture's bus, so it is taken back with the same number
  // 10 it was made with; otherwise later tests would get these answers.
  sim::unregister_param_command(QVLINK_CMD_GET_QUERY, 10);
}

// The answer to command 6 claims 1000 bytes. The driver cuts the length to 252, which equals the
// 260-byte answer built in the next test less its 8 leading bytes, and still decodes the value.
TEST_F(DriverCommandsTest, AnswerLengthIsClampedToTheBuffer) {
  open({{"params.fault.6", "length:1000"}});
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  qvasic_param_t r;
  qvasic_driver_get_param(driver, 4, QVASIC_PARAM_BYTE, &r);
  EXPECT_EQ(qvasic_driver_param_answer_length(), 252);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.value, 10);
}

// The answer is well formed apart from its first word, so the check of that word is what must fail
// the read.
TEST_F(DriverCommandsTest, WrongAnswerWordFailsTheExchange) {
  open();
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  // Registered after the queries were fetched, so the table is good and the single read below is
  // what meets the bad answer.
  sim::register_command_word(
      sim::DeviceKind::Controller, "QVPG", 0,
      [](sim::WordCall &c) {
        std::vector<uint8_t> out = {'N', 'A', 'K', '!', 6, 0, 4, 0};
        out.resize(260, 0);
        c.reply(out);
      },
      10);
  CaptureLog log;
  qvasic_param_t r;
  qvasic_driver_get_param(driver, 4, QVASIC_PARAM_BYTE, &r);
  // Removed before the checks, so the replacement is gone whatever they find.
  sim::unregister_command_word(sim::DeviceKind::Controller, "QVPG", 10);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(log.contains("Was expecting ACK!, found NAK!")) << log.text();
}

// Soft keys take one read for their number and one per key. A scenario entry lists value_0 to
// value_3, then the two vectors, separated by semicolons.
TEST_F(DriverCommandsTest, SoftKeys) {
  open({{"params.soft_key.0", "-1;65535;2;3;4,5;6,7"},
        {"params.soft_key.1", "11;12;13;14;15,16;17,18"},
        {"params.soft_key.2", "21;22;23;24;25,26;27,28"}});
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  // The fetch above used the same transcript; clearing it leaves the reads of the call under test.
  server()->clear_transcript();
  // On the heap because the record has room for 150 keys; make_unique also zeroes it.
  auto keys = std::make_unique<qvasic_soft_keys_t>();
  qvasic_driver_get_soft_keys(driver, keys.get());
  EXPECT_EQ(keys->valid, 1);
  ASSERT_EQ(keys->keys.nbr_keys, 3);
  EXPECT_EQ(count_commands(QVLINK_CMD_READ_PARAMETER), 4);  // query 8, then query 9 three times
  EXPECT_EQ(keys->keys.keys[0].value_0, -1);
  // -1 and 65535 side by side show that values are signed and wider than 16 bits.
  EXPECT_EQ(keys->keys.keys[0].value_1, 65535);
  EXPECT_EQ(keys->keys.keys[0].value_2, 2);
  EXPECT_EQ(keys->keys.keys[0].value_3, 3);
  EXPECT_EQ(keys->keys.keys[0].vector_4.y, 5);
  EXPECT_EQ(keys->keys.keys[2].vector_5.x, 27);
  // The entry after the last reported key stays zero.
  EXPECT_EQ(keys->keys.keys[3].value_0, 0);

  // More keys than the record holds: read 150.
  std::map<std::string, std::string> many;
  // Key k carries k as its first value, so keys[149].value_0 == 149 proves that the last key
  // landed in its own slot.
  for (int k = 0; k < 160; ++k) many["params.soft_key." + std::to_string(k)] = std::to_string(k) + ";0;0;0;0,0;0,0";
  open(many);
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  CaptureLog log;
  qvasic_driver_get_soft_keys(driver, keys.get());
  EXPECT_EQ(keys->valid, 1);
  EXPECT_EQ(keys->keys.nbr_keys, 150);
  EXPECT_EQ(keys->keys.keys[149].value_0, 149);
  EXPECT_TRUE(log.contains("Device reports 160 soft keys, reading 150"));

  // Query 8 missing: invalid, no keys.
  open({{"params.q.8.remove", "1"}});
  ASSERT_TRUE(qvasic_driver_get_qvprotocol_queries(driver));
  // Plants stale results in the reused record, so the zeros below must come from the failed call.
  keys->valid = 1;
  keys->keys.nbr_keys = 9;
  qvasic_driver_get_soft_keys(driver, keys.get());
  EXPECT_EQ(keys->valid, 0);
  EXPECT_EQ(keys->keys.nbr_keys, 0);
}

// The call clears the whole record without talking to the device.
TEST_F(DriverCommandsTest, TestLimitsAreReset) {
  open();
  qvtypes_testlimits_t limits;
  memset(&limits, 0x5A, sizeof limits);
  words()->clear_transcript();
  qvasic_driver_get_testlimits(driver, &limits);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&limits);
  // Compares byte by byte, padding included, and stops at the first byte that is not zero.
  for (size_t i = 0; i < sizeof limits; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(words()->word_list().empty());
}

}  // namespace
