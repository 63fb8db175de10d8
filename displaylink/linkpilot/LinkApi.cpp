/*
 * Holds one process-wide table pointer, first aimed at the OVL functions; it has no lock, so swap
 * it between calls.
 */
#include "displaylink/linkpilot/LinkApi.h"

namespace linkpilot {

namespace {
const LinkApi kOvrelink = {OVL_OpenEx,    OVL_OpenById,   OVL_Close,    OVL_SendCommand,
                           OVL_GetNumber, OVL_GetNumber2, OVL_GetString};
const LinkApi *g_api = &kOvrelink;
}  // namespace

const LinkApi &GetLinkApi() { return *g_api; }
void SetLinkApi(const LinkApi *api) { g_api = api ? api : &kOvrelink; }

}  // namespace linkpilot
