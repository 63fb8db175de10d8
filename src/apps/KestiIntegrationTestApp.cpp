#include "apps/KestiIntegrationTestApp.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/regex.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "apps/ErrorViewOrder.h"
#include "station/CommtestDialog.h"
#include "station/CommtestLog.h"
#include "station/ConfigurationDialog.h"
#include "station/IntegrationTestUserConfig.h"
#include "station/StationRegex.h"
#include "station/StepViewValues.h"
#include "station/TopFrame.h"
#include "station/TouchModuleTestUserConfig.h"
#include "station/WarpalyzerDialog.h"
#include "testengine/ConfigFile.h"
#include "views/CommunicationErrorViewDialog.h"
#include "views/ComponentNoiseErrorViewDialog.h"
#include "views/ConeWarpErrorViewDialog.h"
#include "views/DisplayOffsetErrorViewDialog.h"
#include "views/ErrorViewDialog.h"
#include "views/NeighbourErrorViewDialog.h"
#include "views/SSLLErrorViewDialog.h"
#include "views/SdiffErrorViewDialog.h"

namespace {

// Every start-up error is a setup error.
constexpr int kSetupErrorType = 4;

constexpr const char *kIntegrationHeading = KestiIntegrationTestApp::kIntegrationStationType;
constexpr const char *kModuleHeading = KestiIntegrationTestApp::kModuleStationType;
constexpr const char *kModuleIqcHeading = KestiIntegrationTestApp::kModuleIqcStationType;

int FirmwareVersionNumber(const wxString &text) {
  long number = 0;
  text.Mid(1, 4).ToLong(&number, 10);
  return static_cast<int>(number);
}

// Clears a flag when it goes out of scope, however the scope is left.
class FlagGuard {
 public:
  explicit FlagGuard(bool &flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard &) = delete;
  FlagGuard &operator=(const FlagGuard &) = delete;

 private:
  bool &flag_;
};

// Whether the system can open a file by this path: PATH_MAX counts the
// closing null.
bool FitsSystemPath(const wxString &path) { return path.utf8_string().size() < PATH_MAX; }

// A folder named relative to the working folder, as a full path when the
// system can open one that long. From a working folder deeper than that the
// name stays relative: it still works there, where the full path would not.
wxString AbsoluteWhereItFits(const wxString &path) {
  wxFileName folder = wxFileName::DirName(path);
  if (folder.IsAbsolute()) return folder.GetPath();
  // The toolkit's own look-up of the working folder has a fixed limit, and
  // complains when it is reached.
  std::error_code error;
  const std::string workingFolder = std::filesystem::current_path(error).string();
  if (error || workingFolder.empty()) return folder.GetPath();
  wxFileName absolute = folder;
  absolute.MakeAbsolute(wxString::FromUTF8(workingFolder));
  const wxString full = absolute.GetPath();
  return FitsSystemPath(full) ? full : folder.GetPath();
}

}  // namespace

wxBEGIN_EVENT_TABLE(KestiIntegrationTestApp, ProdStationBase)
  EVT_MENU(wxID_ANY, KestiIntegrationTestApp::OnMenu)
  EVT_COMMAND(wxID_ANY, EVT_RUN_COMMTEST, KestiIntegrationTestApp::OnRunCommtest)
wxEND_EVENT_TABLE()

KestiIntegrationTestApp::KestiIntegrationTestApp()
    : ProdStationBase(wxString(kIntegrationHeading) + " " + kStationTag, kIntegrationHeading, 5),
      firmwareVersion_(FirmwareVersionNumber(kFirmwareVersionText)),
      asicIdentity_(0, 0),
      parameters_(QVIntegrationTestWrapper::DefaultIntegrationTestParameters()),
      detectorNoise_(&wrapper_),
      signalLevel_(&wrapper_),
      signalLevelSSLL_(&wrapper_),
      sdiffNoise_(&wrapper_, false),
      activePen_(&wrapper_),
      neighbour_(&wrapper_),
      coneWarp_(&wrapper_) {
  AddCmdLineEntry({wxCMD_LINE_SWITCH, "r", "no-rf", "Disable radio frequency test", wxCMD_LINE_VAL_NONE,
                   wxCMD_LINE_PARAM_OPTIONAL});
  AddCmdLineEntry({wxCMD_LINE_SWITCH, "w", "no-warp", "Disable warp test (batch mode only)", wxCMD_LINE_VAL_NONE,
                   wxCMD_LINE_PARAM_OPTIONAL});
  ResetRunState();
}

