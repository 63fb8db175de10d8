// Soft keys: areas of the glass that a touch device reports as keys.
//
// A record holds up to QVTYPES_MAX_NBR_SOFT_KEYS key records of 24 bytes. The
// soft-key block carries a record in a recorded stream, little-endian:
//   offset 0  magic SOFT_KEYS_MAGIC (0xD4E20003)
//   offset 4  version (3 is written; 1 to 3 are read)
//   offset 8  nbr_keys, one byte
//   offset 9  nbr_keys key records of 24 bytes
// Blocks of versions 1 and 2 carry no first value: it reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

#define SOFT_KEYS_MAGIC 0xD4E20003u
#define SOFT_KEYS_VERSION 3u
#define QVTYPES_MAX_NBR_SOFT_KEYS 150
#define QVTYPES_SOFT_KEY_RECORD_SIZE 24
#define QVTYPES_SOFT_KEYS_HEADER_SIZE 9

// A device parameter vector: two signed 32-bit components (1/256 units on the wire).
typedef struct {
  int32_t x;
  int32_t y;
} qvtypes_param_vector_t;

// One key, filled from the six sub-parameters of the device's soft-key parameter.
// The bytes in memory are the bytes of the block.
typedef struct {
  int32_t value_0;                  // sub-parameter 0
  uint16_t value_1;                 // sub-parameter 1
  uint8_t value_2;                  // sub-parameter 2
  uint8_t value_3;                  // sub-parameter 3
  qvtypes_param_vector_t vector_4;  // sub-parameter 4
  qvtypes_param_vector_t vector_5;  // sub-parameter 5
} qvtypes_soft_key_t;

static_assert(sizeof(qvtypes_soft_key_t) == QVTYPES_SOFT_KEY_RECORD_SIZE, "key record is 24 bytes");

typedef struct {
  uint8_t nbr_keys;  // keys in use, at most QVTYPES_MAX_NBR_SOFT_KEYS
  qvtypes_soft_key_t keys[QVTYPES_MAX_NBR_SOFT_KEYS];  // records from nbr_keys on are zero
} qvtypes_soft_keys_t;

// A new record holding source's keys (the unused slots zero); a null source gives
// an empty record. A source with more than QVTYPES_MAX_NBR_SOFT_KEYS keys is a
// caller error.
qvtypes_soft_keys_t *qvtypes_soft_keys_create(const qvtypes_soft_keys_t *source);
void qvtypes_soft_keys_destroy(qvtypes_soft_keys_t *keys);

// Reads a soft-key block. With a cursor the block is read from memory and must
// lie entirely in [*cursor, end) (both null for an empty range); the cursor
// advances past the block only on success. Without a cursor it is read from fd.
// Returns a new record, or null for a bad magic, an unknown version, more than
// QVTYPES_MAX_NBR_SOFT_KEYS keys or a short block.
qvtypes_soft_keys_t *qvtypes_soft_keys_load_internal(uint8_t **cursor, const uint8_t *end, int fd);
qvtypes_soft_keys_t *qvtypes_soft_keys_load(int fd);
qvtypes_soft_keys_t *qvtypes_soft_keys_load_memory(uint8_t **cursor, const uint8_t *end);

// Size in bytes of the block that saving keys writes.
size_t qvtypes_soft_keys_save_size(const qvtypes_soft_keys_t *keys);
// Write the block (version 3) to a descriptor or through a memory cursor with room
// for qvtypes_soft_keys_save_size bytes. A failed write prints the system-error line.
void qvtypes_soft_keys_save(const qvtypes_soft_keys_t *keys, int fd);
void qvtypes_soft_keys_save_memory(const qvtypes_soft_keys_t *keys, uint8_t **cursor);
// Writes through cursor when it is set, else to fd; false when a write failed.
bool qvtypes_soft_keys_save_internal(const qvtypes_soft_keys_t *keys, uint8_t **cursor, int fd);
