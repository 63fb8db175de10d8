/*
 * Runs the generator on a state the caller holds: each draw moves the words down one place and
 * stores its output in w, so equal seeds give equal sequences.
 */
#include "base/qvrand.h"

#include <cstdlib>

#include "base/qvlog.h"

#ifndef VALID_POINTER
#define VALID_POINTER(p) ((p) != nullptr)
#endif

qvrand_t *qvrand_create(uint32_t seed) {
  qvrand_t *state = static_cast<qvrand_t *>(QV_MALLOC(sizeof(qvrand_t)));
  qvrand_init(state, seed);
  return state;
}

void qvrand_init(qvrand_t *state, uint32_t seed) {
  QV_ASSERT(VALID_POINTER(state));
  state->x = seed;
  // Nonzero words here keep seed 0 from giving an all-zero state, which would yield zero forever.
  state->y = QVRAND_INIT_Y;
  state->z = QVRAND_INIT_Z;
  state->w = QVRAND_INIT_W;
}

uint32_t qvrand_uint_vector(qvrand_t *state) {
  QV_ASSERT(VALID_POINTER(state));
  uint32_t t = state->x ^ (state->x << 11);
  state->x = state->y;
  state->y = state->z;
  state->z = state->w;
  state->w = state->w ^ (state->w >> 19) ^ t ^ (t >> 8);
  return state->w;
}

void qvrand_destroy(qvrand_t *state) { free(state); }