KestiIntegrationTestApp::~KestiIntegrationTestApp() = default;

// ---------------------------------------------------------------- Start-up

bool KestiIntegrationTestApp::OnInit() {
  const bool started = ProdStationBase::OnInit();
  if (!started) return false;
  configureItemId_ = AddMenuItem("Configure", "Edit", wxEmptyString);
  LoadSetup(GetConfigFileName(kSetupFileName));
  // A setup error keeps the program up: it shows the failed initialisation.
  return started;
}

bool KestiIntegrationTestApp::OnCmdLineParsed(wxCmdLineParser &parser) {
  if (!ProdStationBase::OnCmdLineParsed(parser)) return false;
  if (parser.Found("no-rf")) rfTestEnabled_ = false;
  // Without batch mode an operator decides at the jig; the switch is for
  // unattended runs only.
  if (parser.Found("no-warp") && IsBatchMode()) {
    noWarpSwitch_ = true;
    coneWarpEnabled_ = false;
  }
  return true;
}

bool KestiIntegrationTestApp::SetupError(const wxString &text) {
  LogError(text, kSetupErrorType);
  ShowInitFailedView();
  return false;
}

wxString KestiIntegrationTestApp::SettingsPath() const { return UserConfig::GetConfigPath(kSettingsFileName); }

bool KestiIntegrationTestApp::LoadSetup(const wxString &setupFileName) {
  // Start-up state: what the constructor and the command line left.
  productName_ = kDefaultProductName;
  variant_ = kIntegration;
  settings_.reset();
  coneWarpEnabled_ = !noWarpSwitch_;
  offsetPointLimit_ = offsetAverageLimit_ = -1.0;
  resultFolder_.clear();
  resultFolderAsGiven_.clear();
  testInputFile_.clear();

  ConfigFile setup(setupFileName);
  const wxString testSetup = setup.GetString("TestSetup");
  if (testSetup.empty()) return SetupError("Setup file not found");

  const wxString overrideName = setup.GetString("OverrideProductName");
  if (!overrideName.empty()) productName_ = overrideName;
  if (setup.GetString("NoWarp").Lower() == "yes") {
    productName_ += " [NOWARP]";
    coneWarpEnabled_ = false;
  }
  PostStatusText(productName_);

  // The comparison is exact: "sc" is the integration station.
  const wxString mode = setup.GetString("TestMode");
  wxString heading = kIntegrationHeading;
  if (mode == "SC") {
    variant_ = kServiceCentre;
    settings_ = std::make_unique<IntegrationTestUserConfig>(SettingsPath(), true);
    coneWarpEnabled_ = false;
  } else if (mode == "MODULE") {
    variant_ = kTouchModule;
    heading = kModuleHeading;
    settings_ = std::make_unique<TouchModuleTestUserConfig>(SettingsPath());
  } else if (mode == "MODULE_IQC") {
    variant_ = kTouchModuleIqc;
    heading = kModuleIqcHeading;
    settings_ = std::make_unique<TouchModuleTestUserConfig>(SettingsPath());
  } else {
    settings_ = std::make_unique<IntegrationTestUserConfig>(SettingsPath(), false);
  }
  SetTitles(heading + " " + kStationTag, variant_ == kServiceCentre ? heading + " [SC]" : heading);

  if (!ReadTestSetup(testSetup)) return false;

  const wxString resultPath = setup.GetString("ResultPath");
  resultFolder_ = EnsureFolder(resultPath.empty() ? resultPath : AbsoluteWhereItFits(resultPath));
  if (!resultFolder_.empty()) resultFolderAsGiven_ = EnsureFolder(resultPath);

  testInputFile_ = GetTestInputFileName();
  if (testInputFile_.empty()) testInputFile_ = setup.GetString("QVData");
  if (!testInputFile_.empty()) {
    std::fputs(("QVDataFileName=" + testInputFile_ + "\n").utf8_str().data(), stdout);
    std::fflush(stdout);
    // A recording has no jig on it.
    coneWarpEnabled_ = false;
  }

  EnableSerialNumberEntry(true);
  // DebugConsole asks for a console window for the debug output; standard
  // output already is the console here, so the key has nothing to open.
  return true;
}

