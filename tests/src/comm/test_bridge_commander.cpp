// BridgeCommander against a scripted device on the bridge's ids: the bytes
// of every request and the reading of every reply.
#include <cstring>
#include <functional>

#include "bridge_fixture.h"
#include "comm/BridgeCommander.h"
#include "usb/DebugLog.h"

using namespace bridge_test;

namespace {

// Packs each word low byte first, so le32s({0x1AB}) gives AB 01 00 00. Shifting instead of copying
// memory keeps the result independent of the byte order of the machine that runs the tests.
std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}
// Takes a by value and appends to that copy, so calls can be nested to build a reply from its
// acknowledgement, header words and data.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BridgeCommanderTest : public BridgeTest {
 protected:
  // The scripted device has to be on the bus before Open() can find it. A failed ASSERT_TRUE here
  // keeps the test body from running against a closed bridge.
  void SetUp() override {
    AddScripted();
    ASSERT_TRUE(bridge.Open());
  }
  BridgeCommander bridge;
};

}  // namespace

// Compares only what was sent; what the calls return is ignored or freed at once. delete[] also
// accepts the null of a call that failed on the bare acknowledgement.
TEST_F(BridgeCommanderTest, RequestsAreByteExact) {
  struct Case {
    const char *what;
    std::function<void(BridgeCommander &)> run;
    std::vector<std::string> requests;
  };
  int32_t w0, w1, w2;
  int count;
  uint32_t r0, r1;
  int dest[13] = {};
  // Requests with zero bytes give std::string their length, since a plain literal would stop at
  // the first zero. SCMD is 4 + 9 bytes, with 0x01020304 sent as 04 03 02 01; GELV carries its own
  // total, 0F 00, for 15 bytes. ETRM sends its first argument plus one, so 1 becomes 02, and CCRE
  // keeps just the low byte FF of 0x1FF. ANLZ sends 0000 although 5 was passed, because that
  // argument is compared with the reply instead.
  const Case cases[] = {
      {"FWDL", [](BridgeCommander &b) { b.FirmwareDownload(false, 1); }, {std::string("FWDL\x01\x80\x00", 7)}},
      {"FWDL flag", [](BridgeCommander &b) { b.FirmwareDownload(true, 7); }, {std::string("FWDL\x07\x00\x00", 7)}},
      {"ADDR", [](BridgeCommander &b) { b.SelectAddress(0x1A); }, {"ADDR1A"}},
      {"ADDR small", [](BridgeCommander &b) { b.SelectAddress(3); }, {"ADDR03"}},
      {"PRDM", [](BridgeCommander &b) { delete[] b.ReadMemory(2, 0x40009008, 16); }, {"ADDR02", "PRDM400090080010"}},
      {"SCMD", [&](BridgeCommander &b) { delete[] b.ScanIcCommand(5, 0xC2, 0x01020304, count); },
       {std::string("SCMD\x05\xC2\x00\x00\x00\x04\x03\x02\x01", 13)}},
      {"GELV", [&](BridgeCommander &b) { b.GetLevel(1, "Ie", 0x11223344, w0, w1, w2, 1, 1); },
       {std::string("GELV\x0F\x00\x01\x44\x33\x22\x11\x01\x01Ie", 15)}},
      {"MEAS", [](BridgeCommander &b) { b.Measure(0x1A, 30, 0xAB, 2); }, {"MEAS0000001a0000ab02", "MEAS0000001e0100ab02", "IDLE", "ANLZ0000"}},
      {"CCRE", [](BridgeCommander &b) { delete[] b.CaptureRaw(0x1FF, 0x13, 2, 5); }, {"CCRE53FF0002"}},
      {"CTSS start", [](BridgeCommander &b) { b.SetCommtestState(true); }, {"CTSS1"}},
      {"CTSS stop", [](BridgeCommander &b) { b.SetCommtestState(false); }, {"CTSS0"}},
      {"CTPS", [](BridgeCommander &b) { uint8_t d[480]; b.PollCommtestStats(d); }, {"CTPS00"}},
      {"RODC", [&](BridgeCommander &b) { b.ReadRodc(0x42, r0, r1); }, {"RODCB"}},
      {"ETRM", [&](BridgeCommander &b) { b.SendEtrm(1, 0x1234, 0xBEEF, dest, 13); }, {"ETRM021234beef"}},
      {"ICID", [](BridgeCommander &b) { b.GetAsicId(0x21); }, {"ICID!"}},
      {"ANLZ", [](BridgeCommander &b) { b.Analyze(5); }, {"ANLZ0000"}},
      {"PWR", [](BridgeCommander &b) { b.PowerCycle(); }, {"PWR0", "PWR1"}},
  };
  for (const Case &c : cases) {
    bus->clear_log();
    script->replies.clear();
    // Four acknowledgements cover the longest case, MEAS, which sends two MEAS requests, IDLE and
    // ANLZ. Shorter cases leave some over, and those are dropped after the comparison.
    for (int i = 0; i < 4; ++i) Reply("ACK!");
    c.run(bridge);
    EXPECT_EQ(Written(), c.requests) << c.what;
    script->replies.clear();
    // Leftover answers of the scripted device must not leak into the next case.
    sim::SimDevice *dev = bus->find(0x800E).get();
    dev->clear_in(0x81);
  }
}

