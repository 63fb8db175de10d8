// The result file of one unit: the run's header and facts, the station's own
// groups, then the groups of the identity record, the measurement and every
// test step, in a fixed order.
//
// Only a file that cannot be created, or cannot be put on disk whole, changes
// the run's result; such a file leaves nothing in the folder, so no file
// there is named for a verdict it does not hold. A data set that cannot be
// written is left out; a group writer that lets a failure of the HDF5 library
// escape loses its group (or what was left of it), and the writers after it
// still run.
#include <H5Cpp.h>

#include <cstdio>
#include <exception>

#include "apps/KestiIntegrationTestApp.h"
#include "usb/DebugLog.h"
#include "testengine/H5Results.h"

namespace {

constexpr int kResultFileErrorType = 7;
constexpr int kDeviceLogErrorType = 15;
constexpr const char *kSwRevision = "20200623D";
constexpr int kTouchProductId = 0x008D;
constexpr const char *kProductionPacketVersion = "v2601";

const char *const kPointNames[] = {"top-left corner", "bottom-left corner", "center", "bottom-right corner",
                                   "top-right corner"};

const char *Prefix(int variant) {
  switch (variant) {
    case KestiIntegrationTestApp::kTouchModule:
      return "touch_module_test_";
    case KestiIntegrationTestApp::kTouchModuleIqc:
      return "touch_module_iqc_test_";
    default:
      return "integration_test_";
  }
}

// The run-log text of a result file that is not there: the folder, then the
// file and the system's reason when known.
wxString CannotWrite(const wxString &folder, const wxString &failure) {
  const wxString text = wxString::Format("Cannot write file to %s", folder);
  return failure.empty() ? text : text + " (" + failure + ")";
}

void WriteColumnNames(H5Results &results, const wxString &path) {
  results.WriteAttribute(path, "col=0", "x offset (mm)");
  results.WriteAttribute(path, "col=1", "y offset (mm)");
}

}  // namespace

const char *KestiIntegrationTestApp::StationTypeName(int variant) {
  switch (variant) {
    case kTouchModule:
      return kModuleStationType;
    case kTouchModuleIqc:
      return kModuleIqcStationType;
    default:
      return kIntegrationStationType;
  }
}

wxString KestiIntegrationTestApp::ResultFileName(int variant, const wxString &serial, const wxString &startStamp,
                                                 const wxString &resultName) {
  // The serial number is one part of one name: with a separator in it the
  // file would land in another folder. A backslash is refused as well, as
  // the separator it is for the stations' other platform.
  if (serial.find('/') != wxString::npos || serial.find('\\') != wxString::npos) return wxString();
  wxString name = Prefix(variant);
  if (!serial.empty()) name += serial + "_";
  return name + startStamp + "_" + resultName + ".h5";
}

int KestiIntegrationTestApp::WriteResultFile(int result) {
  const wxString resultName = GetResultName(result);
  if (resultFolder_.empty()) return LogError("resultFolder is not set", kResultFileErrorType);

  const wxString name = ResultFileName(variant_, GetSerialNumber(), GetStartTimestamp(), resultName);
  if (name.empty())
    return LogError(CannotWrite(resultFolder_, "the serial number \"" + GetSerialNumber() +
                                                   "\" holds a folder separator, which no file name may"),
                    kResultFileErrorType);
  H5Results results(PathInResultFolder(name));
  if (!results.Open()) return LogError(CannotWrite(resultFolder_, results.GetFailure()), kResultFileErrorType);

  WriteRunFacts(results, result);

  results.CreateGroup("_Setup");
  results.WriteResult("_Setup/Communication Test", commTestPassed_);
  results.WriteString("_Setup/Communication Test retries", wxString::Format("%d", commAttempts_));
  if (!commMessage_.empty()) {
    results.WriteString("_Setup/BrokenConnect results", commMessage_);
    commMessage_.clear();
  }

  results.CreateGroup("_Device");
  results.WriteString("_Device/USB ProductString", deviceProductString_);
  results.WriteString("_Device/USB PID", deviceProductIdText_);
  results.WriteString("_Device/USB VersionString", deviceFirmwareVersionText_);
  results.WriteString("_Device/USB VersionString Before Upgrade", firstFirmwareVersionText_);

  WriteDisplayOffsetGroup(results);
  WriteStepGroups(results);
  if (!results.Close()) return LogError(CannotWrite(resultFolder_, results.GetFailure()), kResultFileErrorType);
  return result;
}

