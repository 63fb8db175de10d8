// Hand-made signal-quality result records for the test-engine tests, built
// with the library's own allocators so that the library's clone and free
// handle them as they would a measured one.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "tests/support/touchctl_objects.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"

namespace sq_record {

// A line family of n lines: line i joins emitter i and detector n - 1 - i
// with signal base + i; every other line valid.
inline qvsignalquality_line_data_t *Family(int n, float mean, float quantile, float base = 100.0f) {
  qvsignalquality_line_data_t *f = qvsignalquality_line_data_alloc(n);
  f->mean = mean;
  f->percentile_value = quantile;
  f->nbr_lines = n;
  for (int i = 0; i < n; i++) {
    f->emitter[i] = i;
    f->detector[i] = n - 1 - i;
    f->values[i] = base + static_cast<float>(i);
    f->valid[i] = static_cast<uint8_t>(i % 2 == 0);
  }
  return f;
}

// A record of a frame with the given components per side: component tests,
// neighbour tests and the three matrices filled with recognisable numbers
// (emitter level 10 + e, detector level 20 + d, merits 0.5 + e / 100 and
// 0.7 + d / 100, saturated lines e % 3 and d % 2, mean cell e * 1000 + d,
// deviation half of it, inter-frame a quarter); no line family, no flags.
inline SignalQualityDataPtr Record(std::initializer_list<int> per_side = {4, 2, 4, 2}) {
  GeometryPtr g = frame_geometry(per_side, per_side);
  FixpointPtr fp(qvtypes_fixpoint_geometry_create(g.get()));
  const int ne = g->nbr_emitters, nd = g->nbr_detectors;
  auto *r = static_cast<qvsignalquality_data_t *>(calloc(1, sizeof(qvsignalquality_data_t)));
  r->nbr_emitters = ne;
  r->nbr_detectors = nd;
  r->emitter_test = qvsignalquality_component_test_create(fp.get(), 1);
  r->detector_test = qvsignalquality_component_test_create(fp.get(), 0);
  r->emitter_neighbour_test = qvsignalquality_neighbour_test_create(ne);
  r->detector_neighbour_test = qvsignalquality_neighbour_test_create(nd);
  for (int e = 0; e < ne; e++) {
    r->emitter_test->value[e] = 10.0f + static_cast<float>(e);
    r->emitter_test->nbr_zero_lines[e] = e % 3;
    r->emitter_neighbour_test->ratio[e] = 0.5 + e / 100.0;
  }
  for (int d = 0; d < nd; d++) {
    r->detector_test->value[d] = 20.0f + static_cast<float>(d);
    r->detector_test->nbr_zero_lines[d] = d % 2;
    r->detector_neighbour_test->ratio[d] = 0.7 + d / 100.0;
  }
  r->emitter_neighbour_test->min_ratio = 0.5f;
  r->detector_neighbour_test->min_ratio = 0.7f;
  r->mean_matrix = qvsignalquality_signal_matrix_create(ne, nd);
  r->stddev_matrix = qvsignalquality_signal_matrix_create(ne, nd);
  r->interframe_matrix = qvsignalquality_signal_matrix_create(ne, nd);
  for (int e = 0; e < ne; e++)
    for (int d = 0; d < nd; d++) {
      const float v = static_cast<float>(e * 1000 + d);
      r->mean_matrix->values[e * nd + d] = v;
      r->stddev_matrix->values[e * nd + d] = v / 2;
      r->interframe_matrix->values[e * nd + d] = v / 4;
    }
  r->sdiff_mean = r->sdiff_side0 = r->sdiff_other = -1.0f;
  return SignalQualityDataPtr(r);
}

}  // namespace sq_record
