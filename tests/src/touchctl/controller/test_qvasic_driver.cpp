// Opening the touch controller against the simulated device: what the
// controller receives for each combination of options, the name check, the
// EVDD trim answers, the firmware file and its download, progress, flush and
// the logging write.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "tests/support/capture_log.h"
#include "tests/support/run_as_user.h"
#include "tests/support/temp_file.h"
#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/controller/qvasic_driver_internal.h"

using namespace sim;

namespace {

using Words = std::vector<std::string>;

// Arguments of qvasic_driver_open with defaults for an ordinary open. Tests fill it by position in
// the order mode, verify, trim, bare, copt, flag, firmware, so moving a field would silently
// change their meaning.
struct Options {
  int32_t mode = 1;
  // verify sends NAME, trim sends ETR2 and copt sends COPT, the last not in mode 1. bare
  // suppresses everything after the name check. flag picks the download word: 1 for FWDL, 0 for
  // FWDA.
  uint8_t verify = 1, trim = 1, bare = 0, copt = 1, flag = 1;
  // The path matters in mode 2. Mode 0 is also given one in the first test, yet sends an empty
  // image.
  const char *firmware = nullptr;
};

// Fixture that opens the driver against a simulated bus on a virtual clock. start() builds the bus
// from scenario text and installs it as the USB backend, open() runs the driver's opening
// sequence, and received() lists the words that reached the device. Time moves just when simulated
// work or a test moves it, so durations can be compared exactly.
class DriverTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  // Initialised from clock, so it must be declared after it.
  platform::ScopedClock scoped{clock};
  std::shared_ptr<SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;
  qvasic_driver_t *driver = nullptr;

  void SetUp() override { start("start = controller\n"); }
  // The driver is closed while its backend is still installed; the backend follows, and the bus
  // goes last with the fixture.
  void TearDown() override {
    if (driver) qvasic_driver_close(driver);
    backend.reset();
  }
  // Replaces the whole simulation. A test can call it per case and begin with an empty transcript
  // and a fresh device.
  void start(const std::string &text) {
    if (driver) qvasic_driver_close(driver);
    driver = nullptr;
    Scenario sc;
    std::string err;
    ASSERT_TRUE(Scenario::parse(text, &sc, &err)) << err;
    // The old backend is removed before the bus it belongs to is replaced, and the new one is
    // installed once the new bus is running.
    backend.reset();
    bus = SimBus::create(sc);
    bus->start();
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
  }
  bool open(const Options &o) {
    // A second open in the same test must first release the device held by the previous one.
    if (driver) qvasic_driver_close(driver);
    driver = qvasic_driver_open(o.mode, o.verify, o.trim, o.bare, o.copt, o.flag, o.firmware, nullptr);
    return driver != nullptr;
  }
  std::shared_ptr<CommandWords> words() {
    auto devs = bus->devices();
    // Null when the scenario has no device; received() turns that into an empty list.
    return devs.empty() ? nullptr : CommandWords::of(*devs[0]);
  }
  Words received() { return words() ? words()->word_list() : Words(); }
  uint64_t now_ms() { return clock->now_us() / 1000; }

  // A member function instead of a test body, because two tests run it, one of them under another
  // user.
  void CheckFirmwareFiles();

  static std::string temp_file(const TempDir &dir, const std::string &name, size_t size) {
    std::string path = dir.path(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // A predictable pattern that wraps at 256. Five bytes give 3, 10, 17, 24, 31, the numbers the
    // first test expects in the download.
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>((i * 7 + 3) & 0xFF));
    return path;
  }
};

}  // namespace

