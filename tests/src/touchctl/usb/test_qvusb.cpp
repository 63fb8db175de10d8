// The controller command pipe over the simulated bus: device types, the
// search with its attempts and interface classes, pipe set-up, reads with the
// pipe time-out, writes, and the per-handle lock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "tests/support/capture_log.h"
#include "touchctl/usb/qvusb.h"

using namespace sim;

namespace {

// Answers every bulk OUT transfer with 8 bytes, one byte a millisecond, so
// that one exact read of 8 bytes takes several pipe reads.
class SlowAnswer : public DeviceHandler {
 public:
  bool on_bulk_out(SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &) override {
    // The scheduled steps hold only a weak reference, so they do not keep a removed device alive
    // and do nothing once it is gone.
    std::weak_ptr<SimDevice> weak = dev.weak_from_this();
    // Byte i is queued i + 1 ms after the write: value 0 at 1 ms, up to value 7 at 8 ms.
    for (int i = 0; i < 8; ++i)
      dev.bus()->clock()->schedule_in_ms(static_cast<uint64_t>(i + 1), [weak, i] {
        if (auto d = weak.lock()) d->queue_in(0x81, std::vector<uint8_t>{static_cast<uint8_t>(i)});
      });
    return true;
  }
};

usb::Interface interface(int number, uint8_t cls, std::vector<usb::Endpoint> eps) {
  usb::Interface i;
  i.number = number;
  i.cls = cls;
  i.endpoints = std::move(eps);
  return i;
}

// Bit 7 of a USB endpoint address marks the IN direction, so 0x81 and 0x01 are the two directions
// of endpoint number 1.
const usb::Endpoint kIn{0x81, usb::kBulk, 512};
const usb::Endpoint kOut{0x01, usb::kBulk, 512};

// Member order is part of the set-up: the clock is installed before the bus is created, and the
// bus exists before its backend is put in place; destruction undoes this in reverse. Each test
// starts with no device on the bus and a handle that is created but not open.
class QvusbTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  std::shared_ptr<SimBus> bus = SimBus::create(empty());
  usb::ScopedBackend backend{bus->backend()};
  qvusb_t *q = nullptr;

  static Scenario empty() {
    Scenario sc;
    sc.set("start", "none");
    return sc;
  }
  void SetUp() override { qvusb_create(&q); }
  // Closing comes first because qvusb_destroy asserts that the handle is no longer open. It also
  // runs after tests that closed the handle themselves, so a repeated close has to stay harmless.
  void TearDown() override {
    qvusb_close(q);
    qvusb_destroy(&q);
  }
  std::shared_ptr<SimDevice> device(uint16_t pid, std::vector<usb::Interface> interfaces) {
    usb::DeviceInfo info;
    info.vendor_id = TOUCH_VENDOR_ID;
    info.product_id = pid;
    info.speed = usb::kSpeedHigh;
    info.interfaces = std::move(interfaces);
    return std::make_shared<SimDevice>(DeviceKind::Custom, info, "Test", true);
  }
  std::shared_ptr<SimDevice> controller(uint16_t pid = 0x002A) {
    return device(pid, {interface(0, usb::kClassVendor, {kOut, kIn})});
  }
  uint64_t now_ms() { return clock->now_us() / 1000; }
};

}  // namespace

TEST_F(QvusbTest, DeviceTypesAndTheUnsupportedOne) {
  EXPECT_EQ(qvusb_get_pid(0), 0x800E);
  EXPECT_EQ(qvusb_get_pid(1), 0x8008);
  EXPECT_EQ(qvusb_get_pid(2), 0x002A);
  EXPECT_EQ(qvusb_get_pid(3), 0x80FF);

  // A device with the product id of type 1 is present, so the refusal comes from the type and not
  // from an empty bus.
  bus->attach(controller(0x8008));
  CaptureLog log;
  EXPECT_EQ(qvusb_open(q, 1, nullptr), QVUSB_UNSUPPORTED);
  EXPECT_TRUE(log.contains("ERROR: qvusb.cpp qvusb_open:"));
  EXPECT_TRUE(log.contains(" Unsupported device type\n"));
  EXPECT_EQ(now_ms(), 0u);  // no search
  EXPECT_EQ(qvusb_is_open(q), 0);

  for (int type : {0, 2, 3}) {
    SCOPED_TRACE(type);
    bus->clear();
    bus->attach(controller(qvusb_get_pid(type)));
    ASSERT_EQ(qvusb_open(q, type, nullptr), QVUSB_OK);
    EXPECT_EQ(qvusb_get_device_product_id(q), qvusb_get_pid(type));
    qvusb_close(q);
  }
}

