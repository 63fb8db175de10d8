#include "touchtool/AnalyzeSignalsThread.h"

#include "comm/UnexpectedError.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ToolEvents.h"

wxThread::ExitCode AnalyzeSignalsThread::Entry() {
  wxString result;
  wxString error;
  if (!RunCatching([this, &result] { result = app->RunTest(); }, &error)) {
    // The run ends without a finding; its finished event still goes out.
    app->outcome = NotAnalyzed;
    result = "ERROR: " + UnexpectedErrorLine("Check run", error);
    app->runLog.Add(result);
  }
  wxCommandEvent finished(touchtool::EVT_ANALYZE_FINISHED, 0);
  finished.SetString(result);
  wxPostEvent(app, finished);
  return 0;
}
