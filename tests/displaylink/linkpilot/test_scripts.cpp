// The link procedures against a recorded and scripted control library.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "displaylink/linkpilot/LinkApi.h"
#include "displaylink/linkpilot/LinkPilotApp.h"
#include "displaylink/linkpilot/linkpilot.h"
#include "test_support.h"

namespace {

// The fake control library: every call is recorded as a line, results come
// from queues (0 / "OK" when a queue is empty).
struct FakeLib {
  std::vector<std::string> calls;
  // GetString and Send have queues of their own, while GetNumber and GetNumber2 share numberCodes
  // and take from it in call order.
  std::deque<int> sendCodes, getStringCodes, numberCodes;
  std::deque<std::string> replies;
  std::deque<bool> opens;  // false makes an open fail
  // Starts at 1 because a handle of 0 would read as a failed open.
  int nextHandle = 1;
  // Goes up with each successful open and down with each close, so anything but zero at the end of
  // a test means a leaked or doubly closed link.
  int openLinks = 0;
};
// The functions of the API table are plain function pointers without a context argument, so they
// reach the current test's record through this pointer. It is valid between SetUp and TearDown.
FakeLib *g_fake;

// Null is written without quotes so that a record tells a missing argument from an empty string.
std::string Str(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

// Takes the front entry, or returns the default and leaves the queue alone when it is empty. A
// queue of {8} therefore affects one call and later calls succeed.
template <typename T>
T Pop(std::deque<T> &q, T def) {
  if (q.empty()) return def;
  T v = q.front();
  q.pop_front();
  return v;
}

// Records the call before deciding its result, so failed opens appear in the list too. A failed
// open uses up no handle number and does not count as open.
OVL_HANDLE Open(const std::string &call) {
  g_fake->calls.push_back(call);
  if (!Pop(g_fake->opens, true)) return nullptr;
  g_fake->openLinks++;
  return reinterpret_cast<OVL_HANDLE>(static_cast<intptr_t>(g_fake->nextHandle++));
}
// The flags are kept in hex to make them readable in the expected lines; the last argument is left
// out of the record.
OVL_HANDLE FakeOpenEx(const char *port, const char *user, const char *pw, unsigned flags, int) {
  char f[16];
  snprintf(f, sizeof f, "0x%X", flags);
  return Open("OpenEx " + Str(port) + " " + Str(user) + " " + Str(pw) + " " + f);
}
OVL_HANDLE FakeOpenById(const char *port, const char *user, const char *pw, int one, int id, int a,
                        int b, int, int, int) {
  return Open("OpenById " + Str(port) + " " + Str(user) + " " + Str(pw) + " " + std::to_string(one) +
              " " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b));
}
int FakeClose(OVL_HANDLE) {
  g_fake->calls.push_back("Close");
  g_fake->openLinks--;
  return 0;
}
int FakeSend(OVL_HANDLE, const char *kind, const char *cmd, int, int, int) {
  g_fake->calls.push_back("Send " + Str(kind) + " " + Str(cmd));
  return Pop(g_fake->sendCodes, 0);
}
// The value is written even when the queue supplies an error code, so a test has to check the
// return value and not just the number.
int FakeGetNumber(OVL_HANDLE, const char *cmd, int *v, int, int, int) {
  g_fake->calls.push_back("GetNumber " + Str(cmd));
  *v = 42;
  return Pop(g_fake->numberCodes, 0);
}
int FakeGetNumber2(OVL_HANDLE, const char *cmd, int *a, int *b, int, int, int) {
  g_fake->calls.push_back("GetNumber2 " + Str(cmd));
  *a = 1;
  *b = 2;
  return Pop(g_fake->numberCodes, 0);
}
// Each call takes one entry from replies and one from getStringCodes, so the two queues must be
// filled in step. The copy is cut to size - 1 characters plus the terminator.
int FakeGetString(OVL_HANDLE, const char *cmd, char *reply, int size) {
  g_fake->calls.push_back("GetString " + Str(cmd) + " " + std::to_string(size));
  std::string r = Pop(g_fake->replies, std::string("OK"));
  snprintf(reply, static_cast<size_t>(size), "%s", r.c_str());
  return Pop(g_fake->getStringCodes, 0);
}
// The entries are matched by position, so their order has to follow the members of LinkApi.
const linkpilot::LinkApi kFakeApi = {FakeOpenEx,    FakeOpenById,   FakeClose,    FakeSend,
                                     FakeGetNumber, FakeGetNumber2, FakeGetString};

using Calls = std::vector<std::string>;

// The fake is installed before the application state is reset, so no test reaches the real
// library. Tests set up the ini text and the queues, call the exported functions, and compare the
// recorded calls and message boxes.
class LinkScript : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    linkpilot::SetLinkApi(&kFakeApi);
    linkpilot::TheApp().Reset();
  }
  void TearDown() override {
    auto &app = linkpilot::TheApp();
    // A link the application still holds is closed on its behalf, which also covers tests that
    // stop early. What the count below then catches are handles that were dropped without a close.
    if (app.m_link) FakeClose(app.m_link);
    app.Reset();
    linkpilot::SetLinkApi(nullptr);
    EXPECT_EQ(fake.openLinks, 0) << "a link was left open";
    g_fake = nullptr;
  }
  // Writes Ovrelink.ini from sections of "key=value" lines.
  void Ini(const std::string &connection, const std::string &common = "") {
    dir.Write("Ovrelink.ini", "[ConnectionSetting]\n" + connection + "\n[Common]\n" + common + "\n");
  }

  SettingsDir dir;
  ScriptedUi ui;
  FakeLib fake;
};

