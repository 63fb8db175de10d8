/*
 * Runs one save off the GUI thread and reports its end with a single queued event, whether the
 * save worked, failed or threw.
 */
#include "touchtool/SaveResultThread.h"

#include "comm/UnexpectedError.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ToolEvents.h"

SaveResultThread::SaveResultThread(KorvalenTestTool2App *app, const wxString &archivePath,
                                   const OperatorInformation &information)
    : wxThread(wxTHREAD_DETACHED), app(app), archivePath(archivePath), information(information) {}

wxThread::ExitCode SaveResultThread::Entry() {
  wxString saved;
  wxArrayString problems;
  wxString error;
  if (!RunCatching([&] { saved = app->SaveResult(archivePath, information, &problems); }, &error)) {
    // A failed save, reported as one.
    saved.clear();
    problems.Add(UnexpectedErrorLine("Save", error));
  }
  // QueueEvent may be called from a worker thread and takes ownership of the event, so nothing is
  // deleted here.
  app->QueueEvent(new touchtool::ResultSavedEvent(saved, problems));
  return 0;
}