bool KestiIntegrationTestApp::ReadTestSetup(const wxString &path) {
  ConfigFile setup(path);
  if (setup.GetCount() == 0) return SetupError("Setup file is empty");

  // Step limits in the order the station has always read them; the first
  // missing one stops the start-up.
  const bool serviceCentre = variant_ == kServiceCentre;
  if (!signalLevel_.ReadSetup(setup, serviceCentre ? 3 : 1, serviceCentre))
    return SetupError("Missing setup parameters (signal level)");
  if (!detectorNoise_.ReadSetup(setup)) return SetupError("Missing setup parameters (detector noise)");
  long frames = 0;
  if (!setup.GetInt("AnalyzeFrames", &frames)) return SetupError("Missing setup parameters (Analyze frames)");
  analyzeFrames_ = static_cast<int>(frames);
  if (!sdiffNoise_.ReadSetup(setup, &parameters_)) return SetupError("Missing setup parameters (Sdiff noise)");
  if (!signalLevelSSLL_.ReadSetup(setup)) return SetupError("Missing setup parameters (SSLL signal)");
  if (!neighbour_.ReadSetup(setup)) return SetupError("Missing setup parameters (Neighbour test)");
  parameters_.neighbourMeritLimit = neighbour_.GetLimit();
  if (coneWarpEnabled_ && !coneWarp_.ReadSetup(setup, &parameters_))
    return SetupError("Missing setup parameters (Cone warp test)");
  // Missing pen limits are reported when the pen is judged. The step reads
  // them as the station starts, so one a setup lacks stays unread (a step
  // keeps limits of its own when read again).
  activePen_ = ActivePenTest(&wrapper_);
  activePen_.ReadSetup(setup);

  offsetPointLimit_ = offsetAverageLimit_ = -1.0;
  if (settings_ && settings_->HasDefault(UserConfigKey::OffsetTestEnabled)) {
    if (!setup.GetDouble("OffsetPointLimit", &offsetPointLimit_) ||
        !setup.GetDouble("OffsetAverageLimit", &offsetAverageLimit_))
      return SetupError("Missing setup parameters (DisplayOffsetTest)");
  }
  return true;
}

// ---------------------------------------------------------------- Run state

void KestiIntegrationTestApp::ResetRunState() {
  commTestPassed_ = false;
  commMessage_.clear();
  deviceLogErrorFound_ = false;
  scanControllerCount_ = 0;
  asicIdentity_.Clear();
  wrapper_.Reset();
  coneWarp_.Reset();
  detectorNoise_.Reset();
  signalLevel_.Reset();
  signalLevelSSLL_.Reset();
  activePen_.Reset();
  sdiffNoise_.Reset();
  displayOffsetX_ = displayOffsetY_ = 0.0f;
  neighbour_.Reset();
  offsetTestRun_ = offsetTestPassed_ = false;
  offsetResults_.fill(std::numeric_limits<float>::quiet_NaN());
}

// ---------------------------------------------------------------- Hooks

// RunTest: IntegrationTestSequence.cpp; ValidateDevice: DeviceValidation.cpp.

// WriteResultFile: ResultFile.cpp; RunDisplayOffsetTest: DisplayOffsetTest.cpp.

void KestiIntegrationTestApp::ShowProductName() { PostStatusText(productName_); }

int KestiIntegrationTestApp::PostProcessResult(int result) {
  if (offsetTestEnabled_ && (result == 0 || forceOffsetTest_)) return RunDisplayOffsetTest();
  return result;
}

bool KestiIntegrationTestApp::ValidateSerialNumber(const wxString &serial) {
  wxString pattern = "^.+$";
  if (settings_ && settings_->HasDefault(UserConfigKey::SerialNumberPattern))
    settings_->ReadString(UserConfigKey::SerialNumberPattern, &pattern);
  return ValidateWithPattern(pattern, serial);
}

