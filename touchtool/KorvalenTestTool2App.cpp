#include "touchtool/KorvalenTestTool2App.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "touchtool/AboutDialog.h"
#include "touchtool/GetInformationDialog.h"
#include "touchtool/OutcomeMessages.h"
#include "touchtool/Pictures.h"
#include "touchtool/ToolEvents.h"
#include "touchtool/TopDialog.h"
#include "touchtool/TwistDialog.h"

namespace {

const char *const kProgramTitle = "Korvalen Test Tool 2.0";
const char *const kBuild = "20200624C";

// The advice as one plain text, drawn once it is in place.
void ReplaceAdvice(wxRichTextCtrl *advice, const wxString &text) {
  wxWindowUpdateLocker frozen(advice);
  advice->BeginSuppressUndo();
  advice->Clear();
  advice->WriteText(text);
  advice->EndSuppressUndo();
}

}  // namespace

using touchtool::EVT_ANALYZE_FINISHED;
using touchtool::EVT_DEVICE_INFO;
using touchtool::EVT_RESULT_SAVED;
using touchtool::EVT_TEST_PROGRESS;

wxBEGIN_EVENT_TABLE(KorvalenTestTool2App, wxApp)
  EVT_BUTTON(ID_TWIST_ANALYZER, KorvalenTestTool2App::OnTwistAnalyzerButton)
  EVT_BUTTON(ID_START, KorvalenTestTool2App::OnStartButton)
  EVT_BUTTON(ID_ABOUT, KorvalenTestTool2App::OnAboutButton)
  EVT_BUTTON(ID_SAVE_RESULTS, KorvalenTestTool2App::OnSaveResultsButton)
  EVT_COMMAND(wxID_ANY, EVT_RESULT_SAVED, KorvalenTestTool2App::OnResultSaved)
  EVT_COMMAND(wxID_ANY, EVT_ANALYZE_FINISHED, KorvalenTestTool2App::OnAnalyzeFinished)
  EVT_COMMAND(wxID_ANY, EVT_TEST_PROGRESS, KorvalenTestTool2App::OnTestProgress)
  EVT_COMMAND(wxID_ANY, EVT_DEVICE_INFO, KorvalenTestTool2App::OnDeviceInfo)
  EVT_COMMAND(wxID_ANY, touchtool::EVT_TWIST_FINISHED, KorvalenTestTool2App::OnLateTwistFinished)
wxEND_EVENT_TABLE()

KorvalenTestTool2App::KorvalenTestTool2App() {
  // GTK's overlay scroll bars show only while the pointer moves over the
  // text: a reader of an advice longer than its control would not know that
  // more follows. Classic scroll bars, unless the user chose otherwise; set
  // before the toolkit starts, while this is the only thread.
  if (!wxGetEnv("GTK_OVERLAY_SCROLLING", nullptr)) wxSetEnv("GTK_OVERLAY_SCROLLING", "0");
  for (int o = NoDevice; o <= ShortCircuit; ++o) {
    const FindingText *finding = FindingFor(static_cast<TestOutcome>(o));
    wxArrayString makeSure, nextSteps;
    for (const char *text : finding->makeSure) makeSure.Add(text);
    for (const char *text : finding->nextSteps) nextSteps.Add(text);
    makeSureLists_.push_back(makeSure);
    nextStepsLists_.push_back(nextSteps);
  }
  // The application outlives every worker: a twist worker that outlives its
  // dialog reports its end here.
  twistAnalyzer.SetLateWorkerTarget(this);
  // What a save stores of the last check run, in the result file's order.
  resultGroupWriters = {
      [this](H5Results &results) { asicIdentity.WriteResults(results); },
      [this](H5Results &results) { wrapper.SaveResult(results); },
      [this](H5Results &results) { sdiffNoise.SaveResult(results); },
      [this](H5Results &results) { signalLevelSSLL.SaveResult(results); },
      [this](H5Results &results) { signalLevelED.SaveResult(results); },
      [this](H5Results &results) { detectorNoise.SaveResult(results); },
      [this](H5Results &results) { twistAnalyzer.WriteResult(results); },
  };
  for (int slot = 0; slot < 2; ++slot) {
    captureWriters[slot] = [this, slot](const wxString &path, wxString *failure) {
      CapturedDataset *dataset = (slot == 0 ? capturedDataset1 : capturedDataset2).get();
      if (!dataset) return false;
      wxCommandEvent progress(EVT_TEST_PROGRESS);
      return WriteCapturedDataset(this, &progress, path, dataset, failure);
    };
  }
}

