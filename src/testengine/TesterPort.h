// The wrapper's way to the signal-processing tester: the library's tester
// functions behind one small interface, so that a test can put a scripted
// tester in its place (codes fired at chosen times, records handed out).
// LibraryTesterPort() is the library itself; the wrapper uses it unless told
// otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "touchctl/analysis/qvsigproc_tester.h"

class TesterPort {
 public:
  virtual ~TesterPort() = default;
  virtual qvsigproc_tester_t *Create(qvsigproc_tester_callback_t callback, const char *source, int32_t warmupFrames,
                                     int32_t analyzeFrames, const qvsignalquality_config_t *config,
                                     const char *recording) = 0;
  virtual void Free(qvsigproc_tester_t *tester) = 0;
  virtual bool IsAlive(const qvsigproc_tester_t *tester) = 0;
  // Records owned by the tester (null when there is none).
  virtual qvsignalquality_data_t *GetSignalQuality(qvsigproc_tester_t *tester) = 0;
  virtual qvsignalquality_cone_warp_data_t *GetConeWarp(qvsigproc_tester_t *tester) = 0;
  virtual void ConeWarpStart(qvsigproc_tester_t *tester, int32_t backgroundFrames) = 0;
  virtual void ConeDetectStart(qvsigproc_tester_t *tester, int32_t minFrames, int32_t maxFrames) = 0;
};

// The library's tester (one shared object; it holds no state).
std::shared_ptr<TesterPort> LibraryTesterPort();
