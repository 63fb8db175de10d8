#include "station/StationThreads.h"

#include "platform/clock.h"
#include "station/ProdStationBase.h"
#include "station/StationEvents.h"

InitThread::~InitThread() = default;
ValidateThread::~ValidateThread() = default;
WorkThread::~WorkThread() = default;

wxThread::ExitCode InitThread::Entry() {
  station_->WorkerFinished(EVT_INIT_DONE, station_->InitStation());
  return nullptr;
}

wxThread::ExitCode ValidateThread::Entry() {
  station_->WorkerFinished(EVT_VALIDATE_DONE, station_->ValidateDevice());
  return nullptr;
}

wxThread::ExitCode WorkThread::Entry() {
  const uint64_t started = platform::clock_get()->now_us();
  const int result = station_->RunTest();
  const long elapsedMs = static_cast<long>((platform::clock_get()->now_us() - started) / 1000);
  // Stored before the done event goes out: the GUI thread reads it after that event.
  station_->executionTime_ = wxString::Format("%ldms", elapsedMs);
  station_->WorkerFinished(EVT_WORK_DONE, result);
  return nullptr;
}
