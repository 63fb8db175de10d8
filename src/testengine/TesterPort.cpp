/*
 * Forwards the TesterPort calls unchanged to the library's tester functions and hands out one
 * shared forwarding object.
 */
#include "testengine/TesterPort.h"

namespace {

class LibraryPort final : public TesterPort {
 public:
  qvsigproc_tester_t *Create(qvsigproc_tester_callback_t callback, const char *source, int32_t warmupFrames,
                             int32_t analyzeFrames, const qvsignalquality_config_t *config,
                             const char *recording) override {
    return qvsigproc_tester_create(callback, source, warmupFrames, analyzeFrames, config, recording);
  }
  void Free(qvsigproc_tester_t *tester) override { qvsigproc_tester_free(tester); }
  bool IsAlive(const qvsigproc_tester_t *tester) override { return qvsigproc_tester_is_alive(tester) != 0; }
  // The returned record still belongs to the tester, so a caller that keeps it beyond Free needs
  // its own clone.
  qvsignalquality_data_t *GetSignalQuality(qvsigproc_tester_t *tester) override {
    return qvsigproc_tester_get_signal_quality(tester);
  }
  qvsignalquality_cone_warp_data_t *GetConeWarp(qvsigproc_tester_t *tester) override {
    return qvsigproc_tester_get_cone_warp(tester);
  }
  void ConeWarpStart(qvsigproc_tester_t *tester, int32_t backgroundFrames) override {
    qvsigproc_tester_cone_warp_start(tester, backgroundFrames);
  }
  void ConeDetectStart(qvsigproc_tester_t *tester, int32_t minFrames, int32_t maxFrames) override {
    qvsigproc_tester_cone_detect_start(tester, minFrames, maxFrames);
  }
};

}  // namespace

std::shared_ptr<TesterPort> LibraryTesterPort() {
  // Built on the first call; C++ makes this initialisation happen once even when threads race.
  // Callers get shared_ptr copies, so a holder can outlive the static at program exit.
  static const std::shared_ptr<TesterPort> port = std::make_shared<LibraryPort>();
  return port;
}
