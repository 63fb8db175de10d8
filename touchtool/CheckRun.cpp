// The check run: what touchtool does when the operator presses Start. On
// the analysis thread it detects the device, analyses a device with touch
// firmware of a known product, or diagnoses one stuck in its boot loader,
// and ends with a result text and an outcome. Every step appends its lines
// to the run log; the window is reached only through queued events, and
// every pause goes through the clock seam.
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/stattext.h>

#include "comm/BridgeCommander.h"
#include "comm/QVProtocolClient.h"
#include "platform/clock.h"
#include "touchtool/AnalyzeSignalsThread.h"
#include "touchtool/EmbeddedImages.h"
#include "touchtool/KorvalenTestTool2App.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/TopDialog.h"
#include "usb/DfuUpgrade.h"
#include "usb/TouchDeviceProbe.h"

namespace {

constexpr int kBridgeProductId = 0x800E;
const char *const kBuildText = "Korvalen Test Tool 2.0 - Build: 20200624C";

// The twist judgement of the wrapper's measurement: false when it could not
// be made; *twisted when the glass is twisted one way or the other.
bool JudgeTwist(KorvalenTestTool2App &app, bool *twisted) {
  const bool judged = app.twistAnalyzer.Run(nullptr, nullptr, false);
  *twisted = app.twistAnalyzer.state == TwistState::TwistedBrtl || app.twistAnalyzer.state == TwistState::TwistedBltr;
  return judged;
}

// Forgets the twist verdict of an earlier run; simulated verdicts go on
// cycling through the runs.
void ResetTwist(KorvalenTestTool2App &app) {
  if (!app.twistAnalyzer.IsSimulating()) app.twistAnalyzer.state = TwistState::NotRun;
}

// The product id of a boot loader's "#USB_PID=" value: hexadecimal digits
// only, at most 0xFFFF; -1 for anything else.
int ParseProductId(const wxString &text) {
  if (text.empty() || text.length() > 8) return -1;
  unsigned long value = 0;
  for (wxUniChar c : text) {
    const int digit = wxIsxdigit(c) ? (c.GetValue() <= '9' ? c.GetValue() - '0' : (wxTolower(c) - 'a' + 10)) : -1;
    if (digit < 0) return -1;
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value <= 0xFFFF ? static_cast<int>(value) : -1;
}

// A failed identity read sends the run through the communication test; its
// finding becomes the run's.
void MapCommunicationTest(KorvalenTestTool2App::TspTestResult tsp, wxString *result, TestOutcome *outcome) {
  switch (tsp) {
    case KorvalenTestTool2App::TspOk:
      *result = "FAIL: Failed to collect asic id's";
      *outcome = BrokenSystem;
      break;
    case KorvalenTestTool2App::TspExternalFailure:
      *result = "FAIL: TSP external communication error";
      *outcome = ExternalConnectionFailure;
      break;
    case KorvalenTestTool2App::TspInternalFailure:
      *result = "FAIL: TSP internal communication error";
      *outcome = InternalConnectionFailure;
      break;
    case KorvalenTestTool2App::TspShortCircuit:
      *result = "FAIL: TSP short circuit";
      *outcome = ShortCircuit;
      break;
    default:
      *result = "FAIL: Communication error (bridge 2)";
      *outcome = BrokenSystem;
      break;
  }
}


// Steps 8 to 17 of the analysis: the captures, the measurement, the five
// judgements and the classification. A failure found earlier (or by a
// judgement that could not be made) keeps its outcome and text.
wxString CaptureMeasureAndJudge(KorvalenTestTool2App &app, wxString result, const wxString &productText,
                                wxCommandEvent *progress, bool failedEarlier) {
  const bool fileInput = !app.testFilePath.empty();
  if (!fileInput) {
    app.runLog.Add("- Capture dataset 1");
    app.PostTestProgress("Capture dataset 1", 0);
    app.capturedDataset1.reset(CaptureFrames(&app, progress, false, false, 100, 100, productText, kBuildText,
                                             wxString::Format("SG DataCapture [Bridge %s]", app.bridgeVersionText)));
    app.runLog.Add("- Capture dataset 2");
    app.PostTestProgress("Capture dataset 2", 0);
    app.capturedDataset2.reset(CaptureFrames(&app, progress, true, true, 500, 100, productText, kBuildText,
                                             wxString::Format("AG DataCapture [Bridge %s]", app.bridgeVersionText)));
  }

  app.PostTestProgress("Measure...", 0);
  app.runLog.Add("- Measure warp / twist");
  app.parameters.warmupFrames = fileInput ? 20 : 400;
  app.parameters.analyzeFrames = 100;
  const IntegrationTestParameters parameters = app.parameters;
  if (!app.wrapper.Setup(parameters, wxEmptyString)) {
    app.outcome = BrokenSystem;
    return "FAIL: Communication error (bridge 3)";
  }
  if (!app.wrapper.Measure(&app, progress, false)) {
    app.outcome = BrokenSystem;
    return "FAIL: Communication error (bridge 4)";
  }

  bool twisted = false;
  const auto judgementFailed = [&](const char *text) {
    if (failedEarlier) return;
    result = text;
    app.outcome = BrokenSystem;
    failedEarlier = true;
  };
  if (!JudgeTwist(app, &twisted)) judgementFailed("FAIL: Communication error (bridge 10)");
  if (!app.sdiffNoise.Run(nullptr, nullptr, false)) judgementFailed("FAIL: Communication error (bridge 11)");
  app.signalLevelSSLL.SetGeometry(&app.geometry);
  if (!app.signalLevelSSLL.Run(nullptr, nullptr, false)) judgementFailed("FAIL: Communication error (bridge 12)");

  app.runLog.Add("- Measure signal levels");
  app.signalLevelED.SetGeometry(&app.geometry);
  if (!app.signalLevelED.Run(nullptr, nullptr, false)) {
    app.outcome = BrokenSystem;
    return "FAIL: Communication error (bridge 8)";
  }
  app.runLog.Add("- Measure noise levels");
  app.detectorNoise.SetGeometry(&app.geometry);
  if (!app.detectorNoise.Run(nullptr, nullptr, false)) {
    app.outcome = BrokenSystem;
    return "FAIL: Communication error (bridge 9)";
  }
  if (failedEarlier) return result;

  wxString componentText;
  const int sides = app.signalLevelSSLL.GetState();
  if (!app.signalLevelED.GetErrorText(&componentText)) {
    app.runLog.Add("- " + componentText);
    app.outcome = BrokenComponents;
  } else if (sides == 3 || sides == 4) {
    app.runLog.Add("- Low signal levels SS/LL");
    app.outcome = LowSignalLevel;
  } else if (app.sdiffNoise.GetState() == 3) {
    app.runLog.Add("- Sdiff to high");
    app.outcome = HighSdiffNoise;
  } else if (twisted) {
    app.runLog.Add("- Twisted system");
    app.outcome = TwistedSystem;
  } else if (!app.highSpeed) {
    app.runLog.Add("- USB high speed issues");
    app.outcome = SlowUsb;
  } else {
    app.outcome = SystemOk;
    result = "PASS";
  }
  return result;
}

}  // namespace

void KorvalenTestTool2App::OnStartButton(wxCommandEvent &) {
  resultsAvailable = false;
  runLog.Clear();
  // A run that cannot start must not show the previous run's finding.
  outcome = NotAnalyzed;
  if (mainWindow) {
    mainWindow->statusWord->SetLabel(wxEmptyString);
    mainWindow->resultPanel->SetBackgroundColour(mainWindow->mainPanel->GetBackgroundColour());
    mainWindow->adviceText->Clear();
    mainWindow->Layout();
    mainWindow->Refresh();
  }
  PostTestProgress(" ", 0);
  if (mainWindow) {
    mainWindow->twistAnalyzerButton->Hide();
    mainWindow->mayClose = false;
    mainWindow->startButton->Disable();
    mainWindow->saveResultsButton->Disable();
  }
  runLog.Add("Analyze started");

  auto *thread = new AnalyzeSignalsThread(this);
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    delete thread;
    wxCommandEvent failed(touchtool::EVT_ANALYZE_FINISHED, 0);
    failed.SetString("Failed to start analyze");
    QueueEvent(failed.Clone());
  }
}