// No reply is queued, because nothing may be sent: the last check wants an empty request list for
// the whole test. Several limits follow from the width of the field, such as two hex digits for an
// address (0x1AB needs three) and four for the PRDM length (0x10000 needs five).
TEST_F(BridgeCommanderTest, OutOfRangeNumbersAreRefusedUnsent) {
  int count = 7;
  EXPECT_FALSE(bridge.SelectAddress(0x1AB));
  EXPECT_FALSE(bridge.SelectAddress(-1));
  EXPECT_EQ(bridge.ReadMemory(0x100, 0, 4), nullptr);
  EXPECT_EQ(bridge.ReadMemory(1, 0, 0x10000), nullptr);
  EXPECT_EQ(bridge.ScanIcCommand(256, 1, 2, count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bridge.GetAsicId(0x1AB), "");
  int dest[13];
  EXPECT_FALSE(bridge.SendEtrm(1, 0, 0, dest, 12));  // needs 13 integers
  // 255 would be sent as 256, which no longer fits two hex digits.
  EXPECT_FALSE(bridge.SendEtrm(255, 0, 0, dest, 13));
  EXPECT_EQ(bridge.CaptureRaw(0, 0, 0x8000, 0), nullptr);
  EXPECT_TRUE(script->requests.empty());
}

// Each lambda turns its answer into a wxString, so numbers, flags and texts share one table.
// Numbers are read as hex over the whole rest of the reply: 1F gives 31, while 1G or a trailing
// space gives -1. GetIpId accepts a leading space and a minus sign, so -1f gives -31.
TEST_F(BridgeCommanderTest, TextAnswers) {
  struct Case {
    const char *reply;
    std::function<wxString(BridgeCommander &)> ask;
    const char *expected;
  };
  // GetIVersion needs eight characters after ACK! and prefers the second four: 02030105 gives
  // 01.05, while 0203N/A! falls back to 02.03 and the seven characters of 0203N/A are too few.
  // Analyze(30) succeeds when the hex reply equals its argument, so 0x1e passes and 1f, which is
  // 31, does not.
  const Case cases[] = {
      {"ACK!1F", [](BridgeCommander &b) { return wxString::Format("%d", b.GetConnectorPosition()); }, "31"},
      {"ACK!1G", [](BridgeCommander &b) { return wxString::Format("%d", b.GetConnectorPosition()); }, "-1"},
      {"ACK!", [](BridgeCommander &b) { return wxString::Format("%d", b.GetConnectorPosition()); }, "-1"},
      {"NAK!1F", [](BridgeCommander &b) { return wxString::Format("%d", b.GetConnectorPosition()); }, "-1"},
      {"ACK! -1f", [](BridgeCommander &b) { return wxString::Format("%d", b.GetIpId()); }, "-31"},
      {"ACK!1f ", [](BridgeCommander &b) { return wxString::Format("%d", b.GetIpId()); }, "-1"},
      {"ACK!12G4", [](BridgeCommander &b) { return wxString::Format("%d", b.GetIpId()); }, "-1"},
      {"ACK!", [](BridgeCommander &b) { return b.GetName(); }, "N/A"},
      {"ACK!Bridge", [](BridgeCommander &b) { return b.GetName(); }, "Bridge"},
      {"ACK!0203N/A!", [](BridgeCommander &b) { return b.GetIVersion(); }, "02.03"},
      {"ACK!02030105", [](BridgeCommander &b) { return b.GetIVersion(); }, "01.05"},
      {"ACK!0203N/A", [](BridgeCommander &b) { return b.GetIVersion(); }, "N/A"},
      {"ACK!0107", [](BridgeCommander &b) { return b.GetBridgeVersion(); }, "01.07"},
      {"ACK!107", [](BridgeCommander &b) { return b.GetBridgeVersion(); }, "N/A"},
      {"ACK!0x1e", [](BridgeCommander &b) { return wxString(b.Analyze(30) ? "yes" : "no"); }, "yes"},
      {"ACK!1f", [](BridgeCommander &b) { return wxString(b.Analyze(30) ? "yes" : "no"); }, "no"},
  };
  for (const Case &c : cases) {
    Reply(c.reply);
    EXPECT_EQ(c.ask(bridge), c.expected) << c.reply;
  }
}

TEST_F(BridgeCommanderTest, AckAndRefusal) {
  Reply("ACK!");
  EXPECT_TRUE(bridge.SetPower(true));
  Reply("NAK!");
  EXPECT_FALSE(bridge.SetPower(true));
  // Built as a vector because a zero byte would end a string literal early. Three of the four
  // bytes are right, and the reply still counts as a refusal.
  Reply(std::vector<uint8_t>{'A', 'C', 0, '!'});
  EXPECT_FALSE(bridge.SetCommtestState(true));
  Reply("ACK");
  EXPECT_FALSE(bridge.FirmwareDownload(false, 1));
}

TEST_F(BridgeCommanderTest, BinaryAnswers) {
  // GELV: words at 4, 8, 12; bytes that did not come read as zero.
  int32_t a, b, c;
  Reply(cat(bytes("ACK!"), le32s({5, 0xFFFFFFFE, 7})));
  EXPECT_TRUE(bridge.GetLevel(1, "Ie", 0, a, b, c, 1, 1));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 7);
  // Five bytes follow ACK!: 9 fills the first word, the single 1 becomes the low byte of the
  // second, and the third gets none. The call still succeeds.
  Reply(cat(bytes("ACK!"), {9, 0, 0, 0, 1}));
  EXPECT_TRUE(bridge.GetLevel(1, "Ie", 0, a, b, c, 1, 1));
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 0);
  // A refusal sets the three outputs to -1 and does not leave the 9, 1 and 0 of the call before.
  Reply("NAK!");
  EXPECT_FALSE(bridge.GetLevel(1, "Ie", 0, a, b, c, 1, 1));
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -1);

  // SCMD: a bare ACK gives an empty buffer, not null.
  int count = -1;
  Reply("ACK!");
  uint8_t *answer = bridge.ScanIcCommand(1, 2, 3, count);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(count, 0);
  delete[] answer;
  Reply(cat(bytes("ACK!"), le32s({2, 3})));
  answer = bridge.ScanIcCommand(1, 2, 3, count);
  ASSERT_NE(answer, nullptr);
  // The two words make 8 bytes; the four of ACK! are neither counted nor kept, so answer[0] is the
  // first data byte.
  EXPECT_EQ(count, 8);
  EXPECT_EQ(answer[0], 2);
  delete[] answer;
  Reply("NAK!");
  EXPECT_EQ(bridge.ScanIcCommand(1, 2, 3, count), nullptr);
  EXPECT_EQ(count, 0);

  // PRDM: the reply must carry the whole length.
  Reply("ACK!");
  // ReadMemory sends two requests, so it needs two replies in this order: the first answers ADDR,
  // the second PRDM.
  Reply("ACK!0123456789ABCDEF");
  uint8_t *mem = bridge.ReadMemory(1, 0x100, 16);
  ASSERT_NE(mem, nullptr);
  // Unlike the SCMD buffer, this one still begins with ACK!, so the memory contents start at
  // offset 4.
  EXPECT_EQ(memcmp(mem + 4, "0123456789ABCDEF", 16), 0);
  delete[] mem;
  Reply("ACK!");
  Reply("ACK!0123456789ABCDE");  // 19 of 20 bytes
  EXPECT_EQ(bridge.ReadMemory(1, 0x100, 16), nullptr);
  Reply("NAK!");  // ADDR refused: no PRDM
  script->requests.clear();
  EXPECT_EQ(bridge.ReadMemory(1, 0x100, 16), nullptr);
  EXPECT_EQ(script->requests.size(), 1u);

  // ICID: more than 11 bytes.
  Reply(cat(bytes("ACK!"), le32s({0x1AB, 0x5C000002})));
  EXPECT_EQ(bridge.GetAsicId(2), "1ab5c000002");
  // 4 + 7 = 11 bytes, one too few, so the result is empty. The 12 bytes above give the two words
  // in hex, joined without a separator.
  Reply(cat(bytes("ACK!"), {1, 0, 0, 0, 2, 0, 0}));
  EXPECT_EQ(bridge.GetAsicId(2), "");

  // RODC: exactly 12 bytes.
  uint32_t r0 = 9, r1 = 9;
  Reply(cat(bytes("ACK!"), le32s({0x10, 0x20})));
  EXPECT_TRUE(bridge.ReadRodc(1, r0, r1));
  EXPECT_EQ(r0, 0x10u);
  EXPECT_EQ(r1, 0x20u);
  // The outputs held 0x10 and 0x20 from the call before, so the zeros below show that a failure
  // clears them.
  Reply(cat(bytes("ACK!"), {1, 2, 3}));
  EXPECT_FALSE(bridge.ReadRodc(1, r0, r1));
  EXPECT_EQ(r0, 0u);
  EXPECT_EQ(r1, 0u);

  // PENU: the byte after ACK!, 0 for a bare ACK, -1 for a refusal.
  Reply(cat(bytes("ACK!"), {200}));
  // Read as unsigned: a signed byte would give -56 and could be taken for a failure.
  EXPECT_EQ(bridge.Enumerate(), 200);
  Reply("ACK!");
  EXPECT_EQ(bridge.Enumerate(), 0);
  Reply("NAK!");
  EXPECT_EQ(bridge.Enumerate(), -1);
}

