// The application of teststation: the station shell filled with the
// integration test of one unit.
//
// One program serves four station variants, chosen by the setup file's
// TestMode: the integration test, the same in service-centre mode ("SC"), the
// touch-module test ("MODULE") and the touch-module incoming-quality test
// ("MODULE_IQC"). At start-up the application reads the setup file
// (integration-test-config.txt, or the file given with --config-file) and the
// test setup file it names, creates the variant's settings and lets each test
// step read its limits. A setup error is logged as a setup error (type 4) and
// leaves the station up, showing its failed initialisation.
//
// The application owns the measurement wrapper, its parameters, the test
// steps, the scan-controller identities, the geometry and the settings for
// the life of the program, and the state of the current run that the test
// sequence fills and the result file and the result views read.
//
// Threads: everything here runs on the GUI thread except RunTest and
// ValidateDevice (the shell's workers). The per-run members are written by the
// running test and read on the GUI thread after it ended; the shell never
// starts a run while another is active.
#pragma once

#include <wx/cmdline.h>
#include <wx/string.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "apps/ErrorViewOrder.h"
#include "comm/BrokenConnection.h"
#include "comm/SystemGeometry.h"
#include "station/ProdStationBase.h"
#include "station/UserConfig.h"
#include "testengine/ActivePenTest.h"
#include "testengine/AsicIdentity.h"
#include "testengine/ConeWarp.h"
#include "testengine/DetectorNoiseTest.h"
#include "testengine/IntegrationTestParameters.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/SameSideNeighbour.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"

class H5Results;

// What the judgments of a run read of its test steps once every step has
// run: each step's own answers, gathered in one place.
struct StepVerdicts {
  bool componentPassed = false;  // SignalLevelED::GetErrorText
  wxString componentText;        // ... and the text it gave
  bool detectorNoisePassed = false;
  int ssllState = 0;
  int sdiffState = 0;
  int neighbourState = 0;
  bool coneWarpJudged = false;  // the cone-warp test is on
  int coneWarpState = 0;
  bool coneLLGood = false;  // LL below its limit and above its low limit
  bool coneSSGood = false;  // SS likewise
  bool penJudged = false;   // the RF test is on and the unit has a pen
  bool penLimitsSet = false;
  bool penPassed = false;
  wxString penLimitText;
};

class KestiIntegrationTestApp : public ProdStationBase {
 public:
  enum Variant { kIntegration = 0, kServiceCentre = 1, kTouchModule = 2, kTouchModuleIqc = 3 };

  static constexpr const char *kSetupFileName = "integration-test-config.txt";
  static constexpr const char *kSettingsFileName = "user.config";
  static constexpr const char *kDefaultProductName = "RQ-VN74";
  // The tag of this station's build in every frame title.
  static constexpr const char *kStationTag = "[20200623D]";
  // The station type of each variant: the window's heading and the result
  // file's "Test Station Type".
  static constexpr const char *kIntegrationStationType = "Korvalen Integration Test Station";
  static constexpr const char *kModuleStationType = "Korvalen Touch Module Test Station";
  static constexpr const char *kModuleIqcStationType = "Korvalen Touch Module IQC Test Station";
  // The version of the touch firmware built into the station, as its release
  // text; the number after the "v" is what the device's release is compared with.
  static constexpr const char *kFirmwareVersionText = "v6616";

  KestiIntegrationTestApp();
  ~KestiIntegrationTestApp() override;

  // ---- Framework
  bool OnInit() override;
  bool OnCmdLineParsed(wxCmdLineParser &parser) override;

  // Reads the setup file and the test setup file it names, picks the variant
  // and creates its settings, and lets the steps read their limits. A setup
  // error is logged (type 4) and shows the failed initialisation; false then.
  bool LoadSetup(const wxString &setupFileName);

  // ---- Hooks of the shell
  int RunTest() override;
  void ShowProductName() override;
  int PostProcessResult(int result) override;
  bool ValidateSerialNumber(const wxString &serial) override;
  int ValidateDevice() override;
  int WriteResultFile(int result) override;
  bool ShowErrorViews(bool requestedByHotKey) override;
  bool OnHotKey(int key) override;

