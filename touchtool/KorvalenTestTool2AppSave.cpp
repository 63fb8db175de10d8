// The application's result saving: the Save results button, the save
// thread's work and its completion.
#include <wx/button.h>

#include <ctime>

#include "touchtool/FileChooser.h"
#include "touchtool/GetInformationDialog.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ResultArchive.h"
#include "touchtool/SaveResult.h"
#include "touchtool/SaveResultThread.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/TopDialog.h"

namespace {

// localtime_r fills the caller's own struct, where localtime would share one static buffer between
// threads. That matters here: the GUI thread calls this for the proposed name, and the save thread
// calls it through GatherResultSave.
struct tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void KorvalenTestTool2App::OnSaveResultsButton(wxCommandEvent &) {
  // However the dialog closes, the save goes on with what it holds.
  informationDialog->ShowModal();
  const OperatorInformation information = informationDialog->TakeInformation();

  const wxString path = CurrentFileChooser().ChooseFileToSave(mainWindow, "Save results",
                                                              ProposedResultName(LocalNow()),
                                                              "QVTT files (*.qvtt)|*.qvtt|All files (*.*)|*.*");
  // Nothing has been disabled yet, so a cancelled chooser can return without restoring any button.
  if (path.empty()) {
    PostTestProgress("Save result cancelled", 0);
    return;
  }
  // The twist analyzer uses the same results: it waits for the save too.
  mainWindow->mayClose = false;
  mainWindow->startButton->Disable();
  mainWindow->saveResultsButton->Disable();
  // Read before the button is disabled, because OnResultSaved puts this value back; read
  // afterwards, it would be false and the button would stay disabled after the save.
  twistEnabledBeforeSave = mainWindow->twistAnalyzerButton->IsEnabled();
  mainWindow->twistAnalyzerButton->Disable();

  auto *thread = new SaveResultThread(this, path, information);
  // A thread that did not start posts nothing, so it is deleted here and an event with empty text
  // is queued in its place. OnResultSaved takes the empty text as a failure and gives the buttons
  // back. The queue takes ownership of what it is given, hence a heap clone and not the local
  // event.
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    delete thread;
    wxCommandEvent failed(touchtool::EVT_RESULT_SAVED, 0);
    QueueEvent(failed.Clone());
  }
}

ResultSave KorvalenTestTool2App::GatherResultSave(const OperatorInformation &information) {
  ResultSave save;
  ResultFileContent &content = save.content;
  // The time of the save itself; the proposed file name took its time before the chooser opened,
  // so the two can differ.
  content.when = LocalNow();
  content.productNameText = productNameText;
  content.firmwareVersionText = firmwareVersionText;
  content.productIdText = productIdText;
  content.highSpeed = highSpeed;
  content.outcome = outcome;
  content.resultText = resultText;
  content.bridgeVersionText = bridgeVersionText;
  content.commtestRetryCount = commtestRetryCount;
  content.brokenConnectionText = brokenConnectionText;
  content.groupWriters = resultGroupWriters;
  content.information = information;
  content.runLog = runLog;
  for (int slot = 0; slot < 2; ++slot) save.writeCapture[slot] = captureWriters[slot];
  save.progress = [this](const wxString &text, int value) { PostTestProgress(text, value); };
  save.tempFolder = workFolderParent;
  return save;
}

wxString KorvalenTestTool2App::SaveResult(const wxString &archivePath, const OperatorInformation &information,
                                          wxArrayString *problems) {
  return SaveResultArchive(archivePath, GatherResultSave(information), problems);
}

bool KorvalenTestTool2App::WriteResultArchive(const wxFileName &archive, const wxArrayString &files,
                                              const wxString &attachment) {
  // The leading :: selects the free function; without it the name would find this member, which
  // would call itself without end.
  return ::WriteResultArchive(archive, files, attachment);
}

void KorvalenTestTool2App::OnResultSaved(wxCommandEvent &event) {
  if (!event.GetString().empty()) {
    runLog.Add("Result saved to:");
    runLog.Add(" " + event.GetString());
  } else {
    runLog.Add("Failed to save result");
  }
  // Each file the save could not write, under the report, as the path is.
  if (const auto *saved = dynamic_cast<const touchtool::ResultSavedEvent *>(&event))
    for (const wxString &problem : saved->GetProblems()) runLog.Add(" " + problem);
  // A single space blanks the status line, since PostTestProgress ignores an empty text.
  PostTestProgress(" ", 0);
  if (!mainWindow) return;
  mainWindow->startButton->Enable();
  mainWindow->saveResultsButton->Enable(resultsAvailable);
  mainWindow->twistAnalyzerButton->Enable(twistEnabledBeforeSave);
  mainWindow->mayClose = true;
}
