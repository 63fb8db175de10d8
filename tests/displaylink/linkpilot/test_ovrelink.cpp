// The display control library on its own: port texts, reply parsing, bad
// arguments and replies from a misbehaving display.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "displaylink/ovrelink/ovl_internal.h"
#include "displaylink/ovrelink/ovrelink.h"
#include "fake_display.h"
#include "test_support.h"

namespace {

// Each row gives a port text and the result wanted for it; host and port are compared on accepted
// rows alone. The table fixes the rules: the prefix matches in either letter case, the host must
// be non-empty and free of blanks, and the port must be a plain number from 1 to 65535 with
// nothing after it, so "50x" and 65536 are both refused.
TEST(OvlText, LanPort) {
  struct Case {
    const char *text;
    bool ok;
    const char *host;
    int port;
  } cases[] = {
      {"LAN192.168.0.10:10008", true, "192.168.0.10", 10008},
      {"lan127.0.0.1:1", true, "127.0.0.1", 1},
      {"LANdisplay.local:65535", true, "display.local", 65535},
      {"LAN10.0.0.1", false, "", 0},
      {"LAN:5000", false, "", 0},
      {"LAN10.0.0.1:0", false, "", 0},
      {"LAN10.0.0.1:65536", false, "", 0},
      {"LAN10.0.0.1:50x", false, "", 0},
      {"LAN10.0.0.1:", false, "", 0},
      {"LAN10 0.0.1:80", false, "", 0},
      {"COM1", false, "", 0},
  };
  for (const auto &c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(ovl::parse_lan_port(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(OvlText, SerialDeviceAndBaudRate) {
  // COM numbers count from 1 and the device names from 0, so COM12 becomes ttyS11. A text that
  // already is a /dev path passes through unchanged.
  EXPECT_EQ(ovl::serial_device_path("COM1"), "/dev/ttyS0");
  EXPECT_EQ(ovl::serial_device_path("com12"), "/dev/ttyS11");
  EXPECT_EQ(ovl::serial_device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // An empty result stands for a refused name. COM0 and COM257 sit just outside the accepted
  // range, and a sign before the number is refused even where the number itself would fit.
  for (const char *bad : {"COM0", "COM257", "COM", "COM-1", "COM+1", "COMx", "LPT1", "ttyS0", ""})
    EXPECT_EQ(ovl::serial_device_path(bad), "") << bad;
  // The result is the termios constant, not the speed as a number. Blanks around the digits are
  // tolerated, and 0 reports a rate that cannot be used.
  EXPECT_EQ(ovl::baud_constant("9600"), static_cast<unsigned>(B9600));
  EXPECT_EQ(ovl::baud_constant(" 115200 "), static_cast<unsigned>(B115200));
  for (const char *bad : {"", "9601", "fast", "-9600", "99999999999"})
    EXPECT_EQ(ovl::baud_constant(bad), 0u) << bad;
}

TEST(OvlText, Numbers) {
  int a = 0, b = 0;
  // The full int range must parse: -2147483648 is INT_MIN, while 2147483648 in the bad list is one
  // above INT_MAX and has to be refused instead of wrapping round.
  EXPECT_TRUE(ovl::parse_int("-2147483648", &a));
  EXPECT_EQ(a, INT_MIN);
  EXPECT_TRUE(ovl::parse_int("+17", &a));
  EXPECT_EQ(a, 17);
  for (const char *bad : {"", "-", "2147483648", "1 2", "0x10", "12a", " 1"})
    EXPECT_FALSE(ovl::parse_int(bad, &a)) << bad;
  // A blank after the comma is accepted in a pair, although parse_int alone refuses " 1". Exactly
  // two numbers are required, so a missing half or a third value fails.
  EXPECT_TRUE(ovl::parse_int_pair("1920, 1080", &a, &b));
  EXPECT_EQ(a, 1920);
  EXPECT_EQ(b, 1080);
  for (const char *bad : {"1920", "1920,", ",1", "1,2,3", "a,b"})
    EXPECT_FALSE(ovl::parse_int_pair(bad, &a, &b)) << bad;
  // The second argument is the fallback, returned for text that is not a number and for negative
  // values. "nan" needs its own row because each ordered comparison with NaN is false, so a plain
  // "less than zero" test would let it through.
  EXPECT_DOUBLE_EQ(ovl::parse_seconds("0.25", 10), 0.25);
  EXPECT_DOUBLE_EQ(ovl::parse_seconds("soon", 10), 10);
  EXPECT_DOUBLE_EQ(ovl::parse_seconds("-1", 10), 10);
  EXPECT_DOUBLE_EQ(ovl::parse_seconds("nan", 10), 10);
}

TEST(OvlSettings, SectionThenCommonThenDefault) {
  SettingsDir dir;
  dir.Write("Ovrelink.ini",
            "[Common]\nTimeout=2\nRetry=5\n[COM]\nTimeout=0.5\nBaudRate=19200\n"
            "[COMDevices]\nCOM3=/dev/ttyUSB1\n[LAN]\nRetry=0\n");
  // The port text "com3" finds the COM3 entry of [COMDevices] without regard to letter case.
  // Timeout comes from [COM] (0.5 instead of the common 2), Retry from [Common], and the open
  // timeout of 60 is the built-in default because neither section sets it.
  ovl::Settings com = ovl::load_settings(dir.file("Ovrelink.ini"), false, "com3");
  EXPECT_DOUBLE_EQ(com.timeout, 0.5);
  EXPECT_EQ(com.retry, 5);
  EXPECT_EQ(com.baud_rate, "19200");
  EXPECT_EQ(com.serial_device, "/dev/ttyUSB1");
  EXPECT_DOUBLE_EQ(com.open_timeout, 60);
  // The same file read for a LAN port: Timeout is not in [LAN], so the common 2 applies. Retry
  // ends at 3 and not at the common 5, because [LAN] does hold a value for it, though an unusable
  // one.
  ovl::Settings lan = ovl::load_settings(dir.file("Ovrelink.ini"), true, "LAN1.2.3.4:5");
  EXPECT_DOUBLE_EQ(lan.timeout, 2);
  EXPECT_EQ(lan.retry, 3);  // 0 tries is unusable: the default stays
}

TEST(OvlLink, BadHandlesAndArguments) {
  int v;
  char buf[8];
  // A non-null value that no open call returned. The library has to reject it by looking it up,
  // since reading through such an address would crash the test.
  OVL_HANDLE bogus = reinterpret_cast<OVL_HANDLE>(0x1234);
  EXPECT_EQ(OVL_Close(nullptr), OVL_INVALID_HANDLE);
  EXPECT_EQ(OVL_Close(bogus), OVL_INVALID_HANDLE);
  EXPECT_EQ(OVL_SendCommand(bogus, "Command", "", 0, 0, 0), OVL_INVALID_HANDLE);
  EXPECT_EQ(OVL_GetNumber(bogus, "Command:X", &v, 0, 0, 0), OVL_INVALID_HANDLE);
  EXPECT_EQ(OVL_GetString(bogus, "Command:X", buf, 8), OVL_INVALID_HANDLE);
  EXPECT_EQ(OVL_OpenEx(nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(OVL_OpenEx("LPT1", nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(OVL_OpenById("COM1", nullptr, nullptr, 1, 256, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(OVL_OpenEx("/nonexistent/tty", nullptr, nullptr, 0, 0), nullptr);
}

// Runs the library against a display on a pseudo terminal. The settings file must be in place
// before the link is opened, and Retry=1 with a one-second timeout keeps a test with a silent
// display down to a single wait.
class OvlPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.StartPty());
    dir.Write("Ovrelink.ini", "[COM]\nTimeout=1.0\nRetry=1\nBaudRate=115200\n");
    OVL_SetSettingsFile(dir.file("Ovrelink.ini").c_str());
    link = OVL_OpenEx(display.SlavePath().c_str(), nullptr, nullptr, 0, 0);
    ASSERT_NE(link, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and then link is still null and
    // there is nothing to close.
    if (link) {
      EXPECT_EQ(OVL_Close(link), OVL_OK);
    }
    // The settings path belongs to the library and not to one link, so it is cleared here before
    // the folder it points into goes away.
    OVL_SetSettingsFile(nullptr);
  }
  SettingsDir dir;
  FakeDisplay display;
  OVL_HANDLE link = nullptr;
};

TEST_F(OvlPty, RepliesByKind) {
  // A line missing from this table is answered with ERR, which is what the "NOPE" and "X" requests
  // below rely on. "maybe" is neither OK nor ERR, so a plain command answered with it counts as
  // invalid data.
  display.SetReplies({{"", "OK"}, {"N?", "-12"}, {"P?", "3 , 4"}, {"S?", "Panel"}, {"BAD?", "12x"},
                      {"SET", "maybe"}});
  int a = 0, b = 0;
  char buf[32];
  EXPECT_EQ(OVL_SendCommand(link, "Command", "", 0, 0, 0), OVL_OK);
  EXPECT_EQ(OVL_SendCommand(link, "command", "NOPE", 0, 0, 0), OVL_DISPLAY_ERR);
  EXPECT_EQ(OVL_SendCommand(link, "Command", "SET", 0, 0, 0), OVL_INVALID_DATA);
  EXPECT_EQ(OVL_SendCommand(link, "Query", "SET", 0, 0, 0), OVL_UNSUPPORTED);
  EXPECT_EQ(OVL_GetNumber(link, "Command:N?", &a, 0, 0, 0), OVL_OK);
  EXPECT_EQ(a, -12);
  EXPECT_EQ(OVL_GetNumber(link, "Command:BAD?", &a, 0, 0, 0), OVL_INVALID_DATA);
  EXPECT_EQ(OVL_GetNumber(link, "mlcommand:N?", &a, 0, 0, 0), OVL_UNSUPPORTED);
  EXPECT_EQ(OVL_GetNumber2(link, "Command:P?", &a, &b, 0, 0, 0), OVL_OK);
  // One number checks both values and their order: 3 * 10 + 4 is 34, while swapped values would
  // give 43. The reply also has blanks on both sides of its comma.
  EXPECT_EQ(a * 10 + b, 34);
  EXPECT_EQ(OVL_GetString(link, "Command:S?", buf, sizeof buf), OVL_OK);
  EXPECT_STREQ(buf, "Panel");
  // A buffer of 3 holds two characters and the terminator. A shortened reply still counts as
  // success, so a caller cannot tell from the code that text was lost.
  EXPECT_EQ(OVL_GetString(link, "Command:S?", buf, 3), OVL_OK);
  EXPECT_STREQ(buf, "Pa");
  // The text of an error reply is copied to the caller as well, next to the error code.
  EXPECT_EQ(OVL_GetString(link, "Command:X", buf, sizeof buf), OVL_DISPLAY_ERR);
  EXPECT_STREQ(buf, "ERR");
  EXPECT_EQ(OVL_GetString(link, "other:S?", buf, sizeof buf), OVL_UNSUPPORTED);
  EXPECT_EQ(OVL_GetString(link, "Command:S?", buf, 0), OVL_INVALID_DATA);
  // A command cannot smuggle a second request onto the line.
  EXPECT_EQ(OVL_SendCommand(link, "Command", "A\rPOWR 0", 0, 0, 0), OVL_INVALID_DATA);
  EXPECT_EQ(OVL_GetString(link, "Command:S?\nPOWR 0", buf, sizeof buf), OVL_INVALID_DATA);
  // The display's own record is checked too, because an error code alone would not prove that
  // nothing had gone out before the refusal.
  for (const auto &line : display.Lines()) EXPECT_EQ(line.find("POWR"), std::string::npos);
}

TEST_F(OvlPty, MultiLineReply) {
  // The handler returns raw bytes, line ends included. A line holding a lone "." closes a
  // multi-line reply and is dropped; the other lines are joined with "\n" and no line end is left
  // at the end. ERR ends the exchange without that dot.
  display.SetHandler([](const std::string &line) -> std::string {
    if (line == "INFO") return "model X\r\nserial 7\r\n.\r\n";
    if (line == "BAD") return "ERR\r\n";
    return "";
  });
  char buf[64];
  EXPECT_EQ(OVL_GetString(link, "mlcommand:INFO", buf, sizeof buf), OVL_OK);
  EXPECT_STREQ(buf, "model X\nserial 7");
  EXPECT_EQ(OVL_GetString(link, "MLCOMMAND:BAD", buf, sizeof buf), OVL_DISPLAY_ERR);
}

TEST_F(OvlPty, SilenceAndFloodFromTheDisplay) {
  // Both floods lack the end the library waits for: 6000 characters without a line end, and 9000
  // lines of 12 bytes, 108000 bytes in all, without the closing dot. They must end in an error,
  // not in a reply cut to the 16-byte buffer. An empty string from the handler means silence.
  display.SetHandler([](const std::string &line) -> std::string {
    if (line == "FLOOD") return std::string(6000, 'x');
    if (line == "ENDLESS") {
      std::string s;
      for (int i = 0; i < 9000; i++) s += "0123456789\r\n";
      return s;
    }
    return "";
  });
  char buf[16];
  EXPECT_EQ(OVL_SendCommand(link, "Command", "QUIET", 0, 0, 0), OVL_TIMEOUT);
  EXPECT_EQ(OVL_GetString(link, "Command:FLOOD", buf, sizeof buf), OVL_INVALID_DATA);
  EXPECT_EQ(OVL_GetString(link, "mlcommand:ENDLESS", buf, sizeof buf), OVL_INVALID_DATA);
}

TEST_F(OvlPty, TimedOutCommandIsRetried) {
  // The file is rewritten before a second link is opened, so that this link gets the short timeout
  // and three tries while the fixture's link keeps its own values.
  dir.Write("Ovrelink.ini", "[COM]\nTimeout=0.1\nRetry=3\nBaudRate=9600\n");
  OVL_HANDLE retrying = OVL_OpenById(display.SlavePath().c_str(), nullptr, nullptr, 1, 7, 0, 0, 0, 0, 0);
  ASSERT_NE(retrying, nullptr);
  int seen = 0;
  display.SetHandler([&seen](const std::string &) -> std::string {
    // The first two requests stay unanswered and the third gets OK. Retry=3 therefore counts all
    // tries, the first one included, and each try sends the full line again with its "@7 " prefix
    // for display id 7.
    return ++seen < 3 ? "" : "OK\r";
  });
  EXPECT_EQ(OVL_SendCommand(retrying, "Command", "IDST????", 0, 0, 0), OVL_OK);
  EXPECT_EQ(display.Lines(), (std::vector<std::string>{"@7 IDST????", "@7 IDST????", "@7 IDST????"}));
  EXPECT_EQ(OVL_Close(retrying), OVL_OK);
  // A closed handle is no longer known to the library, so closing it twice gives an error code and
  // does not free it again.
  EXPECT_EQ(OVL_Close(retrying), OVL_INVALID_HANDLE);
}

TEST(OvlTcp, LoginAndRefusedLogin) {
  SettingsDir dir;
  dir.Write("Ovrelink.ini", "[LAN]\nTimeout=0.3\nRetry=1\nOpenTimeout=1\n");
  OVL_SetSettingsFile(dir.file("Ovrelink.ini").c_str());
  FakeDisplay display;
  ASSERT_TRUE(display.StartTcp());
  display.SetReplies({{"USER op", "OK"}, {"PASS right", "OK"}, {"", "OK"}});
  std::string port = "LAN127.0.0.1:" + std::to_string(display.Port());
  OVL_HANDLE link = OVL_OpenEx(port.c_str(), "op", "right", 0, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(OVL_SendCommand(link, "Command", "", 0, 0, 0), OVL_OK);
  EXPECT_EQ(OVL_Close(link), OVL_OK);
  // "PASS wrong" is not in the reply table, so the display answers ERR and the open must fail.
  EXPECT_EQ(OVL_OpenEx(port.c_str(), "op", "wrong", 0, 0), nullptr);
  EXPECT_EQ(OVL_OpenEx(port.c_str(), "op\rPASS right", "x", 0, 0), nullptr);
  // No user name: no login exchange.
  link = OVL_OpenEx(port.c_str(), "", "", 0, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(OVL_Close(link), OVL_OK);
  // The complete traffic in order: login, the blank command, then the refused login. The user name
  // with a carriage return and the open with an empty name leave no line here, so the first was
  // refused before anything was sent.
  EXPECT_EQ(display.Lines(), (std::vector<std::string>{"USER op", "PASS right", "", "USER op", "PASS wrong"}));
  display.Stop();
  // Nobody listening any more.
  EXPECT_EQ(OVL_OpenEx(port.c_str(), nullptr, nullptr, 0, 0), nullptr);
  OVL_SetSettingsFile(nullptr);
}

TEST(OvlTcp, DisplayThatHangsUpGivesAnErrorNotASignal) {
  SettingsDir dir;
  dir.Write("Ovrelink.ini", "[LAN]\nTimeout=0.3\nRetry=1\nOpenTimeout=1\n");
  OVL_SetSettingsFile(dir.file("Ovrelink.ini").c_str());
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads it
  // back for the port text.
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&a), &len), 0);
  std::string port = "LAN127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  OVL_HANDLE link = OVL_OpenEx(port.c_str(), nullptr, nullptr, 0, 0);
  ASSERT_NE(link, nullptr);
  // The open above succeeds before this accept because the system completes the connection in the
  // listen queue. Accepting and closing at once plays the display that hangs up; closing the
  // listener as well leaves nothing to reconnect to.
  close(accept(server, nullptr, nullptr));
  close(server);
  // Repeated on purpose: the first write to a connection closed by the peer can still succeed, and
  // a later one would raise SIGPIPE and end the process if the library did not suppress it.
  for (int i = 0; i < 3; i++) EXPECT_EQ(OVL_SendCommand(link, "Command", "", 0, 0, 0), OVL_CANNOT_OPEN);
  EXPECT_EQ(OVL_Close(link), OVL_OK);
  OVL_SetSettingsFile(nullptr);
}

}  // namespace