KorvalenTestTool2App::~KorvalenTestTool2App() = default;

void KorvalenTestTool2App::OnInitCmdLine(wxCmdLineParser &parser) {
  // Both options carry the long name "test": the long form always means the
  // test file, and the test mode is given with its short name only.
  static const wxCmdLineEntryDesc kDescription[] = {
      {wxCMD_LINE_OPTION, "t", "test", "<testfile>", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_OPTION, "m", "test", "<testmode>", wxCMD_LINE_VAL_NUMBER, wxCMD_LINE_PARAM_OPTIONAL},
      wxCMD_LINE_DESC_END,
  };
  parser.SetDesc(kDescription);
}

bool KorvalenTestTool2App::OnCmdLineParsed(wxCmdLineParser &parser) {
  testFilePath.clear();
  wxString path;
  if (parser.Found("t", &path)) {
    testFilePath = path;
    wrapper.SetInputFilePath(path);
  }
  long mode = 0;
  if (parser.Found("m", &mode)) testMode = static_cast<int>(std::clamp<long>(mode, INT_MIN, INT_MAX));
  return true;
}

bool KorvalenTestTool2App::OnInit() {
  if (!wxApp::OnInit()) return false;
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  ResetDeviceInfo();

  const wxRect area = wxDisplay(0u).GetClientArea();
  screenWidth = area.width;
  screenHeight = area.height;
  mainWindow = new TopDialog(kProgramTitle, wxSize(screenWidth, screenHeight));
  mainWindow->SetIcons(ProgramIcons());
  ReserveAdviceRoom();
  mainWindow->Centre(wxBOTH);
  informationDialog = new GetInformationDialog(mainWindow, kProgramTitle);
  mainWindow->Show();

  ApplyTestMode();
  return true;
}

void KorvalenTestTool2App::ApplyTestMode() {
  if (testMode < 0) return;
  twistAnalyzer.EnableSimulation();
  outcome = TestModeOutcome(testMode);
  wxCommandEvent event(EVT_ANALYZE_FINISHED, 0);
  event.SetString("Test Mode");
  QueueEvent(event.Clone());
}

int KorvalenTestTool2App::OnExit() { return 0; }

void KorvalenTestTool2App::OnAboutButton(wxCommandEvent &) {
  AboutDialog about(mainWindow, kProgramTitle, kBuild);
  about.ShowModal();
}

void KorvalenTestTool2App::OnTwistAnalyzerButton(wxCommandEvent &) {
  // The window refuses to close while a check run or a save is in progress.
  if (!mainWindow || !mainWindow->mayClose) return;
  runLog.Add("Analyze Twist started");
  twistAnalyzer.ShowDialog(productId, mainWindow);
  if (twistAnalyzer.WorkerRunning()) {
    // The worker still uses the wrapper and the device: nothing else may
    // start, and the window must not close under it, until it has ended.
    twistWorkerOutlived = true;
    const wxString line = wxString::Format("Analyze Twist still running %d s after its dialog closed",
                                           TwistAnalyzer::kWorkerWaitMs / 1000);
    runLog.Add(line);
    PostTestProgress(line, 0);
    mainWindow->startButton->Disable();
    mainWindow->saveResultsButton->Disable();
    mainWindow->twistAnalyzerButton->Disable();
    mainWindow->mayClose = false;
    return;
  }
  mainWindow->startButton->Enable();
  mainWindow->saveResultsButton->Enable(resultsAvailable);
  mainWindow->mayClose = true;
}

