// Where the station's messages go. In a station with an operator the toolkit's
// way holds: log messages are collected and shown in a box once the program is
// idle. A batch run has nobody to click such a box away, and a box opened in
// a window nobody sees (headless) stops the run for good. So from the moment
// the command line asks for batch mode every message goes to the console:
//
//  - log messages (ours and the toolkit's, such as its complaints about a
//    settings file it cannot parse) are written to standard error at once,
//    those logged before batch mode was known first;
//  - a message box that anything opens, ours or the toolkit's (its
//    last-resort wxSafeShowMessage, the box of a message-box log target set
//    up later), is written to standard error with its title and the answer
//    taken, and answered with its default button instead of being shown.
//
// Dialogs that are not message boxes still open: the jig dialog of the
// cone-warp test runs in batch mode too and ends by itself, and the tools an
// operator opens from a batch run's window are for that operator.
#pragma once

#include <wx/apptrait.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/string.h>

// The station's log target: the toolkit's message-box log until the station
// goes to the console (one message in the station's own box), then one line
// on standard error per message.
class StationLog : public wxLogGui {
 public:
  // Writes what is still held to standard error, then every later message at
  // once.
  void ToConsole();

 protected:
  void DoLogRecord(wxLogLevel level, const wxString &message, const wxLogRecordInfo &info) override;
  void DoLogText(const wxString &line) override;
  // A single message is shown in the station's own box, whose icon says
  // whether it is an error or a warning.
  void DoShowSingleLogMessage(const wxString &message, const wxString &title, int style) override;

 private:
  bool console_ = false;
};

// The toolkit's traits with the station's log target, so that what is logged
// before the command line is read can still go to the console.
// Once messages go to the console, a log target made afresh (after someone
// removed the active one) goes there too.
class StationAppTraits : public wxGUIAppTraits {
 public:
  wxLog *CreateLogTarget() override;
};

// From now on, for the rest of the process, messages go to the console (see
// above). Calling it again changes nothing.
void SendMessagesToConsole();

// The console text of a message box that is answered without being shown,
// and the id of the answer: its default button (wxID_OK, wxID_YES, wxID_NO
// or wxID_CANCEL).
wxString ConsoleTextOfMessageBox(const wxMessageDialogBase &box, int *answer);
