// Display control library: opens a text-command link to a large-format display
// over a serial port or TCP and exchanges text commands with it.
//
// Port texts:
//   "COMn"                 serial port n (see ovl_serial_device_path for the device)
//   "/dev/..."             a serial device given by its path
//   "LAN<host>:<port>"     TCP; "LAN" in any letter case, port 1..65535
//
// Every operation returns a result code (OVL_OK on success). Texts are UTF-8.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovl_link *OVL_HANDLE;

enum OvlResult {
  OVL_OK = 0,
  OVL_FAILED = 1,
  OVL_INVALID_HANDLE = 4,
  OVL_UNSUPPORTED = 5,     // unknown command kind
  OVL_INVALID_DATA = 6,    // bad argument or a reply that does not parse
  OVL_CANNOT_OPEN = 7,     // the interface failed (write error, peer closed)
  OVL_TIMEOUT = 8,         // no complete reply in time
  OVL_DISPLAY_ERR = 9,     // the display answered "ERR"
  OVL_LOCKED = 10,
  OVL_CANCELLED = 11,
  OVL_AUTH_FAILED = 12,
  OVL_ACCESS_DENIED = 13,
  OVL_UNSELECTED = 14,
};

// Open flags: a long-wait link takes the WaitTimeout setting for every reply.
#define OVL_FLAG_LONG_WAIT 0x10000u
// The flags of the open that precedes an ENABLESH command.
#define OVL_OPEN_ENABLESH 0x10100u

// Opens a link; user and password (LAN only, may be null) log in when the user
// name is not empty. Returns null when the port could not be opened.
OVL_HANDLE OVL_OpenEx(const char *port, const char *user, const char *password, unsigned flags,
                      int reserved);
// As OVL_OpenEx for the display with the given ID (1..255): every command line
// goes out addressed to it. addressing must be 1; a = b = 1 is the long-wait open.
OVL_HANDLE OVL_OpenById(const char *port, const char *user, const char *password, int addressing,
                        int display_id, int a, int b, int r1, int r2, int r3);
// Closes the link; the handle is dead afterwards.
int OVL_Close(OVL_HANDLE link);
// kind must be "Command": sends the command and expects "OK" (or "ERR" -> 9).
int OVL_SendCommand(OVL_HANDLE link, const char *kind, const char *command, int r1, int r2, int r3);
// "Command:<cmd>": the reply is one decimal integer.
int OVL_GetNumber(OVL_HANDLE link, const char *command, int *value, int r1, int r2, int r3);
// "Command:<cmd>": the reply is two decimal integers separated by a comma.
int OVL_GetNumber2(OVL_HANDLE link, const char *command, int *value1, int *value2, int r1, int r2,
                   int r3);
// "Command:<cmd>" (one reply line) or "mlcommand:<cmd>" (reply lines up to a
// line holding only "."). The reply, lines joined with "\n", is copied into
// reply as a NUL-terminated text of at most size - 1 bytes. An "ERR" reply
// gives 9 and the text "ERR".
int OVL_GetString(OVL_HANDLE link, const char *command, char *reply, int size);

// Settings file read at every open (sections COM or LAN, falling back to
// Common): Retry, Timeout, WaitTimeout, OpenTimeout in seconds (decimals
// allowed) and COM's BaudRate. Null or empty: built-in defaults.
void OVL_SetSettingsFile(const char *path);

#ifdef __cplusplus
}
#endif
