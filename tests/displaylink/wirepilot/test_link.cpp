// wirepilot against a fake display on 127.0.0.1: packets, retries, login
// exchange, result codes, cancel and logout.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_display.h"
#include "wp_fixture.h"

namespace {

// Reply timeout of `timeout` seconds (2 x timeout waits) and `retry` tries.
uint32_t flags(int retry, int timeout = 3) { return static_cast<uint32_t>((timeout << 16) | (retry << 8)); }

// Sends the request data back under status 0. Request AA 10 01 00 01 43 gives AA 10 02 00 00 01
// 42: the length grows by one for the status byte.
Bytes echo_ok(const Request &r) { return reply_packet(r.cmd, 0x00, r.data); }

// Each test calls start before it opens a handle. Opening does not need a reachable display: the
// connection and the login happen in the first WPLT_GetCommand, so their failures show up as its
// result.
class WpltLink : public WireTest {};

TEST_F(WpltLink, PacketExchange) {
  start();
  FakeDisplay d([](Conn &c) { c.serve(echo_ok); });
  WPLT_HANDLE h = WPLT_Open(d.iface().c_str(), flags(1));
  ASSERT_NE(h, nullptr);
  const uint8_t cmd = 0x10, data = 0x01;
  uint8_t reply[1152] = {};
  int len = -1;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, &data, reply, 1, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(reply[0], 0x01);
  const uint8_t cmd2 = 0x22;
  // Reset so that the 0 expected below must have been written by the call.
  len = -1;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd2, nullptr, nullptr, 0, &len), 0);  // null reply buffer
  EXPECT_EQ(len, 0);
  EXPECT_EQ(WPLT_Close(h), 1);
  EXPECT_EQ(WPLT_Close(h), 0);

  auto req = d.requests();
  ASSERT_EQ(req.size(), 2u);
  // The last byte is FF minus the low byte of the sum of the others: AA+10+01+00+01 is BC, which
  // leaves 43.
  EXPECT_EQ(req[0].raw, (Bytes{0xAA, 0x10, 0x01, 0x00, 0x01, 0x43}));
  EXPECT_EQ(req[1].raw, (Bytes{0xAA, 0x22, 0x00, 0x00, 0x33}));
  EXPECT_EQ(d.connections(), 1);  // the handle stays connected across commands
  EXPECT_TRUE(log_has("Trace: [Send] bin  = AA 10 01 00 01 43 \r\n"));
  EXPECT_TRUE(log_has("Trace: [Recv] bin  = AA 10 02 00 00 01 42 \r\n"));
  EXPECT_TRUE(log_has("Trace: ////////// Connect to 127.0.0.1\r\n"));
  EXPECT_TRUE(log_has("ERROR: [Close] Invalid Handle!\r\n"));
}