bool KestiIntegrationTestApp::ValidateWithPattern(const wxString &pattern, const wxString &serial) {
  wxRegEx regex;
  if (CompileStationRegex(regex, pattern)) return regex.Matches(serial);
  if (IsBatchMode()) {
    std::fputs("ERROR: Invalid serial number validation pattern!", stdout);
    std::fflush(stdout);
  } else {
    wxMessageBox("Invalid serial number validation pattern!", "Error", wxOK | wxICON_ERROR | wxCENTRE);
  }
  return false;
}

bool KestiIntegrationTestApp::ShowErrorViews(bool requestedByHotKey) {
  for (const ErrorViewStep &step : ErrorViewOrder(failureFlags_)) OpenErrorView(step);
  return true;
}

void KestiIntegrationTestApp::OpenErrorView(const ErrorViewStep &step) {
  wxWindow *parent = GetFrame();
  switch (step.kind) {
    case ErrorViewKind::ConeWarp: {
      ConeWarpErrorViewDialog view(parent, ConeWarpViewValues(&coneWarp_), step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::DisplayOffset: {
      DisplayOffsetErrorViewDialog view(parent, offsetResults_.data(), static_cast<int>(offsetResults_.size()),
                                        offsetPointLimit_, offsetAverageLimit_, step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::ComponentNoise: {
      ComponentNoiseErrorViewDialog view(parent, geometry_, DetectorNoiseViewValues(geometry_, detectorNoise_),
                                         step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::Neighbour: {
      NeighbourErrorViewDialog view(
          parent, geometry_,
          ComponentSignalViewValues(geometry_, signalLevel_, step.withNeighbourStep ? &neighbour_ : nullptr),
          step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::ShortLongSide: {
      SSLLErrorViewDialog view(parent, geometry_,
                               SSLLViewValues(geometry_, signalLevelSSLL_, signalLevel_, detectorNoise_),
                               step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::Sdiff: {
      SdiffErrorViewDialog view(parent, SdiffViewValues(sdiffNoise_), step.moreFollows);
      view.ShowModal();
      return;
    }
    case ErrorViewKind::Communication: {
      CommunicationErrorViewDialog view(parent, geometry_, breakPosition_);
      view.ShowModal();
      return;
    }
  }
}

// ---------------------------------------------------------------- Tools

wxString KestiIntegrationTestApp::GetCommtestLogFolder() const {
  // Its logs' names all have one length: a log fits where any one does.
  const wxString folder = CommtestLogFolder(resultFolder_);
  if (resultFolderAsGiven_.empty() || FitsSystemPath(CommtestLogPath(folder, wxDateTime::Now()))) return folder;
  return CommtestLogFolder(resultFolderAsGiven_);
}

wxString KestiIntegrationTestApp::PathInResultFolder(const wxString &name) const {
  const auto in = [&name](const wxString &folder) { return folder + (folder.EndsWith("/") ? "" : "/") + name; };
  const wxString full = in(resultFolder_);
  if (resultFolderAsGiven_.empty() || FitsSystemPath(full)) return full;
  return in(resultFolderAsGiven_);
}

bool KestiIntegrationTestApp::OnHotKey(int key) {
  if (toolOpen_) return false;
  FlagGuard open(toolOpen_);
  return OpenTool(key);
}

bool KestiIntegrationTestApp::OpenTool(int key) {
  switch (key) {
    case 'W':
      OpenWarpalyzer();
      return true;
    case 'C':
      OpenCommtest();
      return true;
  }
  return false;
}

void KestiIntegrationTestApp::OpenCommtest() { OpenCommtestTool(GetFrame(), this, GetCommtestLogFolder()); }

void KestiIntegrationTestApp::OpenWarpalyzer() {
  WarpalyzerDialog dialog(GetFrame(), &signalLevelSSLL_, &coneWarp_, &geometry_);
  dialog.ShowModal();
}

// The error view's request: it comes after the view has closed, so no tool
// is open and the flag is not looked at.
void KestiIntegrationTestApp::OnRunCommtest(wxCommandEvent &event) { OpenCommtest(); }

// ---------------------------------------------------------------- Menu

void KestiIntegrationTestApp::OnMenu(wxCommandEvent &event) {
  if (event.GetId() != configureItemId_) {
    event.Skip();
    return;
  }
  // Start-up stopped before the settings existed: there is nothing to configure.
  if (settings_) ShowConfigurationDialog(GetFrame(), settings_.get());
}
