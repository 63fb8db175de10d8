// The integration test of one unit: find the touch device, bring its
// firmware up to the station's, read its product configuration, boot the
// bridge's test firmware into RAM, check the scan-controller chain, measure
// once, let every step judge that measurement, restart the device and look
// at its error log.
//
// Runs on the shell's work thread and touches no window: progress goes out
// as queued events, results as run-log lines.
#include <wx/event.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "apps/KestiIntegrationTestApp.h"
#include "comm/BridgeCommander.h"
#include "comm/QVProtocolClient.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "pds/PdsConfigDevice.h"
#include "pds/pds_numbers.h"
#include "base/qvcleanup.h"
#include "rundata/RunLog.h"
#include "platform/clock.h"
#include "station/StationEvents.h"
#include "testengine/ConeWarpTester.h"
#include "usb/DfuUpgrade.h"
#include "usb/TouchDeviceProbe.h"
#include "usb/firmware_images.h"

namespace {

constexpr int kNormalProductId = 0x008D;
// The id that shows the test firmware is running. After the restart the same id means the unit has
// not left it yet.
constexpr int kBridgeProductId = 0x800E;
constexpr uint16_t kAnyProductId = 0xFFFF;
constexpr int kDfuTimeoutMs = 30000;
constexpr int kActivePenContainer = 6;
constexpr int kDisplayOffsetContainer = 1;
constexpr int kLiveWarmupFrames = 400;
constexpr int kRecordingWarmupFrames = 20;
// Stored as the break position in place of the reported one when the chain is short-circuited.
constexpr int kShortCircuitPosition = 254;
// The loops poll first and sleep after a miss, so these two allow 30 waits of one second, plus the
// time the polls take.
constexpr int kDevicePolls = 30;
constexpr int kDevicePollMs = 1000;
constexpr int kRestartPolls = 100;
constexpr int kRestartPollMs = 100;

// Error types of the run.
constexpr int kCommunicationType = 0;
constexpr int kNotFoundType = 1;
constexpr int kFirmwareType = 2;
constexpr int kDeviceLogType = 3;
constexpr int kSetupType = 4;
constexpr int kConfigurationType = 5;
constexpr int kWrongProductType = 8;
constexpr int kSettingsType = 10;
constexpr int kGeometryType = 11;
constexpr int kUnexpectedStateType = 14;
constexpr int kNoRecoveryType = 15;

// Failure bits of the failure-flag word.
constexpr int kCommunicationBit = 0x002;
// These bits have the same values as those in FailureFlag, from which ErrorViewOrder picks the
// views; the two lists must change together.
constexpr int kSignalLevelBit = 0x004;
constexpr int kSdiffBit = 0x008;
constexpr int kSsllBit = 0x010;
constexpr int kNeighbourBit = 0x020;
constexpr int kConeWarpBit = 0x040;
constexpr int kDetectorNoiseBit = 0x080;

// Gives the product id of the device found, or 0 when there is none. The callers then read the
// version and product strings from the same probe.
int PollAny(TouchDeviceProbe &probe) { return probe.Poll(false, false, kAnyProductId, 0, false, 0); }

// "%.4x" of the release read back as a decimal number, up to the first
// letter: the way the station has always compared versions (0x6616 is 6616,
// 0x66a0 is 66).
int ReleaseAsVersion(uint16_t release) {
  const wxString text = wxString::Format("%.4x", release);
  int value = 0;
  for (wxUniChar c : text) {
    // A leading zero does no harm, 0x0450 gives 450, but a release that starts with a letter, such
    // as 0xa100, gives 0.
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<int>(c.GetValue() - '0');
  }
  return value;
}

// Whole-token numbers in the C locale, as the parameter sets are read: the
// user's locale or a trailing letter must not turn a product configuration
// into a different value, and an offset beyond a float's range is no offset.
bool ParseWholeLong(const wxString &text, long *value) {
  int32_t number = 0;
  // On failure the target is left as it was, here and in the float reader below.
  if (!pds::ParseInt(text, &number)) return false;
  *value = number;
  return true;
}
bool ParseWholeFloat(const wxString &text, float *value) {
  double number = 0.0;
  if (!pds::ParseNumber(text, &number)) return false;
  *value = static_cast<float>(number);
  return true;
}

// Ends the wrapper's tester when the measurement is left, on every path: a
// tester left running would go on reading the bus through the restart and
// into the next unit.
class TesterCloser {
 public:
  explicit TesterCloser(QVIntegrationTestWrapper &wrapper) : wrapper_(wrapper) {}
  // HasTester is asked first because the normal way through the measurement has already called
  // Close by the time this runs.
  ~TesterCloser() {
    if (wrapper_.HasTester()) wrapper_.Close();
  }
  // A copy would close the same tester a second time.
  TesterCloser(const TesterCloser &) = delete;
  TesterCloser &operator=(const TesterCloser &) = delete;

