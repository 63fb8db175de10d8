// ScanIcAccess over a scripted bridge (exact values and echo rules) and
// over the simulated chain (OTP words, ids, memory).
#include <cstring>

#include "bridge_fixture.h"
#include "comm/BridgeCommander.h"
#include "comm/ScanIcAccess.h"

using namespace bridge_test;

namespace {

// Builds an accepted reply: the four ACK bytes, then code and value, each low byte first. The
// final resize cuts the eight payload bytes to keep, so echo(54, 7, 7) loses the top byte of value
// and comes out 11 bytes long instead of 12.
std::vector<uint8_t> echo(uint32_t code, uint32_t value, size_t keep = 8) {
  std::vector<uint8_t> r = bytes("ACK!");
  for (uint32_t w : {code, value})
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(w >> (8 * i)));
  r.resize(4 + keep);
  return r;
}

// Reads bytes 9 to 12, low byte first, so the request must hold at least 13 bytes; check its size
// before calling. The last byte is widened before the shift because 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t sent_value(const std::vector<uint8_t> &request) {
  return request[9] | request[10] << 8 | request[11] << 16 | static_cast<uint32_t>(request[12]) << 24;
}

class ScanIcScripted : public BridgeTest {
 protected:
  // The scripted bridge has to be on the bus before Open, which looks for it there.
  void SetUp() override {
    AddScripted();
    ASSERT_TRUE(bridge.Open());
  }
  BridgeCommander bridge;
  // Declared after bridge, whose address it takes, so it is also destroyed first.
  ScanIcAccess access{&bridge};
};

}  // namespace

// Values too wide for their field go out cut down: 200 is 128 + 72 and is sent as 72, while 127
// passes unchanged. A gain of 9 is sent as 1, and the trim word 0x12345 goes out whole.
TEST_F(ScanIcScripted, NamedCommandsSendTheirCodeAndMaskedValue) {
  struct Case {
    std::function<bool(ScanIcAccess &)> run;
    uint32_t code, value;
  } cases[] = {
      {[](ScanIcAccess &a) { return a.EnableAnalog(3); }, 54, 0},
      {[](ScanIcAccess &a) { return a.SetDcDac(3, 200); }, 193, 72},
      {[](ScanIcAccess &a) { return a.SetDcDac(3, 127); }, 193, 127},
      {[](ScanIcAccess &a) { return a.SetTiaGain(3, 9); }, 194, 1},
      {[](ScanIcAccess &a) { return a.SetOtpTrim(3, 0x12345); }, 55, 0x12345},
      {[](ScanIcAccess &a) { return a.CalibrateAdc(3); }, 53, 1},
  };
  for (const Case &c : cases) {
    script->requests.clear();
    // The echoed value is 0 even where another value was sent, so success here rests on the echoed
    // code alone.
    Reply(echo(c.code, 0));
    uint64_t t0 = clock->now_ms();
    EXPECT_TRUE(c.run(access)) << c.code;
    EXPECT_EQ(clock->now_ms() - t0, 20u);
    ASSERT_EQ(script->requests.size(), 1u);
    const auto &req = script->requests[0];
    ASSERT_EQ(req.size(), 13u);
    EXPECT_EQ(std::string(req.begin(), req.begin() + 4), "SCMD");
    EXPECT_EQ(req[4], 3);
    EXPECT_EQ(req[5], c.code);
    EXPECT_EQ(sent_value(req), c.value) << c.code;
  }
}

TEST_F(ScanIcScripted, EchoRules) {
  // A different echoed code: false after the wait, references updated.
  Reply(echo(99, 7));
  uint32_t code = 54, value = 0;
  uint64_t t0 = clock->now_ms();
  EXPECT_FALSE(access.SendCommand(1, code, value));
  EXPECT_EQ(clock->now_ms() - t0, 20u);
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(value, 7u);

  // Seven bytes: false at once, references kept.
  Reply(echo(54, 7, 7));
  // Both were overwritten with 99 and 7 by the call above, so they are set again before checking
  // that a short reply leaves them alone.
  code = 54, value = 5;
  t0 = clock->now_ms();
  EXPECT_FALSE(access.SendCommand(1, code, value));
  EXPECT_EQ(clock->now_ms(), t0);
  EXPECT_EQ(code, 54u);
  EXPECT_EQ(value, 5u);

  Reply("NAK!");
  EXPECT_FALSE(access.SendCommand(1, code, value));
  EXPECT_EQ(value, 5u);
}

