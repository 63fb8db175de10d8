#include "base/qvmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/qvlog.h"

float qvsqrtf(float x) {
  if (std::isnan(x)) {
    QV_ERROR("Assert message: dx: %e\n", static_cast<double>(x));
    return x;
  }
  if (x <= 0.0f) return 0.0f;
  if (std::isinf(x)) return x;
  uint32_t b;
  memcpy(&b, &x, sizeof b);
  if ((b & 0x7E000000u) == 0) return 0.0f;
  uint32_t g = ((b - (1u << 23)) >> 1) + (1u << 29);
  float r;
  memcpy(&r, &g, sizeof r);
  for (int i = 0; i < 100; i++) {
    float next = (x / r + r) * 0.5f;
    float change = std::fabs(next - r);
    r = next;
    // The change is measured against the smaller of x and the root, so the
    // result is as close for large arguments as for small ones.
    if (change == 0.0f || change / std::fmin(x, r) <= 1e-6f) break;
  }
  return r;
}