void KorvalenTestTool2App::OnLateTwistFinished(wxCommandEvent &) {
  // The end of a worker that ended within ShowDialog's wait is not news.
  if (!twistWorkerOutlived) return;
  twistWorkerOutlived = false;
  runLog.Add("Analyze Twist ended");
  PostTestProgress(" ", 0);
  if (!mainWindow) return;
  mainWindow->startButton->Enable();
  mainWindow->saveResultsButton->Enable(resultsAvailable);
  mainWindow->twistAnalyzerButton->Enable();
  mainWindow->mayClose = true;
}

void KorvalenTestTool2App::OnTestProgress(wxCommandEvent &event) {
  if (!mainWindow) return;
  if (!event.GetString().empty()) {
    mainWindow->statusLine->SetLabel(event.GetString());
    mainWindow->Layout();
    mainWindow->mainPanel->Layout();
  }
  mainWindow->gauge->SetValue(std::clamp(event.GetInt(), 0, 100));
}

void KorvalenTestTool2App::OnDeviceInfo(wxCommandEvent &event) {
  if (!mainWindow) return;
  wxTextCtrl *field = nullptr;
  if (event.GetInt() == 0) field = mainWindow->productNameField;
  else if (event.GetInt() == 1) field = mainWindow->firmwareVersionField;
  if (!field) return;
  field->Clear();
  field->AppendText(event.GetString());
}

void KorvalenTestTool2App::OnAnalyzeFinished(wxCommandEvent &event) {
  resultText = event.GetString();
  runLog.Add("Analyze Finished [" + resultText + "]");

  if (mainWindow) {
    mainWindow->statusWord->SetLabel(StatusWordFor(outcome));
    mainWindow->statusWord->InvalidateBestSize();
    const wxColour *colour = StatusColourFor(outcome);
    mainWindow->resultPanel->SetBackgroundColour(colour ? *colour : mainWindow->mainPanel->GetBackgroundColour());
    mainWindow->resultPanel->Layout();
    mainWindow->mainPanel->Layout();
    mainWindow->resultPanel->Refresh();
  }

  if (outcome == NotAnalyzed) {
    runLog.Add("Not analyzed");
  } else if (outcome == SystemOk) {
    runLog.Add("System OK, all tests passed");
    if (mainWindow) ReplaceAdvice(mainWindow->adviceText, kSystemOkText);
  } else if (const FindingText *finding = FindingFor(outcome)) {
    if (finding->logText) runLog.Add(finding->logText);
    ShowFindingAdvice(outcome);
  }
  if (mainWindow) {
    mainWindow->twistAnalyzerButton->Show(outcome == TwistedSystem);
    mainWindow->mainPanel->Layout();
    if (outcome == TwistedSystem) mainWindow->twistAnalyzerButton->SetFocus();
  }

  resultsAvailable = outcome != NotAnalyzed && outcome != NoDevice;
  PostTestProgress(" ", 0);
  if (mainWindow) {
    mainWindow->startButton->Enable();
    mainWindow->saveResultsButton->Enable(resultsAvailable);
    mainWindow->mayClose = true;
  }
}