  // Clears the state of a run: called before every run.
  void ResetRunState();
  // Loads the system geometry over the bridge once per program run; false
  // (with the error logged, type 11 or 12) when there is none.
  bool SetupGeometry();
  // Searches the bridge's scan-controller chain for broken or shorted links
  // and counts the controllers, in up to five attempts; false with the reason
  // in errorText when every attempt failed.
  bool CommunicationTest(int &count, BrokenConnectionResult &result, EmitterDriverType &driverType,
                         wxString &errorText);
  // The display-offset test with the external calibration program: 0 PASS,
  // 1 FAIL, 2 ERROR.
  virtual int RunDisplayOffsetTest();
  // The calibration program: alignrunner/alignrunner in the working folder,
  // else beside the executable, unless another path was set (it writes its
  // result into its own folder).
  wxString GetCalibrationProgramPath() const;
  void SetCalibrationProgramPath(const wxString &path) { calibrationProgramPath_ = path; }
  // The name of a unit's result file, or an empty text when the serial
  // number would not stay one name in the result folder.
  static wxString ResultFileName(int variant, const wxString &serial, const wxString &startStamp,
                                 const wxString &resultName);
  static const char *StationTypeName(int variant);

  // The board-communication tool's log folder: "Boardcomm_test_logs" in the
  // result folder, or "./Boardcomm Logs" without one.
  wxString GetCommtestLogFolder() const;
  // The path of the file `name` in the result folder: the full one where the
  // system can open a path that long, else the one relative to the working
  // folder (a deep working folder), which still reaches it.
  wxString PathInResultFolder(const wxString &name) const;

  // ---- What the run, the result file and the views read
  int GetVariant() const { return variant_; }
  bool IsServiceCentre() const { return variant_ == kServiceCentre; }
  const wxString &GetProductName() const { return productName_; }
  UserConfig *GetSettings() const { return settings_.get(); }
  bool IsConeWarpEnabled() const { return coneWarpEnabled_; }
  bool IsRfTestEnabled() const { return rfTestEnabled_; }
  const wxString &GetResultFolder() const { return resultFolder_; }
  const wxString &GetTestInputFile() const { return testInputFile_; }
  int GetAnalyzeFrames() const { return analyzeFrames_; }
  double GetOffsetPointLimit() const { return offsetPointLimit_; }
  double GetOffsetAverageLimit() const { return offsetAverageLimit_; }
  int GetFirmwareVersion() const { return firmwareVersion_; }
  int GetConfigureItemId() const { return configureItemId_; }
  int GetFailureFlags() const { return failureFlags_; }
  bool IsActivePenConfigured() const { return activePenConfigured_; }
  float GetDisplayOffsetX() const { return displayOffsetX_; }
  float GetDisplayOffsetY() const { return displayOffsetY_; }
  bool IsCommTestPassed() const { return commTestPassed_; }
  const wxString &GetCommMessage() const { return commMessage_; }
  int GetCommAttempts() const { return commAttempts_; }
  int GetBreakPosition() const { return breakPosition_; }
  int GetScanControllerCount() const { return scanControllerCount_; }
  bool IsDeviceLogErrorFound() const { return deviceLogErrorFound_; }
  const wxString &GetDeviceLogErrorText() const { return deviceLogErrorText_; }
  const wxString &GetDeviceProductString() const { return deviceProductString_; }
  const wxString &GetDeviceProductIdText() const { return deviceProductIdText_; }
  const wxString &GetDeviceFirmwareVersionText() const { return deviceFirmwareVersionText_; }
  const wxString &GetFirstFirmwareVersionText() const { return firstFirmwareVersionText_; }
  const std::array<float, 12> &GetOffsetResults() const { return offsetResults_; }
  const wxString &GetOffsetText() const { return offsetText_; }
  bool IsOffsetTestRun() const { return offsetTestRun_; }
  bool IsOffsetTestPassed() const { return offsetTestPassed_; }
  const IntegrationTestParameters &GetParameters() const { return parameters_; }
  QVIntegrationTestWrapper &GetWrapper() { return wrapper_; }
  SystemGeometry &GetGeometry() { return geometry_; }
  AsicIdentity &GetAsicIdentity() { return asicIdentity_; }
  DetectorNoiseTest &GetDetectorNoise() { return detectorNoise_; }
  SignalLevelED &GetSignalLevel() { return signalLevel_; }
  SignalLevelSSLL &GetSignalLevelSSLL() { return signalLevelSSLL_; }
  SdiffNoise &GetSdiffNoise() { return sdiffNoise_; }
  ActivePenTest &GetActivePen() { return activePen_; }
  SameSideNeighbour &GetNeighbour() { return neighbour_; }
  ConeWarp &GetConeWarp() { return coneWarp_; }

