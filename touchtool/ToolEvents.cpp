/*
 * Gives each declared event its one definition, with a type number allocated at start-up.
 */
#include "touchtool/ToolEvents.h"

namespace touchtool {

wxDEFINE_EVENT(EVT_ANALYZE_FINISHED, wxCommandEvent);
wxDEFINE_EVENT(EVT_RESULT_SAVED, wxCommandEvent);
wxDEFINE_EVENT(EVT_TEST_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEVICE_INFO, wxCommandEvent);

}  // namespace touchtool