// Tables the words sent for combinations of mode and options. Their order is fixed: name check,
// trim, option, download.
TEST_F(DriverTest, WhatTheControllerReceivesForEachOpen) {
  const TempDir dir;
  const std::string fw = temp_file(dir, "fw_small.bin", 5);
  struct Case {
    int32_t mode;
    // Here bare stands before trim, unlike in Options; the initialiser in the loop puts them in
    // the other order.
    uint8_t verify, bare, trim, copt, flag;
    Words words;
  };
  const Case cases[] = {
      // mode 0: trim, option, the download word with size 0
      {0, 1, 0, 1, 1, 1, {"NAME", "ETR2", "COPT", "FWDL"}},
      {0, 1, 0, 1, 1, 0, {"NAME", "ETR2", "COPT", "FWDA"}},
      {0, 0, 0, 0, 0, 1, {"FWDL"}},
      {0, 0, 0, 1, 0, 0, {"ETR2", "FWDA"}},
      // mode 1: never COPT, no download
      {1, 1, 0, 1, 1, 1, {"NAME", "ETR2"}},
      {1, 0, 0, 0, 1, 0, {}},
      // mode 2: the firmware file
      {2, 1, 0, 1, 1, 1, {"NAME", "ETR2", "COPT", "FWDL"}},
      {2, 0, 0, 0, 1, 0, {"COPT", "FWDA"}},
      // other modes: trim and option only
      {5, 1, 0, 1, 1, 1, {"NAME", "ETR2", "COPT"}},
      {-1, 0, 0, 0, 0, 0, {}},
      // bare open: the name check at most
      {0, 1, 1, 1, 1, 1, {"NAME"}},
      {2, 0, 1, 1, 1, 0, {}},
      {1, 1, 1, 0, 0, 0, {"NAME"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " verify " << int(c.verify) << " bare "
                                      << int(c.bare) << " trim " << int(c.trim) << " copt " << int(c.copt)
                                      << " flag " << int(c.flag));
    start("start = controller\n");
    Options o{c.mode, c.verify, c.trim, c.bare, c.copt, c.flag, fw.c_str()};
    ASSERT_TRUE(open(o));
    EXPECT_EQ(received(), c.words);
    EXPECT_EQ(qvasic_driver_get_product_id(driver), 0x002A);
    // Download words carry the size and the image.
    for (const WordRecord &r : words()->transcript()) {
      if (r.word != "FWDL" && r.word != "FWDA") continue;
      if (c.mode == 2 && !c.bare) {
        // The size as two bytes, low byte first (5, 0), then the file's bytes.
        EXPECT_EQ(r.args, (std::vector<uint8_t>{5, 0, 3, 10, 17, 24, 31}));
      } else {
        // A size of 0 and no image.
        EXPECT_EQ(r.args, (std::vector<uint8_t>{0, 0}));
      }
    }
  }
}

// The driver looks for one device type after another: 0x800E, then 0x002A, then 0x80FF. A type
// that is not there costs 800 ms of searching, so the elapsed time reveals the position in the
// order.
TEST_F(DriverTest, DeviceTypesAreTriedInOrder) {
  struct Case {
    const char *scenario;
    uint16_t product_id;
  };
  const Case cases[] = {
      {"start = bridge\n", 0x800E},
      {"start = controller\n", 0x002A},
      {"start = controller\ncontroller.product_id = 0x80FF\n", 0x80FF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    start(c.scenario);
    uint64_t t0 = now_ms();
    ASSERT_TRUE(open(Options{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(qvasic_driver_get_product_id(driver), c.product_id);
    EXPECT_EQ(received(), Words{"NAME"});  // the name formed from 42 passes on every type
    // Types tried before the one found cost a whole search each.
    EXPECT_EQ(now_ms() - t0, c.product_id == 0x800E ? 0u : c.product_id == 0x002A ? 800u : 1600u);
  }
  start("start = none\n");
  CaptureLog log;
  uint64_t t0 = now_ms();
  EXPECT_FALSE(open(Options{}));
  EXPECT_TRUE(log.contains(" Open USB failed (1)\n")) << log.text();
  // Three types searched in vain: 3 * 800 ms.
  EXPECT_EQ(now_ms() - t0, 2400u);
}

// The expected name ends in the product number as four lower-case hex digits, 42 giving "002a".
// The comparison covers the whole name, so a correct beginning followed by "-extra" fails too.
TEST_F(DriverTest, ProductNameCheck) {
  struct Case {
    const char *scenario;
    const char *message;  // null: passes
  };
  // 70 characters, more than the 60 the name answer holds.
  const std::string long_name(70, 'N');
  const Case cases[] = {
      {"", nullptr},
      {"controller.fault.NAME = wrong\n",
       "ERROR: qvasic_driver.cpp qvasic_driver_verify_product_name:"},
      {"controller.fault.NAME = wrong\n", " Read product name failed, was 'R-VN38-0000' should be 'R-VN38-002a'\n"},
      {"controller.fault.NAME = refuse\n", " Read NAME ACK! failed, was 'NAK!'\n"},
      {"controller.fault.NAME = silent\n", " Read NAME ACK! failed (10)\n"},
      {"controller.name = R-VN38-002a-extra\n", " was 'R-VN38-002a-extra' should be"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    start(std::string("start = controller\n") + c.scenario);
    CaptureLog log;
    EXPECT_EQ(open(Options{1, 1, 0, 0, 1, 1}), c.message == nullptr);
    if (!c.message) {
      // A passing check prints nothing at all.
      EXPECT_EQ(log.text(), "");
      continue;
    }
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("INFO: qvasic_driver.cpp qvasic_driver_open:"));
    EXPECT_TRUE(log.contains(" Failed getting product name, sending STOP and shutting down\n"));
    // After a failed check the driver still sends STOP before it lets go of the device.
    EXPECT_EQ(received(), (Words{"NAME", "STOP"}));
    EXPECT_FALSE(bus->devices()[0]->is_open(0));  // pipe released
  }
  // A name that fills all 60 bytes is compared and printed within them.
  start("start = controller\ncontroller.name = " + long_name + "\n");
  CaptureLog log;
  EXPECT_FALSE(open(Options{1, 1, 0, 0, 1, 1}));
  // The message shows 60 of the 70 letters, so printing ends at the field's size even without a
  // terminating zero.
  EXPECT_TRUE(log.contains("was '" + std::string(60, 'N') + "' should be 'R-VN38-002a'")) << log.text();
}

// Separates trim answers the driver can live with from those that fail the open. A refusal, a
// value of 0 or a wrong answer leaves the driver open; an answer without data or no answer at all
// does not.
TEST_F(DriverTest, EvddTrimAnswers) {
  struct Case {
    const char *scenario;
    bool opens;
    const char *message;
  };
  const Case cases[] = {
      {"", true, "INFO: qvasic_driver.cpp evdd_trim:"},
      {"", true, " Using trimmed EVDD 3300 mV\n"},
      {"controller.evdd_mv = 2875\n", true, " Using trimmed EVDD 2875 mV\n"},
      {"controller.evdd_mv = 0\n", true, " EVDD trim not applicable (OK)\n"},
      {"controller.fault.ETR2 = refuse\n", true, " EVDD trim not supported (OK)\n"},
      {"controller.fault.ETR2 = wrong\n", true, "ERROR: qvasic_driver.cpp evdd_trim:"},
      {"controller.fault.ETR2 = wrong\n", true, " EVDD trim failed, using fallback voltage (3300mV)\n"},
      {"controller.evdd_mv = none\n", false, " EVDD trim failed, no data\n"},
      {"controller.fault.ETR2 = silent\n", false, " Read from USB failed (10)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    start(std::string("start = controller\n") + c.scenario);
    CaptureLog log;
    EXPECT_EQ(open(Options{1, 1, 1, 0, 0, 1}), c.opens);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // The same two words in every case: a failed trim ends the open without a STOP, unlike a
    // failed name check.
    EXPECT_EQ(received(), (Words{"NAME", "ETR2"}));
  }
}

// A failing COPT is logged and the open carries on. Mode 0 is used because mode 1 does not send
// COPT.
TEST_F(DriverTest, CalibrationOptionIsOnlyReported) {
  struct Case {
    const char *scenario;
    const char *message;
  };
  const Case cases[] = {
      {"controller.fault.COPT = refuse\n", " Read ACK! failed, was 'NAK!'\n"},
      {"controller.fault.COPT = wrong\n", " Read ACK! failed, was 'ACK?'\n"},
      {"controller.fault.COPT = silent\n", " Read ACK! failed (10)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    start(std::string("start = controller\n") + c.scenario);
    CaptureLog log;
    EXPECT_TRUE(open(Options{0, 1, 1, 0, 1, 1}));
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // FWDL after the failed COPT shows that the sequence was not cut short.
    EXPECT_EQ(received(), (Words{"NAME", "ETR2", "COPT", "FWDL"}));
  }
}

// Runs firmware files of various sizes and kinds through a mode 2 open with the other steps
// switched off, so the download is the sole word to expect. Files that cannot be used must be
// refused before anything is sent.
void DriverTest::CheckFirmwareFiles() {
  const TempDir files;
  const std::string dir = files.path("fw_dir");
  // A folder in place of a file, for the case that is refused at the fstat step.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    const char *name;
    std::string path;
    size_t size;  // bytes sent; 0 with a message: refused
    const char *message;
  };
  // 32767 is the largest size accepted; one byte more is refused.
  const std::string largest = temp_file(files, "fw_32767.bin", 32767);
  const std::string too_large = temp_file(files, "fw_32768.bin", 32768);
  const std::string empty = temp_file(files, "fw_empty.bin", 0);
  const Case cases[] = {
      {"largest", largest, 32767, nullptr},
      {"too large", too_large, 0, nullptr},
      {"empty", empty, 0, " The Zev FW file is empty. You need to build the product.\n"},
      {"missing", dir + "/none.bin", 0, nullptr},
      {"folder", dir, 0, " fstat fail\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start("start = controller\n");
    CaptureLog log;
    Options o{2, 0, 0, 0, 0, 1, c.path.c_str()};
    EXPECT_EQ(open(o), c.size != 0);
    if (c.size == 0) {
      EXPECT_EQ(received(), Words{});  // refused before anything is sent
      if (c.message) {
        EXPECT_TRUE(log.contains(c.message)) << log.text();
      }
      continue;
    }
    EXPECT_EQ(qvasic_driver_get_firmware_size(driver), c.size);
    auto t = words()->transcript();
    // Ends the function unless there is exactly one word, since t[0] is read next.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].word, "FWDL");
    std::ifstream f(c.path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Size with the low byte first: 32767 is 0x7FFF and becomes 0xFF, 0x7F. The image from disk
    // follows unchanged.
    std::vector<uint8_t> expect{static_cast<uint8_t>(c.size), static_cast<uint8_t>(c.size >> 8)};
    expect.insert(expect.end(), image.begin(), image.end());
    EXPECT_EQ(t[0].args, expect);
  }
  start("start = controller\n");
  CaptureLog log;
  // The messages for the oversized and the missing file contain the temporary path, so they are
  // checked here and left null in the table.
  EXPECT_FALSE(open(Options{2, 0, 0, 0, 0, 1, too_large.c_str()}));
  EXPECT_TRUE(log.contains("ERROR: qvasic_driver.cpp load_zev_firmware:"));
  EXPECT_TRUE(log.contains(" Too large Zev FW file >" + too_large + "<\n"));
  log.clear();
  // The joined path is a temporary that lives until the end of this statement, long enough for the
  // open that uses its pointer.
  EXPECT_FALSE(open(Options{2, 0, 0, 0, 0, 1, (dir + "/none.bin").c_str()}));
  EXPECT_TRUE(log.contains(" Could not open Zev FW file >" + dir + "/none.bin<\n"));
  // Refused downloads fail the open.
  start("start = controller\ncontroller.fault.FWDL = refuse\n");
  log.clear();
  // The file itself is fine here; the device's refusal of the download is what fails the open.
  EXPECT_FALSE(open(Options{2, 0, 0, 0, 0, 1, largest.c_str()}));
  EXPECT_TRUE(log.contains(" Read ACK! failed, was 'NAK!'\n"));
}

TEST_F(DriverTest, FirmwareFiles) { CheckFirmwareFiles(); }

// Users who share one temporary folder, as they share /tmp, each work in a
// folder of their own: a run after another user's finds nothing of it, and
// both leave the folder as they found it.
TEST_F(DriverTest, FirmwareFilesOfUsersSharingATemporaryFolder) {
  TempDir shared;
  // Writable for everyone with the sticky bit, as /tmp usually is: another user can add entries
  // but cannot remove those of the first.
  ASSERT_EQ(chmod(shared.dir().c_str(), 01777), 0);
  // Set after the shared folder exists, so the TempDir objects made in CheckFirmwareFiles land
  // inside it.
  const ScopedTmpdir tmpdir(shared.dir());

  // The current user goes first, so that leftovers, if there were some, would be in the second
  // user's way.
  CheckFirmwareFiles();
  const UserRun other = RunAsUser(TestUser{1001, 1001, {}}, [this](std::string *text) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
      // Failures in here are collected instead of reported directly; the loop below turns them
      // into text for the caller to show.
      CheckFirmwareFiles();
    }
    for (int i = 0; i < failures.size(); ++i) *text += failures.GetTestPartResult(i).message() + std::string("\n");
    return failures.size() == 0;
  });
  // The run gives a reason when it could not take place, and the test is then skipped, not failed.
  if (!other.skipped.empty()) GTEST_SKIP() << other.skipped;
  ASSERT_TRUE(other.ran);
  EXPECT_TRUE(other.ok) << other.text;
  // Both runs have ended, so an entry still present would be something one of them left behind.
  EXPECT_TRUE(std::filesystem::is_empty(shared.dir()));
}

// While FWDA runs, the device sends progress characters. The driver prints x and X and drops the
// others: "#x-X+x?X." comes out as "xXxX". The heading appears with the first printed character,
// so "...." prints nothing.
TEST_F(DriverTest, CalibrationProgress) {
  struct Case {
    const char *scenario;
    bool opens;
    std::string echo;  // what is printed besides error lines
  };
  const Case cases[] = {
      {"controller.progress = #x-X+x?X.\n", true, "INTT calibration in progress: xXxX\n"},
      {"controller.progress = xxXxX\n", true, "INTT calibration in progress: xXxX\n"},  // first byte not echoed
      {"controller.progress = ....\n", true, ""},
      {"controller.progress =\n", true, ""},
      {"controller.fault.FWDA = wrong\n", false, "INTT calibration in progress: xXxX\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    start(std::string("start = controller\n") + c.scenario);
    CaptureLog log;
    EXPECT_EQ(open(Options{0, 0, 0, 0, 0, 0}), c.opens);
    std::string text = log.text();
    if (!c.opens) {
      EXPECT_NE(text.find(" Read ACK! failed, was 'ERR!'\n"), std::string::npos) << text;
      // The failing case still prints its progress first. Cutting at the error line leaves the
      // part that can be compared with echo.
      text = text.substr(0, text.find("ERROR: "));
    }
    EXPECT_EQ(text, c.echo);
    EXPECT_EQ(received(), Words{"FWDA"});
  }
}

// A progress stream without an end is limited by time and by bytes. At one step per 250 ms, 300000
// ms bring about 1200 bytes, far below 65536, so here the time limit is what ends it.
TEST_F(DriverTest, EndlessProgressIsBounded) {
  start("start = controller\ncontroller.progress_endless = 1\ncontroller.progress_step_ms = 250\n");
  CaptureLog log;
  uint64_t t0 = now_ms();
  EXPECT_FALSE(open(Options{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(log.contains(" Progress did not end within 300000 ms or 65536 bytes\n")) << log.text().substr(0, 400);
  EXPECT_GE(now_ms() - t0, 300000u);
  // Leaves 2000 ms for the read during which the limit passes and for the work around it.
  EXPECT_LE(now_ms() - t0, 302000u);
}

// Stop sends STOP and then reads until the device falls silent. Three situations: nothing to read,
// a stream that ends, and one that does not.
TEST_F(DriverTest, StopAndFlush) {
  start("start = controller\ncontroller.progress_endless = 1\n");
  // Mode 1 downloads nothing, so the endless progress set above does not start during the open.
  ASSERT_TRUE(open(Options{1, 0, 0, 0, 0, 0}));
  // A silent controller: four short flush reads, not four pipe time-outs.
  uint64_t t0 = now_ms();
  EXPECT_TRUE(qvasic_driver_stop(driver));
  EXPECT_EQ(now_ms() - t0, 4 * QVASIC_DRIVER_FLUSH_READ_TIMEOUT_MS);
  EXPECT_LT(now_ms() - t0, QVUSB_READ_TIMEOUT_MS);
  // Streaming, then stopped: the flush drops what is in flight.
  const uint8_t zero[2] = {0, 0};
  // Starts the stream by hand with a download word and a size of 0, which avoids the driver's own
  // wait for the progress to end.
  ASSERT_TRUE(qvasic_driver_write_string(driver, "FWDA"));
  ASSERT_TRUE(qvasic_driver_write(driver, zero, 2));
  // One virtual second for the device to queue bytes that nobody reads.
  clock->advance_to_us(clock->now_us() + 1000000);
  // 0x81 is endpoint 1 in the device-to-host direction. Without queued bytes the flush would have
  // nothing to prove.
  EXPECT_GT(bus->devices()[0]->queued_in(0x81), 0u);
  EXPECT_TRUE(qvasic_driver_stop(driver));
  EXPECT_EQ(bus->devices()[0]->queued_in(0x81), 0u);
  // A controller that ignores STOP and keeps sending (a byte every 5 ms,
  // faster than a flush read waits) cannot hold the flush forever.
  bus->set_value("controller.fault.STOP", "silent");
  bus->set_value("controller.progress_step_ms", "5");
  ASSERT_TRUE(qvasic_driver_write_string(driver, "FWDA"));
  ASSERT_TRUE(qvasic_driver_write(driver, zero, 2));
  CaptureLog log;
  t0 = now_ms();
  // Giving up on the flush is logged, yet the stop still counts as successful.
  EXPECT_TRUE(qvasic_driver_stop(driver));
  EXPECT_TRUE(log.contains(" Flush did not end within 30000 ms\n")) << log.text();
  // Checked between 512-byte reads, each of which may take 512 progress steps.
  EXPECT_LE(now_ms() - t0, 30000u + 2 * 512 * 5u);
  bus->devices()[0]->clear_in(0x81);
  // One transcript for the whole test: the first stop, then two rounds of starting the stream and
  // stopping it. The ignored STOP is recorded as well.
  EXPECT_EQ(received(), (Words{"STOP", "FWDA", "STOP", "FWDA", "STOP"}));
  bus->clear();  // ends the stream
}

// The device is detached after a successful open, so the later writes fail while the driver handle
// is still valid.
TEST_F(DriverTest, FailedWritesAreLogged) {
  ASSERT_TRUE(open(Options{1, 0, 0, 0, 0, 0}));
  bus->detach(bus->devices()[0]);
  struct Case {
    size_t length;
    // The log shows at most 20 bytes, each followed by a space. The dots appear when bytes were
    // left out: 300 gets them, exactly 20 does not.
    std::string data;
  };
  const Case cases[] = {
      {300, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 ..."},
      {20, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 "},
      {3, "00 01 02 "},
  };
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    CaptureLog log;
    EXPECT_FALSE(qvasic_driver_write(driver, bytes.data(), c.length));
    EXPECT_TRUE(log.contains("ERROR: qvasic_driver.cpp qvasic_driver_write:"));
    EXPECT_TRUE(log.contains(" Write to USB failed (10)\n"));
    EXPECT_TRUE(log.contains(" Failing data: " + c.data + "\n")) << log.text();
  }
  CaptureLog log;
  // For a command word the message names the word instead of listing its bytes.
  EXPECT_FALSE(qvasic_driver_write_string(driver, "STOP"));
  EXPECT_TRUE(log.contains(" Write 'STOP' failed (10)\n"));
  EXPECT_FALSE(qvasic_driver_stop(driver));
  log.clear();
  // The driver was opened with flag 0, so the download word it tries is FWDA.
  EXPECT_FALSE(qvasic_driver_download_firmware(driver));
  EXPECT_TRUE(log.contains(" Write 'FWDA' failed (10)\n"));
}
