// The DFU client against the simulated boot loader and DFU runtime interface,
// on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_dfu.h"
#include "sim/sim_dfu_image.h"
#include "usb/dfu.h"

using sim::DeviceKind;
using sim::LogEntry;

namespace {

constexpr uint16_t kVid = TOUCH_VENDOR_ID;

// Fills the image with a pattern that repeats only every 256 bytes, then writes the header over
// its start. Images shorter than a header, such as the 1-byte one, stay bare pattern.
std::vector<uint8_t> make_image(size_t length, uint16_t kind, uint16_t pid, uint16_t release = 0x0200) {
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  if (length >= fwimage::kHeaderLength) fwimage::write_header(image.data(), length, kind, pid, release);
  return image;
}

struct Event {
  unsigned code;
  intptr_t value;
  bool operator==(const Event &o) const { return code == o.code && value == o.value; }
};
// Global because the callback is a plain function with no context argument. It is emptied once per
// test, not by start(), so the events of several runs in one test pile up.
std::vector<Event> g_events;
// The text pointer is replaced by 0 because its address could not be written into an expected
// list.
void record(dfu_t *, unsigned code, intptr_t value) {
  if (code == DFU_EVENT_DETACH_BEGIN) value = 0;  // a text pointer
  g_events.push_back({code, value});
}

class DfuClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;

  void SetUp() override { g_events.clear(); }

  // A bus with the boot loader (or another start device) and extra scenario values.
  void start(const std::map<std::string, std::string> &values = {}, const std::string &first = "bootloader") {
    sim::Scenario sc;
    sc.set("start", first);
    for (const auto &[k, v] : values) sc.set(k, v);
    backend.reset();  // restores the previous backend before the next goes in
    bus = sim::SimBus::create(sc);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    // Brings up the start device. The log is cleared right after it, so requests() begins with the
    // first thing the client sends.
    bus->start();
    bus->clear_log();
  }

  // The DFU class requests the host sent, as "NAME value length".
  std::vector<std::string> requests() const {
    static const char *names[] = {"DETACH", "DNLOAD", "UPLOAD", "GETSTATUS", "CLRSTATUS", "GETSTATE", "ABORT"};
    std::vector<std::string> out;
    for (const LogEntry &e : bus->log()) {
      if (e.kind != LogEntry::ControlIn && e.kind != LogEntry::ControlOut) continue;
      char line[64];
      // The last figure is the count really returned for a read, but the length announced in the
      // setup packet for a write. A status answer cut to 5 bytes thus shows as "GETSTATUS 0 5".
      snprintf(line, sizeof line, "%s %u %u", e.setup.request < 7 ? names[e.setup.request] : "?",
               e.setup.value, e.kind == LogEntry::ControlIn ? static_cast<unsigned>(e.result) : e.setup.length);
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> requests_named(const std::string &name) const {
    std::vector<std::string> out;
    // The appended space makes the whole request name match, not just a prefix of it.
    for (const std::string &r : requests())
      if (r.rfind(name + " ", 0) == 0) out.push_back(r);
    return out;
  }
};

// Blocks hold up to 4096 bytes, and a short last block does not end the download: 4097 bytes go
// out as 4096, 1 and 0. The empty block takes the next number in sequence.
TEST_F(DfuClientTest, DownloadBlocksEndWithAZeroLengthBlock) {
  struct Case {
    size_t size;
    std::vector<std::string> blocks;
  } cases[] = {
      {8192, {"DNLOAD 0 4096", "DNLOAD 1 4096", "DNLOAD 2 0"}},
      {1, {"DNLOAD 0 1", "DNLOAD 1 0"}},
      {4097, {"DNLOAD 0 4096", "DNLOAD 1 1", "DNLOAD 2 0"}},
  };
  for (const Case &c : cases) {
    // Each row gets a new bus and boot loader, so the request log and the stored image belong to
    // this row alone.
    start();
    std::vector<uint8_t> image = make_image(c.size, fwimage::kKindBridge, 0x800E);
    dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
    ASSERT_NE(dfu, nullptr);
    dfu_upgrade(dfu, image.data(), static_cast<int>(image.size()), nullptr);
    dfu_close(dfu);
    EXPECT_EQ(requests_named("DNLOAD"), c.blocks) << c.size;
    auto dev = bus->find(DFU_BOOTLOADER_PRODUCT_ID);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->handler<sim::SimDfuBootLoader>()->image(), image);
  }
}

TEST_F(DfuClientTest, DownloadSequenceProgressAndText) {
  // The scenario carries a backslash and an n, which the simulated device turns into a line feed.
  // Each of the two lines then has 14 bytes, which gives the 28 of the upload request below.
  start({{"dfu.text", "#USB_PID=008D\\n#VERSION=0102\\n"}});
  std::vector<uint8_t> image = make_image(8192, fwimage::kKindBridge, 0x800E);
  dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_upgrade(dfu, image.data(), 8192, record), 0);
  EXPECT_STREQ(dfu_get_upload_text(dfu), "#USB_PID=008D\n#VERSION=0102\n");
  EXPECT_EQ(dfu_get_message(dfu), nullptr);
  EXPECT_EQ(dfu_get_error_status(dfu), 0);
  dfu_close(dfu);

