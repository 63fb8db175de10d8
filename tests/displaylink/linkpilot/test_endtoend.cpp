// The exported functions over the real control library to a fake display on a
// pseudo-terminal and on a TCP listener.
#include <gtest/gtest.h>

#include <string>

#include "displaylink/linkpilot/LinkPilotApp.h"
#include "displaylink/linkpilot/linkpilot.h"
#include "fake_display.h"
#include "test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The application object is shared by all tests, so it is reset before and after each one.
// TearDown looks for an open link before its own reset, and runs while the display still exists.
// Members are destroyed in reverse order, so the display stops its thread first.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { linkpilot::TheApp().Reset(); }
  void TearDown() override {
    EXPECT_EQ(linkpilot::TheApp().m_link, nullptr) << "a link was left open";
    linkpilot::TheApp().Reset();
  }
  SettingsDir dir;
  ScriptedUi ui;
  FakeDisplay display;
};

TEST_F(EndToEnd, SerialSession) {
  // The display starts before the settings are written, because its path is known only then.
  ASSERT_TRUE(display.StartPty());
  dir.Write("Ovrelink.ini",
            "; written by the display tool\n[ConnectionSetting]\nUsePort=0\nPortName=" + display.SlavePath() +
                "\nSpecialCmdAtEnd_1=POWR 0\nReplyAtEnd_1=ok\n[COM]\nTimeout=0.2\nRetry=1\nBaudRate=38400\n");
  // The empty request is the first line the host sends on connecting. Requests outside the table
  // are answered with ERR, which is what makes UNKNOWN fail below.
  display.SetReplies({{"", "OK"}, {"VOLM?", "42"}, {"SIZE?", "1920,1080"}, {"NAME?", "Säule 1"},
                      {"VOLM 10", "OK"}, {"POWR 0", "OK"}});
  ASSERT_EQ(DLNK_Connect(), 1);
  int a = 0, b = 0;
  EXPECT_EQ(DLNK_GetNumberA("VOLM?", &a), 1);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(DLNK_GetNumber2W(L"SIZE?", &a, &b), 1);
  EXPECT_EQ(a, 1920);
  EXPECT_EQ(b, 1080);
  wchar_t w[32];
  EXPECT_EQ(DLNK_GetStringExW(L"NAME?", w, 32), 1);
  EXPECT_EQ(std::wstring(w), L"Säule 1");
  EXPECT_EQ(DLNK_SetCommandA("VOLM 10"), 1);
  EXPECT_EQ(DLNK_SetCommandA("UNKNOWN"), 0);
  EXPECT_TRUE(ui.boxes.empty() == false);
  EXPECT_EQ(ui.BoxTexts(), Lines{"Monitor return \"ERR\" code.\nCommand Error."});
  // Closing sends the configured POWR 0 as the last line. The expected reply ok differs from the
  // OK received only in case, and the call still returns 1.
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  EXPECT_EQ(display.Lines(), (Lines{"", "VOLM?", "SIZE?", "NAME?", "VOLM 10", "UNKNOWN", "POWR 0"}));
}

TEST_F(EndToEnd, SerialSilenceIsATimeOut) {
  ASSERT_TRUE(display.StartPty());
  dir.Write("Ovrelink.ini", "[ConnectionSetting]\nPortName=" + display.SlavePath() +
                                "\n[Common]\nTimeout=0.15\nRetry=1\nDisplayId=3\n");
  // Only the opening request, which carries the display id 3, gets an answer. The link therefore
  // opens, and the later INFO meets silence.
  display.SetHandler([](const std::string &line) -> std::string {
    return line == "@3 IDST????" ? "OK\r" : "";
  });
  ASSERT_EQ(DLNK_Connect(), 1);
  char buf[8];
  EXPECT_EQ(DLNK_GetMultiLineA("INFO", buf, sizeof buf), 0);
  EXPECT_EQ(ui.BoxTexts(), Lines{"time out.\nCommand Error."});
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(EndToEnd, LanSessionWithLoginAndEnableSh) {
  ASSERT_TRUE(display.StartTcp());
  dir.Write("Ovrelink.ini", "[ConnectionSetting]\nUsePort=1\nIP_Addr=127.0.0.1\nLan_Port=" +
                                std::to_string(display.Port()) +
                                "\nSpecialCmdAtStart_1=ENABLESH\nReplyAtStart_1=OK\n"
                                "SpecialCmdAtStart_2=MODEL?\nReplyAtStart_2=x-1\n"
                                "[LAN]\nTimeout=0.3\nRetry=1\nOpenTimeout=1\n");
  // INFO's reply ends in a line holding a single dot, which closes a multi-line answer: a, b and
  // the dot arrive, and the caller gets "a\nb".
  display.SetReplies({{"USER op", "OK"}, {"PASS pw", "OK"}, {"ENABLESH", "OK"}, {"MODEL?", "X-1"},
                      {"INFO", "a\r\nb\r\n."}});
  // One scripted login is enough, although the name and password go out on both connections.
  ui.logins = {{true, "op", "pw"}};
  ASSERT_EQ(DLNK_Connect(), 1);
  char buf[16];
  EXPECT_EQ(DLNK_GetMultiLineA("INFO", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "a\nb");
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  EXPECT_EQ(display.Connections(), 2);  // the ENABLESH line re-opens the link
  // The first connection carries only the login; the second logs in again and then sends ENABLESH,
  // MODEL? and INFO.
  EXPECT_EQ(display.Lines(), (Lines{"USER op", "PASS pw", "USER op", "PASS pw", "ENABLESH", "MODEL?", "INFO"}));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(EndToEnd, LanRefusedLoginCannotOpenPort) {
  ASSERT_TRUE(display.StartTcp());
  dir.Write("Ovrelink.ini", "[ConnectionSetting]\nUsePort=1\nIP_Addr=127.0.0.1\nLan_Port=" +
                                std::to_string(display.Port()) + "\n[LAN]\nTimeout=0.3\nRetry=1\n");
  // PASS is not in the table, so the password is answered with ERR and the connect fails. TearDown
  // then also checks that the failure left no link open.
  display.SetReplies({{"USER op", "OK"}});
  ui.logins = {{true, "op", "bad"}};
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_EQ(ui.BoxTexts(), Lines{"Cannot open port."});
}

}  // namespace
