/*
 * Reads and writes a small set of soft keys as a little-endian block: a magic number, a version, a
 * one-byte key count and then one fixed-size record per key. One loader and one saver do the work
 * for both file descriptors and memory, and a null cursor selects the descriptor. Blocks of older
 * versions are accepted on loading, while saving writes the current version. The decoder and
 * encoder of a record mirror each other and have to be changed together.
 */
#include "touchctl/types/qvtypes_soft_keys.h"

#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "touchctl/streams/qvblock_reader.h"
#include "base/qvsafe.h"
#include "base/qvendian.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Reads 24 bytes from b, assembled byte by byte so that neither alignment nor the host's byte
// order matters: b[4] = 0x34 and b[5] = 0x12 give 0x1234.
void decode_key(const uint8_t *b, qvtypes_soft_key_t *key) {
  key->value_0 = int32_t(qv_le32(b));
  key->value_1 = uint16_t(b[4] | b[5] << 8);
  key->value_2 = b[6];
  key->value_3 = b[7];
  key->vector_4.x = int32_t(qv_le32(b + 8));
  key->vector_4.y = int32_t(qv_le32(b + 12));
  key->vector_5.x = int32_t(qv_le32(b + 16));
  key->vector_5.y = int32_t(qv_le32(b + 20));
}

void encode_key(const qvtypes_soft_key_t *key, uint8_t *b) {
  qv_put_le32(b, uint32_t(key->value_0));
  b[4] = uint8_t(key->value_1);
  b[5] = uint8_t(key->value_1 >> 8);
  b[6] = key->value_2;
  b[7] = key->value_3;
  qv_put_le32(b + 8, uint32_t(key->vector_4.x));
  qv_put_le32(b + 12, uint32_t(key->vector_4.y));
  qv_put_le32(b + 16, uint32_t(key->vector_5.x));
  qv_put_le32(b + 20, uint32_t(key->vector_5.y));
}

}  // namespace

// A null source gives an empty set. Entries beyond nbr_keys stay zero because only the used ones
// are copied.
qvtypes_soft_keys_t *qvtypes_soft_keys_create(const qvtypes_soft_keys_t *source) {
  auto *keys = static_cast<qvtypes_soft_keys_t *>(QV_CALLOC(1, sizeof(qvtypes_soft_keys_t)));
  if (source) {
    QV_ASSERT(source->nbr_keys <= QVTYPES_MAX_NBR_SOFT_KEYS);
    keys->nbr_keys = source->nbr_keys;
    memcpy(keys->keys, source->keys, source->nbr_keys * sizeof(qvtypes_soft_key_t));
  }
  return keys;
}

void qvtypes_soft_keys_destroy(qvtypes_soft_keys_t *keys) { free(keys); }