TEST_F(BridgeCommanderTest, EtrmStoresLow16BitsWithinTheGivenSize) {
  // ACK! and two words come first, so the 13 values begin at offset 12, two bytes each with the
  // low one first: 01 80 is 0x8001. The entries of dest start as 0x7FFF0000, and the upper half
  // surviving in 0x7FFF8001 shows that only the low 16 bits are stored.
  std::vector<uint8_t> reply = cat(bytes("ACK!"), le32s({0, 0}));
  for (int i = 0; i < 13; ++i) reply.push_back(static_cast<uint8_t>(i + 1)), reply.push_back(0x80);
  int dest[14];
  for (int &d : dest) d = 0x7FFF0000;
  Reply(reply);
  ASSERT_TRUE(bridge.SendEtrm(1, 2, 3, dest, 13));
  EXPECT_EQ(dest[0], 0x7FFF8001);
  EXPECT_EQ(dest[12], 0x7FFF800D);
  EXPECT_EQ(dest[13], 0x7FFF0000);  // past the 13 values: untouched
  // Leaves 37 bytes instead of 38, so the last value is incomplete and the whole call fails.
  reply.pop_back();
  Reply(reply);
  EXPECT_FALSE(bridge.SendEtrm(1, 2, 3, dest, 13));
}

TEST_F(BridgeCommanderTest, GeometryDownloadBoundsTheLength) {
  Reply(cat(cat(bytes("ACK!"), le32s({5})), bytes("hello")));
  int size = 0;
  char *text = bridge.DownloadGeometry(size);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  // Five characters and the terminating zero, which is not part of the reply.
  EXPECT_EQ(size, 6);
  delete[] text;

  const std::vector<uint8_t> bad[] = {
      cat(cat(bytes("ACK!"), le32s({6})), bytes("hello")),   // longer than what came
      cat(cat(bytes("ACK!"), le32s({0xFFFFFFFF})), bytes("x")),
      bytes("ACK!\x01\x00"),                                  // no whole length field
      cat(cat(bytes("NAK!"), le32s({5})), bytes("hello")),
  };
  for (const auto &r : bad) {
    Reply(r);
    size = 99;
    EXPECT_EQ(bridge.DownloadGeometry(size), nullptr);
    EXPECT_EQ(size, 0);
  }
}

