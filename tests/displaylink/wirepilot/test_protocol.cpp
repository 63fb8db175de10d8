// Packet framing, the reply reader, interface text, flag word and login text
// cleaning, without a network.
#include <gtest/gtest.h>

#include "displaylink/wirepilot/wp_internal.h"
#include "fake_display.h"

using wplt::ReplyReader;

// Checks the pure building blocks of the protocol with fixed inputs and expected results, so no
// library start, settings or log is needed. Requests are compared byte for byte, and replies go
// through a fresh ReplyReader one byte at a time, with the state judged after the last one. The
// remaining tests cover the text and flag decoding that opening, login and logging build on.
TEST(WpltRequest, FrameAndChecksum) {
  for (int cmd : {0x00, 0x10, 0x55, 0x56, 0xAA, 0xFF}) {
    Bytes p = wplt::build_request(static_cast<uint8_t>(cmd), nullptr, 0);
    // The last byte brings the sum of the packet to 0xFF modulo 256. With no payload that is 0x55
    // - cmd, which wraps for larger commands: 0x56 gives 0xFF and 0xAA gives 0xAB.
    Bytes want = {0xAA, static_cast<uint8_t>(cmd), 0x00, 0x00, static_cast<uint8_t>(0x55 - cmd)};
    EXPECT_EQ(p, want) << cmd;
  }
  const uint8_t one = 0x01;
  EXPECT_EQ(wplt::build_request(0x10, &one, 1), (Bytes{0xAA, 0x10, 0x01, 0x00, 0x01, 0x43}));
  Bytes big(300, 0x7E);
  Bytes p = wplt::build_request(0x20, big.data(), 300);
  ASSERT_EQ(p.size(), 305u);
  // The length is sent low byte first: 300 is 0x012C, so 0x2C and then 0x01.
  EXPECT_EQ(p[2], 300 & 0xFF);
  EXPECT_EQ(p[3], 300 >> 8);
  unsigned sum = 0;
  for (uint8_t b : p) sum += b;
  EXPECT_EQ(sum % 256, 0xFFu);
}