  // Manifestation takes 300 ms: polls at 100, 200, 300 and 400 ms.
  std::vector<std::string> expected = {"GETSTATUS 0 6", "DNLOAD 0 4096", "DNLOAD 1 4096", "DNLOAD 2 0",
                                       "GETSTATUS 0 6", "GETSTATUS 0 6", "GETSTATUS 0 6", "GETSTATUS 0 6",
                                       "GETSTATUS 0 6", "UPLOAD 0 28"};
  // Of the six GETSTATUS requests the first checks the state before the download. The other five
  // follow the empty block: one at once and one after each of the four waits.
  EXPECT_EQ(requests(), expected);
  // Code 1 carries the percentage: 0 at the start, 50 after 4096 of 8192 bytes, 100 after the
  // second block and again after the empty one. Code 4 appears once per 100-ms wait.
  std::vector<Event> events = {{2, 0}, {1, 0}, {1, 50}, {1, 100}, {1, 100}, {3, 0}, {4, 0}, {4, 0},
                               {4, 0}, {4, 0}, {6, 1}, {7, 0}, {8, 2}};
  EXPECT_EQ(g_events, events);
}

TEST_F(DfuClientTest, UploadOfTexts) {
  std::string text64(64, 'x');
  // An upload ends with a block shorter than 64 bytes. A text of exactly 64 fills its block, so a
  // second request is needed to learn that nothing follows. A zero byte inside the text comes back
  // as a space, which keeps the rest readable as a C string.
  struct Case {
    std::string scenario_text;
    std::string expected;
    std::vector<std::string> uploads;
  } cases[] = {
      {text64, text64, {"UPLOAD 0 64", "UPLOAD 1 0"}},
      {"A\\0B", "A B", {"UPLOAD 0 3"}},
      {"", "", {"UPLOAD 0 0"}},
  };
  for (const Case &c : cases) {
    start({{"dfu.text", c.scenario_text}});
    dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(dfu_upgrade(dfu, nullptr, 0, record), 0);
    EXPECT_EQ(std::string(dfu_get_upload_text(dfu)), c.expected);
    dfu_close(dfu);
    EXPECT_EQ(requests_named("UPLOAD"), c.uploads);
  }
  // Without an image: no download events, upload done without a download.
  EXPECT_EQ(g_events.back(), (Event{8, 1}));
}

TEST_F(DfuClientTest, OverlongTextIsCutAtTheBuffer) {
  start({{"dfu.text", std::string(20000, 'k')}});
  dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_upgrade(dfu, nullptr, 0, nullptr), 0);
  // One byte of the buffer is left for the terminating zero.
  EXPECT_EQ(std::string(dfu_get_upload_text(dfu)), std::string(DFU_TEXT_SIZE - 1, 'k'));
  dfu_close(dfu);
  // The client stops asking once its buffer is full. At 64 bytes a block, 256 requests cover at
  // most 16384 of the 20000 characters.
  EXPECT_EQ(requests_named("UPLOAD").size(), 256u);
}