 private:
  QVIntegrationTestWrapper &wrapper_;
};

}  // namespace

// One run of the sequence over the application's state. The run's result
// is the last one logged, except that a FAIL once logged keeps the judgments
// failed whatever passes after it.
class IntegrationTestSequence {
 public:
  // The application is held by reference and must outlive the sequence. An object serves one run,
  // as nothing sets failed_ back to false.
  explicit IntegrationTestSequence(KestiIntegrationTestApp &app) : app_(app), probe_(&app) {}
  int Run();

 private:
  // For both readers false means that the error is already in the log, so Run only has to leave
  // with 2.
  bool ReadRunSettings();
  bool ReadProductConfiguration();
  int MeasureAndJudge();
  // For the three Run helpers 0 means carry on; any other value is the outcome that the caller
  // hands on.
  int RunCommunicationTest();
  int RunConeWarp();
  int RunSteps();
  // The judges return true once a verdict is logged, be it pass or fail, and false only after an
  // error that ends the judging. A failed test therefore does not keep the later ones from being
  // judged.
  bool JudgeFullList();
  bool JudgeShortList();
  bool JudgeSignalLevel();
  bool JudgeDetectorNoise(const wxString &passLine);
  bool JudgeSsll();
  bool JudgeSdiff(const wxString &name);
  bool JudgeNeighbour();
  bool JudgeConeWarp();
  bool JudgeActivePen();
  int RestartDevice(int result);

  void Pass(const wxString &line) { app_.LogPass(line); }
  // Records a failure for good: failed_ decides the result after all judgments are in. Bit 0 is
  // for callers that have no bit to add, such as the pen, or have set it already, such as cone
  // warp; flags and pending views then stay untouched.
  void Fail(const wxString &line, int bit) {
    app_.LogFail(line);
    failed_ = true;
    if (bit != 0) {
      app_.failureFlags_ |= bit;
      app_.SetErrorViewsPending(true);
    }
  }
  int LogError(const wxString &text, int type) { return app_.LogError(text, type); }
  void PostTestProgress(const wxString &text, int phase) { app_.PostTestProgress(text, phase); }
  void PostTestSubProgress(int value) { app_.PostTestSubProgress(value); }

  KestiIntegrationTestApp &app_;
  TouchDeviceProbe probe_;
  wxCommandEvent progress_{EVT_TEST_SUBPROGRESS, 0};
  // Filled at the end of RunSteps and read by the judges, which must not run before it.
  StepVerdicts verdicts_;
  bool failed_ = false;
};

int KestiIntegrationTestApp::RunTest() {
  // A new object for each run, so that neither a failure nor the verdicts of the previous unit
  // carry over.
  IntegrationTestSequence sequence(*this);
  return sequence.Run();
}

