// The application object of touchtool. It owns what a check run needs for
// the program's lifetime, parses the command line, builds the main window
// and handles the main window's buttons and the events the worker threads
// post back (queued copies) to the GUI thread.
//
// Fields written by a worker thread are read on the GUI thread only after
// that thread's finished event; meanwhile the buttons that could start
// another worker are disabled and the main window refuses to close.
#pragma once

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/cmdline.h>

#include <functional>
#include <memory>
#include <vector>

#include "comm/SystemGeometry.h"
#include "testengine/AsicIdentity.h"
#include "testengine/DetectorNoiseTest.h"
#include "testengine/IntegrationTestParameters.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/SdiffNoise.h"
#include "testengine/SignalLevelED.h"
#include "testengine/SignalLevelSSLL.h"
#include "touchtool/CaptureFrames.h"
#include "touchtool/SaveResult.h"
#include "touchtool/TestOutcome.h"
#include "touchtool/TwistAnalyzer.h"

class GetInformationDialog;
class H5Results;
class TopDialog;
class wxFileName;
class TouchDeviceProbe;
class wxEvtHandler;

// What DetectDevice found.
enum DeviceState {
  NotFound = 0,            // no device of the vendor id within the search time
  DfuDetachFailed = 1,     // in DFU mode, and the detach request failed
  ErrorState = 2,          // still in DFU mode after a detach
  BridgeNotDetached = 4,   // still running bridge firmware after a reset
  ProductionFirmware = 5,  // a product id above 0x8000, neither bridge nor DFU
  TouchFirmware = 6,       // touch firmware; its product id is stored
};

class KorvalenTestTool2App : public wxApp {
 public:
  KorvalenTestTool2App();
  ~KorvalenTestTool2App() override;

