// Xorshift128 pseudo-random generator (Marsaglia, shifts 11, 8 and 19).
//
// Used to produce the keystreams that scramble parameter payloads. The state is
// four 32-bit words; the first comes from the seed, the other three are fixed so
// both ends of the link produce the same sequence from the same seed.
#pragma once

#include <cstdint>

// The three fixed words placed after the seed by qvrand_init.
#define QVRAND_INIT_Y 362436069u
#define QVRAND_INIT_Z 521288629u
#define QVRAND_INIT_W 88675123u

typedef struct qvrand_t {
  uint32_t x;
  uint32_t y;
  uint32_t z;
  uint32_t w;
} qvrand_t;

// A new generator seeded with seed. Allocation failure ends the process.
qvrand_t *qvrand_create(uint32_t seed);
// Reseeds: first word = seed, the others the fixed words.
void qvrand_init(qvrand_t *state, uint32_t seed);
// The next 32-bit output.
uint32_t qvrand_uint_vector(qvrand_t *state);
// Frees a generator made by qvrand_create (null is allowed).
void qvrand_destroy(qvrand_t *state);