TEST(WpltReplyReader, Table) {
  const uint8_t cmd = 0x31;
  Bytes ok = reply_packet(cmd, 0x00, {1, 2, 3});
  Bytes empty = reply_packet(cmd, 0x00, {});
  Bytes bad_sum = empty;
  bad_sum.back() = static_cast<uint8_t>(bad_sum.back() + 1);
  // A wrong checksum is not final: the reader goes on, and the right byte arriving next still
  // completes the packet.
  Bytes bad_then_good = bad_sum;
  bad_then_good.push_back(empty.back());
  // A whole reply to another command comes first; its payload 9 must not leak into the result.
  Bytes wrong_echo = reply_packet(0x32, 0x00, {9});
  wrong_echo.insert(wrong_echo.end(), ok.begin(), ok.end());
  Bytes noise = {0x01, 0x02, 0x03};
  noise.insert(noise.end(), ok.begin(), ok.end());
  Bytes nack = {0xAA, cmd, 0x01, 0x00, 0xFE, 0x12, 0x34};
  Bytes zero_len = {0xAA, cmd, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The length counts the status byte too. The limit is 1152 payload bytes, so this is one too
  // many, and it is refused before any payload arrives.
  Bytes too_long = {0xAA, cmd, 0x82, 0x04, 0x00};  // 1154: payload 1153
  Bytes full(1152, 0x5A);
  Bytes longest = reply_packet(cmd, 0x00, full);
  Bytes after = ok;
  after.insert(after.end(), {0xAA, 0x00});  // bytes after the checksum are dropped

  struct Case {
    const char *name;
    Bytes in;
    int state;
    Bytes payload;
  } cases[] = {
      {"payload", ok, ReplyReader::kComplete, {1, 2, 3}},
      {"status only", empty, ReplyReader::kComplete, {}},
      {"wrong checksum", bad_sum, ReplyReader::kChecksum, {}},
      {"wrong checksum then right one", bad_then_good, ReplyReader::kComplete, {}},
      {"wrong echo skipped", wrong_echo, ReplyReader::kComplete, {1, 2, 3}},
      {"noise before start", noise, ReplyReader::kComplete, {1, 2, 3}},
      {"nack", nack, ReplyReader::kNack, {}},
      {"length 0", zero_len, ReplyReader::kBadLength, {}},
      {"payload beyond buffer", too_long, ReplyReader::kBadLength, {}},
      {"longest payload", longest, ReplyReader::kComplete, full},
      {"bytes after checksum", after, ReplyReader::kComplete, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader r(cmd);
    for (uint8_t b : c.in) r.feed(b);
    EXPECT_EQ(r.state, c.state);
    // The payload is compared only for a complete reply; the other states are judged by state
    // alone.
    if (c.state == ReplyReader::kComplete) {
      ASSERT_EQ(r.payload_len, static_cast<int>(c.payload.size()));
      EXPECT_EQ(Bytes(r.payload, r.payload + r.payload_len), c.payload);
    }
  }
}

// The host is put in upper case and the port defaults to 10008. A colon directly after LAN is part
// of the host, not a separator. Leading digits are enough for a port, zero or negative values give
// the default, and a value too large for an int becomes 2147483647.
TEST(WpltInterfaceText, Table) {
  struct Case {
    const char *text;
    bool ok;
    const char *host;
    int port;
  } cases[] = {
      {"lan192.168.0.10:5000", true, "192.168.0.10", 5000},
      {"lan192.168.0.10", true, "192.168.0.10", 10008},
      {"LAN:5000", true, ":5000", 10008},
      {"LANdisplay:abc", true, "DISPLAY", 10008},
      {"LANdisplay:0", true, "DISPLAY", 10008},
      {"LANdisplay:-4", true, "DISPLAY", 10008},
      {"LANhost:12x", true, "HOST", 12},
      {"LANhost:1:2", true, "HOST", 1},
      {"LANhost:99999999999", true, "HOST", 2147483647},
      {"LAN", true, "", 10008},
      {"COM1", false, "", 0},
      {"LA", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    int port = 0;
    ASSERT_EQ(wplt::parse_interface(c.text, host, port), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
  std::string host;
  int port;
  EXPECT_FALSE(wplt::parse_interface(nullptr, host, port));
}

// Bit 28 sets third, bit 29 sets second and bit 30 clears first; bits 24 to 27 and 31 change
// nothing, as 0x8F00FFFF shows. This is the plain decoding: zeros stay zero and bit 29 keeps the
// ID, since defaults and the forced ID 0 come in only when a handle is opened.
TEST(WpltFlagWord, Table) {
  struct Case {
    uint32_t flags;
    int id, retry, timeout;
    bool first, second, third;
  } cases[] = {
      {0x00030A05, 5, 10, 3, true, false, false},
      {0x20030A05, 5, 10, 3, true, true, false},
      {0x10000000, 0, 0, 0, true, false, true},
      {0x40000000, 0, 0, 0, false, false, false},
      {0x8F00FFFF, 0xFF, 0xFF, 0, true, false, false},
      {0, 0, 0, 0, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    wplt::OpenFlags f = wplt::decode_flags(c.flags);
    EXPECT_EQ(f.display_id, c.id);
    EXPECT_EQ(f.retry, c.retry);
    EXPECT_EQ(f.timeout, c.timeout);
    EXPECT_EQ(f.first, c.first);
    EXPECT_EQ(f.second, c.second);
    EXPECT_EQ(f.third, c.third);
  }
}

// Unprintable bytes before the text are skipped, but a zero byte ends it even there. Once text has
// begun, the first unprintable byte ends it. The third argument drops leading blanks only, so
// "login: " keeps its last one.
TEST(WpltLoginText, Cleaning) {
  struct Case {
    // A std::string with an explicit length, because some inputs hold a zero byte that would cut a
    // plain literal short.
    std::string in;
    const char *plain, *no_blanks;
  } cases[] = {
      {"\xFF\xFB\x01\xFF\xFB\x03login: ", "login: ", "login: "},
      {"\r\n  Password:\r\n", "  Password:", "Password:"},
      {"\xFF\xFB\x01", "", ""},
      {std::string("ab\0cd", 5), "ab", "ab"},
      {std::string("\0xyz", 4), "", ""},
      {"User\x7F name", "User", "User"},
  };
  for (const Case &c : cases) {
    char buf[256] = {};
    std::copy(c.in.begin(), c.in.end(), buf);
    EXPECT_EQ(wplt::clean_text(buf, sizeof buf, false), c.plain);
    // Reads the same buffer again, so the first call must not have altered the text.
    EXPECT_EQ(wplt::clean_text(buf, sizeof buf, true), c.no_blanks);
  }
}

// Date and time fields are padded with zeros, and both level words have five letters and a colon
// or equal width, so messages start at the same column.
TEST(WpltLogLine, Header) {
  EXPECT_EQ(wplt::log_header(2024, 3, 7, 9, 5, 1, false), "2024/03/07 09:05:01: Trace: ");
  EXPECT_EQ(wplt::log_header(2024, 12, 31, 23, 59, 59, true), "2024/12/31 23:59:59: ERROR: ");
}
