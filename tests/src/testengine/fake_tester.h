// A scripted signal-processing tester for the wrapper and step tests: it
// stands in the wrapper's tester port, reports the codes of its script at
// virtual times (the wrapper's 100 ms sleeps run them), ends its worker when
// the script says, and hands out a hand-made signal-quality record and, when
// given one, a cone-warp record.
//
//   FakeTesterPort fake(clock);
//   fake.script().codes = {{50, -10}};          // -10 50 ms after create
//   QVIntegrationTestWrapper w(fake.port());
//   w.Measure(nullptr, nullptr, false);       // true: state 1
//
// Like the library, a freed tester reports nothing more, except the codes
// listed in onFree, which come while the next tester is being freed (a
// worker finishing the frame in hand); the list is used up then.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim/sim_builtin_geometry.h"
#include "testengine/QVIntegrationTestWrapper.h"
#include "testengine/TesterPort.h"
#include "tests/src/testengine/signal_quality_record.h"
#include "tests/support/sim_bed.h"

// Loads the simulated device's built-in frame (a 100 x 60 mm display) into
// a wrapper, as if an earlier Setup had downloaded it, so that Setup needs no
// bridge.
inline void PreloadGeometry(QVIntegrationTestWrapper &w) {
  std::string text = sim::kSimBuiltinGeometry;
  ASSERT_TRUE(w.GetGeometry().LoadFromBufferAtConnector(text.data(), true, 0));
}

// A cone-warp result made with the library's allocators: four matrices of
// ne x nd (the averaged transmission of line (e, d) is e + d / 100),
// the jig at (x, y) mm, both sides' radii and warps as given, and no line
// families.
inline qvsignalquality_cone_warp_data_t *ConeRecord(float x, float y, float ssLeft, float ssRight, float ssWarp,
                                                    float llLeft, float llRight, float llWarp, int ne = 12,
                                                    int nd = 12) {
  auto *r = static_cast<qvsignalquality_cone_warp_data_t *>(calloc(1, sizeof(qvsignalquality_cone_warp_data_t)));
  r->nbr_emitters = ne;
  r->nbr_detectors = nd;
  for (auto **m : {&r->background_matrix, &r->current_matrix, &r->ratio_matrix, &r->averaged_ratio_matrix})
    *m = qvsignalquality_signal_matrix_create(ne, nd);
  for (int e = 0; e < ne; e++)
    for (int d = 0; d < nd; d++) r->averaged_ratio_matrix->values[e * nd + d] = static_cast<float>(e) + d / 100.0f;
  r->nbr_background_frames = 100;
  r->nbr_accepted_frames = 50;
  r->position_valid = 1;
  r->position_x = static_cast<int32_t>(std::lround(x * 256.0f));
  r->position_y = static_cast<int32_t>(std::lround(y * 256.0f));
  r->ss_transmission_threshold = 0.5f;
  r->ss_radius_left = ssLeft;
  r->ss_radius_right = ssRight;
  r->ss_warp = ssWarp;
  r->ll_transmission_threshold = 0.6f;
  r->ll_radius_left = llLeft;
  r->ll_radius_right = llRight;
  r->ll_warp = llWarp;
  return r;
}

struct FakeScript {
  // (ms after create, code); a time of 0 reports during create itself.
  std::vector<std::pair<uint64_t, int32_t>> codes;
  int failedCreates = 0;    // creates that return no tester first
  int64_t diesAtMs = -1;    // the worker ends this long after create; -1 never
  bool noRecord = false;    // GetSignalQuality hands out nothing
  // Makes the record handed out (sq_record::Record() when empty); flags and
  // fdivAux below are then set on it.
  std::function<SignalQualityDataPtr()> makeRecord;
  uint32_t flags = 0;       // flag word of the record handed out
  uint32_t fdivAux = 0;     // emitter DAC of the record
  std::vector<int32_t> onFree;
  // Cone warp: codes reported after ConeWarpStart and after ConeDetectStart.
  std::vector<std::pair<uint64_t, int32_t>> coneStartCodes;
  std::vector<std::pair<uint64_t, int32_t>> coneDetectCodes;
  // Record handed out by GetConeWarp (owned by the fake); null: none.
  qvsignalquality_cone_warp_data_t *coneRecord = nullptr;
  // Called at each ConeWarpStart with the number of the attempt (from 0), to
  // script attempts one by one.
  std::function<void(int attempt, FakeScript &script)> beforeConeWarp;
};

class FakeTesterPort {
 public:
  struct Created {
    std::string source;     // "(live)" for the live device
    std::string recording;  // "(none)" when not recording
    int32_t warmup = 0;
    int32_t analyze = 0;
    qvsignalquality_config_t config{};
  };

