// One measurement of the touch system through the signal-processing tester,
// and what came out of it.
//
// Setup takes a parameter set, derives the tester's analysis configuration
// and makes sure a system geometry is held (downloaded over the bridge the
// first time). Measure starts a tester on the live device or on a recording,
// waits for its analysis frames with progress reports, keeps a copy of the
// signal-quality result and maps whatever went wrong onto one measurement
// state and one error text. With keepTester a good measurement leaves the
// tester running for MeasureConeWarp; Close ends it.
//
// Measurement states: 0 idle, 1 done, 2 data error, 3 time-out, 4 measure
// error. Steps treat every state but 1 as a measurement without a usable
// result.
//
// Threads: Setup, Measure, MeasureConeWarp, Close, Reset and SaveResult run on
// one thread at a time. The tester's worker only reports codes through a
// process-wide callback into the live wrapper (the one that last started a
// measurement or a cone-warp stage, else the one constructed last, while it
// is not destroyed; the library's callback carries no user pointer, so only
// one wrapper measures at a time); that callback writes the two atomic state
// words under a process-wide lock, which a wrapper also takes to leave, so a
// report never reaches a wrapper being destroyed. Progress leaves the
// measuring thread only as queued event copies. Every wait goes through the
// clock seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>

#include "comm/SystemGeometry.h"
#include "testengine/ConeWarpListener.h"
#include "testengine/ConeWarpResult.h"
#include "testengine/IntegrationTestParameters.h"
#include "testengine/SignalQualityResultData.h"
#include "testengine/TesterPort.h"

class H5Results;

class QVIntegrationTestWrapper {
 public:
  // Measures through the library's tester, or through the given port.
  QVIntegrationTestWrapper();
  explicit QVIntegrationTestWrapper(std::shared_ptr<TesterPort> port);
  virtual ~QVIntegrationTestWrapper();
  QVIntegrationTestWrapper(const QVIntegrationTestWrapper &) = delete;
  QVIntegrationTestWrapper &operator=(const QVIntegrationTestWrapper &) = delete;

  // The "_IntegrationTest" and "_TspTest" sets.
  static IntegrationTestParameters DefaultIntegrationTestParameters();
  static IntegrationTestParameters DefaultTspTestParameters();
  // The "_IntegrationTest" set with no same-side neighbour merit limit
  // (analysis value 3 at 0): touchtool's measurement set.
  static IntegrationTestParameters DefaultIntegrationTestParameters2();
  // The set given to the last Setup (before that: the "_IntegrationTest"
  // numbers with no section name, no analyses and both flags on).
  IntegrationTestParameters GetParameters() const { return parameters; }

  // Prepares the next measurement; false ("Integration test setup failed")
  // when no geometry is held and none can be obtained over the bridge.
  // recordingPath: file the tester records its frames into; empty: none.
  bool Setup(const IntegrationTestParameters &parameters, const wxString &recordingPath);
  // One measurement; true when it ends in state 1. handler and progress
  // (both may be null) carry the progress reports as queued copies.
  bool Measure(wxEvtHandler *handler, wxCommandEvent *progress, bool keepTester);
  // Ends a kept tester and reads the emitter current.
  void Close();
  // Clears the results before a unit (state word, tester and texts stay).
  void Reset();
  // Writes the measurement's group into the result file.
  void SaveResult(H5Results &results) const;
  // One cone-warp measurement on the tester a keeping Measure left running;
  // targetX, targetY: the centre of the jig circle on the display, mm. True
  // when the cone-warp code ends at 1. listener must not be null.
  bool MeasureConeWarp(float targetX, float targetY, ConeWarpListener *listener);

  // The measurement's time-out: 7.5 ms per warm-up frame on top of 2 s (a
  // negative count counts as 0).
  static int64_t MeasureTimeoutMs(int32_t warmupFrames);

  // ---- What the steps, the result writers and the owner read
  int32_t GetMeasureState() const { return measureState.load(); }
  int32_t GetTesterState() const { return testerState.load(); }
  int32_t GetConeWarpCode() const { return coneWarpCode; }
  int32_t GetConeDetectFrames() const { return coneDetectFrames; }
  const SignalQualityResultData &GetSignalQuality() const { return signalQuality; }
  const ConeWarpResult &GetConeWarpResult() const { return coneWarpResult; }
  ConeWarpResult &GetConeWarpResult() { return coneWarpResult; }
  // The geometry is the wrapper's; an owner (or a test) may load it before
  // the first Setup, which then downloads nothing.
  SystemGeometry &GetGeometry() { return geometry; }
  const SystemGeometry &GetGeometry() const { return geometry; }
  const wxString &GetGeometryText() const { return geometryText; }
  const wxString &GetErrorText() const { return errorText; }
  const wxString &GetRecordingPath() const { return recordingPath; }
  const qvsignalquality_config_t &GetAnalysisConfig() const { return analysisConfig; }
  bool IsTesterKept() const { return testerKept; }
  bool HasTester() const { return tester != nullptr; }
  // Recorded-frame file Measure analyses instead of the live device; empty:
  // the live device.
  const wxString &GetInputFilePath() const { return inputFilePath; }
  void SetInputFilePath(const wxString &path) { inputFilePath = path; }

 private:
  friend void TesterErrorCallback(int32_t code);

  // Makes this the wrapper the tester's reports reach.
  void ClaimTesterEvents();
  void ReleaseTester();
  void ReadEmitterCurrent();
  bool ObtainGeometry();

  std::atomic<int32_t> measureState{0};
  SignalQualityResultData signalQuality;
  std::atomic<int32_t> testerState{0};
  int32_t coneWarpCode = 0;
  ConeWarpResult coneWarpResult;
  int32_t coneDetectFrames = 0;
  SystemGeometry geometry;
  wxString inputFilePath;
  wxString geometryText;
  wxString errorText;
  IntegrationTestParameters parameters;
  qvsignalquality_config_t analysisConfig;
  qvsigproc_tester_t *tester = nullptr;
  bool testerKept = false;
  wxString recordingPath;
  std::shared_ptr<TesterPort> port;
};

// The tester's callback: codes -9 to -13 move the live wrapper's state words.
void TesterErrorCallback(int32_t code);
// Sets the event's text and percent, queues a copy at the handler and empties
// the event's text again. Nothing without an event.
void PostTestStatus(wxEvtHandler *handler, wxCommandEvent *event, const wxString &text, int percent);
