// UsbDevice and UsbBulkLink over the simulated bus with the virtual clock.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "usb/UsbDevice.h"

using sim::DeviceKind;
using sim::LogEntry;
using sim::SimDevice;

namespace {

// Exercises the USB device wrapper and the bulk link on simulated devices that each test builds
// with the endpoints it needs. The fixture installs a virtual clock and a bus as backend, and
// add_custom attaches a device that echoes bulk writes. A written message can therefore be read
// back, and a read with nothing queued runs into its time-out in virtual time. The bus and its
// devices share this vendor id, so the tests tell devices apart by product id.
constexpr uint16_t kVid = 0x2468;

// Echoes every bulk write back on the IN pipe.
class Echo : public sim::DeviceHandler {
 public:
  // The reply goes to endpoint 0x81 whichever OUT endpoint was written, so a test that reads the
  // echo must give its device 0x81 as IN endpoint.
  bool on_bulk_out(SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &data) override {
    dev.queue_in(0x81, data);
    return true;
  }
};

class UsbLinkTest : public ::testing::Test {
 protected:
  // The order of these four members matters: each guard is declared after the object it installs,
  // so it is destroyed first and uninstalls the object while that still exists.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus = make_bus();
  usb::ScopedBackend scoped_backend{bus->backend()};

  static std::shared_ptr<sim::SimBus> make_bus() {
    sim::Scenario sc;
    sc.set_int("vendor_id", kVid);
    return sim::SimBus::create(sc);
  }
  // Builds a device with a single vendor-class interface, number 0. The endpoint list may be empty
  // when a test needs only the identity.
  std::shared_ptr<SimDevice> add_custom(uint16_t pid, std::vector<usb::Endpoint> endpoints, uint16_t release = 0x0100) {
    usb::DeviceInfo info;
    info.vendor_id = kVid;
    info.product_id = pid;
    info.release = release;
    info.speed = usb::kSpeedHigh;
    usb::Interface i;
    i.number = 0;
    i.cls = usb::kClassVendor;
    i.endpoints = std::move(endpoints);
    info.interfaces = {i};
    auto dev = std::make_shared<SimDevice>(DeviceKind::Custom, info, "Bulk Thing", true);
    dev->add_handler(std::make_shared<Echo>());
    bus->attach(dev);
    return dev;
  }
};

}  // namespace

