// The geometry text the simulated device serves when a scenario names no
// file: a small four-sided frame of 12 emitters and 12 detectors, one scan
// controller per side (the same frame as tests/data/geometry/small_four_sided.geometry).
#pragma once

namespace sim {
extern const char kSimBuiltinGeometry[];
}  // namespace sim
