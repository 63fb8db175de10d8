/*
 * Checks the pass or fail verdict an emitter gets when the mean signal of its test lines is
 * compared with the strongest signal near it on the same side. A small fixture puts one signal per
 * emitter on the diagonal of a square matrix, so the table of cases can state the wanted ratios
 * directly. Another test fills its objects by hand to show which cells enter the mean and what a
 * copy takes along. The line lists, the matrix with its valid flags and the side numbers must be
 * in place before the compute call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/support/touchctl_objects.h"
#include "base/qvlog.h"
#include "touchctl/analysis/qvsignalquality.h"

namespace {

using TestPtr = std::unique_ptr<qvsignalquality_neighbour_test_t, FreeWith<qvsignalquality_neighbour_test_free>>;
using MatrixPtr = std::unique_ptr<qvsignalquality_signal_matrix_t, FreeWith<qvsignalquality_signal_matrix_free>>;

// Emitters judged on one test line each: emitter i's line to detector i
// carries signals[i] (a negative signal leaves the cell invalid). An empty
// list for emitters marked in `no_lines`.
struct Fixture {
  TestPtr test;
  MatrixPtr mean;
  std::vector<uint8_t> sides;

  Fixture(const std::vector<float> &signals, const std::vector<int> &sides_in, const std::vector<int> &no_lines = {}) {
    const int n = static_cast<int>(signals.size());
    test.reset(qvsignalquality_neighbour_test_create(n));
    mean.reset(qvsignalquality_signal_matrix_create(n, n));
    for (int i = 0; i < n; i++) {
      sides.push_back(static_cast<uint8_t>(sides_in[static_cast<size_t>(i)]));
      bool listed = true;
      for (int j : no_lines) listed = listed && j != i;
      if (listed) {
        // The list is handed to the test object and the fixture keeps no other pointer to it. An
        // emitter skipped here keeps a count of zero, which must give ratio -1 and a failed
        // verdict.
        test->nbr_neighbours[i] = 1;
        test->neighbours[i] = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
        test->neighbours[i][0] = i;
      }
      if (signals[static_cast<size_t>(i)] >= 0) {
        mean->values[i * n + i] = signals[static_cast<size_t>(i)];
        mean->valid[i * n + i] = 1;
      }
    }
  }
  // With the default limit of 0.6, a signal of 50 beside 100 fails at 0.5, while 80 beside 100
  // passes at 0.8.
  void run(float min_ratio = 0.6f) {
    qvsignalquality_neighbour_test_compute(test.get(), mean.get(), sides.data(), 1, min_ratio);
  }
};

struct RatioCase {
  const char *name;
  std::vector<float> signals;
  std::vector<int> sides;
  std::vector<int> no_lines;
  std::vector<double> ratios;
  std::vector<int> pass;
  int nbr_failed;
  float min_ratio;
};

TEST(NeighbourTest, RatiosAgainstTheNeighbourhood) {
  // A ratio is the signal over the largest one in its neighbourhood, itself included, so 40, 100
  // and 80 give 0.4, 1.0 and 0.8. The last column is the smallest ratio, and the -1 of an emitter
  // without a usable line counts there too.
  const RatioCase cases[] = {
      {"weak middle of a side", {100, 50, 100}, {0, 0, 0}, {}, {1.0, 0.5, 1.0}, {1, 0, 1}, 1, 0.5f},
      // First of a side compared with the next two, last with the previous two.
      {"first of a side", {40, 100, 80}, {0, 0, 0}, {}, {0.4, 1.0, 0.8}, {0, 1, 1}, 1, 0.4f},
      {"last of a side", {80, 100, 40, 90}, {0, 0, 0, 1}, {}, {0.8, 1.0, 0.4, 1.0}, {1, 1, 0, 1}, 1, 0.4f},
      {"single component on its side", {30, 100, 100}, {0, 1, 1}, {}, {1.0, 1.0, 1.0}, {1, 1, 1}, 0, 1.0f},
      {"side boundary is respected", {100, 100, 10, 10, 10}, {0, 0, 1, 1, 1}, {}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, 0, 1.0f},
      {"no test lines", {100, 100, 100}, {0, 0, 0}, {1}, {1.0, -1.0, 1.0}, {1, 0, 1}, 1, -1.0f},
      {"all lines invalid", {100, -1, 100}, {0, 0, 0}, {}, {1.0, -1.0, 1.0}, {1, 0, 1}, 1, -1.0f},
  };
  for (const RatioCase &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.signals, c.sides, c.no_lines);
    f.run();
    for (size_t i = 0; i < c.ratios.size(); i++) {
      EXPECT_NEAR(f.test->ratio[i], c.ratios[i], 1e-6) << i;
      EXPECT_EQ(f.test->pass[i], c.pass[i]) << i;
    }
    EXPECT_EQ(f.test->nbr_failed, c.nbr_failed);
    EXPECT_NEAR(f.test->min_ratio, c.min_ratio, 1e-6);
  }
}

TEST(NeighbourTest, SignalIsTheMeanOfValidCellsOfTheList) {
  TestPtr t(qvsignalquality_neighbour_test_create(2));
  MatrixPtr m(qvsignalquality_signal_matrix_create(2, 3));
  // Emitter 0 tested on detectors 0, 1 and 2; detector 2's cell is invalid.
  t->nbr_neighbours[0] = 3;
  t->neighbours[0] = static_cast<int32_t *>(calloc(3, sizeof(int32_t)));
  for (int j = 0; j < 3; j++) t->neighbours[0][j] = j;
  m->values[0] = 10;
  m->valid[0] = 1;
  m->values[1] = 30;
  m->valid[1] = 1;
  // The valid flag of this cell stays unset. If it were counted, the mean would be 1040 / 3
  // instead of (10 + 30) / 2 = 20.
  m->values[2] = 1000;
  const uint8_t sides[2] = {0, 1};
  qvsignalquality_neighbour_test_compute(t.get(), m.get(), sides, 1, 0.6f);
  EXPECT_DOUBLE_EQ(t->signal[0], 20.0);
  // Emitter 1 has no list and fails, while emitter 0 is alone on its side and passes, hence one
  // failure.
  EXPECT_DOUBLE_EQ(t->signal[1], -1.0);
  EXPECT_EQ(t->pass[0], 1);
  EXPECT_EQ(t->pass[1], 0);

  // Copy carries the verdicts, not the lists.
  TestPtr other(qvsignalquality_neighbour_test_create(2));
  qvsignalquality_neighbour_test_copy(other.get(), t.get());
  EXPECT_DOUBLE_EQ(other->signal[0], 20.0);
  EXPECT_EQ(other->nbr_failed, 1);
  EXPECT_EQ(other->nbr_neighbours[0], 0);
}

TEST(NeighbourTestDeathTest, CopyBetweenSizesIsRefused) {
  TestPtr a(qvsignalquality_neighbour_test_create(2));
  TestPtr b(qvsignalquality_neighbour_test_create(3));
  // A death test matches what the dying process writes to stderr, so the log must be sent there.
  // The pattern accepts the two operands in either order.
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *t, void *) { fputs(t, stderr); }, nullptr);
        qvsignalquality_neighbour_test_copy(a.get(), b.get());
      },
      "sqd_dst->nbr_components == sqd_src->nbr_components|sqd_src->nbr_components == sqd_dst->nbr_components");
}

}  // namespace