 protected:
  // Where the settings file lies: beside the executable.
  virtual wxString SettingsPath() const;
  // Opens the modal tool dialog of a hot key; false when the key has none.
  virtual bool OpenTool(int key);
  // The board-communication tool over the station window.
  void OpenCommtest();
  // The warp analyser over the station window.
  void OpenWarpalyzer();
  // One result view over the station window, modal.
  void OpenErrorView(const ErrorViewStep &step);

  // One group writer of the result file, named for the report of a failure.
  struct ResultGroupWriter {
    const char *what;
    std::function<void(H5Results &)> write;
  };
  // The group writers of this run's result file, in their order.
  virtual std::vector<ResultGroupWriter> ResultGroupWriters();
  // What the steps answer once they have judged the run's measurement.
  virtual StepVerdicts ReadStepVerdicts();

  // ---- Event handlers (the application's table; it chains to the shell's)
  void OnMenu(wxCommandEvent &event);
  void OnRunCommtest(wxCommandEvent &event);

  // ---- Start-up and settings
  wxString productName_ = kDefaultProductName;
  int firmwareVersion_;
  wxString calibrationProgramPath_;
  wxString resultFolder_;          // as a full path where the folder's own path fits
  wxString resultFolderAsGiven_;   // as the settings name it, relative to the working folder or not
  wxString testInputFile_;
  std::unique_ptr<UserConfig> settings_;
  int configureItemId_ = wxID_NONE;
  int variant_ = kIntegration;
  int analyzeFrames_ = 0;
  double offsetPointLimit_ = -1.0;
  double offsetAverageLimit_ = -1.0;
  bool rfTestEnabled_ = true;
  bool coneWarpEnabled_ = true;
  // The "no-warp" switch in batch mode; start-up keeps the cone-warp test off then.
  bool noWarpSwitch_ = false;

  // ---- The run (the test sequence fills it)
  AsicIdentity asicIdentity_;
  SystemGeometry geometry_;
  bool activePenConfigured_ = false;
  float displayOffsetX_ = 0.0f;
  float displayOffsetY_ = 0.0f;
  std::array<float, 12> offsetResults_{};
  wxString offsetText_;
  bool offsetTestEnabled_ = false;
  bool forceOffsetTest_ = false;
  bool offsetTestRun_ = false;
  bool offsetTestPassed_ = false;
  bool offsetCalibrationEnabled_ = false;
  bool neighbourTestEnabled_ = false;
  wxString deviceProductString_ = "N/A";
  wxString deviceProductIdText_ = "N/A";
  wxString deviceFirmwareVersionText_ = "N/A";
  wxString firstFirmwareVersionText_ = "N/A";
  bool commTestPassed_ = false;
  wxString commMessage_;
  int commAttempts_ = 0;
  bool deviceLogErrorFound_ = false;
  wxString deviceLogErrorText_;
  int breakPosition_ = 0;
  int scanControllerCount_ = 0;
  int failureFlags_ = 0;

  // ---- Measurement and steps
  QVIntegrationTestWrapper wrapper_;
  IntegrationTestParameters parameters_;
  DetectorNoiseTest detectorNoise_;
  SignalLevelED signalLevel_;
  SignalLevelSSLL signalLevelSSLL_;
  SdiffNoise sdiffNoise_;
  ActivePenTest activePen_;
  SameSideNeighbour neighbour_;
  ConeWarp coneWarp_;

 private:
  bool SetupError(const wxString &text);
  bool ReadTestSetup(const wxString &path);
  bool ValidateWithPattern(const wxString &pattern, const wxString &serial);
  // The display-offset test's parts: the result file of the calibration
  // program read and judged, and the calibration written into the device.
  int JudgeOffsetResult(const wxString &resultPath, wxCommandEvent &progress);
  int WriteOffsetCalibration(wxCommandEvent &progress);
  // The result file's own groups.
  void WriteRunFacts(H5Results &results, int result);
  void WriteDisplayOffsetGroup(H5Results &results);
  void WriteStepGroups(H5Results &results);

  // Set while a tool dialog of a hot key is open: one tool at a time.
  bool toolOpen_ = false;

  // The test of one unit fills the run state.
  friend class IntegrationTestSequence;

  wxDECLARE_EVENT_TABLE();
};