TEST_F(DfuClientTest, StartStatesAreBroughtToIdle) {
  // In DFU terms state 9 is upload-idle, 10 is error and 2 is idle. An upload in progress is
  // aborted, an error is cleared, and idle needs neither; in all three rows the status is read
  // again before the upload starts.
  struct Case {
    std::string state, status;
    std::vector<std::string> expected;
  } cases[] = {
      {"9", "0", {"GETSTATUS 0 6", "ABORT 0 0", "GETSTATUS 0 6", "UPLOAD 0 9"}},
      {"10", "4", {"GETSTATUS 0 6", "CLRSTATUS 0 0", "GETSTATUS 0 6", "UPLOAD 0 9"}},
      {"2", "0", {"GETSTATUS 0 6", "GETSTATUS 0 6", "UPLOAD 0 9"}},
  };
  for (const Case &c : cases) {
    start({{"dfu.start_state", c.state}, {"dfu.start_status", c.status}, {"dfu.text", "#ERROR=x\\n"}});
    dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(dfu_upgrade(dfu, nullptr, 0, nullptr), 0);
    dfu_close(dfu);
    EXPECT_EQ(requests(), c.expected) << c.state;
  }
}

TEST_F(DfuClientTest, ShortStatusIsACommunicationFailure) {
  // A DFU status answer has 6 bytes; one with 5 must not be interpreted.
  start({{"dfu.status_length", "5"}});
  std::vector<uint8_t> image = make_image(100, fwimage::kKindBridge, 0x800E);
  dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_upgrade(dfu, image.data(), 100, record), -1);
  EXPECT_STREQ(dfu_get_message(dfu), "\n[ERROR: Communication error (1)]\n");
  // The status check comes before the first event, so a failure there leaves the callback
  // uncalled. Detach differs: it reports its begin and then an end with value 0.
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(dfu_detach_device(dfu, "XXX", record), -1);
  EXPECT_EQ(g_events, (std::vector<Event>{{9, 0}, {10, 0}}));
  dfu_close(dfu);
  // One status request for each of the two calls: after the bad answer neither a download nor a
  // detach is sent.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GETSTATUS 0 5", "GETSTATUS 0 5"}));
}

TEST_F(DfuClientTest, DamagedImageEndsInErrorFirmware) {
  start({{"dfu.text", "#ERROR=bad\\n"}});
  std::vector<uint8_t> image = make_image(5000, fwimage::kKindTouch, 0x008D);
  // Changed after make_image() wrote the header, so the contents no longer agree with it.
  image[4000] ^= 0xFF;
  dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  // -2 means that the device reported an error, whose name and code can then be read; -1 stands
  // for failed communication.
  EXPECT_EQ(dfu_upgrade(dfu, image.data(), 5000, record), -2);
  EXPECT_STREQ(dfu_get_message(dfu), "ERROR Firmware");
  EXPECT_EQ(dfu_get_error_status(dfu), 10);
  EXPECT_STREQ(dfu_get_upload_text(dfu), "#ERROR=bad\n");
  dfu_close(dfu);
  std::vector<std::string> r = requests();
  // Guards the iterator arithmetic below, which would step before the start of a shorter list.
  ASSERT_GE(r.size(), 3u);
  // The text is fetched even after a failure, since it holds the device's own reason. The error
  // state has to be cleared before that upload.
  EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()),
            (std::vector<std::string>{"GETSTATUS 0 6", "CLRSTATUS 0 0", "UPLOAD 0 11"}));
  EXPECT_EQ(g_events[g_events.size() - 3], (Event{6, -1}));
  EXPECT_EQ(g_events.back(), (Event{8, 2}));

  // An image for another product is refused with errFILE.
  start();
  image = make_image(5000, fwimage::kKindTouch, 0x1111);
  dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_upgrade(dfu, image.data(), 5000, nullptr), -2);
  EXPECT_STREQ(dfu_get_message(dfu), "ERROR File");
  dfu_close(dfu);
}

TEST_F(DfuClientTest, ManifestationThatNeverEndsIsBounded) {
  start({{"dfu.manifest_ms", "100000000"}});
  std::vector<uint8_t> image = make_image(64, fwimage::kKindBridge, 0x800E);
  dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
  ASSERT_NE(dfu, nullptr);
  uint64_t t0 = clock->now_us() / 1000;
  // The client gives up although the device keeps answering that it is busy. On the virtual clock
  // the wait costs no real time and its length can be checked to the millisecond.
  EXPECT_EQ(dfu_upgrade(dfu, image.data(), 64, record), -1);
  EXPECT_EQ(clock->now_us() / 1000 - t0, static_cast<uint64_t>(DFU_MANIFEST_TIMEOUT_MS));
  EXPECT_STREQ(dfu_get_message(dfu), "\n[ERROR: Communication error (5)]\n");
  // Code 6 ends the wait with 1 for success, -1 for a device error and 0 here. Being the last
  // event, it also shows that no text upload is tried after a time-out.
  EXPECT_EQ(g_events.back(), (Event{6, 0}));
  dfu_close(dfu);
}