// Takes one snapshot of all step results, so that the judges work on plain values and do not ask
// the steps again. It has meaning only after the steps have run.
StepVerdicts KestiIntegrationTestApp::ReadStepVerdicts() {
  StepVerdicts v;
  v.componentPassed = signalLevel_.GetErrorText(&v.componentText);
  v.detectorNoisePassed = detectorNoise_.IsPassed();
  v.ssllState = signalLevelSSLL_.GetState();
  v.sdiffState = sdiffNoise_.GetState();
  v.neighbourState = neighbour_.GetState();
  v.coneWarpJudged = coneWarpEnabled_;
  v.coneWarpState = coneWarp_.GetState();
  // Good means inside both bounds: below the limit and above the low mark, for LL here and for SS
  // in the next line.
  v.coneLLGood = coneWarp_.IsWarpLLBelowLimit() && coneWarp_.IsWarpLLAboveLow();
  v.coneSSGood = coneWarp_.IsWarpSSBelowLimit() && coneWarp_.IsWarpSSAboveLow();
  // RunSteps also leaves the pen step out for a service centre. That condition is not repeated
  // here, since the short list does not judge the pen.
  v.penJudged = rfTestEnabled_ && activePenConfigured_;
  // A negative value stands for a limit that was not set; 0 counts as set.
  v.penLimitsSet = activePen_.GetRssiLimit() >= 0 && activePen_.GetMinFrameCount() >= 0;
  v.penPassed = activePen_.IsPassed();
  v.penLimitText = activePen_.GetLimitText();
  return v;
}

// Goes through the phases 0 to 5 shown as progress. Up to the RAM boot, a problem simply returns;
// once the bridge has been detected, the result passes through RestartDevice, which may still turn
// a pass into an error.
int IntegrationTestSequence::Run() {
  app_.SetErrorViewsPending(false);
  // Bit 0 belongs to no view: ErrorViewOrder returns an empty list for 1. Failures are added on
  // top, so a failed SSLL test gives 0x011, while a communication failure replaces the whole word.
  app_.failureFlags_ = 1;
  // These texts remain for a run that ends before the device has been identified.
  app_.deviceProductString_ = app_.deviceProductIdText_ = app_.deviceFirmwareVersionText_ = app_.firstFirmwareVersionText_ = "N/A";
  app_.activePenConfigured_ = false;
  // The retries recorded for this unit are its own, also when a recording
  // replaces the communication test.
  app_.commAttempts_ = 0;

  PostTestProgress("Initiating...", 0);
  PostTestSubProgress(0);
  app_.ResetRunState();
  // A cancel request made before the run is dropped; the run itself cannot
  // be cancelled.
  app_.TakeCancelRequest();

  PostTestProgress("Detect Korvalen touch device...", 1);
  if (PollAny(probe_) == 0) return LogError("Failed to detect Korvalen touch device", kNotFoundType);

  if (!ReadRunSettings()) return 2;

  // Kept before any upgrade, because the poll after it reads the strings anew.
  app_.firstFirmwareVersionText_ = probe_.versionString;
  // Only an older device is upgraded; an equal or newer release is left alone. A release with a
  // letter compares low: 0x66a0 counts as 66 and is upgraded when the station has 6616.
  if (app_.firmwareVersion_ > ReleaseAsVersion(probe_.releaseNumber)) {
    PostTestProgress("Upgrade Touch Device Firmware...", 1);
    DfuUpgrade upgrade(BuiltInTouchFirmware(), BuiltInTouchFirmwareSize(), &app_, &progress_, false, kDfuTimeoutMs);
    DfuUpgrade::SetProgressLabel("Touch Firmware");
    if (!upgrade.Upgrade(true)) return LogError("Touch Firmware Upgrade Failed", kFirmwareType);
  }

  int found = 0;
  // Waits for the device to come back after an upgrade. Without an upgrade the loop runs too, and
  // then the first poll normally ends it.
  for (int poll = 0; poll < kDevicePolls; ++poll) {
    found = PollAny(probe_);
    if (found != 0) break;
    clock_sleep_ms(kDevicePollMs);
  }
  if (found == 0) return LogError("No Korvalen touch device found after upgrade", kFirmwareType);
  app_.deviceProductString_ = probe_.productString;
  app_.deviceProductIdText_ = wxString::Format("0x%.4X", found);
  app_.deviceFirmwareVersionText_ = probe_.versionString;
  app_.PostStatusText(app_.productName_ + wxString::Format("\n%s [%s] - v%s", app_.deviceProductString_, app_.deviceProductIdText_,
                                                 app_.deviceFirmwareVersionText_));

  // Must come before the RAM boot, while the unit still runs its own firmware. A device that does
  // not answer the probe is no error: its configuration is skipped and the pen stays unconfigured,
  // so it is not judged.
  if (QVProtocolClient::ProbeDevice(static_cast<uint16_t>(found)) && !ReadProductConfiguration()) return 2;

  if (!RamBootTouchDevice(&app_, &progress_)) return LogError("Failed to load test data", kFirmwareType);
  bool bridgeFound = false;
  for (int poll = 0; poll < kDevicePolls && !bridgeFound; ++poll) {
    // Only the bridge id counts here; a device seen under any other id keeps the loop waiting.
    bridgeFound = PollAny(probe_) == kBridgeProductId;
    if (!bridgeFound) clock_sleep_ms(kDevicePollMs);
  }
  if (!bridgeFound) return LogError("Failed to detect test data", kFirmwareType);

  // From here on every outcome restarts the device, an exception too: it
  // goes on to the shell's worker, which reports it, only after that.
  int result = RunLog::kError;
  // The restart takes the measurement's result and gives back the final one. If the measurement
  // throws, the result is still the error it was set to above.
  qv_call_then_clean_up([&] { result = MeasureAndJudge(); }, [&] { result = RestartDevice(result); });
  return result;
}

