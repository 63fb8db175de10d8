/*
 * Runs the single link to the display: opens a port from freshly loaded settings, proves it with a
 * probe or a start script, passes commands and queries through, and closes it after an end script.
 * The shared state is m_link, which is null while nothing is open: LinkConnect fills it, the
 * command and query methods return 0 without it, and LinkDisconnect leaves it null. Nothing here
 * locks, so calls must not overlap.
 */
#include "displaylink/linkpilot/LinkPilotApp.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "displaylink/common/dl_trace.h"
#include "displaylink/linkpilot/IniManaged.h"
#include "displaylink/linkpilot/LinkApi.h"
#include "displaylink/linkpilot/LinkUi.h"

namespace linkpilot {

namespace {

constexpr int kReplyBuffer = 260;
constexpr unsigned kEnableShFlags = 0x10100;
const char kErrorCaption[] = "Error Information";

void Trace(const std::string &text) { dlink::trace_text(text); }

bool SameText(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

std::string Probe(const CIniManaged &ini) { return ini.m_displayId != 0 ? "IDST????" : ""; }

// A reply counts as accepted by the BlankEnterResponse setting.
bool Accepted(int code, const std::string &blankEnterResponse) {
  // The two settings exclude each other: with "ERR" a code 9 passes and a plain 0 fails, and any
  // other setting text rejects every code.
  return (code == 0 && blankEnterResponse == "OK") || (code == 9 && blankEnterResponse == "ERR");
}

}  // namespace

// user and password are borrowed pointers, null for serial and otherwise into m_userName and
// m_password, so those strings must stay unchanged while a start script can still reopen the port.
struct CLinkPilotApp::OpenParams {
  bool serial;
  std::string port;
  int displayId;
  const char *user;
  const char *password;
};

const char *LinkErrorText(int code) {
  switch (code) {
    case 5: return "Don't support command.";
    case 6: return "Data is invalid.";
    case 7: return "Cannot open interface.";
    case 8: return "time out.";
    case 9: return "Monitor return \"ERR\" code.";
    case 10: return "Interface is locked.";
    case 11: return "User was canceled.";
    case 12: return "Authentication is failed.";
    case 13: return "Access is denyed.";
    case 14: return "Unselected error.";
    default: return "";
  }
}

CLinkPilotApp &TheApp() {
  static CLinkPilotApp app;
  return app;
}

CLinkPilotApp::~CLinkPilotApp() {
  if (m_link) GetLinkApi().Close(m_link);
  m_link = nullptr;
  // The stored password does not outlive the library in memory.
  volatile char *p = m_password.data();
  // Volatile writes keep the compiler from dropping the wipe as dead stores just before the string
  // is destroyed.
  for (size_t i = 0; i < m_password.size(); i++) p[i] = 0;
}

// The login flag is cleared together with the name and password; left set, the next LAN connect
// would skip the dialog and log in with empty texts.
void CLinkPilotApp::Reset() {
  m_link = nullptr;
  m_lanLoginDone = false;
  m_userName.clear();
  m_password.clear();
  m_parent = nullptr;
}

void CLinkPilotApp::CloseLink() {
  if (m_link) GetLinkApi().Close(m_link);
  m_link = nullptr;
}

// Puts the code's text on a line above the context: code 8 with "Command Error." gives "time
// out.", a newline, then "Command Error."; code 0 has no text, so the context stands alone.
void CLinkPilotApp::ShowLinkError(int code, const std::string &context) {
  std::string text = LinkErrorText(code);
  if (!text.empty()) text += "\n";
  text += context;
  GetLinkUi().MessageBox(m_parent, text, kErrorCaption, true);
}

// Returns the handle without storing it; the caller keeps it in m_link and closes the previous one
// first. ENABLESH travels as flag bits in OpenEx, but as two arguments set to 1 in OpenById.
OVL_HANDLE CLinkPilotApp::OpenPort(const OpenParams &p, bool enablesh) {
  const LinkApi &api = GetLinkApi();
  if (p.displayId == 0)
    return api.OpenEx(p.port.c_str(), p.user, p.password, enablesh ? kEnableShFlags : 0, 0);
  int ab = enablesh ? 1 : 0;
  return api.OpenById(p.port.c_str(), p.user, p.password, 1, p.displayId, ab, ab, 0, 0, 0);
}

int CLinkPilotApp::LinkConnect() {
  if (m_link) {
    GetLinkUi().MessageBox(m_parent, "Already exist connection.", kLibraryCaption, false);
    return 0;
  }
  CIniManaged ini;
  ini.Load();
  OVL_SetSettingsFile(ini.CommonPathRead().c_str());

  OpenParams p;
  p.serial = ini.m_useSerial != 0;
  p.displayId = ini.m_displayId;
  p.user = nullptr;
  p.password = nullptr;
  if (p.serial) {
    p.port = ini.m_portName;
    m_link = OpenPort(p, false);
    Trace("Open Serial Port : ");
    Trace(p.port);
    Trace("\n");
  } else {
    p.port = "LAN" + ini.m_ipAddress + ":" + ini.m_tcpPort;
    if (!m_lanLoginDone) {
      std::string user, password;
      if (!GetLinkUi().AskLogin(m_parent, &user, &password)) return 0;
      m_userName = user;
      m_password = password;
    }
    p.user = m_userName.c_str();
    p.password = m_password.c_str();
    m_link = OpenPort(p, false);
    // The password is never traced.
    Trace("Open Lan Port : IP(");
    Trace(ini.m_ipAddress);
    Trace(") Port(");
    Trace(ini.m_tcpPort);
    Trace(") UserName(");
    Trace(m_userName);
    Trace("\n");
  }
  if (!m_link) {
    ShowLinkError(0, "Cannot open port.");
    return 0;
  }

  const LinkApi &api = GetLinkApi();
  if (ini.m_startCommands[0].empty()) {
    int code = api.SendCommand(m_link, "Command", Probe(ini).c_str(), 0, 0, 0);
    if (!Accepted(code, ini.m_blankEnterResponse)) {
      // Runs the end script and closes the port before the box appears; a failing end script shows
      // a box of its own first.
      LinkDisconnect();
      ShowLinkError(code, "Cannot connect.\nPlease confirm setting.");
      return 0;
    }
  } else if (!RunStartScript(ini, p)) {
    return 0;
  }
  // Set only once the probe or script has passed, so after a failed LAN connect the login is asked
  // for again, while later connects reuse the stored one.
  if (!p.serial) m_lanLoginDone = true;
  return 1;
}

// Runs the lines in order up to the first empty one. On 1 m_link is open, possibly as a new
// handle; on 0 it is null and the user has been told.
int CLinkPilotApp::RunStartScript(const CIniManaged &ini, const OpenParams &p) {
  const LinkApi &api = GetLinkApi();
  const char *failed = "Connection state is faild.";
  for (int n = 0; n < kScriptLines; n++) {
    const std::string &text = ini.m_startCommands[n];
    if (text.empty()) break;
    const std::string &expected = ini.m_startReplies[n];
    std::string command = "Command:" + text;
    char reply[kReplyBuffer] = "";

    if (SameText(text.c_str(), "ENABLESH")) {
      Trace("Reday for send ENABLESH cmd.\n");
      CloseLink();
      m_link = OpenPort(p, true);
      if (!m_link) {
        ShowLinkError(0, "Cannot open port.");
        return 0;
      }
      int code = api.GetString(m_link, command.c_str(), reply, kReplyBuffer);
      reply[kReplyBuffer - 1] = '\0';
      Trace("Send Command : " + text + "\n");
      if (code == 0) {
        Trace(std::string("Return : ") + reply + "\n");
        if (!SameText(reply, expected.c_str())) {
          LinkDisconnect();
          ShowLinkError(0, failed);
          return 0;
        }
      } else if (code == 8) {
        // After a time-out the script can still go on if the probe returns exactly 0;
        // BlankEnterResponse is not consulted here. The port is then reopened without the ENABLESH
        // mode and the next line follows, with no reply compared.
        int u = api.SendCommand(m_link, "Command", Probe(ini).c_str(), 0, 0, 0);
        if (u != 0) {
          LinkDisconnect();
          ShowLinkError(u, failed);
          return 0;
        }
        CloseLink();
        m_link = OpenPort(p, false);
        if (!m_link) {
          ShowLinkError(0, "Cannot open port.");
          return 0;
        }
      } else {
        LinkDisconnect();
        ShowLinkError(code, failed);
        return 0;
      }
    } else if (SameText(text.c_str(), "CONNECTTEST")) {
      Trace("Connect check by enter break code.\n");
      // With no tries allowed the test fails at once; code 1 has no error text, so only the
      // context is shown.
      if (ini.m_connectTestCnt < 1) {
        Trace("Connection is wrong!");
        LinkDisconnect();
        ShowLinkError(1, failed);
        return 0;
      }
      int code = 0;
      bool ok = false;
      for (int t = 0; t < ini.m_connectTestCnt; t++) {
        Trace("Send Command : [enter]\n");
        code = api.SendCommand(m_link, "Command", "", 0, 0, 0);
        if (code == 0) {
          Trace("Connection is Ok!");
          ok = true;
          break;
        }
      }
      if (!ok) {
        Trace("Connection is wrong!");
        LinkDisconnect();
        ShowLinkError(code, failed);
        return 0;
      }
    } else {
      int code = api.GetString(m_link, command.c_str(), reply, kReplyBuffer);
      reply[kReplyBuffer - 1] = '\0';
      Trace("Send Command : " + text + "\n");
      if (!Accepted(code, ini.m_blankEnterResponse)) {
        LinkDisconnect();
        ShowLinkError(code, failed);
        return 0;
      }
      Trace(std::string("Return : ") + reply + "\n");
      // An accepted code is not enough: the whole reply must also match, ignoring case, even for a
      // code 9 under "ERR". An empty expected reply matches only an empty one.
      if (!SameText(reply, expected.c_str())) {
        LinkDisconnect();
        ShowLinkError(0, failed);
        return 0;
      }
    }
  }
  return 1;
}

// Every path past the first check ends in CloseLink, so m_link is null afterwards even when 0 is
// returned. The settings are loaded anew, so the end script is the one in the file now, not the
// one present at connect time.
int CLinkPilotApp::LinkDisconnect() {
  if (!m_link) return 1;
  CIniManaged ini;
  ini.Load();
  Trace("Port dissconeect.\n");
  const LinkApi &api = GetLinkApi();
  for (int n = 0; n < kScriptLines; n++) {
    const std::string &text = ini.m_endCommands[n];
    if (text.empty()) break;
    char reply[kReplyBuffer] = "";
    std::string command = "Command:" + text;
    int code = api.GetString(m_link, command.c_str(), reply, kReplyBuffer);
      reply[kReplyBuffer - 1] = '\0';
    // Stricter than the start script: only 0 passes, and a 9 fails even when BlankEnterResponse is
    // "ERR".
    if (code != 0) {
      CloseLink();
      ShowLinkError(code, "Disconnection state is faild.");
      return 0;
    }
    Trace("Send Command : " + text + "\n");
    Trace(std::string("Return : ") + reply + "\n");
    if (!SameText(reply, ini.m_endReplies[n].c_str())) {
      CloseLink();
      ShowLinkError(0, "Disconnection state is faild.");
      return 0;
    }
  }
  CloseLink();
  return 1;
}

int CLinkPilotApp::LinkSetCommand(const char *command) {
  if (!m_link || !command) return 0;
  int code = GetLinkApi().SendCommand(m_link, "Command", command, 0, 0, 0);
  Trace(std::string("Send Command : ") + command + "\n");
  if (code != 0) {
    ShowLinkError(code, "Command Error.");
    return 0;
  }
  return 1;
}

int CLinkPilotApp::LinkGetNumber(const char *command, int *value) {
  if (!m_link || !command || !value) return 0;
  // SendCommand takes the kind "Command" as a separate argument, whereas the query calls carry it
  // as a prefix of the command text.
  int code = GetLinkApi().GetNumber(m_link, (std::string("Command:") + command).c_str(), value, 0, 0, 0);
  Trace(std::string("Send Command : ") + command + "\n");
  Trace(dlink::strprintf("Number : %d\n", *value));
  if (code != 0) {
    ShowLinkError(code, "Command Error.");
    return 0;
  }
  return 1;
}

int CLinkPilotApp::LinkGetNumber2(const char *command, int *value1, int *value2) {
  if (!m_link || !command || !value1 || !value2) return 0;
  int code = GetLinkApi().GetNumber2(m_link, (std::string("Command:") + command).c_str(), value1,
                                     value2, 0, 0, 0);
  Trace(std::string("Send Command : ") + command + "\n");
  Trace(dlink::strprintf("Number : %d, %d\n", *value1, *value2));
  if (code != 0) {
    ShowLinkError(code, "Command Error.");
    return 0;
  }
  return 1;
}

// A missing link, a null command or reply, or a size below 1 gives 0 without a box. Otherwise the
// reply holds at most size - 1 bytes, and the caller's buffer may have changed even on failure.
int CLinkPilotApp::GetText(const char *prefix, const char *command, char *reply, int size) {
  if (!m_link || !command || !reply || size < 1) return 0;
  int code = GetLinkApi().GetString(m_link, (std::string(prefix) + command).c_str(), reply, size);
  // The reply is only read up to the buffer's end, whatever came back.
  reply[size - 1] = '\0';
  Trace(std::string("Send Command : ") + command + "\n");
  Trace(std::string("Return Data : ") + reply + "\n");
  if (code != 0) {
    ShowLinkError(code, "Command Error.");
    return 0;
  }
  return 1;
}

int CLinkPilotApp::LinkGetStringEx(const char *command, char *reply, int size) {
  return GetText("Command:", command, reply, size);
}

int CLinkPilotApp::LinkGetMultiLine(const char *command, char *reply, int size) {
  return GetText("mlcommand:", command, reply, size);
}

void CLinkPilotApp::ShowConnectionSettingDlg(void *parent) {
  GetLinkUi().ConnectionSetting(parent ? parent : m_parent);
}

}  // namespace linkpilot
