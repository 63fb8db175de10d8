// The exported functions of the library.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "displaylink/linkpilot/LinkPilotApp.h"
#include "displaylink/linkpilot/WideText.h"
#include "displaylink/linkpilot/linkpilot.h"

using linkpilot::TheApp;

namespace {

// Runs a narrow text query for a wide caller: the reply arrives as narrow text
// and is handed back with at most size - 1 wide characters and a NUL. With no
// link open the caller's buffer holds an empty text.
template <typename Query>
DLNK_BOOL WideQuery(const DLNK_WCHAR *command, DLNK_WCHAR *reply, int size, Query query) {
  // `size` counts wide characters including the NUL, so a size of 1 has room for an empty text
  // only.
  if (!reply || size < 1) return 0;
  // A UTF-8 character takes up to 4 bytes: room for size - 1 of them.
  if (size > INT_MAX / 4) size = INT_MAX / 4;
  // A size of 10 gives 40 bytes, enough for 9 characters of 4 bytes each plus the NUL.
  std::vector<char> narrow(static_cast<size_t>(size) * 4, '\0');
  std::string cmd = linkpilot::WideToUtf8(command);
  // A null command is passed on as null, so the query sees the same input as from a narrow caller.
  DLNK_BOOL result = query(command ? cmd.c_str() : nullptr, narrow.data(), static_cast<int>(narrow.size()));
  // Guarantees an end for the conversion below, even when the reply fills the buffer.
  narrow.back() = '\0';
  std::wstring wide = linkpilot::Utf8ToWide(narrow.data());
  // Cuts what does not fit: with a size of 10, a reply of 12 characters keeps 9 and the NUL goes
  // to index 9.
  size_t n = wide.size() < static_cast<size_t>(size - 1) ? wide.size() : static_cast<size_t>(size - 1);
  // The byte count holds only while DLNK_WCHAR and wchar_t have the same size.
  std::memcpy(reply, wide.data(), n * sizeof(DLNK_WCHAR));
  reply[n] = 0;
  return result;
}

}  // namespace

extern "C" {

// Only stores the window; no link is opened here.
DLNK_API DLNK_BOOL DLNK_Initialize(void *parent_window) {
  TheApp().m_parent = parent_window;
  return 1;
}

DLNK_API DLNK_BOOL DLNK_Uninitialize(void) { return 1; }

DLNK_API DLNK_BOOL DLNK_Connect(void) { return TheApp().LinkConnect(); }

DLNK_API DLNK_BOOL DLNK_Dissconnect(void) { return TheApp().LinkDisconnect(); }

DLNK_API DLNK_BOOL DLNK_GetNumberA(const char *command, int *value) {
  return TheApp().LinkGetNumber(command, value);
}

DLNK_API DLNK_BOOL DLNK_GetNumberW(const DLNK_WCHAR *command, int *value) {
  // Null is refused before the conversion. The converted text is a temporary that lives until the
  // call returns, so its c_str() stays valid throughout.
  if (!command) return 0;
  return TheApp().LinkGetNumber(linkpilot::WideToUtf8(command).c_str(), value);
}

DLNK_API DLNK_BOOL DLNK_GetNumber2A(const char *command, int *value1, int *value2) {
  return TheApp().LinkGetNumber2(command, value1, value2);
}

DLNK_API DLNK_BOOL DLNK_GetNumber2W(const DLNK_WCHAR *command, int *value1, int *value2) {
  if (!command) return 0;
  return TheApp().LinkGetNumber2(linkpilot::WideToUtf8(command).c_str(), value1, value2);
}

DLNK_API DLNK_BOOL DLNK_GetStringExA(const char *command, char *reply, int size) {
  return TheApp().LinkGetStringEx(command, reply, size);
}

DLNK_API DLNK_BOOL DLNK_GetStringExW(const DLNK_WCHAR *command, DLNK_WCHAR *reply, int size) {
  // The lambda gives the narrow function the shape WideQuery expects; buffer sizing and cutting
  // happen there.
  return WideQuery(command, reply, size, [](const char *c, char *r, int s) {
    return TheApp().LinkGetStringEx(c, r, s);
  });
}

DLNK_API DLNK_BOOL DLNK_SetCommandA(const char *command) { return TheApp().LinkSetCommand(command); }

DLNK_API DLNK_BOOL DLNK_SetCommandW(const DLNK_WCHAR *command) {
  if (!command) return 0;
  return TheApp().LinkSetCommand(linkpilot::WideToUtf8(command).c_str());
}

DLNK_API DLNK_BOOL DLNK_ConnectionSettingDlg(void *parent_window) {
  TheApp().ShowConnectionSettingDlg(parent_window);
  // The result is 1 whether the user chose OK or Cancel.
  return 1;
}

DLNK_API DLNK_BOOL DLNK_GetMultiLineA(const char *command, char *reply, int size) {
  return TheApp().LinkGetMultiLine(command, reply, size);
}

DLNK_API DLNK_BOOL DLNK_GetMultiLineW(const DLNK_WCHAR *command, DLNK_WCHAR *reply, int size) {
  // Shares the size limits and the cutting of DLNK_GetStringExW.
  return WideQuery(command, reply, size, [](const char *c, char *r, int s) {
    return TheApp().LinkGetMultiLine(c, r, s);
  });
}

}  // extern "C"