wxString KorvalenTestTool2App::RunTest() {
  // Nothing of the previous unit may travel with this one's results, also
  // when this run ends before the analysis.
  signalLevelED.Reset();
  detectorNoise.Reset();
  signalLevelSSLL.Reset();
  sdiffNoise.Reset();
  ResetTwist(*this);
  wrapper.Reset();
  // A geometry held from an earlier device is forgotten, so the next
  // measurement downloads this device's.
  wrapper.GetGeometry().Forget();
  asicIdentity = AsicIdentity(0, 0);
  capturedDataset1.reset();
  capturedDataset2.reset();
  bridgeVersionText.clear();
  commtestRetryCount = 0;

  wxString result = "FAIL";
  switch (DetectDevice()) {
    case NotFound:
      result = "FAIL: No Korvalen device found";
      outcome = NoDevice;
      break;
    case DfuDetachFailed:
      result = "FAIL: Communication error (ErrorState)";
      outcome = BrokenSystem;
      break;
    case ErrorState:
      runLog.Add("- The device is in error state");
      result = DiagnoseErrorState();
      break;
    case ProductionFirmware:
      runLog.Add("- The device is flashed with production FW");
      [[fallthrough]];
    case BridgeNotDetached:
      result = "FAIL: The device is flashed with wrong FW";
      outcome = BrokenSystem;
      break;
    case TouchFirmware:
      if (HasEmbeddedImage(productId)) {
        result = RunAnalysis(productId);
      } else {
        result = "FAIL: Unknown product in touch state";
        outcome = UnknownSystem;
      }
      break;
  }
  return result;
}