TEST_F(WpltLink, RepliesTheDisplayMayGive) {
  start();
  struct Case {
    const char *name;
    std::function<Bytes(const Request &)> respond;
    int result;
    int tries;  // requests the display sees (retry count 2)
    const char *log;
  } cases[] = {
      {"noise before start",
       [](const Request &r) {
         // Two stray bytes ahead of the AA start byte must be skipped without costing a try.
         Bytes b = {0x01, 0x02};
         Bytes p = reply_packet(r.cmd, 0, {0x42});
         b.insert(b.end(), p.begin(), p.end());
         return b;
       },
       0, 1, "[Recv] bin  = 01 02 AA "},
      {"wrong checksum, then the right byte",
       [](const Request &r) {
         Bytes p = reply_packet(r.cmd, 0, {0x42});
         uint8_t right = p.back();
         // The XOR flips four bits, so this byte is sure to differ from the right one that follows
         // it. For command 40 the pair is DE, then D1.
         p.back() = static_cast<uint8_t>(right ^ 0x0F);
         p.push_back(right);
         return p;
       },
       0, 1, "[Recv] bin  = "},
      {"wrong checksum only",
       [](const Request &r) {
         Bytes p = reply_packet(r.cmd, 0, {0x42});
         p.back() ^= 0x0F;
         return p;
       },
       1, 2, "ERROR: Timeout...\r\n"},
      {"nack", [](const Request &r) { return Bytes{0xAA, r.cmd, 0x01, 0x00, 0xFE, 0x00}; }, 1, 2,
       "ERROR: NACK ERR\r\n"},
      {"length field 0", [](const Request &r) { return Bytes{0xAA, r.cmd, 0x00, 0x00, 0x00, 0x00}; }, 6, 1,
       "ERROR: Invalid reply length (0).\r\n"},
      {"payload beyond the buffer",
       [](const Request &r) {
         // Length 0x0482 is 1154, the status plus 1153 payload bytes, one more than the 1152-byte
         // reply buffer holds. It must be refused without a retry.
         Bytes b = {0xAA, r.cmd, 0x82, 0x04, 0x00};
         b.resize(b.size() + 1200, 0x11);
         return b;
       },
       6, 1, "ERROR: Invalid reply length (1154).\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new display for each case starts the request count at zero. It is destroyed at the end of
    // the pass, so the reference to c stays valid for its thread.
    FakeDisplay d([&](Conn &conn) { conn.serve(c.respond); });
    WPLT_HANDLE h = WPLT_Open(d.iface().c_str(), flags(2));
    ASSERT_NE(h, nullptr);
    const uint8_t cmd = 0x40;
    uint8_t reply[1152] = {};
    int len = -1;
    EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, reply, 0, &len), c.result);
    if (c.result == 0) {
      EXPECT_EQ(len, 1);
      EXPECT_EQ(reply[0], 0x42);
    } else {
      // A failed command leaves the caller's length untouched.
      EXPECT_EQ(len, -1);
    }
    EXPECT_EQ(static_cast<int>(d.requests().size()), c.tries);
    EXPECT_TRUE(log_has(c.log)) << log();
    EXPECT_EQ(WPLT_Close(h), 1);
  }
  // Logged by the cases that use up both tries.
  EXPECT_TRUE(log_has("ERROR: Retry Over!\r\n"));
}

TEST_F(WpltLink, BadCallsAndClosedHandles) {
  start();
  FakeDisplay d([](Conn &c) { c.serve(echo_ok); });
  WPLT_HANDLE h = WPLT_Open(d.iface().c_str(), flags(1));
  ASSERT_NE(h, nullptr);
  const uint8_t cmd = 1;
  int len = 0;
  // One byte over the limit, so that even the refused call below points at real storage.
  Bytes big(1148, 0);
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, big.data(), nullptr, 1148, &len), 6);
  // A length without data is refused, and so is a null command pointer in the next call.
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 1, &len), 6);
  EXPECT_EQ(WPLT_GetCommand(h, nullptr, nullptr, nullptr, 0, &len), 6);
  // 1147 is the longest data accepted: with four header bytes and the checksum the request is 1152
  // bytes.
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, big.data(), nullptr, 1147, &len), 0);
  EXPECT_EQ(len, 1147);
  EXPECT_EQ(WPLT_Close(h), 1);
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 4);
  EXPECT_TRUE(log_has("ERROR: [Get] Invalid Handle!\r\n"));
}

TEST_F(WpltLink, CannotConnect) {
  start();
  int port;
  {
    // Borrows a free port from the system and gives it up at the end of the block, which leaves a
    // port number where nothing listens.
    FakeDisplay gone([](Conn &) {});
    port = gone.port();
  }
  // The prefix is in capitals here, while iface() writes it in small letters; both forms are
  // accepted.
  WPLT_HANDLE h = WPLT_Open(("LAN127.0.0.1:" + std::to_string(port)).c_str(), flags(1));
  ASSERT_NE(h, nullptr);
  const uint8_t cmd = 1;
  int len = 0;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 7);
  EXPECT_TRUE(log_has("ERROR: [Get] Cannot open (127.0.0.1:" + std::to_string(port) + ")\r\n"));
  EXPECT_TRUE(log_has("ERROR: Cannot connect host \"127.0.0.1\" Port=" + std::to_string(port)));
  EXPECT_EQ(WPLT_Close(h), 1);
}