  explicit FakeTesterPort(std::shared_ptr<platform::Clock> clock) : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
  }
  ~FakeTesterPort() {
    if (state_->script.coneRecord) qvsignalquality_cone_warp_data_free(state_->script.coneRecord);
  }

  std::shared_ptr<TesterPort> port() { return std::make_shared<Port>(state_); }

  FakeScript &script() { return state_->script; }
  int creates() const { return state_->creates; }
  int frees() const { return state_->frees; }
  const std::vector<Created> &created() const { return state_->created; }
  // Calls made on the cone-warp stages, in order: "warp <frames>", "detect <min> <max>".
  const std::vector<std::string> &coneCalls() const { return state_->coneCalls; }

 private:
  struct Tester {
    bool freed = false;
    uint64_t createdMs = 0;
    SignalQualityDataPtr record;
    std::vector<uint64_t> scheduled;
  };
  struct State {
    std::shared_ptr<platform::Clock> clock;
    FakeScript script;
    int creates = 0;
    int frees = 0;
    std::vector<Created> created;
    std::vector<std::string> coneCalls;
    int coneWarpStarts = 0;
    qvsigproc_tester_callback_t callback = nullptr;
    std::vector<std::unique_ptr<Tester>> testers;
    std::recursive_mutex mutex;
  };

  class Port : public TesterPort {
   public:
    explicit Port(std::shared_ptr<State> s) : s_(std::move(s)) {}

    qvsigproc_tester_t *Create(qvsigproc_tester_callback_t callback, const char *source, int32_t warmup,
                               int32_t analyze, const qvsignalquality_config_t *config,
                               const char *recording) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      s_->creates++;
      s_->created.push_back({source ? source : "(live)", recording ? recording : "(none)", warmup, analyze, *config});
      if (s_->creates <= s_->script.failedCreates) return nullptr;
      s_->callback = callback;
      auto t = std::make_unique<Tester>();
      t->createdMs = s_->clock->now_ms();
      t->record = s_->script.makeRecord ? s_->script.makeRecord() : sq_record::Record();
      t->record->flags = s_->script.flags;
      t->record->fdiv_aux = s_->script.fdivAux;
      Tester *raw = t.get();
      s_->testers.push_back(std::move(t));
      Report(raw, s_->script.codes);
      return Handle(raw);
    }
    void Free(qvsigproc_tester_t *handle) override {
      Tester *t = Of(handle);
      std::vector<int32_t> last;
      {
        std::lock_guard<std::recursive_mutex> lock(s_->mutex);
        s_->frees++;
        last.swap(s_->script.onFree);
      }
      for (int32_t code : last) s_->callback(code);
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      t->freed = true;
      for (uint64_t id : t->scheduled) s_->clock->cancel(id);
    }
    bool IsAlive(const qvsigproc_tester_t *handle) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      const Tester *t = Of(handle);
      if (t->freed) return false;
      return s_->script.diesAtMs < 0 ||
             s_->clock->now_ms() < t->createdMs + static_cast<uint64_t>(s_->script.diesAtMs);
    }
    qvsignalquality_data_t *GetSignalQuality(qvsigproc_tester_t *handle) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      return s_->script.noRecord ? nullptr : Of(handle)->record.get();
    }
    qvsignalquality_cone_warp_data_t *GetConeWarp(qvsigproc_tester_t *) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      return s_->script.coneRecord;
    }
    void ConeWarpStart(qvsigproc_tester_t *handle, int32_t frames) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      if (s_->script.beforeConeWarp) s_->script.beforeConeWarp(s_->coneWarpStarts, s_->script);
      s_->coneWarpStarts++;
      s_->coneCalls.push_back("warp " + std::to_string(frames));
      Report(Of(handle), s_->script.coneStartCodes);
    }
    void ConeDetectStart(qvsigproc_tester_t *handle, int32_t minFrames, int32_t maxFrames) override {
      std::lock_guard<std::recursive_mutex> lock(s_->mutex);
      s_->coneCalls.push_back("detect " + std::to_string(minFrames) + " " + std::to_string(maxFrames));
      Report(Of(handle), s_->script.coneDetectCodes);
    }

   private:
    static qvsigproc_tester_t *Handle(Tester *t) { return reinterpret_cast<qvsigproc_tester_t *>(t); }
    static Tester *Of(const qvsigproc_tester_t *h) {
      return reinterpret_cast<Tester *>(const_cast<qvsigproc_tester_t *>(h));
    }
    // Codes at 0 ms come at once; later ones when the clock gets there.
    void Report(Tester *t, const std::vector<std::pair<uint64_t, int32_t>> &codes) {
      for (const auto &[ms, code] : codes) {
        if (ms == 0) {
          s_->callback(code);
          continue;
        }
        std::weak_ptr<State> weak = s_;
        const int32_t c = code;
        t->scheduled.push_back(s_->clock->schedule_in_ms(ms, [weak, t, c] {
          auto s = weak.lock();
          if (!s) return;
          qvsigproc_tester_callback_t cb = nullptr;
          {
            std::lock_guard<std::recursive_mutex> lock(s->mutex);
            if (t->freed) return;
            cb = s->callback;
          }
          cb(c);
        }));
      }
    }

    std::shared_ptr<State> s_;
  };

  std::shared_ptr<State> state_;
};

// A wrapper on a scripted tester (virtual clock) that a measurement left
// running (unless told otherwise), with the built-in frame loaded and the
// given set.
struct ConeBed : VirtualClockBed {
  FakeTesterPort fake{clock};
  QVIntegrationTestWrapper wrapper{fake.port()};

  explicit ConeBed(bool keep = true, const IntegrationTestParameters &p = DefaultSet()) {
    PreloadGeometry(wrapper);
    EXPECT_TRUE(wrapper.Setup(p, wxEmptyString));
    fake.script().codes = {{50, -10}};
    EXPECT_TRUE(wrapper.Measure(nullptr, nullptr, keep));
  }
  static IntegrationTestParameters DefaultSet() { return QVIntegrationTestWrapper::DefaultIntegrationTestParameters(); }
};
