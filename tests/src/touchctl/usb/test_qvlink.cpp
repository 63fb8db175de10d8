// The parameter channel over the simulated device: transport choice, HID and
// bulk framing byte for byte, size limits, and refused answers.
#include <gtest/gtest.h>

#include "tests/support/sim_bed.h"

#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_params.h"
#include "touchctl/usb/qvlink.h"

using sim::DeviceKind;
using sim::LogEntry;
using sim::ParamReply;
using sim::ParamRequest;
using sim::ParamServer;

namespace {

// Test command: answers as many payload bytes (1, 2, 3, ...) as the first
// request byte says, ignoring the framing's capacity so that the limits of
// the host side show.
constexpr uint8_t kEchoCmd = 90;
struct RegisterEcho {
  RegisterEcho() {
    sim::register_param_command(kEchoCmd, [](ParamServer &, const ParamRequest &req) {
      size_t n = req.payload.empty() ? 0 : req.payload[0];
      if (req.payload.size() >= 2) n |= static_cast<size_t>(req.payload[1]) << 8;
      std::vector<uint8_t> out(n);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i + 1);
      ParamReply r = ParamReply::accept(req.command, out);
      return r;
    });
  }
} g_register_echo;

class QvlinkTest : public ::testing::Test, protected VirtualSimBed {
 protected:
  qvlink_t *link = nullptr;

  void TearDown() override { qvlink_close(link); }

  void start(const std::map<std::string, std::string> &values) {
    start_bus("", values);
  }
  void open(uint16_t pid) {
    link = qvlink_open(TOUCH_VENDOR_ID, pid, nullptr);
    ASSERT_NE(link, nullptr);
  }
  std::shared_ptr<ParamServer> server() { return ParamServer::of(*bus->devices().at(0)); }
  std::vector<LogEntry> entries(LogEntry::Kind kind) {
    std::vector<LogEntry> out;
    for (auto &e : bus->log())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // Asks the echo command for n bytes.
  void ask(uint16_t n) {
    uint8_t req[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
    ASSERT_EQ(qvlink_set(link, kEchoCmd, 2, req), 2);
  }
};

TEST_F(QvlinkTest, TransportFollowsProductId) {
  struct Case {
    const char *start;
    const char *pid_key;
    uint16_t pid;
    qvlink_type_t type;
    int max_size;
  } cases[] = {
      {"bridge", "bridge.product_id", 0x800E, QVLINK_TYPE_BULK, 256},
      {"normal", "normal.product_id", 0x8008, QVLINK_TYPE_HID, 63},
      {"normal", "normal.product_id", 0x008D, QVLINK_TYPE_HID, 63},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pid);
    start({{"start", c.start}, {c.pid_key, std::to_string(c.pid)}});
    open(c.pid);
    EXPECT_EQ(qvlink_get_type(link), c.type);
    EXPECT_EQ(qvlink_get_max_size(link), c.max_size);
    qvlink_close(link);
    link = nullptr;
  }
  // Nothing there: null; a null channel states no size.
  start({{"start", "none"}});
  EXPECT_EQ(qvlink_open(TOUCH_VENDOR_ID, 0x800E, nullptr), nullptr);
  EXPECT_EQ(qvlink_open(TOUCH_VENDOR_ID, 0x008D, nullptr), nullptr);
  EXPECT_EQ(qvlink_get_max_size(nullptr), -1);
  EXPECT_EQ(bulk_transport_get_max_size(nullptr), -1);
}

TEST_F(QvlinkTest, HidSetFramingAndLimits) {
  start({{"start", "normal"}, {"normal.feature_report_length", "65"}});
  open(0x008D);
  EXPECT_EQ(qvlink_get_max_size(link), 64);
  std::vector<uint8_t> payload(62);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(qvlink_set(link, 7, 61, payload.data()), 61);  // 61 + 3 < 65
  EXPECT_EQ(qvlink_set(link, 7, 62, payload.data()), -1);  // refused before any transfer
  auto sets = entries(LogEntry::HidSetFeature);
  ASSERT_EQ(sets.size(), 1u);
  std::vector<uint8_t> expect = {0xFF, 7, 61, 0};
  expect.insert(expect.end(), payload.begin(), payload.begin() + 61);
  EXPECT_EQ(sets[0].data, expect);  // 65 bytes: exactly full
  // A null payload sends zeros.
  EXPECT_EQ(qvlink_set(link, 7, 3, nullptr), 3);
  sets = entries(LogEntry::HidSetFeature);
  std::vector<uint8_t> zeros = {0xFF, 7, 3, 0};
  zeros.resize(65, 0);
  EXPECT_EQ(sets.back().data, zeros);
}

TEST_F(QvlinkTest, HidGetCopiesWhatFits) {
  start({{"start", "normal"}, {"normal.feature_report_length", "65"}});
  open(0x008D);
  struct Case {
    uint16_t n;
    int with_dest;
    int size_query;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {59, 59, 59}, {60, 60, 60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    ask(c.n);
    std::vector<uint8_t> dest(64, 0xCC);
    EXPECT_EQ(qvlink_get(link, kEchoCmd, dest.data()), c.with_dest);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(dest[i], i + 1);
    EXPECT_EQ(dest[c.n], 0xCC);
    EXPECT_EQ(qvlink_get(link, kEchoCmd, nullptr), c.size_query);
  }
  // 61 bytes do not fit a 65-byte report: the device announces 60 (it cuts
  // its answer to the report), so make it announce more than it sent.
  ask(60);
  bus->set_value("params.fault.90", "length:61");
  std::vector<uint8_t> dest(64, 0xCC);
  EXPECT_EQ(qvlink_get(link, kEchoCmd, dest.data()), -1);
  EXPECT_EQ(dest, std::vector<uint8_t>(64, 0xCC));
  EXPECT_EQ(qvlink_get(link, kEchoCmd, nullptr), 61);  // a size query still answers
}

TEST_F(QvlinkTest, RefusedAnswersLeaveDestinationUntouched) {
  for (const char *start_kind : {"normal", "bridge"}) {
    for (const char *fault : {"echo", "status", "silent"}) {
      SCOPED_TRACE(std::string(start_kind) + " " + fault);
      start({{"start", start_kind}});
      open(std::string(start_kind) == "bridge" ? 0x800E : 0x008D);
      ask(8);
      std::vector<uint8_t> dest(256, 0x5A);
      ASSERT_EQ(qvlink_get(link, kEchoCmd, dest.data()), 8);
      dest.assign(256, 0x5A);
      bus->set_value("params.fault.90", fault);
      EXPECT_EQ(qvlink_get(link, kEchoCmd, dest.data()), -1);
      EXPECT_EQ(qvlink_get(link, kEchoCmd, nullptr), -1);
      EXPECT_EQ(dest, std::vector<uint8_t>(256, 0x5A));
      // An answer to another command than asked is refused too.
      bus->set_value("params.fault.90", "");
      EXPECT_EQ(qvlink_get(link, kEchoCmd + 1, dest.data()), -1);
      EXPECT_EQ(dest, std::vector<uint8_t>(256, 0x5A));
      qvlink_close(link);
      link = nullptr;
    }
  }
}

TEST_F(QvlinkTest, BulkSetIsByteExact) {
  start({{"start", "bridge"}});
  open(0x800E);
  const uint8_t payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  bus->clear_log();
  EXPECT_EQ(qvlink_set(link, 0x33, 10, payload), 10);
  auto outs = entries(LogEntry::BulkOut);
  ASSERT_EQ(outs.size(), 1u);
  std::vector<uint8_t> expect = {'Q', 'V', 'P', 'S', 0x33, 10, 0};
  expect.insert(expect.end(), payload, payload + 10);
  expect.resize(260, 0);  // 243 zero bytes
  EXPECT_EQ(outs[0].data, expect);
  // The device took the command and its payload.
  auto t = server()->transcript();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].command, 0x33);
  EXPECT_EQ(t[0].payload, std::vector<uint8_t>(payload, payload + 10));
}

