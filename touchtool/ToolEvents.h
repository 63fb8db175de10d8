// The custom command events of touchtool. Worker threads post them to the
// application object (queued copies), which updates the main window on the
// GUI thread. They are the tool's own, kept apart from the station's events
// of similar names by the namespace.
#pragma once

#include <wx/arrstr.h>
#include <wx/event.h>

namespace touchtool {

// String: the check run's result text.
wxDECLARE_EVENT(EVT_ANALYZE_FINISHED, wxCommandEvent);
// String: the archive path, empty on failure. Posted as a ResultSavedEvent
// when the save has problems to tell.
wxDECLARE_EVENT(EVT_RESULT_SAVED, wxCommandEvent);
// String: the new status line (empty keeps it); integer: the gauge, 0 to 100.
wxDECLARE_EVENT(EVT_TEST_PROGRESS, wxCommandEvent);
// Integer: 0 product name, 1 firmware version; string: the text to show.
wxDECLARE_EVENT(EVT_DEVICE_INFO, wxCommandEvent);

// EVT_RESULT_SAVED with the texts of the files a save could not write, each
// naming the file and why; its queued copies keep them.
class ResultSavedEvent : public wxCommandEvent {
 public:
  ResultSavedEvent(const wxString &archivePath, const wxArrayString &problems)
      : wxCommandEvent(EVT_RESULT_SAVED, 0), problems_(problems) {
    SetString(archivePath);
  }
  wxEvent *Clone() const override { return new ResultSavedEvent(*this); }
  const wxArrayString &GetProblems() const { return problems_; }

 private:
  wxArrayString problems_;
};

}  // namespace touchtool