TEST_F(LinkScript, NoLinkMeansNoCallAndNoBox) {
  Ini("");
  int v = 7, v2 = 7;
  char buf[8] = "x";
  wchar_t wbuf[8] = L"x";
  // Disconnecting without a link counts as success, while the other calls return 0. The wide
  // buffers must still be emptied, so a caller that ignores the result does not read old text.
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  EXPECT_EQ(DLNK_SetCommandA("A"), 0);
  EXPECT_EQ(DLNK_SetCommandW(L"A"), 0);
  EXPECT_EQ(DLNK_GetNumberA("A", &v), 0);
  EXPECT_EQ(DLNK_GetNumber2W(L"A", &v, &v2), 0);
  EXPECT_EQ(DLNK_GetStringExA("A", buf, sizeof buf), 0);
  EXPECT_EQ(DLNK_GetMultiLineA("A", buf, sizeof buf), 0);
  EXPECT_EQ(DLNK_GetStringExW(L"A", wbuf, 8), 0);
  EXPECT_EQ(std::wstring(wbuf), L"");
  wbuf[0] = L'x';
  EXPECT_EQ(DLNK_GetMultiLineW(L"A", wbuf, 8), 0);
  EXPECT_EQ(std::wstring(wbuf), L"");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LinkScript, SecondConnectShowsBoxAndKeepsLink) {
  Ini("PortName=COM3");
  ASSERT_EQ(DLNK_Connect(), 1);
  OVL_HANDLE link = linkpilot::TheApp().m_link;
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_EQ(linkpilot::TheApp().m_link, link);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Already exist connection.");
  EXPECT_EQ(ui.boxes[0].caption, "linkpilot");
  // The two lines come from the first connect: the open and the blank command that probes the
  // display. The second attempt stops before reaching the library.
  EXPECT_EQ(fake.calls, (Calls{"OpenEx \"COM3\" null null 0x0", "Send \"Command\" \"\""}));
}

