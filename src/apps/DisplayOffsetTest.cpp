// The display-offset test: the external calibration program measures how far
// the touch coordinates lie from the display picture; the station hands it
// the unit's facts, reads the twelve offsets it leaves in "temp.calib",
// judges them and, when asked to, stores the average offset in the device.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <vector>

#include "apps/KestiIntegrationTestApp.h"
#include "apps/OffsetResultFile.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "pds/PdsConfigDevice.h"
#include "station/StationEvents.h"
#include "station/TopFrame.h"
#include "rundata/DisplayOffsetVerdict.h"
#include "usb/TouchDeviceProbe.h"

namespace {

// Errors of this test are shown as text only.
constexpr int kOffsetErrorType = 15;
constexpr int kTouchProductId = 0x008D;
constexpr int kDeviceWaitMs = 5000;
constexpr int kOffsetFailureFlag = 0x100;
constexpr int kCalibrationContainerId = 1;
constexpr const char *kResultFileName = "temp.calib";
constexpr size_t kPointValues = 10;

// "%f" in the C locale, whatever locale the process runs in.
wxString Fixed6(double value) { return wxString::FromCDouble(value, 6); }

// Removes a file without a log message; true when it is gone.
bool RemoveQuietly(const wxString &path) {
  wxLogNull quiet;
  return !wxFileName::Exists(path) || wxRemoveFile(path);
}

}  // namespace

wxString KestiIntegrationTestApp::GetCalibrationProgramPath() const {
  if (!calibrationProgramPath_.empty()) return calibrationProgramPath_;
  // "alignrunner/alignrunner" in the working folder, where a station keeps
  // it; without one there, the copy the build puts beside the executable.
  // Named relative to the working folder, which may lie deeper than a full
  // path the system would open.
  const wxString inWorkingFolder = "./alignrunner/alignrunner";
  if (wxFileName::FileExists(inWorkingFolder)) return inWorkingFolder;
  wxFileName program(wxStandardPaths::Get().GetExecutablePath());
  program.AppendDir("alignrunner");
  program.SetFullName("alignrunner");
  return program.GetFullPath();
}

int KestiIntegrationTestApp::RunDisplayOffsetTest() {
  offsetTestRun_ = true;
  wxCommandEvent progress(EVT_TEST_SUBPROGRESS, 0);
  PostTestProgress("Display offset test...", 0);
  if (TouchDeviceProbe::WaitForUsbDevice(wxEmptyString, kTouchProductId, kDeviceWaitMs, this, &progress) == 0)
    return LogError("Offset test (Touch device not found)", kOffsetErrorType);
  PostTestProgress("Display offset test...", 0);
  const wxString serial = GetSerialNumber();
  if (!geometry_.IsValid()) return LogError("Offset test (geometry not initialized)", kOffsetErrorType);

  const wxString program = GetCalibrationProgramPath();
  wxString folder = wxFileName(program).GetPath();
  if (folder.empty()) folder = ".";
  const wxString resultPath = folder + wxFileName::GetPathSeparator() + kResultFileName;
  // A result left by an earlier unit would be taken for this unit's when the
  // program ends well without writing one.
  if (!RemoveQuietly(resultPath)) return LogError("Calibration (execution error)", kOffsetErrorType);

  float width = 0, height = 0;
  geometry_.GetDisplaySize(&width, &height);
  // One argument each, never through a shell: blanks in the serial number or
  // the folder reach the program whole, and nothing in them is interpreted.
  const std::vector<wxString> arguments = {program,         "--",           "--display_size",  Fixed6(width),
                                           Fixed6(height),  "--serial_number", serial,       "--current_offset",
                                           Fixed6(displayOffsetX_), Fixed6(displayOffsetY_), "--result_folder",
                                           resultFolder_};
  std::vector<const wchar_t *> argv;
  for (const wxString &argument : arguments) argv.push_back(argument.wc_str());
  argv.push_back(nullptr);
  // Synchronous: the windows are disabled and the event loop keeps running.
  const long exitCode = wxExecute(argv.data(), wxEXEC_SYNC);
  if (exitCode == 1) return LogError("Display Offset Test Aborted", kOffsetErrorType);
  if (exitCode != 0) return LogError("Calibration (execution error)", kOffsetErrorType);
  // Focus goes back only to a window that is shown.
  if (TopFrame *frame = GetFrame(); frame != nullptr && frame->IsShown()) frame->SetFocus();

  if (!wxFileName::Exists(resultPath)) return LogFail("No display offset Test result available");
  return JudgeOffsetResult(resultPath, progress);
}

int KestiIntegrationTestApp::JudgeOffsetResult(const wxString &resultPath, wxCommandEvent &progress) {
  wxString values;
  if (!ReadOffsetResultFile(resultPath, &offsetText_, &values))
    return LogError("Offset test (unable to open result file)", kOffsetErrorType);
  RemoveQuietly(resultPath);

  switch (ParseOffsetValues(values, &offsetResults_)) {
    case OffsetValuesRead::WrongFormat: return LogError("Offset test (result file wrong format)", kOffsetErrorType);
    case OffsetValuesRead::NotANumber: return LogError("Offset test (failed to parse result file)", kOffsetErrorType);
    case OffsetValuesRead::Read: break;
  }

  // Every value over its limit has its line, so one point may log two.
  bool passed = true;
  for (size_t i = 0; i < kOffsetResultCount; ++i) {
    if (i < kPointValues) {
      if (DisplayOffsetWithin(offsetResults_[i], offsetPointLimit_)) continue;
      LogFail(wxString::Format("Display Offset Test Fail(Position %d)", static_cast<int>(i / 2)));
    } else {
      if (DisplayOffsetWithin(offsetResults_[i], offsetAverageLimit_)) continue;
      LogFail("Display Offset Test Fail (Average)");
    }
    passed = false;
  }
  offsetTestPassed_ = passed;
  if (!passed) {
    failureFlags_ |= kOffsetFailureFlag;
    SetErrorViewsPending(true);
    return LogFail("Display Offset Test Failed");
  }
  if (!offsetCalibrationEnabled_) return 0;
  return WriteOffsetCalibration(progress);
}

int KestiIntegrationTestApp::WriteOffsetCalibration(wxCommandEvent &progress) {
  PdsConfigDevice device;  // its destructor closes the connection on every path
  device.echoToConsole = true;
  if (!device.Open(this, &progress, 0)) return LogError("Calibration (Config connect failed)", kOffsetErrorType);
  device.SetQueryGuard(qvprotocol::kQueryGuardWord);
  if (!device.QuerySupportedConfigs()) {
    device.RestartSystem(this, &progress);
    return LogError("Calibration (Config query support failed)", kOffsetErrorType);
  }
  if (!device.ReadAll(this, &progress)) {
    device.RestartSystem(this, &progress);
    return LogError("Calibration (Config read from device failed)", kOffsetErrorType);
  }
  const wxString text = "OFFSET_CALIBRATION=" + Fixed6(offsetResults_[10]) + " " + Fixed6(offsetResults_[11]);
  if (!device.SetConfigText(kCalibrationContainerId, text)) {
    device.RestartSystem(this, &progress);
    return LogError("Calibration (Set calibration values failed)", kOffsetErrorType);
  }
  // No restart after a failed write: the unit keeps running as it is.
  if (!device.WriteAll(false, false, this, &progress))
    return LogError("Calibration (Write config file failed)", kOffsetErrorType);
  device.RestartSystem(this, &progress);
  return LogPass("Display calibration test");
}
