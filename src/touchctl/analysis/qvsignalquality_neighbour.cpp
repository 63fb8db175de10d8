// Same-side neighbour test of the signal-quality result.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"

// Finds emitters and detectors whose signal is weak compared with nearby components on the same
// side of the frame. Setup lists, for each component, the partners across the glass that it forms
// nearly straight lines with. Compute then averages the valid matrix cells over those lists and
// divides each average by the best one close by. Setup has to come before compute, since without
// lists each component counts as having no signal; compute can then be repeated, as it rebuilds
// its results each time.
qvsignalquality_neighbour_test_t *qvsignalquality_neighbour_test_create(int nbr_components) {
  QV_ASSERT(nbr_components >= 0);
  size_t n = static_cast<size_t>(nbr_components);
  auto *t = static_cast<qvsignalquality_neighbour_test_t *>(QV_CALLOC(1, sizeof(qvsignalquality_neighbour_test_t)));
  t->nbr_components = nbr_components;
  t->min_ratio = 1000000.0f;
  t->pass = static_cast<uint8_t *>(QV_CALLOC(n + 1, sizeof(uint8_t)));
  t->ratio = static_cast<double *>(QV_CALLOC(n + 1, sizeof(double)));
  t->signal = static_cast<double *>(QV_CALLOC(n + 1, sizeof(double)));
  t->nbr_neighbours = static_cast<int32_t *>(QV_CALLOC(n + 1, sizeof(int32_t)));
  t->neighbours = static_cast<int32_t **>(QV_CALLOC(n + 1, sizeof(int32_t *)));
  return t;
}

void qvsignalquality_neighbour_test_free(qvsignalquality_neighbour_test_t *t) {
  if (t == nullptr) return;
  // The lists go before the array that holds them. Before setup they are still null, which free
  // accepts.
  for (int i = 0; i < t->nbr_components; i++) free(t->neighbours[i]);
  free(t->neighbours);
  free(t->nbr_neighbours);
  free(t->signal);
  free(t->ratio);
  free(t->pass);
  free(t);
}

void qvsignalquality_neighbour_test_setup(const qvsignalquality_t *sq, qvsignalquality_neighbour_test_t *emitter_test,
                                          qvsignalquality_neighbour_test_t *detector_test) {
  QV_ASSERT(sq != nullptr && emitter_test != nullptr && detector_test != nullptr);
  QV_ASSERT(emitter_test->nbr_components == sq->nbr_emitters);
  QV_ASSERT(detector_test->nbr_components == sq->nbr_detectors);
  const float max_angle = static_cast<float>(sq->config.neighbour_max_angle_deg * M_PI / 180.0);
  const int ne = sq->nbr_emitters;
  const int nd = sq->nbr_detectors;
  auto is_test_line = [&](int e, int d) {
    int se = sq->emitter_side[e];
    int sd = sq->detector_side[d];
    // Sides that differ by 2 face each other (0 and 2, or 1 and 3). The angle table is
    // emitter-major and compared in radians.
    return std::abs(se - sd) == 2 && std::fabs(sq->emitter_angle[e * nd + d]) <= max_angle;
  };
  // Count, then fill: the lists are sized once.
  for (int e = 0; e < ne; e++) {
    for (int d = 0; d < nd; d++) {
      if (!is_test_line(e, d)) continue;
      emitter_test->nbr_neighbours[e]++;
      detector_test->nbr_neighbours[d]++;
    }
  }
  for (int e = 0; e < ne; e++) {
    free(emitter_test->neighbours[e]);
    emitter_test->neighbours[e] =
        static_cast<int32_t *>(QV_CALLOC(static_cast<size_t>(emitter_test->nbr_neighbours[e]) + 1, sizeof(int32_t)));
    // The count returns to zero because the fill below uses it as the write position. It also
    // means a repeated setup can't append to old entries; its first count merely starts higher and
    // makes the lists larger.
    emitter_test->nbr_neighbours[e] = 0;
  }
  for (int d = 0; d < nd; d++) {
    free(detector_test->neighbours[d]);
    detector_test->neighbours[d] =
        static_cast<int32_t *>(QV_CALLOC(static_cast<size_t>(detector_test->nbr_neighbours[d]) + 1, sizeof(int32_t)));
    detector_test->nbr_neighbours[d] = 0;
  }
  for (int e = 0; e < ne; e++) {
    for (int d = 0; d < nd; d++) {
      if (!is_test_line(e, d)) continue;
      emitter_test->neighbours[e][emitter_test->nbr_neighbours[e]++] = d;
      detector_test->neighbours[d][detector_test->nbr_neighbours[d]++] = e;
    }
  }
}