// Fills the flags from the station's settings. A key that is absent leaves its flag false and is
// no error; a key that is present but cannot be read ends the run at once, before the flags after
// it are touched.
bool IntegrationTestSequence::ReadRunSettings() {
  struct Setting {
    const char *key;
    bool *flag;
    const char *error;
  };
  const Setting settings[] = {
      {UserConfigKey::OffsetTestEnabled, &app_.offsetTestEnabled_, "Failed to read offset test configuration"},
      {UserConfigKey::OffsetCalibrationEnabled, &app_.offsetCalibrationEnabled_,
       "Failed to read offset calibration configuration"},
      {UserConfigKey::ForceRunOffsetTest, &app_.forceOffsetTest_, "Failed to read force offset test cofiguration"},
      {UserConfigKey::NeighbourTestEnabled, &app_.neighbourTestEnabled_, "Failed to read neighbour test configuration"},
  };
  for (const Setting &setting : settings) {
    *setting.flag = false;
    // Without a settings object, all four flags end up false.
    if (!app_.settings_ || !app_.settings_->HasDefault(setting.key)) continue;
    if (!app_.settings_->ReadBool(setting.key, setting.flag)) {
      LogError(setting.error, kSettingsType);
      return false;
    }
  }
  return true;
}

// Reads the whole configuration first and interprets it only after the connection is closed, so
// that a text that cannot be parsed never leaves the device open. Empty texts mean "not
// configured": no pen and zero offsets.
bool IntegrationTestSequence::ReadProductConfiguration() {
  wxString penText, offsetText;
  {
    PdsConfigDevice config;
    if (!config.Open(&app_, &progress_, 0)) {
      LogError("Config connect failed", kConfigurationType);
      return false;
    }
    // Set between opening and the first query, in the same order as when the offset calibration is
    // written.
    config.SetQueryGuard(qvprotocol::kQueryGuardWord);
    if (!config.QuerySupportedConfigs()) {
      config.Close();
      LogError("Config query support failed", kConfigurationType);
      return false;
    }
    if (!config.ReadAll(&app_, &progress_)) {
      config.Close();
      LogError("Config read from device failed", kConfigurationType);
      return false;
    }
    config.GetConfigText(kActivePenContainer, penText);
    config.GetConfigText(kDisplayOffsetContainer, offsetText);
    config.Close();
  }
  penText.Trim(true).Trim(false);
  offsetText.Trim(true).Trim(false);

  if (!penText.empty()) {
    long pens = 0;
    if (!ParseWholeLong(penText, &pens)) {
      LogError("Product configuration invalid (a-pen)", kConfigurationType);
      return false;
    }
    // A count of 0 or below is valid and means that the unit has no pen to test.
    app_.activePenConfigured_ = pens > 0;
  }

  // Zeroed first, so that a unit without a stored offset does not inherit the one of the unit
  // before it.
  app_.displayOffsetX_ = app_.displayOffsetY_ = 0.0f;
  if (!offsetText.empty()) {
    // The text holds x and y separated by a blank: "0.25 -0.5" gives 0.25 and -0.5. Without a
    // blank, x is the whole text and y is empty.
    wxString x = offsetText.BeforeFirst(' ');
    wxString y = offsetText.Find(' ') == wxNOT_FOUND ? wxString() : offsetText.AfterFirst(' ');
    x.Trim(true);
    y.Trim(true);
    if (!ParseWholeFloat(x, &app_.displayOffsetX_)) {
      LogError("Product configuration invalid (x-offset)", kConfigurationType);
      return false;
    }
    if (!ParseWholeFloat(y, &app_.displayOffsetY_)) {
      LogError("Product configuration invalid (y-offset)", kConfigurationType);
      return false;
    }
  }
  return true;
}