TEST_F(QvlinkTest, BulkSetTakesWhatTheMaxSizeStates) {
  start({{"start", "bridge"}});
  open(0x800E);
  std::vector<uint8_t> payload(300, 0x77);
  // max size 256 less the 3 header bytes: all a 260-byte transfer holds.
  EXPECT_EQ(qvlink_set(link, 0x40, 253, payload.data()), 253);
  EXPECT_EQ(qvlink_set(link, 0x40, 254, payload.data()), -1);
  auto outs = entries(LogEntry::BulkOut);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].data.size(), 260u);
  EXPECT_EQ(outs[0].data[259], 0x77);
  EXPECT_EQ(server()->transcript().at(0).payload.size(), 253u);
}

TEST_F(QvlinkTest, BulkGetFramingAndLimits) {
  start({{"start", "bridge"}});
  open(0x800E);
  // A get writes "QVPG" and reads the answer.
  ask(251);
  bus->clear_log();
  std::vector<uint8_t> dest(256, 0xCC);
  EXPECT_EQ(qvlink_get(link, kEchoCmd, dest.data()), 251);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[250], 251);
  EXPECT_EQ(dest[251], 0xCC);
  auto outs = entries(LogEntry::BulkOut);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].data, std::vector<uint8_t>({'Q', 'V', 'P', 'G'}));
  // 252 bytes: the frame holds them but the transport copies at most 251.
  ask(252);
  bus->set_value("params.fault.90", "length:252");
  dest.assign(256, 0xCC);
  EXPECT_EQ(qvlink_get(link, kEchoCmd, dest.data()), -1);
  EXPECT_EQ(dest, std::vector<uint8_t>(256, 0xCC));
  EXPECT_EQ(qvlink_get(link, kEchoCmd, nullptr), 252);
}

}  // namespace
