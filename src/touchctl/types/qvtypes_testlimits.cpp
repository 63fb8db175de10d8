/*
 * Handles the test-limit record as one flat block of plain integers, so clearing its bytes resets
 * it completely and a single free releases it.
 */
#include "touchctl/types/qvtypes_testlimits.h"

#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

qvtypes_testlimits_t *qvtypes_testlimits_create(void) {
  return static_cast<qvtypes_testlimits_t *>(QV_CALLOC(1, sizeof(qvtypes_testlimits_t)));
}

void qvtypes_testlimits_reset(qvtypes_testlimits_t *t) {
  QV_ASSERT(VALID_POINTER(t));
  memset(t, 0, sizeof(*t));
}

void qvtypes_testlimits_destroy(qvtypes_testlimits_t *t) { free(t); }
