// The verdict of one measured display offset (x, y) against its limit, shared
// by the station's display-offset test and its result view so both always
// agree.
#pragma once

#include <cmath>

// Passes when |x| and |y| are both at most the limit. The comparison is made
// in single precision, the precision the offsets were measured in: a limit of
// 0.1 widened to double lies below the float 0.1 and would fail an offset of
// exactly the limit. A value that is not a number fails.
inline bool DisplayOffsetPasses(float x, float y, double limit) {
  const float l = static_cast<float>(limit);
  return std::fabs(x) <= l && std::fabs(y) <= l;
}
