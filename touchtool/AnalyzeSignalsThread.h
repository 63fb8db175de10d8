// The check run's thread: runs KorvalenTestTool2App::RunTest and posts its
// result text to the application as EVT_ANALYZE_FINISHED. Detached: the
// thread object deletes itself when the run ends. A run that throws ends not
// analysed, with an "ERROR: ..." result text and run-log line.
#pragma once

#include <wx/thread.h>

class KorvalenTestTool2App;

class AnalyzeSignalsThread : public wxThread {
 public:
  explicit AnalyzeSignalsThread(KorvalenTestTool2App *app) : wxThread(wxTHREAD_DETACHED), app(app) {}

 protected:
  ExitCode Entry() override;

 private:
  KorvalenTestTool2App *app;
};
