// linkpilot: text-command link to a large-format display over a serial port or
// the LAN. A host program loads liblinkpilot.so (dlopen or linking) and calls
// these functions from one thread at a time.
//
// Results: DLNK_BOOL 1 success, 0 failure. Failures are reported to the user in
// message boxes; the library needs no wx program around it (it starts wx for
// itself when the host has none).
//
// Text: the A forms take UTF-8 text. The W forms take wide text of the
// platform's wchar_t, which on Linux is 32 bits wide and holds UTF-32 code
// points (not UTF-16); reply buffer sizes of the W forms count wchar_t units.
//
// Window handles: a wxWindow* of a wx host, or null (no parent).
#pragma once

#include <wchar.h>

#if defined(__GNUC__)
#define DLNK_API __attribute__((visibility("default")))
#else
#define DLNK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int DLNK_BOOL;
typedef wchar_t DLNK_WCHAR;

// Stores the parent window of later dialogs; always 1.
DLNK_API DLNK_BOOL DLNK_Initialize(void *parent_window);
// Nothing to do; always 1.
DLNK_API DLNK_BOOL DLNK_Uninitialize(void);
// Opens the link as the settings say and runs the probe or the start script.
DLNK_API DLNK_BOOL DLNK_Connect(void);
// Runs the end script and closes the link; 1 also when no link was open.
DLNK_API DLNK_BOOL DLNK_Dissconnect(void);
DLNK_API DLNK_BOOL DLNK_GetNumberA(const char *command, int *value);
DLNK_API DLNK_BOOL DLNK_GetNumberW(const DLNK_WCHAR *command, int *value);
DLNK_API DLNK_BOOL DLNK_GetNumber2A(const char *command, int *value1, int *value2);
DLNK_API DLNK_BOOL DLNK_GetNumber2W(const DLNK_WCHAR *command, int *value1, int *value2);
// reply: size bytes (A) or size wide characters (W), NUL included.
DLNK_API DLNK_BOOL DLNK_GetStringExA(const char *command, char *reply, int size);
DLNK_API DLNK_BOOL DLNK_GetStringExW(const DLNK_WCHAR *command, DLNK_WCHAR *reply, int size);
DLNK_API DLNK_BOOL DLNK_SetCommandA(const char *command);
DLNK_API DLNK_BOOL DLNK_SetCommandW(const DLNK_WCHAR *command);
// Shows the "Connection Setting" dialog modally; null parent = the window of
// DLNK_Initialize. Always 1.
DLNK_API DLNK_BOOL DLNK_ConnectionSettingDlg(void *parent_window);
DLNK_API DLNK_BOOL DLNK_GetMultiLineA(const char *command, char *reply, int size);
DLNK_API DLNK_BOOL DLNK_GetMultiLineW(const DLNK_WCHAR *command, DLNK_WCHAR *reply, int size);

#ifdef __cplusplus
}
#endif
