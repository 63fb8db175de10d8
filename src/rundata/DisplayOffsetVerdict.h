// The verdict of one measured display offset (x, y) against its limit, shared
// by the station's display-offset test and its result view so both always
// agree.
#pragma once

#include <cmath>

// Passes when |value| is at most the limit. The comparison is made in single
// precision, the precision the offsets were measured in: a limit of 0.1
// widened to double lies below the float 0.1 and would fail an offset of
// exactly the limit. A value that is not a number fails.
inline bool DisplayOffsetWithin(float value, double limit) {
  return std::fabs(value) <= static_cast<float>(limit);
}

// Passes when x and y are both within the limit.
inline bool DisplayOffsetPasses(float x, float y, double limit) {
  return DisplayOffsetWithin(x, limit) && DisplayOffsetWithin(y, limit);
}