void qvsignalquality_neighbour_test_compute(qvsignalquality_neighbour_test_t *t,
                                            const qvsignalquality_signal_matrix_t *mean, const uint8_t *sides,
                                            int is_emitter, float min_ratio) {
  QV_ASSERT(t != nullptr && mean != nullptr && sides != nullptr);
  QV_ASSERT(t->nbr_components == (is_emitter ? mean->nbr_emitters : mean->nbr_detectors));
  const int n = t->nbr_components;
  const int other = is_emitter ? mean->nbr_detectors : mean->nbr_emitters;
  const int nd = mean->nbr_detectors;
  t->nbr_failed = 0;
  for (int i = 0; i < n; i++) {
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < t->nbr_neighbours[i]; j++) {
      int o = t->neighbours[i][j];
      if (o < 0 || o >= other) continue;
      int cell = is_emitter ? i * nd + o : o * nd + i;
      if (!mean->valid[cell]) continue;
      sum += mean->values[cell];
      count++;
    }
    // A component without a valid line gets -1, which keeps it apart from a measured level of 0.
    // This loop must finish first because the next one looks ahead to i + 2.
    t->signal[i] = count > 0 ? sum / count : -1.0;
  }
  t->min_ratio = 1000000.0f;
  auto same_side = [&](int i, int j) { return j >= 0 && j < n && sides[j] == sides[i]; };
  for (int i = 0; i < n; i++) {
    float r = static_cast<float>(t->signal[i]);
    // At the first component of a side the missing left neighbour is replaced by the second one to
    // the right; the last component mirrors this below. Signals 10, 20, 40 on one side are all
    // compared with 40 and give 0.25, 0.5 and 1.
    if (same_side(i, i - 1)) {
      r = std::fmax(r, static_cast<float>(t->signal[i - 1]));
    } else if (same_side(i, i + 2)) {
      r = std::fmax(r, static_cast<float>(t->signal[i + 2]));
    }
    if (same_side(i, i + 1)) {
      r = std::fmax(r, static_cast<float>(t->signal[i + 1]));
    } else if (same_side(i, i - 2)) {
      r = std::fmax(r, static_cast<float>(t->signal[i - 2]));
    }
    // The maximum includes the component's own signal, so the ratio is about 1 at most. A signal
    // of zero or below gives -1, failing any threshold above that.
    t->ratio[i] = t->signal[i] > 0 ? t->signal[i] / r : -1.0;
    if (t->ratio[i] < min_ratio) {
      t->pass[i] = 0;
      t->nbr_failed++;
    } else {
      t->pass[i] = 1;
    }
    // The field keeps the smallest ratio found, while the parameter of the same name is the pass
    // threshold.
    t->min_ratio = std::fmin(t->min_ratio, static_cast<float>(t->ratio[i]));
  }
}

// Copies results only: the destination keeps its own neighbour lists.
void qvsignalquality_neighbour_test_copy(qvsignalquality_neighbour_test_t *sqd_dst,
                                         const qvsignalquality_neighbour_test_t *sqd_src) {
  QV_ASSERT(sqd_dst != nullptr && sqd_src != nullptr);
  QV_ASSERT(sqd_src->nbr_components == sqd_dst->nbr_components);
  size_t n = static_cast<size_t>(sqd_src->nbr_components);
  sqd_dst->nbr_failed = sqd_src->nbr_failed;
  sqd_dst->min_ratio = sqd_src->min_ratio;
  if (n == 0) return;
  memcpy(sqd_dst->pass, sqd_src->pass, n * sizeof(uint8_t));
  memcpy(sqd_dst->ratio, sqd_src->ratio, n * sizeof(double));
  memcpy(sqd_dst->signal, sqd_src->signal, n * sizeof(double));
}
