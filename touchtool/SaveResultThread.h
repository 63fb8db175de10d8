// The detached worker of one save: it runs the application's SaveResult and
// posts EVT_RESULT_SAVED with the archive's path (empty on failure, also
// when the save throws) and the save's problems (the exception's line among
// them) back to the application. It deletes itself when done.
#pragma once

#include <wx/thread.h>

#include "touchtool/GetInformationDialog.h"

class KorvalenTestTool2App;

class SaveResultThread : public wxThread {
 public:
  // information: what the information dialog held when it closed, taken on
  // the GUI thread.
  SaveResultThread(KorvalenTestTool2App *app, const wxString &archivePath, const OperatorInformation &information);

 protected:
  ExitCode Entry() override;

 private:
  KorvalenTestTool2App *app;
  wxString archivePath;
  OperatorInformation information;
};
