#include "station/ConsoleMessages.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <cstdio>
#include <ctime>

#include "station/MessageBox.h"

namespace {

// One line on standard error, UTF-8 whatever the locale.
void PrintLine(const wxString &text) {
  std::fputs((text + "\n").utf8_str().data(), stderr);
  std::fflush(stderr);
}

const char *SeverityPrefix(int level) {
  switch (level) {
    case wxLOG_FatalError:
    case wxLOG_Error: return "Error: ";
    case wxLOG_Warning: return "Warning: ";
    default: return "";
  }
}

// Message boxes are answered on the console; every other dialog is left to
// show (see the header).
class ConsoleMessageBoxes : public wxModalDialogHook {
 protected:
  int Enter(wxDialog *dialog) override {
    const auto *box = dynamic_cast<const wxMessageDialogBase *>(dialog);
    if (box == nullptr) return wxID_NONE;
    int answer = wxID_OK;
    PrintLine(ConsoleTextOfMessageBox(*box, &answer));
    return answer;
  }
};

// Set once for the rest of the process, on the GUI thread.
bool messagesToConsole = false;

}  // namespace

wxLog *StationAppTraits::CreateLogTarget() {
  auto *log = new StationLog;
  if (messagesToConsole) log->ToConsole();
  return log;
}

void StationLog::ToConsole() {
  if (console_) return;
  console_ = true;
  for (size_t i = 0; i < m_aMessages.size(); ++i) {
    wxString line;
    TimeStamp(&line, static_cast<time_t>(m_aTimes[i]));
    DoLogText(line + SeverityPrefix(m_aSeverity[i]) + m_aMessages[i]);
  }
  Clear();
}

void StationLog::DoLogRecord(wxLogLevel level, const wxString &message, const wxLogRecordInfo &info) {
  if (console_) {
    // The plain target's record: time stamp, severity, text, written at once.
    wxLog::DoLogRecord(level, message, info);
  } else {
    wxLogGui::DoLogRecord(level, message, info);
  }
}

void StationLog::DoLogText(const wxString &line) { PrintLine(line); }

void StationLog::DoShowSingleLogMessage(const wxString &message, const wxString &title, int style) {
  WrappedMessageBox box(message, title, style & wxICON_MASK);
  box.ShowModal();
}

void SendMessagesToConsole() {
  // Registered once and for good: batch mode does not end before the process.
  static ConsoleMessageBoxes boxes;
  if (!messagesToConsole) {
    boxes.Register();
    messagesToConsole = true;
  }
  wxLog *active = wxLog::GetActiveTarget();
  if (auto *station = dynamic_cast<StationLog *>(active)) {
    station->ToConsole();
  } else if (dynamic_cast<wxLogStderr *>(active) == nullptr) {
    auto *console = new StationLog;
    console->ToConsole();
    delete wxLog::SetActiveTarget(console);
  }
}

wxString ConsoleTextOfMessageBox(const wxMessageDialogBase &box, int *answer) {
  const long style = box.GetMessageDialogStyle();
  const bool cancelFirst = (style & wxCANCEL) != 0 && (style & wxCANCEL_DEFAULT) != 0;
  const char *name = "OK";
  if (cancelFirst) {
    *answer = wxID_CANCEL;
    name = "Cancel";
  } else if ((style & wxYES_NO) != wxYES_NO) {
    *answer = wxID_OK;
  } else if ((style & wxNO_DEFAULT) != 0) {
    *answer = wxID_NO;
    name = "No";
  } else {
    *answer = wxID_YES;
    name = "Yes";
  }
  wxString text = box.GetCaption();
  if (!text.empty()) text += ": ";
  text += box.GetMessage();
  if (!box.GetExtendedMessage().empty()) text += "\n" + box.GetExtendedMessage();
  return text + wxString::Format(" [message box answered %s without waiting]", name);
}