wxString KorvalenTestTool2App::DiagnoseErrorState() {
  wxString result = "FAIL: The device is in error state";
  outcome = BrokenSystem;

  const wxString text = DfuUpgrade::ReadBootloaderText();
  productIdText = DfuUpgrade::GetKeyValue(text, "#USB_PID=");
  productNameText = DfuUpgrade::GetKeyValue(text, "#PRODUCT_NAME=");
  wxString version = DfuUpgrade::GetKeyValue(text, "#VERSION=");
  const wxString error = DfuUpgrade::GetKeyValue(text, "#ERROR=");
  if (version.length() == 4) version.insert(2, ".");
  PostDeviceInfo(productNameText, version);
  if (!error.empty()) runLog.Add("- QVP_ERROR: " + error);

  const int id = ParseProductId(productIdText);
  if (id < 0) return "FAIL: Communication error (Status)";
  if (!HasEmbeddedImage(id)) {
    runLog.Add(wxString::Format("- Unknown product detected (%.4X)", id));
    return "FAIL: Unknown product in error state";
  }
  wxCommandEvent progress(touchtool::EVT_TEST_PROGRESS, 0);
  if (!RamBootBridge(id, this, &progress)) return "FAIL: Communication error (DFU)";

  TouchDeviceProbe probe(this);
  if (FindDevice(probe) != kBridgeProductId) {
    result = "FAIL: USB error (bridge)";
  } else if (!geometry.LoadFromDevice()) {
    result = "FAIL: Communication error (bridge 1)";
  } else {
    runLog.Add("- Identify TouchController");
    asicIdentity = AsicIdentity(0, testFilePath.empty() ? geometry.GetBoardCount() + 1 : 1);
    if (!asicIdentity.Read()) {
      runLog.Add("- Execute TSP communication test");
      MapCommunicationTest(RunTspCommunicationTest(), &result, &outcome);
    }
  }
  BridgeCommander::ResetBridge();
  return result;
}