// Returns 0 when no judgment failed, 1 when one did, and an error outcome otherwise. The order
// matters: the chain length from the communication test is needed to read the identity, and the
// tester has to be open for the cone warp run.
int IntegrationTestSequence::MeasureAndJudge() {
  PostTestProgress("Setup Test...", 2);
  PostTestSubProgress(0);
  if (!app_.SetupGeometry()) return LogError("Could not setup system geometry", kGeometryType);

  int warmupFrames = kLiveWarmupFrames;
  // A recording has no chain to check, so the communication test is skipped, the controller count
  // is fixed at 1 and 20 warm-up frames replace the 400 of a live unit.
  if (!app_.testInputFile_.empty()) {
    app_.wrapper_.SetInputFilePath(app_.testInputFile_);
    warmupFrames = kRecordingWarmupFrames;
    app_.scanControllerCount_ = 1;
  } else {
    // Set for live runs too, because the wrapper belongs to the application and could still hold
    // the path of an earlier recording.
    app_.wrapper_.SetInputFilePath(wxString());
    const int outcome = RunCommunicationTest();
    if (outcome != 0) return outcome;
  }

  app_.asicIdentity_ = AsicIdentity(0, app_.scanControllerCount_);
  if (!app_.asicIdentity_.Read()) return LogError("Communication error (store id)", kCommunicationType);

  PostTestProgress("Measuring...", 3);
  PostTestSubProgress(0);
  app_.parameters_.warmupFrames = warmupFrames;
  app_.parameters_.analyzeFrames = app_.analyzeFrames_;
  IntegrationTestParameters parameters = app_.parameters_;
  // Created before Setup, so that a Setup or Measure that fails half way is covered as well.
  TesterCloser closer(app_.wrapper_);
  if (!app_.wrapper_.Setup(parameters, wxString()))
    return LogError("Communication error (integration test setup)", kCommunicationType);
  if (!app_.wrapper_.Measure(&app_, &progress_, true))
    return LogError("Communication error (integration test measure)", kCommunicationType);
  if (app_.coneWarpEnabled_) {
    const int outcome = RunConeWarp();
    if (outcome != 0) return outcome;
  }
  // Closed here and not left to the closer, which would act only after the analysis and the
  // judgments.
  app_.wrapper_.Close();

  PostTestProgress("Analyzing...", 4);
  PostTestSubProgress(0);
  const int runs = RunSteps();
  if (runs != 0) return runs;

  // The variant decides which verdicts count. A variant without a list has its steps run but not
  // judged, and returns 0.
  switch (app_.variant_) {
    case KestiIntegrationTestApp::kIntegration:
    case KestiIntegrationTestApp::kTouchModule:
    case KestiIntegrationTestApp::kTouchModuleIqc:
      if (!JudgeFullList()) return 2;
      break;
    case KestiIntegrationTestApp::kServiceCentre:
      if (!JudgeShortList()) return 2;
      break;
    default:
      break;
  }
  PostTestSubProgress(100);
  return failed_ ? 1 : 0;
}