// Login exchanges (TL mode 1) and the result of the first command.
TEST_F(WpltLink, LoginTable) {
  start("[LAN]\r\nTLMode=1\r\nLoginTimeout=3\r\n");
  // Builds a session that asks for account and password, sends the given text and then answers
  // commands. The lambda keeps only the pointer, which is enough for the string literals passed
  // below.
  auto login = [](const char *after_password) {
    return [after_password](Conn &c) {
      std::string line;
      // The control bytes ahead of the prompt must not hide it from the client.
      c.send("\xFF\xFB\x01Login: ");
      if (!c.read_line(line)) return;
      c.send("Password: ");
      if (!c.read_line(line)) return;
      if (after_password[0]) c.send(after_password);
      c.serve(echo_ok);
    };
  };
  // Silence from the display counts as logged in when no account is given, but ends in 12 when one
  // is. A reply that repeats the password must appear in the log with the password masked.
  struct Case {
    const char *name;
    FakeDisplay::Session session;
    const char *account, *password;
    int result;
    const char *log;
  } cases[] = {
      {"silence, no account", [](Conn &c) { c.serve(echo_ok); }, "", "", 0, "Trace: [Auth] Logged in\r\n"},
      {"silence, account set", [](Conn &c) { c.wait_closed(); }, "admin", "", 12,
       "ERROR: [Auth] Account or Password is set, though Login message does not come.\r\n"},
      {"full login", login("\r\n"), "admin", "s3cret!", 0, "Trace: [Auth-Send] Password\r\n"},
      {"login incorrect", login("\r\nUser name or password is wrong\r\n"), "admin", "s3cret!", 12,
       "ERROR: [Auth] Login incorrect\r\n"},
      {"other reply", login("Welcome s3cret!\r\n"), "admin", "s3cret!", 1,
       "ERROR: [Auth] Invalid Reply - Welcome ****\r\n"},
      {"control bytes only", [](Conn &c) { c.send("\xFF\xFD\x18\xFF\xFB\x01"); c.wait_closed(); }, "", "", 13,
       "ERROR: [Get] Access is denied.\r\n"},
      {"no password prompt",
       [](Conn &c) {
         std::string line;
         c.send("login:");
         // The account is taken but no prompt follows, so the command ends with the timeout result
         // 8.
         c.read_line(line);
         c.wait_closed();
       },
       "admin", "x", 8, "ERROR: [Get] Cannot open because of timeout (127.0.0.1:"},
      {"wrong password prompt",
       [](Conn &c) {
         std::string line;
         c.send("login:");
         c.read_line(line);
         // Text that is no password prompt gives result 1, not the timeout result of the case
         // before.
         c.send("Hello");
         c.wait_closed();
       },
       "admin", "x", 1, "ERROR: [Get] Cannot login ...\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisplay d(c.session);
    WPLT_HANDLE h = WPLT_OpenEx(d.iface().c_str(), c.account, c.password, flags(1), nullptr);
    ASSERT_NE(h, nullptr);
    const uint8_t cmd = 7;
    int len = -1;
    EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), c.result);
    EXPECT_TRUE(log_has(c.log)) << log();
    EXPECT_EQ(WPLT_Close(h), 1);
    if (std::string(c.name) == "full login") {
      // read_line strips the line ends, so these are the bare account and password in the order
      // sent.
      EXPECT_EQ(d.lines(), (std::vector<std::string>{"admin", "s3cret!"}));
      EXPECT_EQ(d.logouts(), 0);  // TL mode 1: no logout byte
    }
  }
  EXPECT_FALSE(log_has("s3cret")) << "the password reached the log";
  // Packets are logged as hex bytes, so a search for the text alone would miss a password written
  // that way.
  EXPECT_FALSE(log_has("73 33 63 72 65 74")) << "the password bytes reached the log";
}