KorvalenTestTool2App::TspTestResult KorvalenTestTool2App::RunTspCommunicationTest() {
  commtestRetryCount = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    BridgeCommander bridge;
    BrokenConnectionResult found;
    wxString error;
    int code = 0;
    if (!bridge.Open())
      error = "usb communication failed";
    else if (!bridge.FindBrokenConnection(code) || !bridge.GetBrokenConnectionExtendedResults(found))
      error = "usb command failed";
    else if (found.status == BrokenConnectionResult::StatusUnable)
      error = "test execution failed";
    if (!error.empty()) {
      bridge.Close();
      runLog.Add(wxString::Format("- TSP communication test error (%s)", error));
      ++commtestRetryCount;
      continue;
    }

    const int count = bridge.PowerCycleAndEnumerate();
    // Nobody answered the enumeration although the search found nothing:
    // communication stops where the third value says.
    if (count <= 0 && found.value0 < 2 && found.status == BrokenConnectionResult::StatusNothingFound)
      found.status = BrokenConnectionResult::StatusBroken;
    bridge.Close();
    brokenConnectionText = found.text;
    runLog.Add("BrokenConnection results:");
    runLog.Add("    " + found.text);

    if (count > 0) {
      runLog.Add("- TSP communication test OK");
      return TspOk;
    }
    if (found.status == BrokenConnectionResult::StatusShortCircuit) {
      runLog.Add("- TSP short circuit detected");
      return TspShortCircuit;
    }
    if (found.status == BrokenConnectionResult::StatusBroken) {
      runLog.Add(wxString::Format("- TSP communication failed (%d)", found.value2));
      return found.value2 == 0 || found.value2 == geometry.GetBoardCount() ? TspExternalFailure : TspInternalFailure;
    }
    return TspNoResult;
  }
  return TspNoResult;
}

wxString KorvalenTestTool2App::RunAnalysis(int product) {
  wxString result = "FAIL";
  // A failure found before the judgements stands: the later steps still run
  // so that their results travel with the unit, but they do not replace it.
  bool failedEarlier = false;
  const wxString productText = productNameText + " " + productIdText + " - " + firmwareVersionText;
  wxCommandEvent progress(touchtool::EVT_TEST_PROGRESS, 0);

  asicIdentity.Clear();
  wrapper.Reset();
  signalLevelED.Reset();
  detectorNoise.Reset();
  signalLevelSSLL.Reset();
  capturedDataset1.reset();
  capturedDataset2.reset();

  bool logError = false;
  wxString logErrorText;
  if (QVProtocolClient::ProbeDevice(static_cast<uint16_t>(product))) {
    QVProtocolClient client(TOUCH_VENDOR_ID, static_cast<uint16_t>(product));
    if (!client.Open()) {
      outcome = BrokenSystem;
      failedEarlier = true;
    } else {
      if (!client.CheckLogForError(logError, logErrorText)) {
        runLog.Add("- QVP_ERROR: " + logErrorText);
        outcome = BrokenSystem;
        failedEarlier = true;
        logError = false;
      }
      client.Close();
    }
  }

  if (!RamBootBridge(product, this, &progress)) {
    outcome = BrokenSystem;
    return "FAIL: Communication error (DFU)";
  }

  bridgeVersionText = BridgeCommander::ReadBridgeVersion();
  const bool fileInput = !testFilePath.empty();
  if (!geometry.LoadFromDevice()) {
    outcome = BrokenSystem;
    result = "FAIL: Communication error (bridge 1)";
  } else {
    runLog.Add("- Identify TSP");
    asicIdentity = AsicIdentity(0, fileInput ? 1 : geometry.GetBoardCount() + 1);
    if (!asicIdentity.Read()) {
      TestOutcome found = BrokenSystem;
      MapCommunicationTest(RunTspCommunicationTest(), &result, &found);
      outcome = found;
    } else {
      if (logError) {
        runLog.Add("- QVP_ERROR: " + logErrorText);
        outcome = BrokenSystem;
        result = "FAIL: Touch device is in error state";
        failedEarlier = true;
      }
      result = CaptureMeasureAndJudge(*this, result, productText, &progress, failedEarlier);
    }
  }

  runLog.Add("- Restart touch device");
  BridgeCommander::ResetBridge();
  clock_sleep_ms(1000);
  TouchDeviceProbe::WaitForUsbDevice("Enable touch", product, 5000, this, &progress);
  return result;
}