// Finds the number of scan controllers in the chain. A false from CommunicationTest means that the
// test itself could not be done; otherwise a count of at least 1 is a pass, and a lower one sends
// the search result in connection to the switch below.
int IntegrationTestSequence::RunCommunicationTest() {
  app_.breakPosition_ = -1;
  app_.commTestPassed_ = false;
  int count = 0;
  BrokenConnectionResult connection;
  EmitterDriverType driverType = EmitterDriverTypeOther;
  wxString errorText;
  if (!app_.CommunicationTest(count, connection, driverType, errorText)) return LogError(errorText, kCommunicationType);

  app_.commMessage_ = connection.text;
  if (count >= 1) {
    app_.scanControllerCount_ = count;
    // On a pass the position equals the count: four controllers give 4 for both.
    app_.breakPosition_ = count;
    app_.commTestPassed_ = true;
    app_.LogPass("Communication test");
    return 0;
  }
  app_.breakPosition_ = connection.value2;
  // The count covers the controllers up to and including the reported position: 2 gives 3, and an
  // unknown position of -1 gives 0. It is set before the short-circuit case replaces the position,
  // so 254 never enters the count.
  app_.scanControllerCount_ = app_.breakPosition_ + 1;
  switch (connection.status) {
    case BrokenConnectionResult::StatusShortCircuit:
      app_.breakPosition_ = kShortCircuitPosition;
      // Assigned and not added, so that the communication bit is the only one in the word.
      app_.failureFlags_ = kCommunicationBit;
      app_.SetErrorViewsPending(true);
      return LogError("Short circuit detected, check all connections", kNoRecoveryType);
    case BrokenConnectionResult::StatusBroken:
      // Only a known position, 0 included, sets the flag and opens a view; with an unknown one the
      // log line is all there is.
      if (app_.breakPosition_ >= 0) {
        app_.failureFlags_ = kCommunicationBit;
        app_.SetErrorViewsPending(true);
        return LogError(wxString::Format("Communication link broken (%d)", app_.breakPosition_), kNoRecoveryType);
      }
      return LogError(wxString::Format("Communication link broken, unknown position (%d)", app_.breakPosition_),
                      kNoRecoveryType);
    default:
      return LogError(wxString::Format("FindBrokenConnection: invalid response (%d)", app_.breakPosition_),
                      kUnexpectedStateType);
  }
}

// Reports only whether the guided run could be carried out. Its verdict stays in coneWarp_ and is
// picked up later by ReadStepVerdicts.
int IntegrationTestSequence::RunConeWarp() {
  // The operator-guided run blocks this worker until the jig dialog on the
  // GUI thread is done with it, or until it gave up waiting for that thread;
  // the unit's run then ends here with a line that says so.
  ConeWarpTester tester(&app_.coneWarp_, &app_.geometry_);
  tester.Run();
  if (!tester.GetErrorText().empty())
    return LogError("Cone warp test - " + tester.GetErrorText(), kUnexpectedStateType);
  return 0;
}

