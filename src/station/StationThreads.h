// The station's three worker threads. Each is detached (it deletes itself
// when its body returns), runs one hook of the station and reports the hook's
// result by queueing its done event at the application object. A hook that
// throws ends its run as an error (type 14, a run-log line naming the
// exception); the done event goes out all the same.
#pragma once

#include <wx/thread.h>

class ProdStationBase;

class InitThread : public wxThread {
 public:
  explicit InitThread(ProdStationBase *station) : wxThread(wxTHREAD_DETACHED), station_(station) {}
  ~InitThread() override;

 protected:
  ExitCode Entry() override;

 private:
  ProdStationBase *station_;
};

class ValidateThread : public wxThread {
 public:
  explicit ValidateThread(ProdStationBase *station) : wxThread(wxTHREAD_DETACHED), station_(station) {}
  ~ValidateThread() override;

 protected:
  ExitCode Entry() override;

 private:
  ProdStationBase *station_;
};

class WorkThread : public wxThread {
 public:
  explicit WorkThread(ProdStationBase *station) : wxThread(wxTHREAD_DETACHED), station_(station) {}
  ~WorkThread() override;

 protected:
  ExitCode Entry() override;

 private:
  ProdStationBase *station_;
};