TEST_F(BridgeCommanderTest, CaptureRawInvertsSamples) {
  // Both replies come on the one request.
  std::vector<uint8_t> data(1024);
  data[0] = 0x01;  // sample 0: 1
  data[2] = 0xFF;
  data[3] = 0x3F;  // sample 1: 0x3FFF
  // One block is 1024 bytes, 512 samples of 16 bits with the low byte first. The result is 16383
  // minus the sample: 1 gives 16382, 0x3FFF gives 0, and the untouched zeros give 16383.
  Reply(cat(cat(bytes("ACK!"), le32s({0x53130002})), data));
  int *samples = bridge.CaptureRaw(0, 0, 1, 0);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples[0], 16382);
  EXPECT_EQ(samples[1], 0);
  EXPECT_EQ(samples[511], 16383);
  delete[] samples;
  // A short second reply is a failure, not full-scale samples.
  Reply(cat(cat(bytes("ACK!"), le32s({1})), std::vector<uint8_t>(1000, 0)));
  EXPECT_EQ(bridge.CaptureRaw(0, 0, 1, 0), nullptr);
}

TEST_F(BridgeCommanderTest, SilentBridgeEndsByTimeOut) {
  Silent();
  uint64_t t0 = clock->now_ms();
  EXPECT_EQ(bridge.GetConnectorPosition(), -1);
  EXPECT_GE(clock->now_ms() - t0, 1000u);
}