// Runs the steps and takes their verdicts but judges nothing. A step that returns false could not
// do its work, which is an error and not a failed test, and ends the run before anything is
// judged.
int IntegrationTestSequence::RunSteps() {
  // Every step judges the one measurement, in this order.
  SystemGeometry *geometry = &app_.geometry_;
  if (!app_.sdiffNoise_.Run(nullptr, nullptr, false))
    return LogError("Communication error (sdiff measure)", kCommunicationType);
  app_.signalLevelSSLL_.SetGeometry(geometry);
  if (!app_.signalLevelSSLL_.Run(nullptr, nullptr, false))
    return LogError("Communication error (ssll measure)", kCommunicationType);
  app_.neighbour_.SetGeometry(geometry);
  if (!app_.neighbour_.Run(nullptr, nullptr, false, app_.neighbourTestEnabled_))
    return LogError("Communication error (neighbour measure)", kCommunicationType);
  PostTestSubProgress(20);
  app_.signalLevel_.SetGeometry(geometry);
  if (!app_.signalLevel_.Run(nullptr, nullptr, false))
    return LogError("Communication error (signal level)", kCommunicationType);
  app_.detectorNoise_.SetGeometry(geometry);
  if (!app_.detectorNoise_.Run(nullptr, nullptr, false))
    return LogError("Communication error (detector noise)", kCommunicationType);
  PostTestSubProgress(40);
  // The conditions are tested from left to right, so the pen step starts only when the pen test is
  // enabled, a pen is configured and this is no service centre.
  if (app_.rfTestEnabled_ && app_.activePenConfigured_ && !app_.IsServiceCentre() &&
      !app_.activePen_.Run(nullptr, nullptr, false))
    return LogError("Active pen test - " + app_.activePen_.GetErrorText(), kNoRecoveryType);
  PostTestSubProgress(60);
  verdicts_ = app_.ReadStepVerdicts();
  // State 3 is dealt with here, before the judging, which is why JudgeConeWarp has no case for it.
  if (verdicts_.coneWarpJudged && verdicts_.coneWarpState == 3)
    return LogError("Communication error (cone warp)", kCommunicationType);
  PostTestSubProgress(80);
  return 0;
}

// Has only pass and fail, so it returns true in both cases and fits into the chain of judges, as
// does JudgeDetectorNoise.
bool IntegrationTestSequence::JudgeSignalLevel() {
  if (verdicts_.componentPassed)
    Pass("Component test");
  else
    Fail(verdicts_.componentText, kSignalLevelBit);
  return true;
}

// The caller gives the pass line because the two lists spell it differently; the failure line is
// the same for both.
bool IntegrationTestSequence::JudgeDetectorNoise(const wxString &passLine) {
  if (verdicts_.detectorNoisePassed)
    Pass(passLine);
  else
    Fail("Detector Noise Test Failed", kDetectorNoiseBit);
  return true;
}

// State 1 is a pass, and 3 and 4 are both failures. Any other state has no verdict and stops the
// judging with an error.
bool IntegrationTestSequence::JudgeSsll() {
  switch (verdicts_.ssllState) {
    case 1:
      Pass("SSLL Signal Test");
      return true;
    case 3:
    case 4:
      Fail("SSLL Signal Test failed", kSsllBit);
      return true;
    default:
      LogError("SSLL Signal Test unknown state", kUnexpectedStateType);
      return false;
  }
}

bool IntegrationTestSequence::JudgeSdiff(const wxString &name) {
  switch (verdicts_.sdiffState) {
    case 1:
      Pass(name);
      return true;
    case 3:
      Fail("Sdiff Noise Level Test failed", kSdiffBit);
      return true;
    default:
      LogError(name + " unknown state", kUnexpectedStateType);
      return false;
  }
}

bool IntegrationTestSequence::JudgeNeighbour() {
  switch (verdicts_.neighbourState) {
    case 1:
      Pass("Neighbour test");
      return true;
    case 3:
      Fail("Neighbour test failed", kNeighbourBit);
      return true;
    default:
      LogError("Neighbour test unknown state", kUnexpectedStateType);
      return false;
  }
}

bool IntegrationTestSequence::JudgeFullList() {
  // The chain stops at the first judge that returns false, so after an unknown state no further
  // verdicts are logged.
  if (!JudgeSignalLevel() || !JudgeDetectorNoise("Detector Noise test") || !JudgeSsll() ||
      !JudgeSdiff("Sdiff Noise Level Test") || !JudgeNeighbour())
    return false;
  if (verdicts_.coneWarpJudged && !JudgeConeWarp()) return false;
  return JudgeActivePen();
}

bool IntegrationTestSequence::JudgeShortList() {
  return JudgeSignalLevel() && JudgeDetectorNoise("Detector Noise Test") && JudgeSsll() &&
         JudgeSdiff("Sdiff Noise Level");
}

