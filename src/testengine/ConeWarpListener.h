// What a cone-warp measurement tells its caller, on the measuring thread.
#pragma once

#include <cstdint>

class ConeWarpListener {
 public:
  virtual ~ConeWarpListener() = default;
  // The tester is armed and records the background.
  virtual void OnStarted() = 0;
  // The background is recorded; the tester now looks for the jig, which the
  // operator must place.
  virtual void OnWarmedUp() = 0;
  // Part of the interface; the measurement never issues it.
  virtual void OnUpdate(int32_t a, int32_t b, int32_t c) = 0;
};
