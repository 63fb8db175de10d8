#include "testengine/QVIntegrationTestWrapper.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "comm/BridgeCommander.h"
#include "usb/TextBytes.h"
#include "platform/clock.h"

namespace {

// The wrapper the tester's callback writes through, and the lock the
// callback holds while it does: a wrapper leaves the post under the same
// lock, so a report under way ends before the wrapper it writes to goes.
std::mutex g_liveMutex;
QVIntegrationTestWrapper *g_liveWrapper = nullptr;

constexpr int kCreateAttempts = 3;
constexpr uint64_t kPollMs = 100;
constexpr int kConeWarpPolls = 200;

// UTF-8 bytes of a text (empty when it has none).
std::string Utf8(const wxString &text) {
  const wxScopedCharBuffer buf = text.utf8_str();
  return buf.data() ? std::string(buf.data(), buf.length()) : std::string();
}

// Text of bytes that should be UTF-8; Latin-1 where they are not.
wxString FromDeviceText(const std::string &bytes) { return TextFromBytes(bytes.data(), bytes.size()); }

// The lines of a text, each followed by one "\n" (CR LF, LF or CR end a line).
wxString LinesOf(const std::string &text) {
  wxString out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out += FromDeviceText(text.substr(start, end - start));
    out += wxS("\n");
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') end++;
    start = end + 1;
  }
  return out;
}

bool CompareAndSet(std::atomic<int32_t> &word, int32_t expected, int32_t value) {
  return word.compare_exchange_strong(expected, value);
}

}  // namespace

void TesterErrorCallback(int32_t code) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  QVIntegrationTestWrapper *w = g_liveWrapper;
  if (!w) return;
  switch (code) {
    case QVSIGPROC_TESTER_EVENT_WARM_UP_DONE:
      w->testerState.store(7);
      break;
    case QVSIGPROC_TESTER_EVENT_SIGNAL_QUALITY_DONE:
      // Only a measurement still waiting is done: a run already given up
      // (timed out, worker gone) stays as it ended.
      CompareAndSet(w->measureState, 0, 1);
      break;
    case QVSIGPROC_TESTER_EVENT_CONE_WARP_BACKGROUND_DONE:
      w->testerState.store(2);
      break;
    case QVSIGPROC_TESTER_EVENT_CONE_DETECTED:
      w->testerState.store(4);
      break;
    case QVSIGPROC_TESTER_EVENT_CONE_DETECT_GAVE_UP:
      w->testerState.store(3);
      break;
    default:
      break;
  }
}

void PostTestStatus(wxEvtHandler *handler, wxCommandEvent *event, const wxString &text, int percent) {
  PostBridgeProgress(handler, event, text, percent);
}

QVIntegrationTestWrapper::QVIntegrationTestWrapper() : QVIntegrationTestWrapper(LibraryTesterPort()) {}

QVIntegrationTestWrapper::QVIntegrationTestWrapper(std::shared_ptr<TesterPort> testerPort)
    : port(testerPort ? std::move(testerPort) : LibraryTesterPort()) {
  parameters = DefaultIntegrationTestParameters();
  parameters.sectionName.clear();
  parameters.analyses.clear();
  parameters.saveMeasures = true;
  parameters.saveGeometry = true;
  analysisConfig = IntegrationTestParameters::LibraryDefaultConfig();
  ClaimTesterEvents();
}

QVIntegrationTestWrapper::~QVIntegrationTestWrapper() {
  ReleaseTester();
  std::lock_guard<std::mutex> lock(g_liveMutex);
  // Another wrapper made since is the live one now: leave it.
  if (g_liveWrapper == this) g_liveWrapper = nullptr;
}

void QVIntegrationTestWrapper::ClaimTesterEvents() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_liveWrapper = this;
}

IntegrationTestParameters QVIntegrationTestWrapper::DefaultIntegrationTestParameters() {
  IntegrationTestParameters p;
  p.sectionName = wxS("_IntegrationTest");
  p.analyses = {{0, true}, {1, true}, {2, true}};
  p.saveMeasures = true;
  p.saveGeometry = true;
  return p;
}

IntegrationTestParameters QVIntegrationTestWrapper::DefaultIntegrationTestParameters2() {
  IntegrationTestParameters p = DefaultIntegrationTestParameters();
  p.neighbourMeritLimit = 0.0f;
  return p;
}

IntegrationTestParameters QVIntegrationTestWrapper::DefaultTspTestParameters() {
  IntegrationTestParameters p = DefaultIntegrationTestParameters();
  p.sectionName = wxS("_TspTest");
  p.analyses[2] = false;
  p.saveMeasures = false;
  p.saveGeometry = false;
  return p;
}