  bool OnInit() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser &parser) override;
  bool OnCmdLineParsed(wxCmdLineParser &parser) override;

  // Start-up step of the test mode: with a test mode of 0 or more, sets the
  // outcome it selects and posts the analysis-finished event "Test Mode".
  void ApplyTestMode();

  // Button and event handlers (GUI thread).
  void OnAboutButton(wxCommandEvent &event);
  void OnTestProgress(wxCommandEvent &event);
  void OnDeviceInfo(wxCommandEvent &event);
  void OnAnalyzeFinished(wxCommandEvent &event);
  // Information dialog, file chooser, then the save thread; the Start, Save
  // results and Twist analyzer buttons wait until the save has ended.
  void OnSaveResultsButton(wxCommandEvent &event);
  // Logs where the archive went (or the failure) and restores the buttons.
  void OnResultSaved(wxCommandEvent &event);

  // Save thread: writes and packs the archive; its full path, or empty.
  // `problems` as SaveResultArchive gives them.
  wxString SaveResult(const wxString &archivePath, const OperatorInformation &information,
                      wxArrayString *problems = nullptr);
  bool WriteResultArchive(const wxFileName &archive, const wxArrayString &files, const wxString &attachment);
  // What a save of the current run writes (read on the save thread while
  // no run and no other save can change it).
  ResultSave GatherResultSave(const OperatorInformation &information);
  // Shows the twist dialog for the device's product, then readies the
  // window. Does nothing while a check run or a save is in progress: both
  // use the wrapper and the analyzer. A twist worker that outlived the
  // dialog (TwistAnalyzer::ShowDialog) is logged, and the window stays as
  // during a run (Start, Save results and Twist analyzer disabled, closing
  // refused) until OnLateTwistFinished.
  void OnTwistAnalyzerButton(wxCommandEvent &event);
  // The finished event of a twist worker that outlived its dialog: logs
  // its end and readies the window.
  void OnLateTwistFinished(wxCommandEvent &event);

  // Rewrites the advice text: the title, then the "Make sure that:" and
  // "Next steps:" lists (null counts as empty) and the closing sentence.
  void ShowAdvice(const wxString &title, const wxArrayString *makeSure, const wxArrayString *nextSteps);
  // Start-up: makes the main window tall enough for the longest advice, as
  // far as its maximum size allows; the advice text is left as it was.
  void ReserveAdviceRoom();

  // Posting to the main window, safe from any thread (queued copies).
  // An empty text leaves the status line as it is.
  void PostTestProgress(const wxString &text, int value);
  void PostProgressValue(int value);
  void PostDeviceInfo(const wxString &productName, const wxString &firmwareVersion);
  // Device texts to "N/A", product id 0, not high speed, outcome
  // NotAnalyzed, no broken-connection text; empties the window's fields.
  void ResetDeviceInfo();

  // Device detection and RAM boot (analysis thread). Every step appends
  // its lines to the run log.
  // Finds the device and brings one running bridge firmware or sitting in
  // DFU mode back to its touch firmware; stores its identity.
  DeviceState DetectDevice();
  // Up to 50 polls 100 ms apart (the gauge runs 0, 2, ... 98); the product
  // id found, 0 when none.
  int FindDevice(TouchDeviceProbe &probe);
  // Three one-second pauses with progress 0, 50 and 100.
  void WaitWithProgress();
  // Boots the product's built-in bridge image into the device's RAM (over
  // the numbered protocol when the touch firmware speaks it, else over DFU)
  // and waits up to 30 s for the bridge; once it is there, the product's
  // limits go to the steps and the twist analyzer. The transfer reports its
  // progress as queued copies of progressEvent at progressTarget.
  bool RamBootBridge(int productId, wxEvtHandler *progressTarget, wxCommandEvent *progressEvent);

  // Results of the communication test.
  enum TspTestResult : int {
    TspOk = 0,               // the bridge enumerated scan controllers after a power cycle
    TspExternalFailure = 1,  // communication stops at the controller's side of the sensor
    TspInternalFailure = 2,  // communication stops inside the sensor
    TspShortCircuit = 3,     // the bridge reports a short circuit
    TspNoResult = -1,        // five attempts failed, or a status that means none of these
  };

  // The check run (analysis thread, started by the Start button). Each
  // returns the result text ("PASS", or a line that begins with "FAIL") and
  // sets the outcome.
  void OnStartButton(wxCommandEvent &event);
  // Detection, then the analysis, the diagnosis or the finding of the state.
  wxString RunTest();
  // A device with touch firmware of a product with a built-in image.
  wxString RunAnalysis(int productId);
  // A device stuck in its boot loader: ends in a connection finding.
  wxString DiagnoseErrorState();
  // Up to five broken-connection searches on the bridge.
  TspTestResult RunTspCommunicationTest();

  wxString testFilePath;  // option "t"
  int testMode = -1;      // option "m"; below 0: off
  TopDialog *mainWindow = nullptr;
  TestOutcome outcome = NotAnalyzed;
  SystemGeometry geometry;
  int screenWidth = 0;
  int screenHeight = 0;
  wxArrayString runLog;
  wxString productNameText;
  wxString productIdText;
  bool highSpeed = false;
  int productId = 0;
  wxString firmwareVersionText;
  wxString bridgeVersionText;
  wxString resultText;  // of the last analysis-finished event
  wxString brokenConnectionText;
  int commtestRetryCount = 0;
  AsicIdentity asicIdentity{0, 0};
  // The measurement and its judges; the steps and the analyzer point at the
  // wrapper, declared first. A successful RAM boot sets their limits from
  // the product's built-in ones.
  QVIntegrationTestWrapper wrapper;
  IntegrationTestParameters parameters = QVIntegrationTestWrapper::DefaultIntegrationTestParameters2();
  SignalLevelED signalLevelED{&wrapper};
  DetectorNoiseTest detectorNoise{&wrapper};
  TwistAnalyzer twistAnalyzer{&wrapper};
  SignalLevelSSLL signalLevelSSLL{&wrapper};
  SdiffNoise sdiffNoise{&wrapper, true};
  // A finished check run reached a device: Save results may be enabled.
  bool resultsAvailable = false;
  GetInformationDialog *informationDialog = nullptr;  // child of the main window
  // The run's result-file groups after "_Device", in the file's order, and
  // the writers of its two raw captures (empty: no such capture).
  std::vector<std::function<void(H5Results &)>> resultGroupWriters;
  std::function<bool(const wxString &path, wxString *failure)> captureWriters[2];
  // Where a save makes its work folder; empty: the user's temporary folder.
  wxString workFolderParent;
  bool twistEnabledBeforeSave = true;
  // A twist worker outlived its dialog and has not ended yet.
  bool twistWorkerOutlived = false;
  // The two raw-frame captures of the last analysis (fixed gain, device
  // gain); empty when not taken.
  std::unique_ptr<CapturedDataset> capturedDataset1;
  std::unique_ptr<CapturedDataset> capturedDataset2;

 private:
  // ShowAdvice with the title and lists of finding 1 to 11.
  void ShowFindingAdvice(TestOutcome finding);

  // The advice of findings 1 to 11: what to make sure of and the next steps.
  std::vector<wxArrayString> makeSureLists_;
  std::vector<wxArrayString> nextStepsLists_;

  wxDECLARE_EVENT_TABLE();
};
