/*
 * Sets values in a parameter record, saves it to bytes and compares the result with blocks
 * assembled by hand, then loads those bytes back and asks the getters. A block is a 16-byte header
 * (magic, version, 64-bit mask) followed by the values whose mask bits are set, in ascending bit
 * order. The table from members() drives the broad tests: each row knows its bit, its bytes, how
 * to set the value and how to check it. The remaining tests cover absent values, copying, damaged
 * or cut blocks, reading from a descriptor and a null argument.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/temp_file.h"
#include "touchctl/streams/qvdata_pds_parameters.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order, so 0xD4E20004 becomes 04 00 E2 D4. The
// tests that patch single bytes of a block count on this.
void add32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// Low word first, which makes the eight bytes little-endian as a whole: bit 40 of a mask lands in
// the sixth byte.
void add64(Bytes &b, uint64_t v) {
  add32(b, uint32_t(v));
  add32(b, uint32_t(v >> 32));
}
// The second vector must not be the first one itself, since inserting a vector's own range into it
// is undefined. That is why the descriptor test copies the block before doubling it.
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Takes 4 + 4 + 8 = 16 bytes, so the first value of a block sits at offset 16. The tests below
// write that offset as 16 + n.
Bytes header(uint64_t mask, uint32_t version = 1) {
  Bytes b;
  add32(b, 0xD4E20004);
  add32(b, version);
  add64(b, mask);
  return b;
}

// Negative coordinates go through uint32_t and come out in two's complement: -1 is written as FF
// FF FF FF.
Bytes vector_bytes(int32_t x, int32_t y) {
  Bytes b;
  add32(b, uint32_t(x));
  add32(b, uint32_t(y));
  return b;
}

// A soft-key record of one key and its block (version 3).
qvtypes_soft_keys_t one_key() {
  // The empty braces zero the unused keys too. They matter because the check in members() compares
  // the whole structure with memcmp.
  qvtypes_soft_keys_t k{};
  k.nbr_keys = 1;
  k.keys[0] = {-9, 0xBEEF, 1, 2, {3, 4}, {-5, 6}};
  return k;
}
// Builds 33 bytes: magic at 0, version at 4, the one-byte count at 8, then 24 bytes for the key.
// BadBlocksAreRejectedWithTheirMessage overwrites offsets 4 and 8, so a change of layout here must
// be followed there.
Bytes one_key_block() {
  Bytes b;
  add32(b, 0xD4E20003);
  add32(b, 3);
  b.push_back(1);
  add32(b, uint32_t(-9));
  // 0xBEEF is a 16-bit field stored low byte first; the 1 and 2 after it are single bytes.
  append(b, {0xEF, 0xBE, 1, 2});
  append(b, vector_bytes(3, 4));
  append(b, vector_bytes(-5, 6));
  return b;
}

// Owns one record and destroys it at the end of the scope, also when an ASSERT leaves the test
// early. Copying is deleted because two owners would destroy the same record twice.
struct Record {
  qvdata_pds_parameters_t *p = qvdata_pds_parameters_create();
  Record() = default;
  // Initialising p here replaces the default initialiser, so no empty record is created and lost
  // when a loaded one is adopted.
  explicit Record(qvdata_pds_parameters_t *q) : p(q) {}
  ~Record() { qvdata_pds_parameters_destroy(p); }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

// The buffer has 16 spare bytes, so a save that writes slightly more than its announced size shows
// up as a failed comparison and not as a write past the vector. EXPECT is used because ASSERT
// cannot return from a function with a result.
Bytes save(const qvdata_pds_parameters_t *p) {
  size_t size = qvdata_pds_parameters_save_size(p);
  Bytes out(size + 16, 0xEE);
  uint8_t *cursor = out.data();
  qvdata_pds_parameters_save(p, &cursor);
  EXPECT_EQ(size_t(cursor - out.data()), size) << "save size disagrees with the bytes written";
  out.resize(size_t(cursor - out.data()));
  return out;
}

// Returns the loaded record, which the caller must destroy, or null for a rejected block. The
// guarded copy dies on return, so the record has to hold its own values by then.
qvdata_pds_parameters_t *load(const Bytes &data, size_t *consumed = nullptr) {
  // A read past the end of the block ends the test.
  GuardedBytes copy(data);
  uint8_t *cursor = copy.data();
  qvdata_pds_parameters_t *p = qvdata_pds_parameters_load_memory(&cursor, copy.end());
  // Set on failure as well, which lets the rejection test check that the cursor did not move.
  if (consumed) *consumed = size_t(cursor - copy.data());
  return p;
}

// One row per member, written out by hand: its bit, the bytes its value takes
// in the block, a setter of that value and a check that the getter returns it.
struct Member {
  const char *name;
  int bit;
  // Only the value's own bytes; the header with the mask is added by each test.
  Bytes payload;
  std::function<void(qvdata_pds_parameters_t *)> set;
  // Must return false while the value is absent, as one test calls it on an empty record first.
  std::function<bool(const qvdata_pds_parameters_t *)> get_matches;
};

// Pastes the name into the setter and getter, so param_4 calls qvdata_pds_parameters_set_param_4.
// The value is substituted as text, hence the lambdas capture nothing. Bytes{value} with braces is
// one byte of that value; parentheses would make it a count of zero bytes.
#define BYTE_MEMBER(name, bit, value)                                            \
  Member {                                                                       \
    #name, bit, Bytes{value},                                                    \
        [](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, value); }, \
        [](const qvdata_pds_parameters_t *p) {                                   \
          uint8_t out = 0;                                                       \
          return qvdata_pds_parameters_get_##name(p, &out) && out == value;      \
        }                                                                        \
  }

// Rows must stay in ascending bit order, because AllMembersRoundTripInBitOrder joins the payloads
// in row order. The numbers in the names do not follow the bits: param_6 has bit 1 and param_5 bit
// 2. Together the payloads take 17 single bytes + 33 + 16 + 8 + 4 = 78, which makes a full block
// 94 bytes.
std::vector<Member> members() {
  Bytes param_3 = vector_bytes(-1, 2);
  append(param_3, vector_bytes(0x10203040, -0x10203040));
  return {
      BYTE_MEMBER(param_4, 0, 0x04),
      BYTE_MEMBER(param_6, 1, 0x06),
      BYTE_MEMBER(param_5, 2, 0x05),
      BYTE_MEMBER(param_7, 3, 0x07),
      Member{"soft_keys", 4, one_key_block(),
             [](qvdata_pds_parameters_t *p) {
               qvtypes_soft_keys_t k = one_key();
               qvdata_pds_parameters_set_soft_keys(p, &k);
             },
             [](const qvdata_pds_parameters_t *p) {
               qvtypes_soft_keys_t out{}, want = one_key();
               return qvdata_pds_parameters_get_soft_keys(p, &out) &&
                      memcmp(&out, &want, sizeof out) == 0;
             }},
      Member{"param_3", 5, param_3,
             [](qvdata_pds_parameters_t *p) {
               qvdata_pds_parameters_set_param_3(p, {-1, 2}, {0x10203040, -0x10203040});
             },
             [](const qvdata_pds_parameters_t *p) {
               qvtypes_param_vector_t a{}, b{};
               return qvdata_pds_parameters_get_param_3(p, &a, &b) && a.x == -1 && a.y == 2 &&
                      b.x == 0x10203040 && b.y == -0x10203040;
             }},
      BYTE_MEMBER(param_2, 6, 0x02),
      BYTE_MEMBER(param_11_flag, 7, 0x01),
      BYTE_MEMBER(param_11, 8, 0x11),
      BYTE_MEMBER(param_12, 9, 0x12),
      Member{"param_1", 10, vector_bytes(256, -512),
             [](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_param_1(p, {256, -512}); },
             [](const qvdata_pds_parameters_t *p) {
               qvtypes_param_vector_t v{};
               return qvdata_pds_parameters_get_param_1(p, &v) && v.x == 256 && v.y == -512;
             }},
      BYTE_MEMBER(param_14, 11, 0x14),
      BYTE_MEMBER(param_15, 12, 0x15),
      Member{"intt_optim", 13, Bytes{0x01, 0x40, 0x50, 0x60},
             [](qvdata_pds_parameters_t *p) {
               const uint8_t state[4] = {0x01, 0x40, 0x50, 0x60};
               qvdata_pds_parameters_set_intt_optim(p, state);
             },
             [](const qvdata_pds_parameters_t *p) {
               uint8_t out[4] = {};
               const uint8_t want[4] = {0x01, 0x40, 0x50, 0x60};
               return qvdata_pds_parameters_get_intt_optim(p, out) && memcmp(out, want, 4) == 0;
             }},
      BYTE_MEMBER(param_21, 14, 0x21),
      BYTE_MEMBER(param_23, 15, 0x23),
      BYTE_MEMBER(param_22, 16, 0x22),
      BYTE_MEMBER(param_24, 17, 0x24),
      BYTE_MEMBER(param_26, 18, 0x26),
      BYTE_MEMBER(param_28, 19, 0x01),
      BYTE_MEMBER(param_29, 20, 0x29),
  };
}

TEST(PdsParametersBlock, EmptyRecordWritesSixteenBytes) {
  Record r;
  EXPECT_EQ(qvdata_pds_parameters_get_valid_parameter_mask(r.p), 0u);
  EXPECT_EQ(save(r.p), header(0));
}

// Bits 0 and 20 give the mask 0x100001. The higher one is set first, yet its byte must come last.
TEST(PdsParametersBlock, FirstAndLastByteValues) {
  Record r;
  qvdata_pds_parameters_set_param_29(r.p, 0xAB);
  qvdata_pds_parameters_set_param_4(r.p, 0x12);
  Bytes expected = header(0x100001);
  append(expected, {0x12, 0xAB});
  EXPECT_EQ(save(r.p), expected);
}

// Bits 3, 4 and 5 make 8 + 16 + 32 = 0x38. The soft keys are embedded as a complete block with
// their own magic and version, and the calls run against the bit order.
TEST(PdsParametersBlock, SoftKeysSitBetweenBit3AndTheVectorsOfBit5) {
  Record r;
  qvtypes_soft_keys_t keys = one_key();
  qvdata_pds_parameters_set_param_3(r.p, {1, 2}, {3, 4});
  qvdata_pds_parameters_set_soft_keys(r.p, &keys);
  qvdata_pds_parameters_set_param_7(r.p, 0x77);
  Bytes expected = header(0x38);
  expected.push_back(0x77);
  append(expected, one_key_block());
  append(expected, vector_bytes(1, 2));
  append(expected, vector_bytes(3, 4));
  EXPECT_EQ(save(r.p), expected);
}

TEST(PdsParametersBlock, EachMemberAloneHasItsBitWidthAndValue) {
  for (const Member &m : members()) {
    SCOPED_TRACE(m.name);
    Record r;
    EXPECT_FALSE(m.get_matches(r.p)) << "getter reports an absent value";
    m.set(r.p);
    EXPECT_EQ(qvdata_pds_parameters_get_valid_parameter_mask(r.p), uint64_t(1) << m.bit);
    EXPECT_TRUE(m.get_matches(r.p));

    Bytes expected = header(uint64_t(1) << m.bit);
    append(expected, m.payload);
    Bytes saved = save(r.p);
    EXPECT_EQ(saved, expected);

    // The loader must stop right behind the last value, since whatever follows the block in a
    // stream is read from that position.
    size_t consumed = 0;
    Record back(load(saved, &consumed));
    ASSERT_NE(back.p, nullptr);
    EXPECT_EQ(consumed, saved.size());
    EXPECT_TRUE(m.get_matches(back.p));
    EXPECT_EQ(qvdata_pds_parameters_get_valid_parameter_mask(back.p), uint64_t(1) << m.bit);
  }
}

TEST(PdsParametersBlock, AllMembersRoundTripInBitOrder) {
  std::vector<Member> all = members();
  ASSERT_EQ(all.size(), 21u);
  Record r;
  // Set in reverse so the block order cannot come from the order of the calls.
  for (auto it = all.rbegin(); it != all.rend(); ++it) it->set(r.p);
  // 21 members fill bits 0 to 20, and 2^21 - 1 is 0x1FFFFF.
  EXPECT_EQ(qvdata_pds_parameters_get_valid_parameter_mask(r.p), 0x1FFFFFu);

  Bytes expected = header(0x1FFFFF);
  for (const Member &m : all) append(expected, m.payload);
  Bytes saved = save(r.p);
  EXPECT_EQ(saved, expected);

  Record back(load(saved));
  ASSERT_NE(back.p, nullptr);
  for (const Member &m : all) EXPECT_TRUE(m.get_matches(back.p)) << m.name;
  EXPECT_EQ(save(back.p), saved);
}

// One value is set so that the record is not empty: absence has to be judged per value. The
// outputs start with recognisable contents, which a failed getter must leave as they were.
TEST(PdsParameters, AbsentValuesLeaveOutputsAlone) {
  Record r;
  qvdata_pds_parameters_set_param_5(r.p, 1);
  uint8_t byte = 0xCC;
  qvtypes_param_vector_t a{11, 12}, b{13, 14};
  uint8_t state[4] = {9, 9, 9, 9};
  qvtypes_soft_keys_t keys{};
  keys.nbr_keys = 7;
  EXPECT_FALSE(qvdata_pds_parameters_get_param_4(r.p, &byte));
  EXPECT_FALSE(qvdata_pds_parameters_get_param_3(r.p, &a, &b));
  EXPECT_FALSE(qvdata_pds_parameters_get_param_1(r.p, &a));
  EXPECT_FALSE(qvdata_pds_parameters_get_intt_optim(r.p, state));
  EXPECT_FALSE(qvdata_pds_parameters_get_soft_keys(r.p, &keys));
  EXPECT_EQ(byte, 0xCC);
  EXPECT_EQ(a.x, 11);
  EXPECT_EQ(b.y, 14);
  EXPECT_EQ(state[3], 9);
  EXPECT_EQ(keys.nbr_keys, 7);
}

// Zero is still a present value, so the getter succeeds for it and returns 0, while 2, 0x80 and
// 0xFF come back as 1. This is also why the param_28 row in members() uses 0x01, a value that
// survives the round trip.
TEST(PdsParameters, Param28StoresOneForAnyNonZeroValue) {
  for (uint8_t in : {0, 1, 2, 0x80, 0xFF}) {
    Record r;
    qvdata_pds_parameters_set_param_28(r.p, in);
    uint8_t out = 0xEE;
    ASSERT_TRUE(qvdata_pds_parameters_get_param_28(r.p, &out));
    EXPECT_EQ(out, in ? 1 : 0) << int(in);
  }
}

TEST(PdsParameters, SoftKeysAreStoredAsACopy) {
  Record r;
  qvtypes_soft_keys_t keys = one_key();
  qvdata_pds_parameters_set_soft_keys(r.p, &keys);
  // Changes only the caller's structure; the record must still return 0xBEEF.
  keys.keys[0].value_1 = 1;
  qvtypes_soft_keys_t out{};
  ASSERT_TRUE(qvdata_pds_parameters_get_soft_keys(r.p, &out));
  EXPECT_EQ(out.keys[0].value_1, 0xBEEF);

  // Setting again replaces the stored copy.
  qvdata_pds_parameters_set_soft_keys(r.p, &keys);
  ASSERT_TRUE(qvdata_pds_parameters_get_soft_keys(r.p, &out));
  EXPECT_EQ(out.keys[0].value_1, 1);
}

// Bit 40 belongs to no member and has no bytes in the block: the data is 16 + 1 bytes, the one
// byte being param_4. Saving must give back the same mask and the same length.
TEST(PdsParametersBlock, MaskBitsAboveTheMembersAreKept) {
  Bytes data = header((uint64_t(1) << 40) | 1);
  data.push_back(0x42);
  Record r(load(data));
  ASSERT_NE(r.p, nullptr);
  EXPECT_EQ(qvdata_pds_parameters_get_valid_parameter_mask(r.p), (uint64_t(1) << 40) | 1);
  uint8_t v = 0;
  EXPECT_TRUE(qvdata_pds_parameters_get_param_4(r.p, &v));
  EXPECT_EQ(v, 0x42);
  EXPECT_EQ(save(r.p), data);
}

TEST(PdsParametersBlock, BadBlocksAreRejectedWithTheirMessage) {
  Bytes bad_magic = header(0);
  // Turns the magic into 0xD4E20003, the one that soft-key blocks carry.
  bad_magic[0] = 0x03;
  Bytes bad_keys = header(0x10);
  append(bad_keys, one_key_block());
  bad_keys[16 + 8] = 151;  // soft-key count beyond the record's room
  Bytes bad_key_version = header(0x10);
  append(bad_key_version, one_key_block());
  // 16 skips the outer header and 4 the embedded magic, so this raises the soft-key version from 3
  // to 4.
  bad_key_version[16 + 4] = 4;
  struct Case {
    const char *what;
    Bytes data;
    const char *message;
  };
  // In the "value missing" row the mask announces bits 0 and 20 but no bytes follow; the message
  // names param_4 because bit 0 is read first.
  const Case cases[] = {
      {"bad magic", bad_magic, "Assert 'magic == QVDATA_PDS_MAGIC' failed"},
      {"version 2", header(0, 2), "Read unknown pds version 2\n"},
      {"version 0", header(0, 0), "Read unknown pds version 0\n"},
      {"value missing", header(0x100001), "Read truncated pds block at param_4"},
      {"embedded soft keys too many", bad_keys, "nbr_keys <= QVTYPES_MAX_NBR_SOFT_KEYS"},
      {"embedded soft keys unknown version", bad_key_version, "Read unknown soft key version 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    // Starts at a value that load() must overwrite, so the zero checked below really comes from
    // the cursor.
    size_t consumed = 99;
    EXPECT_EQ(load(c.data, &consumed), nullptr);
    EXPECT_EQ(consumed, 0u) << "cursor moved on a rejected block";
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

// Tries each length from 0 up to one byte short of the full block, which cuts inside the header,
// between values and within the longer ones.
TEST(PdsParametersBlock, EveryTruncationIsRejected) {
  Record r;
  for (const Member &m : members()) m.set(r.p);
  Bytes full = save(r.p);
  CaptureLog log;
  for (size_t len = 0; len < full.size(); len++) {
    Bytes part(full.begin(), full.begin() + long(len));
    EXPECT_EQ(load(part), nullptr) << len;
  }
}

// Two blocks lie back to back in the file, so the second load succeeds only if the first took
// exactly its own bytes from the descriptor.
TEST(PdsParametersBlock, ReadsFromADescriptor) {
  Record r;
  for (const Member &m : members()) m.set(r.p);
  Bytes full = save(r.p);
  Bytes twice = full;
  append(twice, full);

  TempFile file(twice);
  for (int i = 0; i < 2; i++) {
    Record back(pds_parameters_load_internal(nullptr, nullptr, file.fd()));
    ASSERT_NE(back.p, nullptr);
    for (const Member &m : members()) EXPECT_TRUE(m.get_matches(back.p)) << m.name;
  }

  CaptureLog log;
  // The missing byte is the value of bit 20, the last in the block, hence param_29 in the message.
  TempFile short_file(Bytes(full.begin(), full.end() - 1));
  EXPECT_EQ(pds_parameters_load_internal(nullptr, nullptr, short_file.fd()), nullptr);
  EXPECT_TRUE(log.contains("Read truncated pds block at param_29")) << log.text();
}

// The death test runs its statement in a child process and matches what that child prints to
// stderr. The sink is therefore set inside the statement, which leaves the parent's logging
// unchanged.
TEST(PdsParametersDeathTest, NullIntegrationStateIsACallerError) {
  auto to_stderr = [](const char *t, void *) { fputs(t, stderr); };
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        Record r;
        qvdata_pds_parameters_set_intt_optim(r.p, nullptr);
      },
      "VALID_POINTER\\(intt_optim\\)");
}

}  // namespace
