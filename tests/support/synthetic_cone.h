// A synthetic cone on the glass for the cone-warp tests: a frame of
// components around a display, a transmission profile of a line by its
// distance from the cone centre (flat floor, straight flank, clear beyond),
// and a rig that holds a geometry with its analysis context and makes
// emitter x detector matrices of empty glass and of a cone at any place.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "sim/sim_cone_profile.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/analysis/qvsignalquality_cone_warp.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"

namespace synthetic_cone {

// Components evenly along each side of a width x height display at the
// origin, `margin` mm outside it. Component j of side s sits on board s with
// index j; its scan controller is s with channel j, or, with
// `scan_ic_channels` > 0, the components of a kind are dealt out in order to
// scan controllers of that many channels each.
inline GeometryPtr frame(const std::array<int, 4> &per_side, float width, float height, float margin = 5,
                         int scan_ic_channels = 0) {
  int n = 0;
  for (int k : per_side) n += k;
  GeometryPtr g(qvtypes_geometry_create(n, n));
  g->display_width = width;
  g->display_height = height;
  for (int kind = 0; kind < 2; kind++) {
    qvtypes_geometry_component_t *c = kind == 0 ? g->emitters : g->detectors;
    int i = 0;
    for (int s = 0; s < 4; s++) {
      for (int j = 0; j < per_side[static_cast<size_t>(s)]; j++, i++) {
        const float t = (j + 0.5f) / per_side[static_cast<size_t>(s)];
        const float x = s == 0 ? width * t : s == 1 ? width + margin : s == 2 ? width * (1 - t) : -margin;
        const float y = s == 0 ? -margin : s == 1 ? height * t : s == 2 ? height + margin : height * (1 - t);
        const int scan_ic = scan_ic_channels > 0 ? i / scan_ic_channels : s;
        const int channel = scan_ic_channels > 0 ? i % scan_ic_channels : j;
        c[i] = {x, y, s, s, j, scan_ic, channel, 1};
      }
    }
  }
  qvtypes_geometry_update_side_starts(g.get());
  return g;
}

using Profile = sim::ConeProfile;

using sim::line_distance;

// A geometry (by default a 360 x 280 mm display with a component every 5 mm,
// 256 of each kind) with its analysis context.
struct Rig {
  GeometryPtr geometry;
  FixpointPtr fixpoint;
  SignalQualityPtr sq;
  int ne = 0;
  int nd = 0;

  explicit Rig(GeometryPtr g) : geometry(std::move(g)) {
    fixpoint.reset(qvtypes_fixpoint_geometry_create(geometry.get()));
    qvsignalquality_config_t config = signal_quality_test_config();
    sq.reset(qvsignalquality_create(fixpoint.get(), &config));
    ne = geometry->nbr_emitters;
    nd = geometry->nbr_detectors;
  }
  Rig() : Rig(frame({72, 56, 72, 56}, 360, 280)) {}

  qvsignalquality_cone_warp_t *cw() const { return sq->cone_warp; }
  bool same_side(int e, int d) const { return geometry->emitters[e].side == geometry->detectors[d].side; }
  float background(int e, int d) const {
    return same_side(e, d) ? 0.0f : 800.0f + 20.0f * static_cast<float>((7 * e + 13 * d) % 10);
  }
  // Distance of line (e, d) from the point (x, y), mm.
  float rho(int e, int d, float x, float y) const { return line_distance(geometry.get(), e, d, x, y); }
  std::vector<float> empty_glass() const {
    std::vector<float> m(static_cast<size_t>(ne * nd));
    for (int e = 0; e < ne; e++)
      for (int d = 0; d < nd; d++) m[static_cast<size_t>(e * nd + d)] = background(e, d);
    return m;
  }
  std::vector<float> cone(float x, float y, const Profile &p = {}) const {
    std::vector<float> m = empty_glass();
    for (int e = 0; e < ne; e++)
      for (int d = 0; d < nd; d++)
        if (!same_side(e, d)) m[static_cast<size_t>(e * nd + d)] *= p.at(rho(e, d, x, y));
    return m;
  }
  void add_background(int frames) {
    const std::vector<float> m = empty_glass();
    for (int i = 0; i < frames; i++) qvsignalquality_cone_warp_add_values(sq.get(), m.data(), 0, 0, 0, 1);
  }
  void detect(const std::vector<float> &m, int frames = 1) {
    for (int i = 0; i < frames; i++) qvsignalquality_cone_warp_add_values(sq.get(), m.data(), 0, 0, 0, 0);
  }
  uint32_t accepted() const { return qvsignalquality_cone_warp_get_nbr_accepted_frames(sq.get()); }
  uint32_t rejected() const { return qvsignalquality_cone_warp_get_nbr_rejected_frames(sq.get()); }
  const qvsignalquality_cone_warp_data_t *result() const { return qvsignalquality_get_cone_warp_data(sq.get()); }
};

}  // namespace synthetic_cone
