#include "touchtool/WorkerThread.h"

#include "base/qvcleanup.h"
#include "comm/BridgeCommander.h"
#include "comm/QVProtocolClient.h"
#include "comm/UnexpectedError.h"
#include "platform/clock.h"
#include "base/qvlog.h"
#include "touchtool/EmbeddedImages.h"
#include "touchtool/TwistAnalyzer.h"
#include "touchtool/TwistDialog.h"
#include "usb/TouchDeviceProbe.h"

using touchtool::EVT_TWIST_FINISHED;
using touchtool::EVT_TWIST_PROGRESS;

namespace {

constexpr int kRamBootTimeoutMs = 30000;
constexpr int kTouchReturnTimeoutMs = 5000;

}  // namespace

WorkerThread::WorkerThread(TwistAnalyzer *analyzer, TwistDialog *dialog)
    : wxThread(wxTHREAD_DETACHED),
      analyzer(analyzer),
      flag(analyzer->WorkerFlag()),
      relay(dialog->GetRelay()),
      run(dialog->CurrentRun()),
      steps(analyzer->GetWorkerSteps()) {}

WorkerThread::~WorkerThread() = default;

wxThread::ExitCode WorkerThread::Entry() {
  wxCommandEvent progress(EVT_TWIST_PROGRESS, 0);
  bool ok = false;
  wxString error;
  if (!RunCatching([this, &progress, &ok] { ok = Work(progress); }, &error)) {
    // No evaluation: the dialog shows the error state.
    analyzer->state = TwistState::Error;
    ok = false;
    QV_ERROR("%s\n", UnexpectedErrorLine("Twist analyzer", error).utf8_str().data());
  }
  wxCommandEvent finished(EVT_TWIST_FINISHED, 0);
  finished.SetInt(ok ? 0 : 1);
  finished.SetExtraLong(run);
  // The analyzer is let go before the dialog hears of the end: on that event
  // the dialog may start the next worker, whose flag this one must not clear.
  // Nothing but the flag and the relay, both held here, is touched after.
  flag->End();
  relay->QueueEvent(finished.Clone());
  return 0;
}

bool WorkerThread::Work(wxCommandEvent &progress) {
  bool ok = false;
  if (steps) {
    ok = steps(relay.get(), &progress);
  } else if (analyzer->IsSimulating()) {
    ok = analyzer->Run(relay.get(), &progress, true);
  } else {
    const int productId = analyzer->GetProductId();
    const std::unique_ptr<ImageBuffer> image = LoadEmbeddedImage(productId);
    if (image) {
      int status = 0;
      wxString error;
      ok = QVProtocolClient::UpgradeFirmware(static_cast<uint16_t>(productId), "Ram-boot", image->data.get(),
                                             image->length, status, error, relay.get(), &progress, true,
                                             kRamBootTimeoutMs);
    }
    if (!ok) {
      // Without a bridge there is no evaluation: the last verdict is stale.
      analyzer->state = TwistState::Error;
    } else {
      // The unit goes back to touch mode whatever became of the measurement:
      // what escaped it goes on only after that.
      qv_call_then_clean_up([&] { ok = analyzer->Run(relay.get(), &progress, true); },
                            [&] {
                              BridgeCommander::ResetBridge();
                              clock_sleep_ms(1000);
                              const int found = TouchDeviceProbe::WaitForUsbDevice(
                                  "Enable touch", productId, kTouchReturnTimeoutMs, relay.get(), &progress);
                              if (found != productId) ok = false;
                              progress.SetString(wxEmptyString);
                              progress.SetInt(0);
                              relay->QueueEvent(progress.Clone());
                            });
    }
  }
  return ok;
}