// With BlankEnterResponse "OK" the probe must return code 0, with "ERR" it must return 9. The
// setting is compared with letter case, so "err" does not accept code 9, and any other word fails
// even on code 0. The box starts with a line for the code when it is an error, such as "time out."
// for 8.
TEST_F(LinkScript, ProbeFollowsBlankEnterResponse) {
  struct Case {
    const char *response;
    int code;
    int result;
    const char *box;
  } cases[] = {
      {"OK", 0, 1, nullptr},
      {"OK", 9, 0, "Monitor return \"ERR\" code.\nCannot connect.\nPlease confirm setting."},
      {"ERR", 0, 0, "Cannot connect.\nPlease confirm setting."},
      {"ERR", 9, 1, nullptr},
      {"err", 9, 0, "Monitor return \"ERR\" code.\nCannot connect.\nPlease confirm setting."},
      {"Yes", 0, 0, "Cannot connect.\nPlease confirm setting."},
      {"OK", 8, 0, "time out.\nCannot connect.\nPlease confirm setting."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.response) + " " + std::to_string(c.code));
    Ini("", std::string("BlankEnterResponse=") + c.response);
    fake.calls.clear();
    ui.boxes.clear();
    // The probe takes this single code; whatever follows in the same row gets 0.
    fake.sendCodes = {c.code};
    EXPECT_EQ(DLNK_Connect(), c.result);
    if (c.box) {
      EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.box});
      EXPECT_EQ(ui.boxes[0].caption, "Error Information");
      EXPECT_TRUE(ui.boxes[0].exclamation);
      // A failed probe must not leave the port occupied, so the last recorded call has to be the
      // close.
      EXPECT_EQ(fake.calls.back(), "Close");
      EXPECT_EQ(linkpilot::TheApp().m_link, nullptr);
    } else {
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_EQ(DLNK_Dissconnect(), 1);
    }
  }
}

TEST_F(LinkScript, DisplayIdOpensByIdAndProbesWithIdst) {
  Ini("PortName=COM2", "DisplayId=5");
  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(fake.calls, (Calls{"OpenById \"COM2\" null null 1 5 0 0", "Send \"Command\" \"IDST????\""}));
}

TEST_F(LinkScript, OpenFailureShowsCannotOpenPort) {
  Ini("");
  fake.opens = {false};
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Cannot open port."});
  EXPECT_EQ(linkpilot::TheApp().m_link, nullptr);
}

