#include "touchtool/AnalyzeSignalsThread.h"

#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ToolEvents.h"

wxThread::ExitCode AnalyzeSignalsThread::Entry() {
  const wxString result = app->RunTest();
  wxCommandEvent finished(touchtool::EVT_ANALYZE_FINISHED, 0);
  finished.SetString(result);
  wxPostEvent(app, finished);
  return 0;
}