TEST_F(UsbLinkTest, ClosedLinkMovesNothing) {
  add_custom(0x0200, {{0x81, usb::kBulk, 512}, {0x02, usb::kBulk, 512}});
  UsbBulkLink link(kVid, 0x0200, 0);
  uint8_t buf[8] = {1, 2, 3, 4};
  // A nonzero start value shows that the failing call itself sets the count to 0.
  int n = 99;
  EXPECT_FALSE(link.Write(buf, 4, n));
  EXPECT_EQ(n, 0);
  n = 99;
  EXPECT_FALSE(link.Read(buf, 8, n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(link.GetInPipe(), -1);
  EXPECT_EQ(link.GetOutPipe(), -1);
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(UsbLinkTest, OpenFindsPipesAndTransfers) {
  add_custom(0x0200, {{0x81, usb::kBulk, 512}, {0x02, usb::kBulk, 64}});
  UsbBulkLink link(kVid, 0x0200, 0);
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(link.Open());  // already open: true, same device
  EXPECT_EQ(link.GetInPipe(), 0x81);
  EXPECT_EQ(link.GetInMaxPacket(), 512);
  EXPECT_EQ(link.GetOutPipe(), 0x02);
  EXPECT_EQ(link.GetOutMaxPacket(), 64);
  const uint8_t msg[6] = {'H', 'e', 'l', 'l', 'o', 0};
  int n = 0;
  ASSERT_TRUE(link.Write(msg, 6, n));
  EXPECT_EQ(n, 6);
  uint8_t buf[4] = {};
  ASSERT_TRUE(link.Read(buf, 4, n));  // the rest stays for the next read
  EXPECT_EQ(n, 4);
  EXPECT_EQ(memcmp(buf, "Hell", 4), 0);
  // The six echoed bytes arrive as 4 + 2: "Hell" first, then 'o' and the terminating zero.
  ASSERT_TRUE(link.Read(buf, 4, n));
  EXPECT_EQ(n, 2);
  // A silent device ends the read by the time-out, on the clock seam.
  link.SetTimeout(250);
  uint64_t t0 = clock->now_ms();
  // Both earlier reads emptied the queue, so this one waits out the full 250 ms.
  EXPECT_FALSE(link.Read(buf, 4, n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(clock->now_ms() - t0, 250u);

  link.Close();
  link.Close();  // harmless
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.Write(msg, 6, n));
  // Close keeps the pipes; reopening finds them again.
  EXPECT_EQ(link.GetOutPipe(), 0x02);
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Write(msg, 1, n));
  EXPECT_EQ(n, 1);
}

TEST_F(UsbLinkTest, MissingOutPipeOpensButWritesFail) {
  // Bit 0x80 of an endpoint address marks the IN direction, so 0x82 alone leaves the link without
  // an OUT pipe.
  add_custom(0x0201, {{0x82, usb::kBulk, 64}});
  UsbBulkLink link(kVid, 0x0201, 0);
  ASSERT_TRUE(link.Open());
  EXPECT_EQ(link.GetInPipe(), 0x82);
  EXPECT_EQ(link.GetOutPipe(), -1);
  const uint8_t b[1] = {7};
  int n = 5;
  EXPECT_FALSE(link.Write(b, 1, n));
  EXPECT_EQ(n, 0);
  // The write must be refused before it reaches the bus, not merely fail there.
  for (const auto &e : bus->log()) EXPECT_NE(e.kind, LogEntry::BulkOut);
}

TEST_F(UsbLinkTest, NoDeviceNoOpen) {
  UsbBulkLink link(kVid, 0x0200, 0);
  EXPECT_FALSE(link.Open());
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(UsbLinkTest, SecondObjectCannotOpenAHeldDevice) {
  add_custom(0x0200, {{0x81, usb::kBulk, 512}, {0x02, usb::kBulk, 512}});
  UsbBulkLink first(kVid, 0x0200, 0);
  ASSERT_TRUE(first.Open());
  UsbBulkLink second(kVid, 0x0200, 0);
  EXPECT_FALSE(second.Open());
  // Closing releases the device, so the second object can open it without being recreated.
  first.Close();
  EXPECT_TRUE(second.Open());
}

TEST_F(UsbLinkTest, DeviceIdentity) {
  add_custom(0x0300, {}, 0x1A05);
  UsbDevice dev(kVid, 0x0300, 0, nullptr);
  // Closed: neutral answers.
  EXPECT_EQ(dev.GetProductId(), 0);
  EXPECT_EQ(dev.GetProductString(), "");
  // Interface-only open finds composite devices only; this one has a
  // single interface.
  EXPECT_FALSE(dev.Open(true));
  ASSERT_TRUE(dev.Open(false));
  // Unlike UsbBulkLink::Open, which returns true when repeated, this needs IsOpen to tell "already
  // open" from a real failure.
  EXPECT_FALSE(dev.Open(false));  // already open: false, still open
  EXPECT_TRUE(dev.IsOpen());
  EXPECT_EQ(dev.GetProductId(), 0x0300);
  EXPECT_EQ(dev.GetVersion(), 0x1A05);
  // The high and low bytes of the release are printed as two lowercase hex digits each: 0x1A05
  // becomes "1a.05".
  EXPECT_EQ(dev.GetVersionString(), "1a.05");
  EXPECT_EQ(dev.GetProductString(), "Bulk Thing");
  EXPECT_TRUE(dev.IsHighSpeed());
  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_TRUE(dev.Open(false));
}
