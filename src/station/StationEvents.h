// The station's own command events. Each carries a text, an integer and no
// client data; the worker threads and the device code queue them at the
// application object, whose handlers run on the GUI thread.
//
// A finished worker's result rides in the event's integer, so an event
// dropped at shutdown owns nothing.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_TEST_PROGRESS, wxCommandEvent);         // text, phase index
wxDECLARE_EVENT(EVT_TEST_SUBPROGRESS, wxCommandEvent);      // text, percent or -1
wxDECLARE_EVENT(EVT_TEST_PULSE, wxCommandEvent);            // nothing
wxDECLARE_EVENT(EVT_WORK_DONE, wxCommandEvent);             // RunTest result
wxDECLARE_EVENT(EVT_INIT_PROGRESS, wxCommandEvent);         // text, gauge value
wxDECLARE_EVENT(EVT_INIT_DONE, wxCommandEvent);             // InitStation result
wxDECLARE_EVENT(EVT_VALIDATE_PROGRESS, wxCommandEvent);     // text, gauge value
wxDECLARE_EVENT(EVT_VALIDATE_DONE, wxCommandEvent);         // ValidateDevice result
wxDECLARE_EVENT(EVT_SHOW_CUSTOM_PANEL, wxCommandEvent);     // non-zero: show
wxDECLARE_EVENT(EVT_REFRESH_CUSTOM_PANEL, wxCommandEvent);  // nothing
wxDECLARE_EVENT(EVT_STATUS_TEXT, wxCommandEvent);           // text

// Queues a command event of the given type with a text and an integer at the
// handler (thread-safe; the text is copied).
void QueueStationEvent(wxEvtHandler *handler, wxEventType type, const wxString &text = wxString(), int value = 0);
