#include "station/StationThreads.h"

#include <functional>

#include "comm/UnexpectedError.h"
#include "platform/clock.h"
#include "station/ProdStationBase.h"
#include "station/StationEvents.h"
#include "rundata/ErrorDescription.h"

namespace {

// The hook's result; what escapes the hook ends its run as an error with a
// line that says so, and the done event still goes out.
int RunHook(ProdStationBase *station, const wxString &run, const std::function<int()> &hook) {
  int result = RunLog::kError;
  wxString error;
  if (!RunCatching([&] { result = hook(); }, &error))
    result = station->LogError(UnexpectedErrorLine(run, error), ErrorDescription::kSoftwareErrorType);
  return result;
}

}  // namespace

InitThread::~InitThread() = default;
ValidateThread::~ValidateThread() = default;
WorkThread::~WorkThread() = default;

wxThread::ExitCode InitThread::Entry() {
  const int result = RunHook(station_, "Initialization", [this] { return station_->InitStation(); });
  station_->WorkerFinished(EVT_INIT_DONE, result);
  return nullptr;
}

wxThread::ExitCode ValidateThread::Entry() {
  const int result = RunHook(station_, "Device validation", [this] { return station_->ValidateDevice(); });
  station_->WorkerFinished(EVT_VALIDATE_DONE, result);
  return nullptr;
}

wxThread::ExitCode WorkThread::Entry() {
  const uint64_t started = platform::clock_get()->now_us();
  const int result = RunHook(station_, "The test", [this] { return station_->RunTest(); });
  const long elapsedMs = static_cast<long>((platform::clock_get()->now_us() - started) / 1000);
  // Stored before the done event goes out: the GUI thread reads it after that event.
  station_->executionTime_ = wxString::Format("%ldms", elapsedMs);
  station_->WorkerFinished(EVT_WORK_DONE, result);
  return nullptr;
}
