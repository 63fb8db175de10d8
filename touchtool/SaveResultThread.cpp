#include "touchtool/SaveResultThread.h"

#include "comm/UnexpectedError.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ToolEvents.h"

SaveResultThread::SaveResultThread(KorvalenTestTool2App *app, const wxString &archivePath,
                                   const OperatorInformation &information)
    : wxThread(wxTHREAD_DETACHED), app(app), archivePath(archivePath), information(information) {}

wxThread::ExitCode SaveResultThread::Entry() {
  wxString saved;
  wxString error;
  if (!RunCatching([this, &saved] { saved = app->SaveResult(archivePath, information); }, &error)) {
    // A failed save, reported as one.
    saved.clear();
    app->runLog.Add("ERROR: " + UnexpectedErrorLine("Save", error));
  }
  wxCommandEvent event(touchtool::EVT_RESULT_SAVED, 0);
  event.SetString(saved);
  app->QueueEvent(event.Clone());
  return 0;
}