TEST_F(BridgeCommanderTest, ResetWritesAndNeverReads) {
  // Counted after SetUp has opened the bridge, so reads made by Open() do not matter.
  int reads = Reads();
  bridge.Reset();
  EXPECT_EQ(Written(), std::vector<std::string>{"RST!"});
  EXPECT_EQ(Reads(), reads);
}

TEST_F(BridgeCommanderTest, SendQueryTrace) {
  Reply("ACK!0107");
  testing::internal::CaptureStdout();
  // The result drops ACK!, while the trace shows the reply whole and counts its 8 bytes.
  EXPECT_EQ(bridge.SendQuery("BVER", 8, nullptr, 0, true), "0107");
  // Pushes buffered output out to the capture before it is read back.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Command: BVER\nRxbytes = 8\nRxString = ACK!0107\n");
}

TEST_F(BridgeCommanderTest, MatchesFirmware) {
  // The version is asked first and the id second. A zero id, or a version not written as v and
  // four digits, fails before anything is sent, hence 0 requests; v0107 matches the reply 0107,
  // and 0x00A5 the reply A5.
  struct Case {
    uint16_t id;
    const char *version;
    std::vector<std::string> replies;
    bool expected;
    size_t requests;
  } cases[] = {
      {0x00A5, "v0107", {"ACK!0107", "ACK!A5"}, true, 2},
      {0x00A5, "v0108", {"ACK!0107", "ACK!A5"}, false, 2},
      {0x00A6, "v0107", {"ACK!0107", "ACK!A5"}, false, 2},
      {0x00A5, "v0107", {"ACK!107"}, false, 1},  // no version: the id is not asked
      {0, "v0107", {}, false, 0},
      {0x00A5, "v107", {}, false, 0},
      {0x00A5, "x0107", {}, false, 0},
  };
  for (const Case &c : cases) {
    script->requests.clear();
    for (const auto &r : c.replies) Reply(r);
    EXPECT_EQ(bridge.MatchesFirmware(c.id, c.version), c.expected) << c.version;
    EXPECT_EQ(script->requests.size(), c.requests) << c.version;
    script->replies.clear();
  }
}

TEST_F(BridgeCommanderTest, MeasureProgress) {
  Collector collector;
  wxCommandEvent event(wxEVT_COMMAND_BUTTON_CLICKED);
  Reply("ACK!");  // MEAS warm-up
  Reply("ACK!");  // MEAS measure
  Reply("BUSY");  // IDLE
  Reply("ACK!");  // IDLE
  Reply("ACK!1E");
  EXPECT_TRUE(bridge.Measure(25, 30, 1, 2, &collector, &event));
  collector.Drain();
  // Warm-up advances in steps of 10 out of 25, giving 0, 40 and 80 percent. The single BUSY gives
  // the one entry after Measure, and 1E equals the 30 passed as second argument, so the analysis
  // ends with 100.
  std::vector<std::pair<wxString, int>> expected = {{"Warm-up", 0}, {"", 0},        {"", 40},       {"", 80},
                                                    {"Measure", 0}, {"", 0},        {"Analyze", 0}, {"", 100}};
  EXPECT_EQ(collector.seen, expected);
  EXPECT_EQ(event.GetString(), "");

  // The bridge never becomes idle: 101 polls, then false.
  script->requests.clear();
  Reply("ACK!");
  Reply("ACK!");
  for (int i = 0; i < 101; ++i) Reply("BUSY");
  EXPECT_FALSE(bridge.Measure(0, 30, 1, 2));
  // Two MEAS requests and the polls: after giving up, no ANLZ is sent.
  EXPECT_EQ(script->requests.size(), 2u + 101u);
}

TEST_F(BridgeCommanderTest, ResetBridgeOpensItsOwnConnection) {
  bridge.Close();
  BridgeCommander::ResetBridge();
  EXPECT_EQ(Written(), std::vector<std::string>{"RST!"});
  EXPECT_TRUE(bridge.Open());  // the static one closed again
}
