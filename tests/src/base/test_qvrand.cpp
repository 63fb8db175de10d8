#include "base/qvrand.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/qvlog.h"

namespace {

// Seed 1 with the fixed words, first output worked by hand:
//   t = 1 ^ (1 << 11) = 0x801; w = 0x05491333 (88675123)
//   w ^ (w >> 19) ^ t ^ (t >> 8) = 0x05491333 ^ 0xA9 ^ 0x801 ^ 0x8 = 0x05491B93
// The following outputs continue the same recurrence.
TEST(QvRand, FirstOutputsForSeedOne) {
  qvrand_t *r = qvrand_create(1);
  EXPECT_EQ(qvrand_uint_vector(r), 0x05491B93u);
  EXPECT_EQ(qvrand_uint_vector(r), 0xC2BB53A2u);
  EXPECT_EQ(qvrand_uint_vector(r), 0x4CFA17D3u);
  EXPECT_EQ(qvrand_uint_vector(r), 0x016745F4u);
  qvrand_destroy(r);
}

TEST(QvRand, ReinitRestartsTheSequence) {
  qvrand_t *r = qvrand_create(0xDEADBEEF);
  uint32_t a = qvrand_uint_vector(r);
  uint32_t b = qvrand_uint_vector(r);
  qvrand_init(r, 1);
  EXPECT_EQ(qvrand_uint_vector(r), 0x05491B93u);
  qvrand_init(r, 0xDEADBEEF);
  EXPECT_EQ(qvrand_uint_vector(r), a);
  EXPECT_EQ(qvrand_uint_vector(r), b);
  qvrand_destroy(r);
  qvrand_destroy(nullptr);
}

TEST(QvRandDeathTest, NullStateIsAnAssertion) {
  auto to_stderr = [](const char *t, void *) { fputs(t, stderr); };
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        qvrand_uint_vector(nullptr);
      },
      "Assert 'VALID_POINTER\\(state\\)' failed at qvrand.cpp qvrand_uint_vector");
}

}  // namespace
