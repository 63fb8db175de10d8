// Signal-quality analysis on the built-in default geometry: frames added per
// second on one thread, and the time to bring a result up to date.
//
// The frames are linear signal matrices with a level per line and small
// gaussian noise, as a decoded and converted frame hands them over.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"

namespace {

qvsignalquality_config_t config() {
  return {-1.0f, 1.0f, 10.0f, 0.6f, 0.0f, 60.0f, 150.0f, 250.0f, 0.0f, 2.0f, 0.02f,
          150.0f, 0.0f, 0.75f, 0.2f, 0.1f, 10.0f, 100.0f, 0.7f, 6.0f, 5.0f};
}

struct Frames {
  std::vector<std::vector<float>> frames;
  explicit Frames(const qvtypes_fixpoint_geometry_t *g, int count = 16) {
    const size_t cells = static_cast<size_t>(g->nbr_emitters) * g->nbr_detectors;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> level(50.0f, 5000.0f);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<float> base(cells);
    for (float &b : base) b = level(rng);
    for (int f = 0; f < count; f++) {
      std::vector<float> m(cells);
      for (size_t i = 0; i < cells; i++) m[i] = base[i] + noise(rng);
      frames.push_back(std::move(m));
    }
  }
};

void BM_AddFrame(benchmark::State &state) {
  qvtypes_fixpoint_geometry_t *g = qvtypes_fixpoint_geometry_get_default();
  qvsignalquality_config_t c = config();
  qvsignalquality_t *sq = qvsignalquality_create(g, &c);
  Frames f(g);
  size_t i = 0;
  for (auto _ : state) {
    qvsignalquality_add_values(sq, f.frames[i % f.frames.size()].data(), 0, 0, 4 << 10 | 1);
    i++;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["lines"] = static_cast<double>(g->nbr_emitters) * g->nbr_detectors;
  qvsignalquality_free(sq);
}
BENCHMARK(BM_AddFrame);

void BM_GetData(benchmark::State &state) {
  qvtypes_fixpoint_geometry_t *g = qvtypes_fixpoint_geometry_get_default();
  qvsignalquality_config_t c = config();
  qvsignalquality_t *sq = qvsignalquality_create(g, &c);
  Frames f(g, 4);
  for (const auto &m : f.frames) qvsignalquality_add_values(sq, m.data(), 0, 0, 4 << 10 | 1);
  for (auto _ : state) {
    sq->result_valid = 0;  // force the full computation every time
    benchmark::DoNotOptimize(qvsignalquality_get_data(sq));
  }
  qvsignalquality_free(sq);
}
BENCHMARK(BM_GetData)->Unit(benchmark::kMicrosecond);

}  // namespace