void KestiIntegrationTestApp::WriteRunFacts(H5Results &results, int result) {
  const wxString productName = wxString::Format("%s-%.4x", productName_, kTouchProductId);
  results.WriteHeader(productName, StationTypeName(variant_), kSwRevision, GetStartDate(), GetStartTime(),
                      GetSerialNumber());
  // Copied and emptied in one step, so a line a device thread adds meanwhile
  // is neither lost nor left for the next unit's file.
  if (result == 2) {
    results.WriteStringArray("Debug Log", DebugLog::Get().Take());
  } else {
    DebugLog::Get().Clear();
  }
  results.WriteString("Execution Time", GetExecutionTime());
  results.WriteString("Test Result", GetResultName(result));
  // The device's own error enters the run log (and the file's copy of it)
  // without changing the result.
  if (deviceLogErrorFound_)
    LogError(wxString::Format("(QVPError: %s)", deviceLogErrorText_), kDeviceLogErrorType);
  results.WriteStringArray("Result Log", GetRunLog());
  results.WriteString("Production Packet Version", kProductionPacketVersion);
  results.WriteString("Touch Firmware Version", kFirmwareVersionText);
  results.WriteAttribute("Touch Firmware Version", "0", "Firmware installed in test station");
  if (variant_ == kIntegration || variant_ == kServiceCentre)
    results.WriteString("ServiceCenterMode", variant_ == kServiceCentre ? "YES" : "NO");
  results.WriteString("BatchMode", IsBatchMode() ? "YES" : "NO");
  results.WriteString("RF Test", !activePenConfigured_ ? "Not supported" : rfTestEnabled_ ? "Enabled" : "Disabled");
}

void KestiIntegrationTestApp::WriteDisplayOffsetGroup(H5Results &results) {
  results.CreateGroup("_DisplayOffsetTest");
  results.WriteString("_DisplayOffsetTest/DisplayOffsetCalibration",
                      offsetCalibrationEnabled_ ? "Enabled" : "Disabled");
  if (!offsetTestEnabled_) {
    results.WriteString("_DisplayOffsetTest/Result", "Disabled");
    return;
  }
  if (offsetTestRun_) {
    const wxString points = "_DisplayOffsetTest/IndividualResult";
    results.WriteFloatArray(points, 2, 5, offsetResults_.data());
    WriteColumnNames(results, points);
    for (int row = 0; row < 5; ++row) results.WriteAttribute(points, wxString::Format("row=%d", row), kPointNames[row]);
    const wxString average = "_DisplayOffsetTest/AverageResult";
    results.WriteFloatArray(average, 2, 1, offsetResults_.data() + 10);
    WriteColumnNames(results, average);
  }
  results.WriteString("_DisplayOffsetTest/OffsetPointLimit", wxString::FromCDouble(offsetPointLimit_, 6));
  results.WriteString("_DisplayOffsetTest/OffsetAverageLimit", wxString::FromCDouble(offsetAverageLimit_, 6));
  results.WriteString("_DisplayOffsetTest/Result",
                      !offsetTestRun_ ? "NOTRUN" : offsetTestPassed_ ? "PASS" : "FAIL");
  results.WriteString("_DisplayOffsetTest/CalibrationAppVersion", offsetText_);
}

std::vector<KestiIntegrationTestApp::ResultGroupWriter> KestiIntegrationTestApp::ResultGroupWriters() {
  std::vector<ResultGroupWriter> writers = {
      {"identity record", [this](H5Results &r) { asicIdentity_.WriteResults(r); }},
      {"measurement record", [this](H5Results &r) { wrapper_.SaveResult(r); }},
      {"Sdiff noise group", [this](H5Results &r) { sdiffNoise_.SaveResult(r); }},
      {"short/long-side signal group", [this](H5Results &r) { signalLevelSSLL_.SaveResult(r); }},
      {"component signal-level group", [this](H5Results &r) { signalLevel_.SaveResult(r); }},
      {"detector noise group", [this](H5Results &r) { detectorNoise_.SaveResult(r); }},
      {"same-side neighbour group", [this](H5Results &r) { neighbour_.SaveResult(r); }},
  };
  if (coneWarpEnabled_) writers.push_back({"cone warp", [this](H5Results &r) { coneWarp_.SaveResult(r); }});
  if (rfTestEnabled_ && activePenConfigured_ && variant_ != kServiceCentre)
    writers.push_back({"active-pen group", [this](H5Results &r) { activePen_.SaveResult(r); }});
  return writers;
}

void KestiIntegrationTestApp::WriteStepGroups(H5Results &results) {
  for (const ResultGroupWriter &writer : ResultGroupWriters()) {
    // The library has printed its own report of the failure already.
    try {
      writer.write(results);
    } catch (const H5::Exception &e) {
      std::fprintf(stderr, "Result file: the %s was not written completely (%s)\n", writer.what,
                   e.getCDetailMsg());
    } catch (const std::exception &e) {
      std::fprintf(stderr, "Result file: the %s was not written completely (%s)\n", writer.what, e.what());
    }
  }
}