TEST_F(QvusbTest, SearchAttemptsOnTheClock) {
  // The elapsed time is that of the first attempt at or after the device appears: 150 is found at
  // 200 and 500 at 600, while 801 just misses the last attempt.
  struct Case {
    int64_t appears_ms;  // -1: never
    int result;
    uint64_t elapsed_ms;
  };
  // Attempts at 0, 200, 400, 600 and 800 ms.
  const Case cases[] = {
      {0, QVUSB_OK, 0}, {150, QVUSB_OK, 200}, {500, QVUSB_OK, 600}, {800, QVUSB_OK, 800},
      {801, QVUSB_OPEN_FAILED, 800}, {-1, QVUSB_OPEN_FAILED, 800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.appears_ms);
    bus->clear();
    qvusb_close(q);
    if (c.appears_ms == 0) bus->attach(controller());
    else if (c.appears_ms > 0) bus->attach_after_ms(static_cast<uint64_t>(c.appears_ms), controller());
    CaptureLog log;
    uint64_t t0 = now_ms();
    EXPECT_EQ(qvusb_open(q, 2, nullptr), c.result);
    EXPECT_EQ(now_ms() - t0, c.elapsed_ms);
    EXPECT_EQ(log.text(), "");  // not finding the device is silent
  }
}

TEST_F(QvusbTest, InterfaceClassesInOrder) {
  // search_class tells which stage of the search matched: 0 for a vendor class on interface 0, 1
  // for one behind another interface, 2 when there is no vendor interface.
  struct Case {
    const char *name;
    std::vector<usb::Interface> interfaces;
    int search_class;
  };
  const usb::Interface hid = interface(0, usb::kClassHid, {usb::Endpoint{0x82, usb::kInterrupt, 64}});
  const Case cases[] = {
      {"vendor interface 0", {interface(0, usb::kClassVendor, {kOut, kIn})}, 0},
      {"vendor interface behind a HID one", {hid, interface(1, usb::kClassVendor, {kOut, kIn})}, 1},
      {"no vendor interface", {interface(0, 0x0A, {kOut, kIn})}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bus->clear();
    qvusb_close(q);
    bus->attach(device(0x002A, c.interfaces));
    ASSERT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OK);
    EXPECT_EQ(qvusb_get_search_class(q), c.search_class);
  }
  // A device of another product id is never opened, not even briefly.
  bus->clear();
  qvusb_close(q);
  bus->attach(controller(0x1111));
  // Drops the Open entries left by the successful cases above, which would otherwise fail the loop
  // below.
  bus->clear_log();
  EXPECT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OPEN_FAILED);
  for (const LogEntry &e : bus->log()) EXPECT_NE(e.kind, LogEntry::Open);
  // The search by class directly; 0xFFFF matches any product.
  EXPECT_NE(qvusb_search_device(q, 0, TOUCH_VENDOR_ID, 0xFFFF), nullptr);
  EXPECT_EQ(qvusb_get_search_class(q), 0);
}

TEST_F(QvusbTest, PipeSetUp) {
  const usb::Endpoint in2{0x82, usb::kBulk, 512};
  const usb::Endpoint irq{0x83, usb::kInterrupt, 64};
  struct Case {
    const char *name;
    std::vector<usb::Endpoint> endpoints;
    int result;
  };
  // In "only IN" the interrupt endpoint cannot stand in for the missing bulk OUT pipe, so set-up
  // fails.
  const Case cases[] = {
      {"IN and OUT", {kOut, kIn}, QVUSB_OK},
      {"two IN pipes", {kIn, kOut, in2}, QVUSB_OK},
      {"only IN", {kIn, irq}, QVUSB_OPEN_FAILED},
      {"no endpoints", {}, QVUSB_OPEN_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bus->clear();
    qvusb_close(q);
    auto dev = device(0x002A, {interface(0, usb::kClassVendor, c.endpoints)});
    bus->attach(dev);
    CaptureLog log;
    ASSERT_EQ(qvusb_open(q, 2, nullptr), c.result);
    if (c.result != QVUSB_OK) {
      EXPECT_TRUE(log.contains(" Could not Find Bulk In and Out Endpoints\n"));
      EXPECT_EQ(qvusb_is_open(q), 0);
      EXPECT_FALSE(dev->is_open(0));  // released
      continue;
    }
    // The last IN pipe in endpoint order is the one read.
    dev->queue_in(0x81, std::string("first"));
    dev->queue_in(0x82, std::string("second"));
    uint8_t buf[6];
    // The exact read asks for 6 bytes of "second" or 5 of "first"; asking for more than is queued
    // would time out and fail. Both addresses are filled in each case, so reading the wrong pipe
    // shows.
    ASSERT_EQ(qvusb_read_simple(q, buf, c.endpoints.size() == 3 ? 6 : 5), QVUSB_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.endpoints.size() == 3 ? 6 : 5),
              c.endpoints.size() == 3 ? "second" : "first");
  }
}

