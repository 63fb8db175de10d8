// The shadow a cone-shaped warp jig casts on the light paths across the
// glass: the transmission of a line by its distance from the cone's centre
// (a flat floor under the cone's top, a straight flank, clear glass beyond),
// and the distance of a scan line from a point. Shared by the simulated
// device's frame picture and the tests that build cone frames themselves.
#pragma once

#include <cmath>

#include "touchctl/types/qvtypes_geometry_models.h"

namespace sim {

// Transmission of a line passing `rho` mm from the cone centre: `floor` up to
// `flat` mm, rising straight to 1 at `clear` mm.
struct ConeProfile {
  float floor = 0.05f;
  float flat = 22.0f;
  float clear = 52.0f;
  float at(float rho) const {
    if (rho <= flat) return floor;
    if (rho >= clear) return 1.0f;
    return floor + (1.0f - floor) * (rho - flat) / (clear - flat);
  }
};

// Distance (mm) of line (e, d) of the geometry from the point (x, y) in the
// geometry's coordinates.
inline float line_distance(const qvtypes_geometry_t *g, int e, int d, float x, float y) {
  const qvtypes_geometry_component_t &a = g->emitters[e];
  const qvtypes_geometry_component_t &b = g->detectors[d];
  const float dx = b.x - a.x, dy = b.y - a.y;
  return std::fabs(dx * (y - a.y) - dy * (x - a.x)) / std::sqrt(dx * dx + dy * dy);
}

}  // namespace sim
