/*
 * Defines the station's event types and the one function that queues them, from whichever thread
 * calls it.
 */
#include "station/StationEvents.h"

wxDEFINE_EVENT(EVT_TEST_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_TEST_SUBPROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_TEST_PULSE, wxCommandEvent);
wxDEFINE_EVENT(EVT_WORK_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_INIT_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_INIT_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_VALIDATE_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_VALIDATE_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_SHOW_CUSTOM_PANEL, wxCommandEvent);
wxDEFINE_EVENT(EVT_REFRESH_CUSTOM_PANEL, wxCommandEvent);
wxDEFINE_EVENT(EVT_STATUS_TEXT, wxCommandEvent);

void QueueStationEvent(wxEvtHandler *handler, wxEventType type, const wxString &text, int value) {
  // Without a handler the event is not even created, so nothing leaks.
  if (!handler) return;
  auto *event = new wxCommandEvent(type);
  // A deep copy: the worker's string must not share its buffer with the GUI thread.
  event->SetString(wxString(text.wc_str()));
  event->SetInt(value);
  // The queue takes ownership of the event, which must not be touched after this call.
  wxQueueEvent(handler, event);
}
