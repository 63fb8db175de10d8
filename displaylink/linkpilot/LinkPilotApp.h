// CLinkPilotApp: the one link per process to the display and the procedures
// behind the exported functions.
#pragma once

#include <string>

#include "displaylink/ovrelink/ovrelink.h"

namespace linkpilot {

class CIniManaged;

class CLinkPilotApp {
 public:
  CLinkPilotApp() = default;
  // A link still open is closed (the end script does not run).
  ~CLinkPilotApp();
  CLinkPilotApp(const CLinkPilotApp &) = delete;
  CLinkPilotApp &operator=(const CLinkPilotApp &) = delete;

  int LinkConnect();
  int LinkDisconnect();
  int LinkSetCommand(const char *command);
  int LinkGetNumber(const char *command, int *value);
  int LinkGetNumber2(const char *command, int *value1, int *value2);
  int LinkGetStringEx(const char *command, char *reply, int size);
  int LinkGetMultiLine(const char *command, char *reply, int size);
  void ShowLinkError(int code, const std::string &context);
  void ShowConnectionSettingDlg(void *parent);

  // Clears the whole state as at library start-up (the link must be closed).
  void Reset();

  OVL_HANDLE m_link = nullptr;
  bool m_lanLoginDone = false;
  std::string m_userName;
  std::string m_password;
  void *m_parent = nullptr;

 private:
  struct OpenParams;
  OVL_HANDLE OpenPort(const OpenParams &p, bool enablesh);
  int RunStartScript(const CIniManaged &ini, const OpenParams &p);
  int GetText(const char *prefix, const char *command, char *reply, int size);
  void CloseLink();
};

// The application object of the library.
CLinkPilotApp &TheApp();

// Text of a result code in error boxes ("" when it has none).
const char *LinkErrorText(int code);

}  // namespace linkpilot
