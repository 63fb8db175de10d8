/* wirepilot: binary command packets to a large-format display over TCP.
 *
 * A host program loads libwirepilot.so (for example with dlopen) and calls:
 *   WPLT_Open / WPLT_OpenEx / WPLT_OpenIF  open a handle for one display,
 *   WPLT_GetCommand                        send one command and read its reply,
 *   WPLT_Close                             close the handle.
 *
 * Interface text: "LAN" (any letter case), the display host and optionally ":"
 * and the TCP port (default 10008), for example "LAN192.168.0.10:10008".
 *
 * Open flag word of WPLT_Open and WPLT_OpenEx:
 *   bits 0-7   display ID
 *   bits 8-15  retry count (0: from the settings file)
 *   bits 16-23 reply timeout in seconds (0: from the settings file)
 *   bit 28     third flag, bit 29 second flag (display ID becomes 0),
 *   bit 30     clear: first flag set. These are only reported in the log.
 * WPLT_OpenIF takes ID, timeout and retry as arguments and uses bits 28-30.
 *
 * The cancel pointer points to an int the host owns; a non-zero value asks the
 * library to give up waits. It may be set from another thread and must stay
 * valid until the handle is closed.
 *
 * WPLT_GetCommand limits: data length 0..1147; cmd and reply_len not null;
 * data not null when data_len > 0; reply (may be null) holds the longest
 * reply payload the command can bring (at most 1152 bytes).
 *
 * Settings: "Octetwire.ini" in the folder of the host executable. Log:
 * "OctetwireLan.log" in the folder named by [Log] Folder (default "Log")
 * below the folder of the host executable.
 */
#ifndef WIREPILOT_H
#define WIREPILOT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WIREPILOT_BUILD)
#define WPLT_API __attribute__((visibility("default")))
#else
#define WPLT_API
#endif

typedef void *WPLT_HANDLE;

/* Results of WPLT_GetCommand. */
enum {
  WPLT_RESULT_SUCCESS = 0,
  WPLT_RESULT_FAILURE = 1,
  WPLT_RESULT_INVALID_HANDLE = 4,
  WPLT_RESULT_UNSUPPORTED = 5,
  WPLT_RESULT_INVALID_DATA = 6,
  WPLT_RESULT_CANNOT_OPEN = 7,
  WPLT_RESULT_TIMEOUT = 8,
  WPLT_RESULT_DISPLAY_ERR = 9,
  WPLT_RESULT_LOCKED = 10,
  WPLT_RESULT_USER_CANCEL = 11,
  WPLT_RESULT_AUTH_FAILED = 12,
  WPLT_RESULT_ACCESS_DENIED = 13,
  WPLT_RESULT_UNSELECTED = 14
};

/* Opens a handle; null on failure. Same as WPLT_OpenEx(iface, 0, 0, flags, 0). */
WPLT_API WPLT_HANDLE WPLT_Open(const char *iface, unsigned int flags);
/* Opens a handle with an account, password and cancel int (each may be null). */
WPLT_API WPLT_HANDLE WPLT_OpenEx(const char *iface, const char *account, const char *password,
                                 unsigned int flags, int *cancel);
/* Opens a handle with ID, reply timeout (seconds) and retry count given apart. */
WPLT_API WPLT_HANDLE WPLT_OpenIF(const char *iface, const char *account, const char *password,
                                 int display_id, int timeout, int retry, int unused,
                                 unsigned int flags, int *cancel);
/* Closes a handle: 1 closed, 0 when the handle is not open. */
WPLT_API int WPLT_Close(WPLT_HANDLE handle);
/* Sends one command and collects its reply payload; returns a result code. */
WPLT_API int WPLT_GetCommand(WPLT_HANDLE handle, const unsigned char *cmd, const unsigned char *data,
                             unsigned char *reply, int data_len, int *reply_len);

#ifdef __cplusplus
}
#endif

#endif /* WIREPILOT_H */