// Sets the bit and the pending views in advance and takes them back only on a full pass. The
// failing cases therefore call Fail with 0, and an unknown state leaves both set.
bool IntegrationTestSequence::JudgeConeWarp() {
  const bool pendingBefore = app_.GetErrorViewsPending();
  app_.failureFlags_ |= kConeWarpBit;
  app_.SetErrorViewsPending(true);
  switch (verdicts_.coneWarpState) {
    case 1: {
      const bool ll = verdicts_.coneLLGood;
      const bool ss = verdicts_.coneSSGood;
      if (ll && ss) {
        app_.failureFlags_ &= ~kConeWarpBit;
        // Puts back the earlier value and not false, since a step judged before this one may have
        // a view waiting.
        app_.SetErrorViewsPending(pendingBefore);
        Pass("Cone warp test");
      } else {
        // Names the side that is out of bounds: with LL good the fault is SS, with SS good it is
        // LL, and otherwise both.
        Fail(ll ? "Cone warp test failed SS" : ss ? "Cone warp test failed LL" : "Cone warp test failed LL and SS",
                     0);
      }
      return true;
    }
    case 2:
      Fail("Cone detect timeout", 0);
      return true;
    case 4:
      Fail("Cone offset too large", 0);
      return true;
    case 5:
      Fail("Cone radius diff too large", 0);
      return true;
    default:
      LogError("ConeWarp test unknown state", kUnexpectedStateType);
      return false;
  }
}

bool IntegrationTestSequence::JudgeActivePen() {
  // Only a unit without failures has its pen judged.
  if (failed_ || !verdicts_.penJudged) return true;
  // Limits that were never set are an error of the setup and not a failure of the unit.
  if (!verdicts_.penLimitsSet) {
    LogError("Missing setup parameters (active pen)", kSetupType);
    return false;
  }
  if (verdicts_.penPassed)
    Pass("Active pen test");
  else
    Fail("Active pen test failed (" + verdicts_.penLimitText + ")", 0);
  return true;
}

// Resets the unit out of the test firmware and, only after a pass, waits for its return and checks
// its error log. A result that is not 0 is handed back unchanged.
int IntegrationTestSequence::RestartDevice(int result) {
  PostTestProgress("Restarting Device...", 5);
  PostTestSubProgress(0);
  {
    BridgeCommander bridge;
    // A bridge that cannot be opened is not reported here; after a pass, the polling below shows
    // whether the unit came back.
    if (bridge.Open()) {
      bridge.Reset();
      bridge.Close();
    }
  }
  if (result != 0) return result;

  int found = 0;
  for (int poll = 0; poll < kRestartPolls; ++poll) {
    found = PollAny(probe_);
    // The bridge id may still be seen shortly after the reset, so it does not end the wait. If it
    // is still there after the last poll, it is reported below as the wrong product, 800E.
    if (found != 0 && found != kBridgeProductId) break;
    clock_sleep_ms(kRestartPollMs);
    PostTestSubProgress(2 * poll);
  }
  if (found == 0) return LogError("Failed to detect Korvalen touch device", kNotFoundType);
  if (found != kNormalProductId)
    return LogError(wxString::Format("Wrong product detected (%.4X), expected (%.4X)", found, kNormalProductId),
                    kWrongProductType);

  // The log check is an extra: when the device does not answer the probe or cannot be opened, the
  // pass stands.
  if (!QVProtocolClient::ProbeDevice(kNormalProductId)) return result;
  QVProtocolClient client(TOUCH_VENDOR_ID, kNormalProductId);
  if (!client.Open()) return result;
  const bool read = client.CheckLogForError(app_.deviceLogErrorFound_, app_.deviceLogErrorText_);
  client.Close();
  // Once the client is open, a log that cannot be read, or one that holds an error, turns the pass
  // into an error.
  if (!read) return LogError("Failed error code check", kDeviceLogType);
  if (app_.deviceLogErrorFound_) return LogError("QVP error detected", kDeviceLogType);
  return result;
}
