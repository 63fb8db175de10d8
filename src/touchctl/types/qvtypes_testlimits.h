// The record of test limits a frame source keeps for a live device. It is only
// created, cleared and released; no operation reads or sets a single limit.
#pragma once

#include <cstdint>

#define QVTYPES_TESTLIMITS_NBR_LIMITS 64

typedef struct {
  uint32_t leading_word;
  int32_t limits[QVTYPES_TESTLIMITS_NBR_LIMITS];
  uint32_t trailing_word;
} qvtypes_testlimits_t;

// A new record with every byte 0.
qvtypes_testlimits_t *qvtypes_testlimits_create(void);
// Sets every byte of the record to 0; a null record is a caller error.
void qvtypes_testlimits_reset(qvtypes_testlimits_t *t);
void qvtypes_testlimits_destroy(qvtypes_testlimits_t *t);
