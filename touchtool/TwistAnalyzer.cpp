#include "touchtool/TwistAnalyzer.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/clock.h"
#include "testengine/H5CompoundTable.h"
#include "testengine/H5Results.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "touchtool/TwistDialog.h"

namespace {

const char kGroup[] = "_TwistAnalyzer";

struct TwistRow {
  char Name[10];
  int32_t Value;
  int32_t Limit;
};
static_assert(sizeof(TwistRow) == 20 && offsetof(TwistRow, Value) == 12 && offsetof(TwistRow, Limit) == 16,
              "row layout of the result file");

// The measure truncated toward zero; 0 for one that is not a number or does
// not fit the row.
int32_t RowValue(float measure) {
  if (!std::isfinite(measure)) return 0;
  const double truncated = std::trunc(static_cast<double>(measure));
  if (truncated < std::numeric_limits<int32_t>::min() || truncated > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(truncated);
}

}  // namespace

void TwistWorkerFlag::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
}

void TwistWorkerFlag::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  ended_.notify_all();
}

bool TwistWorkerFlag::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool TwistWorkerFlag::WaitForEnd(uint64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return platform::clock_get()->wait_for(lock, ended_, timeoutMs * 1000, [this] { return !running_; });
}

void TwistWorkerFlag::WaitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return !running_; });
}

TwistAnalyzer::TwistAnalyzer(QVIntegrationTestWrapper *wrapper) : wrapper(wrapper) {}

TwistAnalyzer::~TwistAnalyzer() {
  // The owner, the late target, may be going too: the worker's events go
  // nowhere from here on.
  if (lastRelay_) lastRelay_->Retarget(nullptr);
  worker_->WaitForEnd();
}

void TwistAnalyzer::EnableSimulation() {
  simulate = true;
  state = TwistState::TwistedBrtl;
}

bool TwistAnalyzer::Run(wxEvtHandler *target, wxCommandEvent *event, bool measure) {
  if (simulate) {
    switch (state) {
      case TwistState::TwistedBltr:
        state = TwistState::TwistedBrtl;
        return true;
      case TwistState::TwistedBrtl:
        state = TwistState::Pass;
        return true;
      case TwistState::Pass:
        state = TwistState::TwistedBltr;
        return true;
      case TwistState::NotRun:
      case TwistState::Error:
        break;
    }
    return false;
  }

  state = TwistState::NotRun;
  if (measure) {
    if (!wrapper->Setup(QVIntegrationTestWrapper::DefaultIntegrationTestParameters(), wxEmptyString) ||
        !wrapper->Measure(target, event, false)) {
      state = TwistState::Error;
      return false;
    }
  }
  if (wrapper->GetMeasureState() != 1) {
    state = TwistState::Error;
    return false;
  }
  // A comparison with a measure that is not a number is false: never below.
  const double bltr = wrapper->GetSignalQuality().bltrMean;
  const double brtl = wrapper->GetSignalQuality().brtlMean;
  if (limit > bltr)
    state = TwistState::TwistedBltr;
  else if (limit > brtl)
    state = TwistState::TwistedBrtl;
  else
    state = TwistState::Pass;
  return true;
}

bool TwistAnalyzer::ShowDialog(int product, wxWindow *parent) {
  productId = product;
  dialog = new TwistDialog(this, parent);
  lastRelay_ = dialog->GetRelay();
  const int result = dialog->ShowModal();
  // A close that could not be vetoed may have ended the loop while the
  // worker runs. The dialog goes now: what the worker sends from here on
  // goes to the late target. The worker gets a short while to end; one
  // that hangs must not freeze the window, and is left to end on its own.
  lastRelay_->Retarget(lateTarget_);
  worker_->WaitForEnd(kWorkerWaitMs);
  delete dialog;
  dialog = nullptr;
  return result > 0;
}

void TwistAnalyzer::GetResultValues(int32_t *bltr, int32_t *brtl) const {
  const bool done = wrapper->GetMeasureState() == 1;
  *bltr = done ? RowValue(wrapper->GetSignalQuality().bltrMean) : 0;
  *brtl = done ? RowValue(wrapper->GetSignalQuality().brtlMean) : 0;
}

void TwistAnalyzer::WriteResult(H5Results &results) {
  const wxString group = kGroup;
  results.CreateGroup(group);
  if (state == TwistState::NotRun) {
    results.WriteString(group + "/Test Result", "NOTRUN");
    return;
  }
  TwistRow rows[2] = {};
  H5CompoundTable::SetText(rows[0].Name, sizeof rows[0].Name, "BLTR");
  H5CompoundTable::SetText(rows[1].Name, sizeof rows[1].Name, "BRTL");
  GetResultValues(&rows[0].Value, &rows[1].Value);
  rows[0].Limit = rows[1].Limit = limit;
  try {
    H5CompoundTable(sizeof(TwistRow))
        .Text("Name", offsetof(TwistRow, Name), sizeof rows[0].Name)
        .Int("Value", offsetof(TwistRow, Value))
        .Int("Limit", offsetof(TwistRow, Limit))
        .Write(results, group + "/Table", rows, 2);
  } catch (const H5::Exception &) {
    return;
  }
  results.WriteResult(group + "/Test Result", state == TwistState::Pass);
}