TEST_F(DfuClientTest, DetachOfTheBootLoader) {
  struct Case {
    std::string state;
    std::vector<std::string> expected;
  } cases[] = {
      {"2", {"GETSTATUS 0 6", "DETACH 1000 0"}},
      {"10", {"GETSTATUS 0 6", "CLRSTATUS 0 0", "DETACH 1000 0"}},
  };
  for (const Case &c : cases) {
    // State 2 is idle and can be detached directly; state 10 is the error state and must be
    // cleared first. The value 1000 in the request is the detach time-out in milliseconds.
    start({{"dfu.start_state", c.state}});
    dfu_t *dfu = dfu_initialize(kVid, DFU_BOOTLOADER_PRODUCT_ID, 0, 0);
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(dfu_detach_device(dfu, "XXX", record), 0);
    dfu_close(dfu);
    EXPECT_EQ(requests(), c.expected);
    EXPECT_EQ(g_events.back(), (Event{10, 1}));
    // Nothing new was downloaded: the boot loader restarts into the flash firmware.
    clock->sleep_ms(1000);
    EXPECT_FALSE(bus->find(DFU_BOOTLOADER_PRODUCT_ID));
    EXPECT_TRUE(bus->find(0x008D));
  }
}

TEST_F(DfuClientTest, RuntimeDetachReenumeratesAsBootLoader) {
  start({}, "normal");
  dfu_t *dfu = dfu_initialize(kVid, 0x008D, 1, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_detach_device(dfu, "XXX", nullptr), 0);
  dfu_close(dfu);
  // On the runtime interface the detach goes out alone, without the status request that precedes
  // it for the boot loader.
  EXPECT_EQ(requests(), (std::vector<std::string>{"DETACH 1000 0"}));
  EXPECT_EQ(bus->log().front().interface, 1);
  // The device leaves the bus first and returns as the boot loader later: the bus is empty at 100
  // ms and the boot loader is there by 600 ms.
  clock->sleep_ms(100);
  EXPECT_TRUE(bus->devices().empty());
  clock->sleep_ms(500);
  EXPECT_TRUE(bus->find(DFU_BOOTLOADER_PRODUCT_ID));
}

TEST_F(DfuClientTest, StalledOrLostDetachCountsAsDone) {
  // The firmware refuses (stalls) the detach: the request counts as taken,
  // and the device stays.
  start({{"dfu.refuse_detach", "1"}}, "normal");
  dfu_t *dfu = dfu_initialize(kVid, 0x008D, 1, 0);
  ASSERT_NE(dfu, nullptr);
  EXPECT_EQ(dfu_detach_device(dfu, "XXX", nullptr), 0);
  // A device that already left fails every request at once.
  bus->clear();
  // A failed request also counts as success, because a device that detaches quickly may vanish
  // before it answers. Callers learn the real outcome by watching which device appears.
  EXPECT_EQ(dfu_detach_device(dfu, "XXX", nullptr), 0);
  dfu_close(dfu);
  // Long enough for a re-enumeration, had one been under way, to show up on the bus.
  clock->sleep_ms(2000);
  EXPECT_TRUE(bus->devices().empty());
  // Nothing to open.
  EXPECT_EQ(dfu_initialize(kVid, 0x008D, 1, 0), nullptr);
}

// DFU defines the status codes 0 to 15; anything above shares one text, checked at the first such
// value, 16, and at the largest byte, 255.
TEST(DfuStatusName, Table) {
  struct Case {
    unsigned code;
    const char *name;
  } cases[] = {{0, "OK"},           {2, "ERROR File"},           {10, "ERROR Firmware"},
               {15, "ERROR Stalled Packet"}, {16, "ERROR Unknown Status Value"}, {255, "ERROR Unknown Status Value"}};
  for (const Case &c : cases) EXPECT_STREQ(dfu_status_name(c.code), c.name) << c.code;
  EXPECT_EQ(dfu_get_poll_interval(), 100);
}

}  // namespace
