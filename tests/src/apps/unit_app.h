// The application as the tests of a unit's end run it (display-offset test,
// result file): the run state set directly, as the test sequence would leave
// it, a run stamped with a serial number through the station's own Start,
// and the real display-offset test.
#pragma once

#include <wx/button.h>
#include <wx/textctrl.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "station/ProdStationPanel.h"
#include "testengine/H5Results.h"
#include "test_app.h"

class UnitApp : public TestApp {
 public:
  // The device check of a Start: counted and refused, so that Start only
  // stamps the run (serial number, start time) and goes back to Ready.
  int ValidateDevice() override {
    ++validations;
    return 1;
  }

  int RunRealOffsetTest() { return KestiIntegrationTestApp::RunDisplayOffsetTest(); }

  // Enters the serial number (none: the entry is off) and presses Start.
  bool StampRun(const wxString &serial) {
    EnableSerialNumberEntry(!serial.empty());
    ShowReadyView(false);
    GetPanel()->serialField->ChangeValue(serial);
    const int before = validations;
    wxCommandEvent click(wxEVT_BUTTON, kStartId);
    click.SetEventObject(GetPanel()->startButton);
    GetPanel()->startButton->ProcessWindowEvent(click);
    return guitest::RunUntil([&] { return validations > before && GetView() == View::Ready; });
  }

  // Loads a geometry of tests/data/geometry; false when it does not load.
  bool LoadGeometry(const std::string &name) {
    std::ifstream in(std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string buffer = text.str();
    return !buffer.empty() && geometry_.LoadFromBufferAtConnector(buffer.data(), true, 0);
  }
  void ForgetGeometry() { geometry_.Forget(); }

  // ---- The run state, as the sequence leaves it
  void SetOffsetLimits(double point, double average) {
    offsetPointLimit_ = point;
    offsetAverageLimit_ = average;
  }
  void SetOffsetCalibration(bool enabled) { offsetCalibrationEnabled_ = enabled; }
  void SetDisplayOffset(float x, float y) {
    displayOffsetX_ = x;
    displayOffsetY_ = y;
  }
  void SetResultFolder(const wxString &folder) { resultFolder_ = folder; }
  void SetOffsetOutcome(bool run, bool passed, const std::array<float, 12> &results, const wxString &text) {
    offsetTestRun_ = run;
    offsetTestPassed_ = passed;
    offsetResults_ = results;
    offsetText_ = text;
  }
  void SetCommunication(bool passed, int attempts, const wxString &message) {
    commTestPassed_ = passed;
    commAttempts_ = attempts;
    commMessage_ = message;
  }
  void SetDeviceLogError(bool found, const wxString &text) {
    deviceLogErrorFound_ = found;
    deviceLogErrorText_ = text;
  }
  void SetDeviceTexts(const wxString &product, const wxString &pid, const wxString &version, const wxString &first) {
    deviceProductString_ = product;
    deviceProductIdText_ = pid;
    deviceFirmwareVersionText_ = version;
    firstFirmwareVersionText_ = first;
  }
  void SetVariantAndPen(int variant, bool penConfigured, bool rfEnabled) {
    variant_ = variant;
    activePenConfigured_ = penConfigured;
    rfTestEnabled_ = rfEnabled;
  }
  void SetConeWarpEnabled(bool enabled) { coneWarpEnabled_ = enabled; }

  // What the result file's group writers are, in their order.
  std::vector<std::string> WriterNames() {
    std::vector<std::string> names;
    for (const ResultGroupWriter &writer : ResultGroupWriters()) names.push_back(writer.what);
    return names;
  }

  std::atomic<int> validations{0};
  // A group writer that throws as the library does, put first, when set.
  bool throwingWriter = false;
  // Runs as the last group writer, while the file is being written, when set.
  std::function<void()> whileWriting;

 protected:
  std::vector<ResultGroupWriter> ResultGroupWriters() override {
    std::vector<ResultGroupWriter> writers = KestiIntegrationTestApp::ResultGroupWriters();
    if (throwingWriter)
      writers.insert(writers.begin(), {"failing group", [](H5Results &) { throw H5::FileIException("Write", "disk full"); }});
    if (whileWriting) writers.push_back({"test's writer", [this](H5Results &) { whileWriting(); }});
    return writers;
  }
};

inline UnitApp &Unit() { return *static_cast<UnitApp *>(wxTheApp); }
