// A bridge session through the libusb backend: BridgeCommander against the
// simulated bridge, seen by libusb-1.0 through the emulated usbfs (see
// usbfs_bed.h). Runs under umockdev-wrapper from ctest; the clock is the
// real one and every read waits at most a short time-out.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "comm/BridgeCommander.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "usbfs_bed.h"

using sim::LogEntry;

namespace {

// Time-out of transfers that are answered (generous: the ioctls are served
// by a thread of this process, which a loaded machine may hold up), and of
// those expected to time out (a silent bridge costs this).
constexpr uint32_t kTimeoutMs = 3000;
constexpr uint32_t kSilentTimeoutMs = 150;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BridgeUsbfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!usbfs_bed::ready()) GTEST_SKIP() << "needs umockdev-wrapper (run it through ctest)";
    std::shared_ptr<usb::Backend> backend = usb::usb_backend();
    ASSERT_TRUE(backend);
    ASSERT_STREQ(backend->name(), "libusb");
    sim::Scenario sc;  // the build's vendor id, as BridgeCommander looks for
    sc.set("start", "none");
    sc.set("bridge.scan_ics", "3");
    sc.set("bridge.ip_id", "0x1C7");
    sc.set("bridge.version", "0213");
    sc.set("bridge.name", "Bench Bridge 7");
    sc.set("bridge.geometry_file", geometry_path);
    bus = sim::SimBus::create(sc);
    session = std::make_unique<usbfs_bed::Session>(bus);
    bridge_dev = sim::make_device(sim::DeviceKind::Bridge, bus->scenario());
    bus->attach(bridge_dev);
    ASSERT_TRUE(bridge.Open());
    bridge.SetTimeout(kTimeoutMs);
  }
  void TearDown() override {
    bridge.Close();
    session.reset();
    bus.reset();
  }

  size_t count(LogEntry::Kind kind) {
    size_t n = 0;
    for (const auto &e : bus->log()) n += e.kind == kind;
    return n;
  }
  std::string text(const uint8_t *reply, int received) {
    return reply ? std::string(reinterpret_cast<const char *>(reply), static_cast<size_t>(received)) : "<none>";
  }

  // More than thirty packets of 512 bytes as one reply.
  const std::string geometry_path = TOUCH_TEST_DATA_DIR "/geometry/sides_48_36_48_36.geometry";
  wxInitializer wx_init;
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usbfs_bed::Session> session;
  std::shared_ptr<sim::SimDevice> bridge_dev;
  BridgeCommander bridge;
};

// Identity, power, enumeration of the chain, a scan controller's id and the
// geometry download (a reply of many packets) over libusb.
TEST_F(BridgeUsbfsTest, SessionRunsRealCommands) {
  EXPECT_TRUE(bridge.IsHighSpeed());
  EXPECT_EQ(bridge.GetProductString(), "Touch Bridge");
  EXPECT_EQ(bridge.GetBridgeVersion(), "02.13");
  EXPECT_EQ(bridge.GetIpId(), 0x1C7);
  EXPECT_TRUE(bridge.MatchesFirmware(0x1C7, "v0213"));

  EXPECT_EQ(bridge.Enumerate(), 0);  // the chain is not powered yet
  ASSERT_TRUE(bridge.SetPower(true));
  EXPECT_EQ(bridge.Enumerate(), 3);
  EXPECT_EQ(bridge.GetAsicId(2), "015c000002");
  EXPECT_EQ(bridge.GetAsicId(3), "");  // no fourth controller: refused

  std::string want = read_file(geometry_path);
  ASSERT_GT(want.size(), 16u * 512u);
  int size = 0;
  char *geometry = bridge.DownloadGeometry(size);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(size, static_cast<int>(want.size()) + 1);
  EXPECT_EQ(std::string(geometry), want);
  delete[] geometry;

  ASSERT_TRUE(bridge.SetPower(false));
  EXPECT_EQ(bridge.Enumerate(), 0);
}