// The command enableSH cannot be sent over the normal link, so the connect closes it and opens
// again with other arguments: flags 0x10100, or 1 1 in place of 0 0 when opening by id. With a
// start script in place the blank probe is not sent. 260 is the size of the reply buffer.
TEST_F(LinkScript, EnableShReopensWithItsFlags) {
  struct Case {
    const char *common;
    Calls expected;
  } cases[] = {
      {"", {"OpenEx \"COM1\" null null 0x0", "Close", "OpenEx \"COM1\" null null 0x10100",
            "GetString \"Command:enableSH\" 260"}},
      {"DisplayId=9", {"OpenById \"COM1\" null null 1 9 0 0", "Close",
                       "OpenById \"COM1\" null null 1 9 1 1", "GetString \"Command:enableSH\" 260"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.common);
    Ini("SpecialCmdAtStart_1=enableSH\nReplyAtStart_1=ok", c.common);
    fake.calls.clear();
    fake.replies = {"OK"};
    ASSERT_EQ(DLNK_Connect(), 1);
    EXPECT_EQ(fake.calls, c.expected);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(DLNK_Dissconnect(), 1);
  }
}

TEST_F(LinkScript, EnableShTimeOutProbesAndReopensNormally) {
  Ini("SpecialCmdAtStart_1=ENABLESH\nReplyAtStart_1=never compared\nSpecialCmdAtStart_2=VOLM?\nReplyAtStart_2=30");
  fake.getStringCodes = {8, 0};
  fake.replies = {"", "30"};
  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(fake.calls, (Calls{"OpenEx \"COM1\" null null 0x0", "Close", "OpenEx \"COM1\" null null 0x10100",
                               "GetString \"Command:ENABLESH\" 260", "Send \"Command\" \"\"", "Close",
                               "OpenEx \"COM1\" null null 0x0", "GetString \"Command:VOLM?\" 260"}));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(LinkScript, EnableShFailures) {
  struct Case {
    std::deque<bool> opens;
    std::deque<int> getCodes, sendCodes;
    const char *reply;
    const char *box;
  } cases[] = {
      // The re-open fails: no end script can run, the handle is already gone.
      {{true, false}, {}, {}, "OK", "Cannot open port."},
      {{true, true}, {0}, {}, "NG", "Connection state is faild."},
      {{true, true}, {8}, {9}, "", "Monitor return \"ERR\" code.\nConnection state is faild."},
      {{true, true, false}, {8}, {0}, "", "Cannot open port."},
      {{true, true}, {6}, {}, "", "Data is invalid.\nConnection state is faild."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.box);
    Ini("SpecialCmdAtStart_1=ENABLESH\nReplyAtStart_1=OK");
    ui.boxes.clear();
    // All queues are replaced for each row, because a row that fails early leaves entries behind
    // that would shift the results of the next one.
    fake.opens = c.opens;
    fake.getStringCodes = c.getCodes;
    fake.sendCodes = c.sendCodes;
    fake.replies = {c.reply};
    EXPECT_EQ(DLNK_Connect(), 0);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(linkpilot::TheApp().m_link, nullptr);
    EXPECT_EQ(fake.openLinks, 0);
  }
}

// The line connectTest sends the blank command until one succeeds or ConnectTestCnt is used up.
// With codes 8, 8, 0 and a count of 3 the third send succeeds. With 8, 7 and a count of 2 the box
// names the last code, 7. A count of 0 or below sends nothing and fails.
TEST_F(LinkScript, ConnectTestTriesUpToItsCount) {
  struct Case {
    const char *count;
    std::deque<int> codes;
    int result;
    int sends;
    const char *box;
  } cases[] = {
      {"3", {8, 8, 0}, 1, 3, nullptr},
      {"2", {8, 7}, 0, 2, "Cannot open interface.\nConnection state is faild."},
      {"0", {}, 0, 0, "Connection state is faild."},
      {"-4", {}, 0, 0, "Connection state is faild."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    Ini("SpecialCmdAtStart_1=connectTest", std::string("ConnectTestCnt=") + c.count);
    fake.calls.clear();
    ui.boxes.clear();
    fake.sendCodes = c.codes;
    EXPECT_EQ(DLNK_Connect(), c.result);
    int sends = 0;
    // The comparison adds 1 for each recorded blank command and 0 for other calls.
    for (const auto &call : fake.calls) sends += call == "Send \"Command\" \"\"";
    EXPECT_EQ(sends, c.sends);
    if (c.box) EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.box});
    else EXPECT_EQ(DLNK_Dissconnect(), 1);
  }
}

TEST_F(LinkScript, StartScriptLinesAndReplies) {
  // Ten lines all run; replies compare without regard to letter case.
  std::string conn;
  for (int i = 1; i <= 10; i++)
    conn += "SpecialCmdAtStart_" + std::to_string(i) + "=CMD" + std::to_string(i) + "\nReplyAtStart_" +
            std::to_string(i) + "=ok\n";
  Ini(conn);
  ASSERT_EQ(DLNK_Connect(), 1);
  // One open and ten script lines; a blank probe would have made it twelve.
  EXPECT_EQ(fake.calls.size(), 11u);
  EXPECT_EQ(fake.calls.back(), "GetString \"Command:CMD10\" 260");
  EXPECT_EQ(DLNK_Dissconnect(), 1);

  // An empty line ends the script.
  Ini("SpecialCmdAtStart_1=A\nReplyAtStart_1=OK\nSpecialCmdAtStart_3=C\nReplyAtStart_3=OK");
  fake.calls.clear();
  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(fake.calls, (Calls{"OpenEx \"COM1\" null null 0x0", "GetString \"Command:A\" 260"}));
  EXPECT_EQ(DLNK_Dissconnect(), 1);

  // A wrong reply fails and runs the end script before closing.
  Ini("SpecialCmdAtStart_1=A\nReplyAtStart_1=OK\nSpecialCmdAtEnd_1=BYE\nReplyAtEnd_1=OK");
  fake.calls.clear();
  // The first reply fails line A, the second answers the end script's BYE. Without it the default
  // "OK" would be used, which gives the same result.
  fake.replies = {"NG", "OK"};
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_EQ(fake.calls, (Calls{"OpenEx \"COM1\" null null 0x0", "GetString \"Command:A\" 260",
                               "GetString \"Command:BYE\" 260", "Close"}));
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Connection state is faild."});

  // With "ERR" expected from the display, code 9 is the accepted one.
  Ini("SpecialCmdAtStart_1=A\nReplyAtStart_1=err", "BlankEnterResponse=ERR");
  ui.boxes.clear();
  // Both checks have to pass: code 9 is accepted because of the setting, and the text "ERR"
  // matches the expected "err".
  fake.getStringCodes = {9};
  fake.replies = {"ERR"};
  EXPECT_EQ(DLNK_Connect(), 1);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(LinkScript, LanLoginAskedOncePerProcessAndPasswordNeverTraced) {
  CaptureTrace trace;
  Ini("UsePort=7\nIP_Addr=10.1.2.3\nLan_Port=5000");
  // Cancel: silent failure, nothing opened.
  ui.logins = {{false, "", ""}, {true, "admin", "s3cret-pw"}};
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(ui.boxes.empty());

  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  // One question was cancelled and one answered; the later LAN connect did not ask again.
  EXPECT_EQ(ui.loginAsked, 2);
  EXPECT_EQ(fake.calls[0], "OpenEx \"LAN10.1.2.3:5000\" \"admin\" \"s3cret-pw\" 0x0");
  // A connect and disconnect leave three records: open, probe, close. Index 3 is therefore the
  // second open, which must carry the same user name and password as the first.
  EXPECT_EQ(fake.calls[0], fake.calls[3]);
  EXPECT_NE(trace.text.find("Open Lan Port : IP(10.1.2.3) Port(5000) UserName(admin\n"), std::string::npos);
  EXPECT_EQ(trace.text.find("s3cret-pw"), std::string::npos);

  // A serial connect neither asks nor needs the flag.
  Ini("UsePort=0");
  ASSERT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(DLNK_Dissconnect(), 1);
  EXPECT_EQ(ui.loginAsked, 2);
}

TEST_F(LinkScript, LanLoginAskedAgainUntilAConnectSucceeds) {
  Ini("UsePort=1");
  ui.logins = {{true, "a", "b"}, {true, "a", "c"}};
  // The link opens but the probe fails with code 9, so the login is not remembered and the next
  // connect asks again. A wrong password can thus be corrected without restarting the program.
  fake.sendCodes = {9};
  EXPECT_EQ(DLNK_Connect(), 0);
  EXPECT_EQ(DLNK_Connect(), 1);
  EXPECT_EQ(ui.loginAsked, 2);
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(LinkScript, EndScriptFailureStillClosesLink) {
  struct Case {
    int code;
    const char *reply;
    const char *box;
  } cases[] = {
      {9, "ERR", "Monitor return \"ERR\" code.\nDisconnection state is faild."},
      {0, "NG", "Disconnection state is faild."},
  };
  for (const auto &c : cases) {
    Ini("SpecialCmdAtEnd_1=POWR 0\nReplyAtEnd_1=ok\nSpecialCmdAtEnd_2=X\nReplyAtEnd_2=OK");
    ui.boxes.clear();
    fake.calls.clear();
    ASSERT_EQ(DLNK_Connect(), 1);
    // Filled after the connect so that the codes and replies meet the end script and nothing
    // earlier.
    fake.getStringCodes = {c.code};
    fake.replies = {c.reply};
    EXPECT_EQ(DLNK_Dissconnect(), 0);
    EXPECT_EQ(linkpilot::TheApp().m_link, nullptr);
    EXPECT_EQ(fake.calls.back(), "Close");
    // Open, probe, the first end command and the close. The second end command is skipped after
    // the first has failed, and the link is closed although the call returns 0.
    EXPECT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.box});
  }
}

TEST_F(LinkScript, CommandsAndTheirErrors) {
  CaptureTrace trace;
  Ini("");
  ASSERT_EQ(DLNK_Connect(), 1);
  fake.calls.clear();
  int a = 0, b = 0;
  EXPECT_EQ(DLNK_SetCommandW(L"VOLM 5"), 1);
  EXPECT_EQ(DLNK_GetNumberA("VOLM?", &a), 1);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(DLNK_GetNumber2W(L"SIZE?", &a, &b), 1);
  EXPECT_EQ(b, 2);
  char buf[16];
  EXPECT_EQ(DLNK_GetMultiLineA("INFO", buf, sizeof buf), 1);
  // A plain command passes its kind as a separate argument, while the queries carry it as a
  // prefix: "Command:" for one line and "mlcommand:" for several. Wide and narrow calls end in the
  // same narrow library calls.
  EXPECT_EQ(fake.calls, (Calls{"Send \"Command\" \"VOLM 5\"", "GetNumber \"Command:VOLM?\"",
                               "GetNumber2 \"Command:SIZE?\"", "GetString \"mlcommand:INFO\" 16"}));
  EXPECT_NE(trace.text.find("Send Command : VOLM?\nNumber : 42\n"), std::string::npos);
  EXPECT_NE(trace.text.find("Number : 1, 2\n"), std::string::npos);

  fake.sendCodes = {5};
  // GetNumber takes 14 and GetNumber2 takes 3. Code 3 has no line of its own, so its box shows
  // nothing but "Command Error.".
  fake.numberCodes = {14, 3};
  EXPECT_EQ(DLNK_SetCommandA("X"), 0);
  EXPECT_EQ(DLNK_GetNumberA("X", &a), 0);
  EXPECT_EQ(DLNK_GetNumber2A("X", &a, &b), 0);
  EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"Don't support command.\nCommand Error.",
                                                  "Unselected error.\nCommand Error.", "Command Error."}));
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(LinkScript, WideReplyIsCutToTheBuffer) {
  Ini("");
  ASSERT_EQ(DLNK_Connect(), 1);
  // The second text has 7 characters but 11 bytes in UTF-8. It fits the buffer of 10 wide
  // characters only if the limit is applied after the conversion; cutting the bytes first would
  // lose its end. The first text is cut to 9 characters and the terminator.
  fake.replies = {"0123456789ABCDEF", "Grüße €"};
  wchar_t w[10];
  EXPECT_EQ(DLNK_GetStringExW(L"NAME?", w, 10), 1);
  EXPECT_EQ(std::wstring(w), L"012345678");
  EXPECT_EQ(DLNK_GetStringExW(L"NAME?", w, 10), 1);
  EXPECT_EQ(std::wstring(w), L"Grüße €");
  char n[4];
  fake.replies = {"abcdef"};
  EXPECT_EQ(DLNK_GetStringExA("NAME?", n, sizeof n), 1);
  EXPECT_EQ(std::string(n), "abc");
  // With no room even for a terminator the call fails, although a link is open.
  EXPECT_EQ(DLNK_GetStringExA("NAME?", n, 0), 0);
  EXPECT_EQ(DLNK_Dissconnect(), 1);
}

TEST_F(LinkScript, ConnectionSettingDialogUsesStoredParent) {
  // Only the address matters; it stands in for a window handle.
  int window;
  EXPECT_EQ(DLNK_Initialize(&window), 1);
  EXPECT_EQ(DLNK_ConnectionSettingDlg(nullptr), 1);
  EXPECT_EQ(ui.settingsShown, 1);
  EXPECT_EQ(DLNK_Uninitialize(), 1);
}

}  // namespace
