// The seven calls linkpilot makes into the display control library, held in a
// table so that another implementation can stand in for it.
#pragma once

#include "displaylink/ovrelink/ovrelink.h"

namespace linkpilot {

struct LinkApi {
  OVL_HANDLE (*OpenEx)(const char *port, const char *user, const char *password, unsigned flags,
                       int reserved);
  OVL_HANDLE (*OpenById)(const char *port, const char *user, const char *password, int addressing,
                         int display_id, int a, int b, int r1, int r2, int r3);
  int (*Close)(OVL_HANDLE link);
  int (*SendCommand)(OVL_HANDLE link, const char *kind, const char *command, int r1, int r2, int r3);
  int (*GetNumber)(OVL_HANDLE link, const char *command, int *value, int r1, int r2, int r3);
  int (*GetNumber2)(OVL_HANDLE link, const char *command, int *value1, int *value2, int r1, int r2,
                    int r3);
  int (*GetString)(OVL_HANDLE link, const char *command, char *reply, int size);
};

// The table in use (the display control library unless replaced).
const LinkApi &GetLinkApi();
// Replaces the table; null restores the display control library.
void SetLinkApi(const LinkApi *api);

}  // namespace linkpilot