int64_t QVIntegrationTestWrapper::MeasureTimeoutMs(int32_t warmupFrames) {
  const int64_t frames = warmupFrames < 0 ? 0 : warmupFrames;
  return static_cast<int64_t>(static_cast<double>(frames) * 7.5 + 2000.0);
}

bool QVIntegrationTestWrapper::ObtainGeometry() {
  std::unique_ptr<char[]> text;
  int size = 0;
  {
    BridgeCommander bridge;
    if (!bridge.Open()) return false;
    text.reset(bridge.DownloadGeometry(size));
    // Loading reads the connector position over a connection of its own.
    bridge.Close();
  }
  if (!text || size <= 0) return false;
  // The load splits the text in place: keep the lines first.
  const std::string lines(text.get(), strnlen(text.get(), static_cast<size_t>(size)));
  if (!geometry.LoadFromBuffer(text.get(), true)) return false;
  geometryText += LinesOf(lines);
  return true;
}

bool QVIntegrationTestWrapper::Setup(const IntegrationTestParameters &newParameters, const wxString &recording) {
  recordingPath = recording;
  parameters = newParameters;
  analysisConfig = parameters.ToAnalysisConfig();
  if (!geometry.IsValid() && !ObtainGeometry()) {
    errorText = wxS("Integration test setup failed");
    return false;
  }
  float width = 0, height = 0;
  geometry.GetDisplaySize(&width, &height);
  analysisConfig.diagonal_corner_radius_mm = IntegrationTestParameters::DiagonalCornerRadius(height);
  return true;
}

void QVIntegrationTestWrapper::ReleaseTester() {
  if (tester) port->Free(tester);
  tester = nullptr;
  testerKept = false;
}

bool QVIntegrationTestWrapper::Measure(wxEvtHandler *handler, wxCommandEvent *progress, bool keepTester) {
  PostTestStatus(handler, progress, wxS("Measuring"), 0);
  // The old worker ends before the state words are cleared, so nothing it
  // still reports lands in this run.
  ReleaseTester();
  measureState.store(0);
  errorText.clear();
  signalQuality.Reset();
  coneWarpResult.Reset();
  testerState.store(0);
  coneWarpCode = 0;

  const std::string source = Utf8(inputFilePath);
  const std::string recording = Utf8(recordingPath);
  // The tester's events reach the wrapper that started it, also where a
  // wrapper made later has come and gone since this one was made.
  ClaimTesterEvents();
  // The tester keeps only so many bytes of a source path: a longer one would
  // name another file.
  if (source.size() <= QVSIGPROC_TESTER_SOURCE_PATH_MAX) {
    for (int i = 0; i < kCreateAttempts && !tester; i++)
      tester = port->Create(TesterErrorCallback, source.empty() ? nullptr : source.c_str(), parameters.warmupFrames,
                            parameters.analyzeFrames, &analysisConfig, recording.empty() ? nullptr : recording.c_str());
  }

  const int64_t timeout = MeasureTimeoutMs(parameters.warmupFrames);
  for (int64_t elapsed = 0;; elapsed += static_cast<int64_t>(kPollMs)) {
    // Analysis frames reported: the measurement is done even when the worker
    // has ended since (a recording that ran out).
    if (measureState.load() == 1) break;
    if (elapsed >= timeout) {
      CompareAndSet(measureState, 0, 3);
      break;
    }
    if (!tester || !port->IsAlive(tester)) {
      CompareAndSet(measureState, 0, 4);
      break;
    }
    PostTestStatus(handler, progress, wxEmptyString, static_cast<int>(elapsed * 100 / timeout));
    clock_sleep_ms(kPollMs);
    if (measureState.load() == 1) break;
  }
  PostTestStatus(handler, progress, wxEmptyString, 100);

  if (measureState.load() == 1) {
    const qvsignalquality_data_t *record = tester ? port->GetSignalQuality(tester) : nullptr;
    if (!record) {
      ReleaseTester();
      measureState.store(4);
      errorText = wxS("Failed to get result data");
    } else {
      signalQuality.TakeResult(qvsignalquality_data_clone(record));
      if ((signalQuality.flags & ~0x2u) != 0) {
        measureState.store(2);
        ReleaseTester();
        ReadEmitterCurrent();
      } else if (keepTester) {
        testerKept = true;
      } else {
        ReleaseTester();
        ReadEmitterCurrent();
      }
    }
  } else {
    ReleaseTester();
  }

  const int32_t state = measureState.load();
  if (state == 1) return true;
  if (errorText.empty()) {
    errorText = state == 2   ? wxS("Integration test data error")
                : state == 3 ? wxS("Integration test timeout")
                             : wxS("Integration test measure error");
  }
  return false;
}