void KorvalenTestTool2App::ShowAdvice(const wxString &title, const wxArrayString *makeSure,
                                      const wxArrayString *nextSteps) {
  if (!mainWindow) return;
  // The advice as paragraphs, each plain or a standard bullet.
  std::vector<std::pair<wxString, bool>> lines = {{title, false}, {wxEmptyString, false}};
  if (makeSure && !makeSure->empty()) {
    lines.emplace_back("Make sure that:", false);
    for (const wxString &item : *makeSure) lines.emplace_back(item, true);
    lines.emplace_back(wxEmptyString, false);
  }
  if (nextSteps && !nextSteps->empty()) {
    lines.emplace_back("Next steps:", false);
    for (const wxString &item : *nextSteps) lines.emplace_back(item, true);
    lines.emplace_back(kRerunTheTest, true);
    lines.emplace_back(wxEmptyString, false);
    lines.emplace_back(kClosingWithNextSteps, false);
  } else {
    lines.emplace_back(kClosingWithoutNextSteps, false);
  }

  wxRichTextCtrl *advice = mainWindow->adviceText;
  // Drawn once, when the whole text is in place: the control's own redraw
  // after each piece of text asks for an area of negative height as soon as
  // the text reaches below the control.
  wxWindowUpdateLocker frozen(advice);
  advice->BeginSuppressUndo();
  advice->Clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Writing an empty text would start a paragraph of its own.
    if (!lines[i].first.empty()) advice->WriteText(lines[i].first);
    if (i + 1 < lines.size()) advice->Newline();
  }
  // A new paragraph inherits the style of the one it splits from, so every
  // paragraph gets its own style once the text is in place.
  wxRichTextAttr bullet;
  bullet.SetBulletStyle(wxTEXT_ATTR_BULLET_STYLE_STANDARD);
  bullet.SetBulletName(wxEmptyString);
  bullet.SetLeftIndent(10, 50);
  wxRichTextAttr plain;
  plain.SetBulletStyle(wxTEXT_ATTR_BULLET_STYLE_NONE);
  plain.SetLeftIndent(0, 0);
  size_t k = 0;
  for (wxRichTextObject *child : advice->GetBuffer().GetChildren()) {
    auto *para = wxDynamicCast(child, wxRichTextParagraph);
    if (!para || k >= lines.size()) continue;
    para->SetAttributes(lines[k++].second ? bullet : plain);
  }
  advice->EndSuppressUndo();
  advice->GetBuffer().Invalidate(wxRICHTEXT_ALL);
  advice->LayoutContent();
  advice->Refresh();
}

void KorvalenTestTool2App::ShowFindingAdvice(TestOutcome finding) {
  const FindingText *text = FindingFor(finding);
  if (!text) return;
  const size_t k = static_cast<size_t>(finding - NoDevice);
  ShowAdvice(text->title, &makeSureLists_[k], &nextStepsLists_[k]);
}

void KorvalenTestTool2App::ReserveAdviceRoom() {
  if (!mainWindow) return;
  // Every advice is written once into the control, at the width the window
  // gives it, and the window is made as much taller as the longest one
  // needs, within its maximum size. A smaller screen or a narrower window
  // leaves a scroll bar.
  wxRichTextCtrl *advice = mainWindow->adviceText;
  const wxString initialText = advice->GetValue();
  int needed = 0;
  for (int o = NoDevice; o <= ShortCircuit; ++o) {
    ShowFindingAdvice(static_cast<TestOutcome>(o));
    // The height the control scrolls over: the text and its margins.
    needed = std::max(needed, advice->GetVirtualSize().y);
  }
  ReplaceAdvice(advice, initialText);
  const int extra = needed - advice->GetClientSize().y;
  if (extra <= 0) return;
  const wxSize size = mainWindow->GetSize();
  const wxSize most = mainWindow->GetMaxSize();
  mainWindow->SetSize(size.x, most.y > 0 ? std::min(size.y + extra, most.y) : size.y + extra);
  mainWindow->Layout();
}

void KorvalenTestTool2App::PostTestProgress(const wxString &text, int value) {
  wxCommandEvent event(EVT_TEST_PROGRESS, 0);
  event.SetString(text);
  event.SetInt(value);
  QueueEvent(event.Clone());
}

void KorvalenTestTool2App::PostProgressValue(int value) { PostTestProgress(wxEmptyString, value); }

void KorvalenTestTool2App::PostDeviceInfo(const wxString &productName, const wxString &firmwareVersion) {
  wxCommandEvent name(EVT_DEVICE_INFO, 0);
  name.SetInt(0);
  name.SetString(productName);
  QueueEvent(name.Clone());
  wxCommandEvent version(EVT_DEVICE_INFO, 0);
  version.SetInt(1);
  version.SetString(firmwareVersion);
  QueueEvent(version.Clone());
}

void KorvalenTestTool2App::ResetDeviceInfo() {
  productNameText = "N/A";
  productIdText = "N/A";
  firmwareVersionText = "N/A";
  highSpeed = false;
  productId = 0;
  outcome = NotAnalyzed;
  brokenConnectionText.clear();
  PostDeviceInfo(wxEmptyString, wxEmptyString);
}