TEST_F(WpltLink, FailedLoginConnectsAgainOnNextCommand) {
  start("[LAN]\r\nTLMode=1\r\n");
  std::atomic<int> sessions{0};
  FakeDisplay d([&](Conn &c) {
    // Only the first connection sees 0 here and is denied; later ones get a working display.
    if (sessions++ == 0) {
      c.send("\x01\x02");  // no prompt: access denied
      // The display serves one connection at a time, so the second can start only after the client
      // has dropped this one.
      c.wait_closed();
      return;
    }
    c.serve(echo_ok);
  });
  WPLT_HANDLE h = WPLT_Open(d.iface().c_str(), flags(1));
  ASSERT_NE(h, nullptr);
  const uint8_t cmd = 7;
  int len;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 13);
  // The same handle recovers by itself, with no new WPLT_Open.
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 0);
  EXPECT_EQ(d.connections(), 2);
  EXPECT_EQ(WPLT_Close(h), 1);
}

TEST_F(WpltLink, LogoutByteInTlModeZero) {
  start("[LAN]\r\nTLMode=0\r\nLogoutTimeout=1\r\n");
  FakeDisplay d([](Conn &c) { c.serve(echo_ok); });
  WPLT_HANDLE h = WPLT_Open(d.iface().c_str(), flags(1));
  ASSERT_NE(h, nullptr);
  const uint8_t cmd = 7;
  int len;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 0);
  EXPECT_EQ(WPLT_Close(h), 1);
  // The logout byte is counted on the display's thread, perhaps after WPLT_Close has returned, so
  // allow it up to about a second.
  for (int i = 0; i < 100 && d.logouts() == 0; ++i) usleep(10000);
  EXPECT_EQ(d.logouts(), 1);
  EXPECT_TRUE(log_has("Trace: Disconnect //////////\r\n"));
}

TEST_F(WpltLink, CancelBeforeFirstCommandKeepsNoSocket) {
  start();
  FakeDisplay d([](Conn &c) { c.serve(echo_ok); });
  // The library reads this variable through the pointer given to WPLT_OpenEx, so it must outlive
  // the handle.
  int cancel = 0;
  WPLT_HANDLE h = WPLT_OpenEx(d.iface().c_str(), nullptr, nullptr, flags(1), &cancel);
  ASSERT_NE(h, nullptr);
  cancel = 1;
  const uint8_t cmd = 7;
  int len;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 11);
  EXPECT_TRUE(log_has("Trace: [Get] User cancel to Open.\r\n"));
  for (int i = 0; i < 100 && d.closed_lines() == 0; ++i) usleep(10000);
  EXPECT_EQ(d.closed_lines(), 1);  // the connected socket was closed at once
  // Clearing the flag makes the same handle usable again, over a second connection.
  cancel = 0;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 0);
  EXPECT_EQ(d.connections(), 2);
  EXPECT_EQ(WPLT_Close(h), 1);
}

TEST_F(WpltLink, CancelFromAnotherThreadEndsTheReplyWait) {
  start();
  // An empty reply sends nothing, yet the request is still recorded, and the helper thread below
  // waits for that.
  FakeDisplay d([](Conn &c) { c.serve([](const Request &) { return Bytes{}; }); });  // never answers
  int cancel = 0;
  // Reply timeout 100 s: only the cancel ends the wait.
  WPLT_HANDLE h = WPLT_OpenEx(d.iface().c_str(), nullptr, nullptr, flags(5, 100), &cancel);
  ASSERT_NE(h, nullptr);
  // Waiting for the recorded request makes the cancel fall into the reply wait. During the
  // connection it would give 11, as in the test above, instead of 1.
  std::thread t([&] {
    while (d.requests().empty()) usleep(5000);
    // An atomic store, because the main thread is inside WPLT_GetCommand and watches the same
    // variable.
    __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
  });
  const uint8_t cmd = 7;
  int len;
  EXPECT_EQ(WPLT_GetCommand(h, &cmd, nullptr, nullptr, 0, &len), 1);
  // No ASSERT may stand between the thread's start and this join: an early return would destroy a
  // joinable thread and end the program.
  t.join();
  // flags(5, 100) allows five tries, so a single request shows that the cancel stopped the retries
  // too.
  EXPECT_EQ(d.requests().size(), 1u);  // no retry after a cancel
  EXPECT_TRUE(log_has("Trace: User's cancel.\r\n"));
  EXPECT_FALSE(log_has("Retry Over!"));
  EXPECT_EQ(WPLT_Close(h), 1);
}

}  // namespace