// Each reply read in two parts: "ACK!" first, then the value. The bridge
// sent it as one transfer (one IN transfer in the device's log); the second
// read is served from the rest of the packet the backend kept. Afterwards
// nothing is left over: a further read times out.
TEST_F(BridgeUsbfsTest, ReplyReadInTwoParts) {
  struct Case {
    const char *word;
    std::string value;
  };
  const Case cases[] = {
      {"BVER", "0213"},
      {"IPID", "01C7"},
      {"NAME", std::string("Bench Bridge 7") + std::string(46, '\0')},  // padded to 64 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    bus->clear_log();
    int received = 0;
    std::unique_ptr<uint8_t[]> ack(bridge.Transact(c.word, 4, received));
    EXPECT_EQ(text(ack.get(), received), "ACK!");
    std::unique_ptr<uint8_t[]> rest(bridge.ReadReply(64, received));
    EXPECT_EQ(text(rest.get(), received), c.value);
    EXPECT_EQ(count(LogEntry::BulkOut), 1u);
    EXPECT_EQ(count(LogEntry::BulkIn), 1u);
    bridge.SetTimeout(kSilentTimeoutMs);
    EXPECT_EQ(bridge.ReadReply(4, received), nullptr);
    EXPECT_EQ(received, 0);
    bridge.SetTimeout(kTimeoutMs);
  }
}

// A reply of many packets (the geometry download) read in parts: the read
// after "ACK!" gives the kept rest of the first packet, the reads after it
// the packets still on the way, together exactly the reply the bridge sent.
TEST_F(BridgeUsbfsTest, LongReplyReadInParts) {
  const std::string geometry = read_file(geometry_path);
  int received = 0;
  std::unique_ptr<uint8_t[]> ack(bridge.Transact("DLGD", 4, received));
  ASSERT_EQ(text(ack.get(), received), "ACK!");
  std::unique_ptr<uint8_t[]> first(bridge.ReadReply(BridgeCommander::kGeometryReplyLimit, received));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(received, bridge.GetInMaxPacket() - 4);
  std::string body(reinterpret_cast<const char *>(first.get()), static_cast<size_t>(received));
  for (int reads = 0; body.size() < 4 + geometry.size() && reads < 100; ++reads) {
    std::unique_ptr<uint8_t[]> part(bridge.ReadReply(BridgeCommander::kGeometryReplyLimit, received));
    ASSERT_NE(part, nullptr) << "after " << body.size() << " bytes";
    body.append(reinterpret_cast<const char *>(part.get()), static_cast<size_t>(received));
  }
  ASSERT_EQ(body.size(), 4 + geometry.size());
  const auto *p = reinterpret_cast<const uint8_t *>(body.data());
  EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24, geometry.size());
  EXPECT_EQ(body.substr(4), geometry);
  bridge.SetTimeout(kSilentTimeoutMs);
  EXPECT_EQ(bridge.ReadReply(4, received), nullptr);
}

// A bridge that does not answer, refuses or cuts a reply short: the command
// ends with its failure value (a silent one by the time-out, not by
// hanging), and the next command of the same connection works, so no stale
// reply is left in the pipe.
TEST_F(BridgeUsbfsTest, FaultyRepliesFailTheCommandOnly) {
  struct Case {
    const char *word;
    const char *fault;
    std::function<bool(BridgeCommander &)> failed;
  };
  const Case cases[] = {
      {"BVER", "silent", [](BridgeCommander &b) { return b.GetBridgeVersion() == "N/A"; }},
      {"IPID", "silent", [](BridgeCommander &b) { return b.GetIpId() == -1; }},
      {"PWR1", "silent", [](BridgeCommander &b) { return !b.SetPower(true); }},
      {"DLGD", "silent",
       [](BridgeCommander &b) {
         int size = -1;
         char *g = b.DownloadGeometry(size);
         delete[] g;
         return g == nullptr && size == 0;
       }},
      {"IPID", "refuse", [](BridgeCommander &b) { return b.GetIpId() == -1; }},
      // The length field promises one byte more than came.
      {"DLGD", "truncate",
       [](BridgeCommander &b) {
         int size = -1;
         char *g = b.DownloadGeometry(size);
         delete[] g;
         return g == nullptr && size == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.fault);
    std::string key = std::string("bridge.fault.") + c.word;
    bus->set_value(key, c.fault);
    bus->clear_log();
    bool silent = std::string(c.fault) == "silent";
    bridge.SetTimeout(silent ? kSilentTimeoutMs : kTimeoutMs);
    EXPECT_TRUE(c.failed(bridge));
    EXPECT_EQ(count(LogEntry::BulkOut), 1u);  // sent once, no retry
    bridge.SetTimeout(kTimeoutMs);
    bus->set_value(key, "");
    EXPECT_EQ(bridge.GetName(), "Bench Bridge 7");
    EXPECT_EQ(bridge.GetIpId(), 0x1C7);
  }
}

}  // namespace
