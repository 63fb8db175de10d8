/*
 * Pins the soft key block format in both directions, then checks the test limits record. Expected
 * blocks are built byte by byte with key_bytes and block, without calling the library, while
 * two_keys holds the same two keys as a record, so each side can serve as the expected result for
 * the other. Blocks travel through memory cursors and through TempFile descriptors. Records
 * returned by the library's load and create calls belong to the test, which passes them to the
 * matching destroy call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/temp_file.h"
#include "touchctl/types/qvtypes_soft_keys.h"
#include "touchctl/types/qvtypes_testlimits.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void add32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// One key record as it stands in a block.
Bytes key_bytes(int32_t v0, uint16_t v1, uint8_t v2, uint8_t v3, int32_t ax, int32_t ay, int32_t bx,
                int32_t by) {
  // A record comes to 4 + 2 + 1 + 1 + 4 * 4 = 24 bytes. Negative values go through uint32_t, so -2
  // becomes FE FF FF FF.
  Bytes b;
  add32(b, uint32_t(v0));
  b.push_back(uint8_t(v1));
  b.push_back(uint8_t(v1 >> 8));
  b.push_back(v2);
  b.push_back(v3);
  for (int32_t v : {ax, ay, bx, by}) add32(b, uint32_t(v));
  return b;
}

// The count is passed apart from the keys, so a test can announce more records than it supplies.
Bytes block(uint32_t magic, uint32_t version, uint8_t count, const std::vector<Bytes> &keys) {
  Bytes b;
  add32(b, magic);
  add32(b, version);
  b.push_back(count);
  for (const Bytes &k : keys) b.insert(b.end(), k.begin(), k.end());
  return b;
}

// These two must stay equal, value for value, to what two_keys returns. Negative numbers and
// unequal bytes make a swapped field or byte order show.
const Bytes kKeyA = key_bytes(-2, 0x1234, 5, 6, 7, -8, 0x01020304, -1);
const Bytes kKeyB = key_bytes(0x7FFFFFFF, 0xFFFF, 0xFF, 0, -256, 256, 0, 1);

qvtypes_soft_keys_t two_keys() {
  // Zeroing matters because tests compare the whole record with memcmp, unused key slots included.
  qvtypes_soft_keys_t k{};
  k.nbr_keys = 2;
  k.keys[0] = {-2, 0x1234, 5, 6, {7, -8}, {0x01020304, -1}};
  k.keys[1] = {0x7FFFFFFF, 0xFFFF, 0xFF, 0, {-256, 256}, {0, 1}};
  return k;
}

Bytes save_memory(const qvtypes_soft_keys_t &keys) {
  // The 8 spare bytes keep a slightly too long write inside the vector, so that the cursor check
  // below can report it.
  Bytes out(qvtypes_soft_keys_save_size(&keys) + 8, 0xEE);
  uint8_t *cursor = out.data();
  qvtypes_soft_keys_save_memory(&keys, &cursor);
  EXPECT_EQ(size_t(cursor - out.data()), qvtypes_soft_keys_save_size(&keys));
  out.resize(size_t(cursor - out.data()));
  return out;
}

// The cursor is handed out even when loading fails, which lets the rejection test see that it did
// not move.
qvtypes_soft_keys_t *load_memory(Bytes &data, uint8_t **cursor_out = nullptr) {
  uint8_t *cursor = data.data();
  qvtypes_soft_keys_t *keys = qvtypes_soft_keys_load_memory(&cursor, data.data() + data.size());
  if (cursor_out) *cursor_out = cursor;
  return keys;
}

TEST(SoftKeysBlock, EmptyRecordWritesNineBytes) {
  qvtypes_soft_keys_t empty{};
  // Magic, version 3 and a count of 0 take 4 + 4 + 1 bytes; unused key slots are not written.
  Bytes expected = {0x03, 0x00, 0xE2, 0xD4, 0x03, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(save_memory(empty), expected);

  TempFile file({});
  qvtypes_soft_keys_save(&empty, file.fd());
  EXPECT_EQ(file.contents(), expected);
}

TEST(SoftKeysBlock, KeyRecordsAreWrittenByteExactAndReadBack) {
  qvtypes_soft_keys_t keys = two_keys();
  Bytes expected = block(SOFT_KEYS_MAGIC, 3, 2, {kKeyA, kKeyB});
  ASSERT_EQ(expected.size(), 9u + 48u);
  EXPECT_EQ(save_memory(keys), expected);

  uint8_t *cursor = nullptr;
  qvtypes_soft_keys_t *loaded = load_memory(expected, &cursor);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(cursor, expected.data() + expected.size());
  EXPECT_EQ(memcmp(loaded, &keys, sizeof keys), 0);
  qvtypes_soft_keys_destroy(loaded);
}

TEST(SoftKeysBlock, OlderVersionsZeroTheFirstValueOfEachKey) {
  struct Case {
    uint32_t version;
    int32_t first_values[2];
  };
  // All three versions carry the same 24-byte records, so -2 is present in the version 1 and 2
  // data too and the loader has to drop it.
  for (const Case &c : {Case{1, {0, 0}}, Case{2, {0, 0}}, Case{3, {-2, 0x7FFFFFFF}}}) {
    SCOPED_TRACE(c.version);
    Bytes data = block(SOFT_KEYS_MAGIC, c.version, 2, {kKeyA, kKeyB});
    qvtypes_soft_keys_t *loaded = load_memory(data);
    ASSERT_NE(loaded, nullptr);
    qvtypes_soft_keys_t expected = two_keys();
    expected.keys[0].value_0 = c.first_values[0];
    expected.keys[1].value_0 = c.first_values[1];
    EXPECT_EQ(memcmp(loaded, &expected, sizeof expected), 0);
    qvtypes_soft_keys_destroy(loaded);
  }
}

TEST(SoftKeysBlock, BadBlocksAreRejectedWithTheirMessage) {
  struct Case {
    const char *what;
    Bytes data;
    const char *message;
  };
  Bytes full_150 = block(SOFT_KEYS_MAGIC, 3, 150, std::vector<Bytes>(150, kKeyA));
  Bytes many = block(SOFT_KEYS_MAGIC, 3, 151, std::vector<Bytes>(151, kKeyA));
  // The "no count" case keeps 8 bytes, a whole magic and version, so the loader gets as far as the
  // missing count byte.
  const Case cases[] = {
      {"bad magic", block(0xD4E20004, 3, 0, {}), "Assert 'magic == SOFT_KEYS_MAGIC' failed"},
      {"version 0", block(SOFT_KEYS_MAGIC, 0, 0, {}), "Read unknown soft key version 0\n"},
      {"version 4", block(SOFT_KEYS_MAGIC, 4, 1, {kKeyA}), "Read unknown soft key version 4\n"},
      {"151 keys", many, "Assert 'nbr_keys <= QVTYPES_MAX_NBR_SOFT_KEYS' failed"},
      {"count beyond records", block(SOFT_KEYS_MAGIC, 3, 2, {kKeyA}), "Read truncated soft key"},
      {"no count", Bytes(full_150.begin(), full_150.begin() + 8), "Read truncated soft key"},
      {"no magic", Bytes{0x03, 0x00}, "Read truncated soft key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    Bytes data = c.data;
    uint8_t *cursor = nullptr;
    EXPECT_EQ(load_memory(data, &cursor), nullptr);
    EXPECT_EQ(cursor, data.data()) << "cursor moved on a rejected block";
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }

  // The largest block the record holds is accepted.
  qvtypes_soft_keys_t *loaded = load_memory(full_150);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->nbr_keys, 150);
  qvtypes_soft_keys_destroy(loaded);
}

TEST(SoftKeysBlock, EveryTruncationIsRejectedWithoutReadingPastTheEnd) {
  Bytes full = block(SOFT_KEYS_MAGIC, 3, 2, {kKeyA, kKeyB});
  CaptureLog log;
  // Lengths run from 0 to 56 of 57 bytes, cutting inside the magic, the version, the count and
  // both records; the full length is left out because it would load.
  for (size_t len = 0; len < full.size(); len++) {
    SCOPED_TRACE(len);
    // A read past the end of the block ends the test.
    GuardedBytes data(full.data(), len);
    uint8_t *cursor = data.data();
    EXPECT_EQ(qvtypes_soft_keys_load_memory(&cursor, data.end()), nullptr);

    TempFile file(Bytes(full.begin(), full.begin() + long(len)));
    EXPECT_EQ(qvtypes_soft_keys_load(file.fd()), nullptr);
  }
}

TEST(SoftKeysBlock, DescriptorAndMemoryReadBlocksBackToBack) {
  qvtypes_soft_keys_t keys = two_keys();
  qvtypes_soft_keys_t empty{};
  Bytes data = save_memory(keys);
  Bytes second = save_memory(empty);
  data.insert(data.end(), second.begin(), second.end());

  // One cursor serves both loads, so the first must stop exactly at offset 57, where the 9-byte
  // empty block begins.
  uint8_t *cursor = data.data();
  const uint8_t *end = data.data() + data.size();
  qvtypes_soft_keys_t *a = qvtypes_soft_keys_load_memory(&cursor, end);
  qvtypes_soft_keys_t *b = qvtypes_soft_keys_load_memory(&cursor, end);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cursor, end);
  EXPECT_EQ(memcmp(a, &keys, sizeof keys), 0);
  EXPECT_EQ(memcmp(b, &empty, sizeof empty), 0);
  qvtypes_soft_keys_destroy(a);
  qvtypes_soft_keys_destroy(b);

  // The file position now plays the cursor's part: a loader that read ahead past its own block
  // would spoil the second load.
  TempFile file(data);
  a = qvtypes_soft_keys_load(file.fd());
  b = qvtypes_soft_keys_load(file.fd());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memcmp(a, &keys, sizeof keys), 0);
  EXPECT_EQ(b->nbr_keys, 0);
  EXPECT_EQ(qvtypes_soft_keys_load(file.fd()), nullptr);  // end of file
  qvtypes_soft_keys_destroy(a);
  qvtypes_soft_keys_destroy(b);
}

TEST(SoftKeys, CreateCopiesOnlyTheKeysInUse) {
  qvtypes_soft_keys_t source;
  memset(&source, 0x5A, sizeof source);  // stale bytes beyond the keys in use
  source.nbr_keys = 3;
  qvtypes_soft_keys_t *copy = qvtypes_soft_keys_create(&source);
  EXPECT_EQ(copy->nbr_keys, 3);
  EXPECT_EQ(memcmp(copy->keys, source.keys, 3 * sizeof(qvtypes_soft_key_t)), 0);
  const auto *rest = reinterpret_cast<const uint8_t *>(&copy->keys[3]);
  // 150 slots less the 3 in use leaves 147; copying the whole source would leave 0x5A here.
  for (size_t i = 0; i < 147 * sizeof(qvtypes_soft_key_t); i++) ASSERT_EQ(rest[i], 0) << i;
  qvtypes_soft_keys_destroy(copy);

  qvtypes_soft_keys_t *empty = qvtypes_soft_keys_create(nullptr);
  EXPECT_EQ(empty->nbr_keys, 0);
  qvtypes_soft_keys_destroy(empty);
}

TEST(TestLimits, ResetClearsEveryByte) {
  qvtypes_testlimits_t *t = qvtypes_testlimits_create();
  const auto *bytes = reinterpret_cast<const uint8_t *>(t);
  for (size_t i = 0; i < sizeof *t; i++) ASSERT_EQ(bytes[i], 0) << i;
  // The record is already zero after create, so without this fill a reset that did nothing would
  // pass.
  memset(t, 0xA5, sizeof *t);
  qvtypes_testlimits_reset(t);
  for (size_t i = 0; i < sizeof *t; i++) ASSERT_EQ(bytes[i], 0) << i;
  qvtypes_testlimits_destroy(t);
}

TEST(TestLimitsDeathTest, ResetOfNullIsACallerError) {
  // EXPECT_DEATH matches its pattern against the stderr of a child process, so the log text has to
  // be sent there.
  auto to_stderr = [](const char *t, void *) { fputs(t, stderr); };
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        qvtypes_testlimits_reset(nullptr);
      },
      "VALID_POINTER\\(t\\)");
}

}  // namespace