void QVIntegrationTestWrapper::ReadEmitterCurrent() {
  const int32_t dac = signalQuality.emitterDac;
  if (dac <= 0) return;
  BridgeCommander bridge;
  if (!bridge.Open()) return;
  int32_t first = -1, second = -1, third = -1;
  const bool ok = bridge.GetLevel(1, wxS("Ie"), static_cast<uint32_t>(dac), first, second, third, 1, 1);
  signalQuality.emitterCurrentMa = ok ? second : -1;
  bridge.Close();
}

void QVIntegrationTestWrapper::Close() {
  ReleaseTester();
  ReadEmitterCurrent();
}

void QVIntegrationTestWrapper::Reset() {
  signalQuality.Reset();
  coneWarpResult.Reset();
  testerState.store(0);
  coneWarpCode = 0;
}

bool QVIntegrationTestWrapper::MeasureConeWarp(float targetX, float targetY, ConeWarpListener *listener) {
  errorText.clear();
  coneWarpResult.Reset();
  if (!tester || !testerKept) {
    errorText = wxS("Cone warp not warmed up");
    coneWarpCode = 3;
    return false;
  }
  const uint64_t started = clock_now_ms();
  testerState.store(7);
  // As for a measurement: a wrapper made since the tester was started would
  // otherwise take its cone-warp codes.
  ClaimTesterEvents();
  port->ConeWarpStart(tester, parameters.backgroundFrames);
  listener->OnStarted();

  bool backgroundSeen = false;
  bool detectionArmed = false;
  int32_t endState = 0;
  for (int poll = 0; poll < kConeWarpPolls && endState == 0; poll++) {
    if (!tester || !port->IsAlive(tester)) {
      testerState.store(5);
      errorText = wxS("Cone warp measure error");
      coneWarpCode = 3;
      return false;
    }
    clock_sleep_ms(kPollMs);
    const int32_t state = testerState.load();
    if (state == 2) {
      if (!backgroundSeen) {
        backgroundSeen = true;
        // Frames that fit into the time-out at the rate the background came in.
        const double ms = static_cast<double>(clock_now_ms() - started);
        const double frames = static_cast<double>(parameters.timeout) / (ms / parameters.backgroundFrames);
        coneDetectFrames = std::isfinite(frames) && frames > 0
                               ? static_cast<int32_t>(std::min(frames, double(std::numeric_limits<int32_t>::max())))
                               : 0;
      }
      listener->OnWarmedUp();
      // Armed once: arming again would restart a detection that may just
      // have finished.
      if (!detectionArmed) {
        detectionArmed = true;
        port->ConeDetectStart(tester, parameters.maxConeFrames, coneDetectFrames);
      }
    } else if (state == 3 || state == 4) {
      endState = state;
    }
  }
  if (endState == 0) {
    testerState.store(6);
    errorText = wxS("Cone warp timeout error");
    coneWarpCode = 3;
    return false;
  }
  if (endState == 3) {
    coneWarpCode = 2;
    errorText = wxS("Cone detect timeout");
    return false;
  }
  const qvsignalquality_cone_warp_data_t *result = port->GetConeWarp(tester);
  if (!result) {
    testerState.store(5);
    coneWarpCode = 3;
    errorText = wxS("Failed to get cone warp result");
    return false;
  }
  coneWarpResult.TakeResult(qvsignalquality_cone_warp_data_clone(result));
  // No position (or one off the display) is no jig in place.
  const float distance = coneWarpResult.DistanceTo(targetX, targetY);
  if (!(distance >= 0.0f && distance <= parameters.maxConeDisplacementMm)) {
    coneWarpCode = 4;
    errorText = wxS("Cone displacement too large");
    return false;
  }
  for (const ConeWarpSide &side : {coneWarpResult.GetSideSS(), coneWarpResult.GetSideLL()}) {
    const float diff = std::fabs(std::fabs(side.Radii_right_mm) - std::fabs(side.Radii_left_mm));
    if (!(diff <= parameters.maxConeRadiusDiffMm)) {
      coneWarpCode = 5;
      errorText = wxS("Cone radius diff too large");
      return false;
    }
  }
  coneWarpCode = 1;
  return true;
}