TEST_F(QvusbTest, ReadsStopAtThePipeTimeOut) {
  auto dev = controller();
  bus->attach(dev);
  ASSERT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OK);
  std::vector<uint8_t> buf(512, 0xEE);
  std::vector<uint8_t> hundred(100, 0x55);

  dev->queue_in(0x81, hundred);
  // Starting from 7 shows that the count is really written, just as the 0xEE fill shows that the
  // unused part of the buffer is cleared.
  uint32_t got = 7;
  uint64_t t0 = now_ms();
  EXPECT_EQ(qvusb_read(q, buf.data(), 512, &got), QVUSB_OK);
  EXPECT_EQ(got, 100u);
  // The 100 bytes are there at once; the read then waits out the 1000 ms time-out for the other
  // 412 and still returns OK with the short count.
  EXPECT_EQ(now_ms() - t0, 1000u);
  EXPECT_EQ(buf[99], 0x55);
  EXPECT_EQ(buf[100], 0);  // cleared

  dev->queue_in(0x81, hundred);
  CaptureLog log;
  // Unlike qvusb_read, the exact read treats a short count as a failure: 512 - 100 leaves 412.
  EXPECT_EQ(qvusb_read_simple(q, buf.data(), 512), QVUSB_IO_FAILED);
  EXPECT_TRUE(log.contains(" Timeout from qvusb_read: 0; 412 of 512 bytes left\n")) << log.text();

  // Nothing at all: no message from qvusb_read, a count of 0.
  log.clear();
  EXPECT_EQ(qvusb_read(q, buf.data(), 512, &got), QVUSB_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(log.text(), "");

  // The pipe fails after part of the data arrived.
  dev->queue_in(0x81, hundred);
  // Unplugging at 300 ms falls inside the 1000 ms wait, so the read already holds the 100 bytes
  // when the pipe fails, and the count must still report them.
  bus->detach_after_ms(300, dev);
  EXPECT_EQ(qvusb_read(q, buf.data(), 512, &got), QVUSB_IO_FAILED);
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(log.contains(" USB: Failed to read from pipe, error: -1\n")) << log.text();
}

TEST_F(QvusbTest, WritesNeedAnOpenPipe) {
  const uint8_t word[4] = {'N', 'A', 'M', 'E'};
  EXPECT_EQ(qvusb_write(q, word, 4), QVUSB_IO_FAILED);  // never opened
  auto dev = controller();
  bus->attach(dev);
  ASSERT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OK);
  bus->clear_log();
  EXPECT_EQ(qvusb_write(q, word, 4), QVUSB_OK);
  auto log = bus->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, LogEntry::BulkOut);
  EXPECT_EQ(log[0].data, std::vector<uint8_t>(word, word + 4));

  // The handle stays open while the device goes away, so this failure comes from the transfer
  // itself and is logged.
  bus->detach(dev);
  CaptureLog text;
  EXPECT_EQ(qvusb_write(q, word, 4), QVUSB_IO_FAILED);
  EXPECT_TRUE(text.contains(" Bin data TX fail\n"));
  qvusb_close(q);
  EXPECT_EQ(qvusb_write(q, word, 4), QVUSB_IO_FAILED);
}

TEST_F(QvusbTest, TwoThreadsOnOneHandleNeverInterleaveTransfers) {
  auto dev = controller();
  dev->add_handler(std::make_shared<SlowAnswer>());
  bus->attach(dev);
  ASSERT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OK);
  bus->clear_log();
  // Nothing ties a read to the write before it: a thread may receive bytes answering the other's
  // ping, so the contents are not checked. The totals still match, as 80 writes bring 640 bytes
  // for 80 reads of 8.
  auto worker = [this] {
    const uint8_t ping[4] = {'P', 'I', 'N', 'G'};
    uint8_t buf[8];
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(qvusb_write(q, ping, 4), QVUSB_OK);
      EXPECT_EQ(qvusb_read_simple(q, buf, 8), QVUSB_OK);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  // Every exact read of 8 bytes is a run of pipe reads asking for what is
  // still missing, with no write and no other read inside it.
  size_t missing = 0, reads = 0, writes = 0;
  for (const LogEntry &e : bus->log()) {
    if (e.kind == LogEntry::BulkOut) {
      EXPECT_EQ(missing, 0u) << "write inside a read";
      ++writes;
    } else if (e.kind == LogEntry::BulkIn) {
      ASSERT_GT(e.result, 0);
      if (missing == 0) {
        EXPECT_EQ(e.length, 8u);
        missing = 8;
        ++reads;
      } else {
        // After 1 of 8 bytes the next pipe read must ask for 7; a request for 8 here would be the
        // other thread starting its own read.
        EXPECT_EQ(e.length, missing) << "read inside a read";
      }
      missing -= static_cast<size_t>(e.result);
    }
  }
  EXPECT_EQ(missing, 0u);
  // Two threads with 40 rounds each.
  EXPECT_EQ(reads, 80u);
  EXPECT_EQ(writes, 80u);
}

TEST_F(QvusbTest, DestroyingAnOpenHandleIsAProgrammingError) {
  bus->attach(controller());
  ASSERT_EQ(qvusb_open(q, 2, nullptr), QVUSB_OK);
  // The statement runs in a child process, so in the parent the handle is still open and TearDown
  // closes it as usual. The sink sends the assert text to stderr, where the pattern is matched.
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *t, void *) { fputs(t, stderr); }, nullptr);
        qvusb_destroy(&q);
      },
      "Assert '\\(\\*p\\)->usb_handle == NULL' failed at qvusb.cpp qvusb_destroy:");
}
