// Device parameter values in force while a stream was recorded.
//
// Each value has a presence bit in a 64-bit mask. The pds-parameter block,
// little-endian:
//   offset 0   magic QVDATA_PDS_MAGIC (0xD4E20004)
//   offset 4   version, 1
//   offset 8   valid_parameter_mask, 8 bytes
//   offset 16  the present values in the order of their bits; absent values take
//              no room. Bit 4 is a whole soft-key block (qvtypes_soft_keys.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "touchctl/types/qvtypes_soft_keys.h"

#define QVDATA_PDS_MAGIC 0xD4E20004u
#define QVDATA_PDS_VERSION 1u
#define QVDATA_PDS_HEADER_SIZE 16
// Size of the integration-time optimisation state carried by intt_optim.
#define QVDATA_PDS_INTT_OPTIM_SIZE 4

// The members, in block order: X(bit, width in the block, kind, name).
// Kinds and the getter/setter pair each one gets:
//   BYTE        get_<name>(record, uint8_t *out)            set_<name>(record, uint8_t)
//   ONE_BIT     as BYTE; the setter stores 1 for any non-zero value
//   SOFT_KEYS   get_<name>(record, qvtypes_soft_keys_t *out) (copies the whole record)
//               set_<name>(record, const qvtypes_soft_keys_t *) (stores a copy);
//               its width is that of the soft-key block it embeds
//   VECTOR      get_<name>(record, qvtypes_param_vector_t *out)
//               set_<name>(record, qvtypes_param_vector_t)
//   VECTOR_PAIR get_<name>(record, qvtypes_param_vector_t *first, qvtypes_param_vector_t *second)
//               set_<name>(record, qvtypes_param_vector_t first, qvtypes_param_vector_t second)
//   STATE       get_<name>(record, void *out), set_<name>(record, const void *in):
//               copy QVDATA_PDS_INTT_OPTIM_SIZE bytes; a null pointer is a caller error
// Getters return false and leave their outputs alone when the value is absent.
#define QVDATA_PDS_MEMBERS(X)          \
  X(0, 1, BYTE, param_4)               \
  X(1, 1, BYTE, param_6)               \
  X(2, 1, BYTE, param_5)               \
  X(3, 1, BYTE, param_7)               \
  X(4, 0, SOFT_KEYS, soft_keys)        \
  X(5, 16, VECTOR_PAIR, param_3)       \
  X(6, 1, BYTE, param_2)               \
  X(7, 1, BYTE, param_11_flag)         \
  X(8, 1, BYTE, param_11)              \
  X(9, 1, BYTE, param_12)              \
  X(10, 8, VECTOR, param_1)            \
  X(11, 1, BYTE, param_14)             \
  X(12, 1, BYTE, param_15)             \
  X(13, 4, STATE, intt_optim)          \
  X(14, 1, BYTE, param_21)             \
  X(15, 1, BYTE, param_23)             \
  X(16, 1, BYTE, param_22)             \
  X(17, 1, BYTE, param_24)             \
  X(18, 1, BYTE, param_26)             \
  X(19, 1, ONE_BIT, param_28)          \
  X(20, 1, BYTE, param_29)

typedef struct qvdata_pds_parameters_t qvdata_pds_parameters_t;

// Bit numbers: QVDATA_PDS_BIT_param_4 ... QVDATA_PDS_BIT_param_29.
enum {
#define QVDATA_PDS_X_BIT(bit, width, kind, name) QVDATA_PDS_BIT_##name = bit,
  QVDATA_PDS_MEMBERS(QVDATA_PDS_X_BIT)
#undef QVDATA_PDS_X_BIT
};

#define QVDATA_PDS_ACCESSORS_BYTE(name)                                                    \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record, uint8_t *name); \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record, uint8_t name);
#define QVDATA_PDS_ACCESSORS_ONE_BIT(name) QVDATA_PDS_ACCESSORS_BYTE(name)
#define QVDATA_PDS_ACCESSORS_SOFT_KEYS(name)                                        \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record,     \
                                        qvtypes_soft_keys_t *name);                \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,           \
                                        const qvtypes_soft_keys_t *name);
#define QVDATA_PDS_ACCESSORS_VECTOR(name)                                           \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record,     \
                                        qvtypes_param_vector_t *name);             \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,           \
                                        qvtypes_param_vector_t name);
#define QVDATA_PDS_ACCESSORS_VECTOR_PAIR(name)                                      \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record,     \
                                        qvtypes_param_vector_t *first,             \
                                        qvtypes_param_vector_t *second);           \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,           \
                                        qvtypes_param_vector_t first,              \
                                        qvtypes_param_vector_t second);
#define QVDATA_PDS_ACCESSORS_STATE(name)                                                 \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record, void *name); \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record, const void *name);

#define QVDATA_PDS_X_ACCESSORS(bit, width, kind, name) QVDATA_PDS_ACCESSORS_##kind(name)
QVDATA_PDS_MEMBERS(QVDATA_PDS_X_ACCESSORS)
#undef QVDATA_PDS_X_ACCESSORS

// An empty record: mask 0, no soft keys.
qvdata_pds_parameters_t *qvdata_pds_parameters_create(void);
// Frees the record and its soft keys; a null record is ignored.
void qvdata_pds_parameters_destroy(qvdata_pds_parameters_t *record);

// The presence mask as set or as read from a block (all 64 bits).
uint64_t qvdata_pds_parameters_get_valid_parameter_mask(const qvdata_pds_parameters_t *record);

// Size in bytes of the block that qvdata_pds_parameters_save writes.
size_t qvdata_pds_parameters_save_size(const qvdata_pds_parameters_t *record);
// Writes the block (version 1) through a memory cursor with room for
// qvdata_pds_parameters_save_size bytes. A failed write prints the system-error line.
void qvdata_pds_parameters_save(const qvdata_pds_parameters_t *record, uint8_t **cursor);

// Reads a block from memory when cursor is set, else from fd. In memory the block
// must lie entirely in [*cursor, end) (both null for an empty range); the cursor
// advances past it only on success. Returns a new record, or null for a bad
// magic, an unknown version (of the block or its soft keys) or a short block.
qvdata_pds_parameters_t *pds_parameters_load_internal(uint8_t **cursor, const uint8_t *end, int fd);
qvdata_pds_parameters_t *qvdata_pds_parameters_load_memory(uint8_t **cursor, const uint8_t *end);