qvtypes_soft_keys_t *qvtypes_soft_keys_load_internal(uint8_t **cursor, const uint8_t *end, int fd) {
  if (cursor) qvblock_check_range(cursor, end);
  QvBlockReader in{cursor != nullptr, cursor ? *cursor : nullptr, end, fd};

  uint8_t head[QVTYPES_SOFT_KEYS_HEADER_SIZE];
  // The magic is read on its own, so a foreign block is refused after four bytes, before the
  // version and count are read.
  if (!in.read(head, 4)) {
    QV_ERROR("Read truncated soft key block\n");
    return nullptr;
  }
  uint32_t magic = qv_le32(head);
  QV_REJECT(magic == SOFT_KEYS_MAGIC, nullptr);
  if (!in.read(head + 4, 5)) {
    QV_ERROR("Read truncated soft key block\n");
    return nullptr;
  }
  uint32_t version = qv_le32(head + 4);
  if (version < 1 || version > SOFT_KEYS_VERSION) {
    QV_ERROR("Read unknown soft key version %d\n", int(version));
    return nullptr;
  }
  uint8_t nbr_keys = head[8];
  // Must come before the records are read, as the stack buffer has room for the maximum number of
  // keys only.
  QV_REJECT(nbr_keys <= QVTYPES_MAX_NBR_SOFT_KEYS, nullptr);

  uint8_t records[QVTYPES_MAX_NBR_SOFT_KEYS * QVTYPES_SOFT_KEY_RECORD_SIZE];
  if (!in.read(records, size_t(nbr_keys) * QVTYPES_SOFT_KEY_RECORD_SIZE)) {
    QV_ERROR("Read truncated soft key block (%d keys)\n", int(nbr_keys));
    return nullptr;
  }

  // Allocated after the last check, so none of the refusals above has anything to free.
  auto *keys = static_cast<qvtypes_soft_keys_t *>(QV_CALLOC(1, sizeof(qvtypes_soft_keys_t)));
  keys->nbr_keys = nbr_keys;
  for (int i = 0; i < nbr_keys; i++) {
    decode_key(records + i * QVTYPES_SOFT_KEY_RECORD_SIZE, &keys->keys[i]);
    // Older blocks have no meaningful first value.
    if (version < 3) keys->keys[i].value_0 = 0;
  }
  // The reader works on its own copy of the position, so the caller's cursor moves past the block
  // only on success.
  if (cursor) *cursor = in.pos;
  return keys;
}

qvtypes_soft_keys_t *qvtypes_soft_keys_load(int fd) {
  return qvtypes_soft_keys_load_internal(nullptr, nullptr, fd);
}

qvtypes_soft_keys_t *qvtypes_soft_keys_load_memory(uint8_t **cursor, const uint8_t *end) {
  QV_ASSERT(VALID_POINTER(cursor));
  return qvtypes_soft_keys_load_internal(cursor, end, -1);
}

size_t qvtypes_soft_keys_save_size(const qvtypes_soft_keys_t *keys) {
  QV_ASSERT(VALID_POINTER(keys));
  QV_ASSERT(keys->nbr_keys <= QVTYPES_MAX_NBR_SOFT_KEYS);
  return QVTYPES_SOFT_KEYS_HEADER_SIZE + size_t(keys->nbr_keys) * QVTYPES_SOFT_KEY_RECORD_SIZE;
}

bool qvtypes_soft_keys_save_internal(const qvtypes_soft_keys_t *keys, uint8_t **cursor, int fd) {
  // This call also asserts that keys is non-null and its count within the limit, which the fixed
  // buffer below depends on.
  size_t size = qvtypes_soft_keys_save_size(keys);
  uint8_t block[QVTYPES_SOFT_KEYS_HEADER_SIZE +
                QVTYPES_MAX_NBR_SOFT_KEYS * QVTYPES_SOFT_KEY_RECORD_SIZE];
  qv_put_le32(block, SOFT_KEYS_MAGIC);
  qv_put_le32(block + 4, SOFT_KEYS_VERSION);
  block[8] = keys->nbr_keys;
  for (int i = 0; i < keys->nbr_keys; i++) {
    encode_key(&keys->keys[i],
               block + QVTYPES_SOFT_KEYS_HEADER_SIZE + i * QVTYPES_SOFT_KEY_RECORD_SIZE);
  }
  // The buffer is sized for a full set, but only the bytes of the keys in use are written.
  return safe_write_cursor(cursor, fd, block, size);
}

void qvtypes_soft_keys_save(const qvtypes_soft_keys_t *keys, int fd) {
  // The block goes out in one write; a failure has printed its system-error
  // line in the safe writer.
  qvtypes_soft_keys_save_internal(keys, nullptr, fd);
}

// No end is passed, so room for qvtypes_soft_keys_save_size bytes is the caller's concern. A
// failure is printed but not returned.
void qvtypes_soft_keys_save_memory(const qvtypes_soft_keys_t *keys, uint8_t **cursor) {
  QV_ASSERT(VALID_POINTER(cursor));
  if (!qvtypes_soft_keys_save_internal(keys, cursor, -1)) QV_SYSERROR();
}