// The address goes out first as two digits; once it is refused no read request follows and the
// caller's words keep their old contents.
TEST_F(ScanIcScripted, OtpReadStopsWhenAddressIsRefused) {
  Reply("NAK!");
  uint32_t w[4] = {1, 2, 3, 4};
  EXPECT_FALSE(access.ReadOtp(2, w[0], w[1], w[2], w[3]));
  ASSERT_EQ(script->requests.size(), 1u);
  EXPECT_EQ(std::string(script->requests[0].begin(), script->requests[0].end()), "ADDR02");
  EXPECT_EQ(w[3], 4u);
}

TEST_F(ScanIcScripted, MemoryReadTakesTheCallersSize) {
  uint8_t small[8];
  uint8_t *p = small;
  EXPECT_FALSE(access.ReadMemory(1, 0x100, 16, p, sizeof small));  // would not fit
  EXPECT_TRUE(script->requests.empty());

  // The first exchange is accepted and the second refused, so the read fails after it has begun.
  Reply("ACK!");
  Reply("NAK!");
  uint8_t *mine = nullptr;
  EXPECT_FALSE(access.ReadMemory(1, 0x100, 16, mine));
  ASSERT_NE(mine, nullptr);  // allocated, and the caller's whatever the result
  delete[] mine;
}

class ScanIcSimulated : public BridgeTest {};

TEST_F(ScanIcSimulated, OtpIdsAndMemory) {
  AddBridge({{"bridge.scan_ics", "3"}, {"bridge.ic1.otp", "11111111,22222222,33333333,44444444"},
             {"bridge.ic2.id", "7,DEADBEEF"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  ScanIcAccess access(&bridge);
  uint32_t w[4] = {};
  ASSERT_TRUE(access.ReadOtp(1, w[0], w[1], w[2], w[3]));
  EXPECT_EQ(w[0], 0x11111111u);
  EXPECT_EQ(w[3], 0x44444444u);
  ASSERT_TRUE(access.ReadOtp(0, w[0], w[1], w[2], w[3]));
  EXPECT_EQ(w[0], 0xA0000000u);
  EXPECT_EQ(w[2], 0xA0000002u);
  // Three controllers are numbered 0 to 2, so 3 is the first absent one.
  EXPECT_FALSE(access.ReadOtp(3, w[0], w[1], w[2], w[3]));  // not fitted

  // The id is joined as two and eight lowercase hex digits, so 7 becomes 07.
  EXPECT_EQ(bridge.GetAsicId(2), "07deadbeef");
  EXPECT_EQ(bridge.GetAsicId(0), "015c000000");
  EXPECT_EQ(bridge.GetAsicId(5), "");

  uint8_t *mem = nullptr;
  ASSERT_TRUE(access.ReadMemory(2, 0x10FE, 4, mem));
  // 0x10FE + 2 is 0x1100, whose low byte is 0x00; the next address gives 0x01.
  EXPECT_EQ(mem[0], 0x00);  // (address + controller) AND 0xFF
  EXPECT_EQ(mem[1], 0x01);
  delete[] mem;

  // The board-communication sequence on every controller.
  for (int ic = 1; ic < 3; ++ic) {
    EXPECT_TRUE(access.EnableAnalog(ic));
    EXPECT_TRUE(access.SetDcDac(ic, 0));
    EXPECT_TRUE(access.SetDcDac(ic, 127));
    EXPECT_TRUE(access.SetTiaGain(ic, 0));
    EXPECT_TRUE(access.SetTiaGain(ic, 7));
    EXPECT_TRUE(access.SetOtpTrim(ic, 1));
    EXPECT_TRUE(access.CalibrateAdc(ic));
  }
}

// With the break after two controllers, 1 still answers while 2 and 3 do not, though four are
// configured.
TEST_F(ScanIcSimulated, ControllersBehindABreakDoNotAnswer) {
  AddBridge({{"bridge.scan_ics", "4"}, {"bridge.chain", "broken"}, {"bridge.broken_after", "2"}});
  BridgeCommander bridge;
  ASSERT_TRUE(bridge.Open());
  ScanIcAccess access(&bridge);
  EXPECT_TRUE(access.EnableAnalog(1));
  EXPECT_FALSE(access.EnableAnalog(2));
  EXPECT_FALSE(bridge.SelectAddress(3));
}
