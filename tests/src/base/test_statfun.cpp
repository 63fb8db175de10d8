/*
 * Checks the selection and square-root helpers against the standard library and against
 * hand-picked edge cases. Selection runs both inside the caller's array and on a private copy,
 * while the square root is held to a relative error bound and to fixed results for zero, negative
 * and special input. The generators have fixed seeds, so a failing draw can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/capture_log.h"
#include "base/qvmath.h"
#include "base/statfun.h"

namespace {

// Death tests match their pattern against the child's stderr, so the log text has to be sent
// there.
void to_stderr(const char *t, void *) { fputs(t, stderr); }

struct SelectCase {
  int n;
  int distinct;  // values drawn from this many levels (duplicates when small)
};

TEST(Qselect, MatchesNthElementOnRandomData) {
  const SelectCase cases[] = {{1, 1000}, {2, 1000}, {3, 1000}, {4, 2}, {7, 1000},
                              {16, 3}, {100, 1000}, {257, 5}, {1000, 1000000}, {1001, 1}};
  std::mt19937 rng(1234);
  for (const SelectCase &c : cases) {
    std::uniform_int_distribution<int> level(0, c.distinct - 1);
    for (int trial = 0; trial < 5; trial++) {
      std::vector<float> data(static_cast<size_t>(c.n));
      // Half steps of this size are exact in float (level 5 gives -0.5), so results can be
      // compared with EXPECT_EQ.
      for (float &v : data) v = static_cast<float>(level(rng)) * 0.5f - 3.0f;
      // Both ends, the middle and one random index; with n = 1 all four are 0.
      std::vector<int> ks = {0, c.n - 1, c.n / 2, static_cast<int>(rng() % static_cast<unsigned>(c.n))};
      for (int k : ks) {
        std::vector<float> ref = data;
        std::nth_element(ref.begin(), ref.begin() + k, ref.end());
        std::vector<float> work = data;
        EXPECT_EQ(qselect(work.data(), c.n, k, 1), ref[static_cast<size_t>(k)]) << "n=" << c.n << " k=" << k;
        // In place: the same values, reordered.
        std::vector<float> a = work, b = data;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST(Qselect, PrivateCopyLeavesCallersArrayAndMaximumAtLastIndex) {
  std::vector<float> data = {5, 1, 4, 2, 3, 9, 0};
  const std::vector<float> before = data;
  EXPECT_EQ(qselect(data.data(), 7, 6, 0), 9.0f);
  EXPECT_EQ(qselect(data.data(), 7, 0, 0), 0.0f);
  EXPECT_EQ(qselect(data.data(), 7, 3, 0), 3.0f);
  EXPECT_EQ(data, before);
}

TEST(QselectDeathTest, RefusesIndexAtCountAndNullArray) {
  std::vector<float> data = {1, 2, 3};
  // The statement runs in a child process, so the sink set inside it does not change the parent's.
  // Index 3 of 3 samples is the first one out of range.
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        qselect(data.data(), 3, 3, 1);
      },
      "k < nbr_samples");
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        qselect(nullptr, 3, 0, 1);
      },
      "VALID_POINTER\\(data\\)");
}

TEST(Qvsqrtf, AgreesWithSqrtfOverTheRange) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> exponent(-36.0f, 38.0f);
  int bad = 0;
  for (int i = 0; i < 20000; i++) {
    // The lowest draw, 1e-36, stays above the 2^-123 cut-off (about 9.4e-38), under which the
    // result is zero.
    float x = std::pow(10.0f, exponent(rng));
    if (!std::isfinite(x)) continue;
    float want = std::sqrt(x);
    if (std::fabs(qvsqrtf(x) - want) > want * 2e-6f) bad++;
  }
  EXPECT_EQ(bad, 0);
  for (float x : {1.0f, 2.0f, 0.25f, 1e-30f, 3.0e38f, 1.0e27f, 12345.678f})
    EXPECT_NEAR(qvsqrtf(x), std::sqrt(x), std::sqrt(x) * 2e-6f) << x;
  EXPECT_NEAR(qvsqrtf(4.0f), 2.0f, 4e-6f);
}

TEST(Qvsqrtf, ZeroNegativeTinyAndSpecialArguments) {
  EXPECT_EQ(qvsqrtf(0.0f), 0.0f);
  // Negative and positive zero compare equal, so the sign of the result is not tested.
  EXPECT_EQ(qvsqrtf(-0.0f), 0.0f);
  EXPECT_EQ(qvsqrtf(-4.0f), 0.0f);
  EXPECT_EQ(qvsqrtf(-std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(qvsqrtf(std::ldexp(1.0f, -124)), 0.0f);  // below 2^-123
  EXPECT_EQ(qvsqrtf(std::numeric_limits<float>::denorm_min()), 0.0f);
  EXPECT_GT(qvsqrtf(std::ldexp(1.0f, -122)), 0.0f);
  EXPECT_EQ(qvsqrtf(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
  CaptureLog log;
  EXPECT_TRUE(std::isnan(qvsqrtf(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(log.contains("Assert message: dx:"));
}

}  // namespace
