// Huffman coding of scan-IC frame records: code construction, record layout,
// reference selection, damaged records and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/recorded_frames.h"
#include "touchctl/streams/qvdata_bitstream.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  qvdata_scan_ic_decompressor_t *d = qvdata_scan_ic_decompressor_create();
  ~Codec() {
    qvdata_scan_ic_compressor_destroy(c);
    qvdata_scan_ic_decompressor_destroy(d);
  }
  Bytes encode(const Bytes &frame, int compress = 1) {
    const uint8_t *out = nullptr;
    uint32_t len = qvdata_scan_ic_compressor_encode(c, frame.data(), compress, &out);
    return Bytes(out, out + len);
  }
  // Decodes one item; returns the frame, or an empty vector on failure.
  Bytes decode(const Bytes &item, uint32_t capacity = 1 << 16) {
    Bytes frame(capacity);
    long used = qvdata_scan_ic_decompressor_decode(d, item.data(), item.size(), frame.data(),
                                                   capacity);
    if (used < 0) return {};
    EXPECT_EQ((size_t)used, item.size());
    frame.resize(qvdata_scan_ic_compression_fsize(frame.data()));
    return frame;
  }
};

int bit_at(const uint8_t *p, uint32_t b) { return (p[b >> 3] >> (b & 7)) & 1; }

// The stored table entry with the given diff_bits.
huffman_entry_t stored_entry(const Bytes &record, unsigned diff_bits) {
  huffman_entry_t table[HUFFMAN_NBR_CLASSES];
  qvdata_scan_ic_compression_read_table(record.data() + 28, table);
  for (auto &e : table) {
    if (e.diff_bits == diff_bits) return e;
  }
  ADD_FAILURE() << "no entry with diff_bits " << diff_bits;
  return {};
}

uint32_t record_length_field(const Bytes &r) { return r[25] | (r[26] << 8) | (r[27] << 16); }

}  // namespace

TEST(HuffmanClass, MagnitudeBitsGiveTheClass) {
  struct Case {
    int32_t d;
    unsigned k;
  } cases[] = {{0, 0},      {1, 1},      {-1, 1},      {2, 2},      {3, 2},      {-5, 3},
               {5, 3},      {8191, 13},  {16383, 14},  {-16383, 14}, {16384, 15}, {-16384, 15},
               {65535, 15}, {-65535, 15}};
  for (const Case &c : cases) EXPECT_EQ(qvdata_scan_ic_compression_class(c.d), c.k) << c.d;
}

TEST(HuffmanCreate, TiesTakeTheLowestNodeAndFirstChildIsOne) {
  // Counts 5 and 3 with fourteen empty classes, worked through by hand: the
  // empty leaves pair up in node order, their subtree (node 28) and class 1
  // form node 29, which is the root's first child next to class 0.
  huffman_entry_t t[HUFFMAN_NBR_CLASSES] = {};
  t[0].count = 5;
  t[1].count = 3;
  huffman_create(t);
  EXPECT_EQ(t[0].length, 1);
  EXPECT_EQ(t[0].code, 0);
  EXPECT_EQ(t[1].length, 2);
  EXPECT_EQ(t[1].code, 1);
  EXPECT_EQ(t[2].length, 6);
  EXPECT_EQ(t[2].code, 0x37);  // root->29->28->26 (1 1 1), ->23 (0), ->16->2 (1 1)
  EXPECT_EQ(t[15].length, 5);
  EXPECT_EQ(t[15].code, 0x0F);  // 1 1 1 1, then second child of node 22
  for (unsigned k = 0; k < HUFFMAN_NBR_CLASSES; k++) {
    EXPECT_EQ(t[k].diff_bits, k);
    EXPECT_EQ(t[k].mask, (1u << k) - 1);
    EXPECT_EQ(t[k].value, k ? 1u << (k - 1) : 0u);
  }
}

TEST(HuffmanCreate, AnyCountsGiveACompletePrefixCode) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    huffman_entry_t t[HUFFMAN_NBR_CLASSES] = {};
    for (auto &e : t) e.count = (rng() % 3 == 0) ? 0 : rng() % (1u << (rng() % 20));
    huffman_create(t);
    uint64_t kraft = 0;  // sum of 2^(15 - length): a complete code gives 2^15
    for (int a = 0; a < HUFFMAN_NBR_CLASSES; a++) {
      ASSERT_GE(t[a].length, 1);
      ASSERT_LE(t[a].length, 15);
      kraft += 1u << (15 - t[a].length);
      for (int b = 0; b < HUFFMAN_NBR_CLASSES; b++) {
        if (a == b || t[b].length < t[a].length) continue;
        uint32_t mask = (1u << t[a].length) - 1;
        EXPECT_NE(t[b].code & mask, t[a].code) << "code " << a << " prefixes " << b;
      }
      // A more frequent class never gets a longer code.
      for (int b = 0; b < HUFFMAN_NBR_CLASSES; b++) {
        if (t[a].count > t[b].count) {
          EXPECT_LE(t[a].length, t[b].length);
        }
      }
    }
    EXPECT_EQ(kraft, 1u << 15);
  }
}

TEST(HuffmanCompare, CountFallingThenCodeFalling) {
  huffman_entry_t e[4] = {};
  e[0].count = 3, e[0].code = 1;
  e[1].count = 9, e[1].code = 0;
  e[2].count = 3, e[2].code = 6;
  e[3].count = 0, e[3].code = 7;
  qsort(e, 4, sizeof(e[0]), huffman_compare);
  EXPECT_EQ(e[0].count, 9u);
  EXPECT_EQ(e[1].code, 6);
  EXPECT_EQ(e[2].code, 1);
  EXPECT_EQ(e[3].count, 0u);
}

// One sample differs from the previous frame by d; the others are equal.
// The stream starts with that sample's code and then its difference bits.
TEST(HuffmanRecord, DifferenceBitsFollowTheCode) {
  struct Case {
    uint16_t reference;
    int32_t d;
    unsigned diff_bits;
    std::string bits;  // bit 0 first; for class 15 the 16-bit sample value
  } cases[] = {
      {1000, +1, 1, "0"},
      {1000, -1, 1, "1"},
      {1000, +5, 3, "100"},
      {1000, -5, 3, "101"},
      {1000, +6, 3, "010"},
      {1000, -1000, 10, "0001011111"},
      {1000, +20000, 15, "0001000001001010"},  // 21000 = 0x5208
      {30000, -20000, 15, "0000100011100100"},  // 10000 = 0x2710
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    Codec codec;
    std::vector<uint16_t> s(200, c.reference);
    Bytes first = raw_scan_frame(s);
    Bytes first_record = codec.encode(first);
    s[0] = (uint16_t)(c.reference + c.d);
    Bytes rec = codec.encode(raw_scan_frame(s));
    ASSERT_EQ(rec[24], COMPRESSION_VERSION);
    huffman_entry_t e = stored_entry(rec, c.diff_bits);
    const uint8_t *stream = rec.data() + 76;
    for (unsigned b = 0; b < e.length; b++) {
      EXPECT_EQ(bit_at(stream, b), (e.code >> b) & 1) << "code bit " << b;
    }
    for (size_t b = 0; b < c.bits.size(); b++) {
      EXPECT_EQ(bit_at(stream, e.length + b), c.bits[b] - '0') << "value bit " << b;
    }
    ASSERT_EQ(codec.decode(first_record), first);
    ASSERT_EQ(codec.decode(codec.encode(first, 0)), first);  // raw frames leave the state
    EXPECT_EQ(codec.decode(rec), raw_scan_frame(s));
  }
}

TEST(HuffmanRecord, IdenticalFramesGiveOneBitCodesOnly) {
  for (uint32_t n : {1000u, 1001u, 1007u}) {
    SCOPED_TRACE(n);
    Codec codec;
    std::mt19937 rng(n);
    std::vector<uint16_t> s(n);
    for (auto &v : s) v = (uint16_t)rng();
    Bytes f = raw_scan_frame(s);
    Bytes first = codec.encode(f);
    EXPECT_EQ(first[24], QVDATA_SCAN_IC_STORED_RECORD);  // random against zero: stored
    Bytes rec = codec.encode(f);
    uint32_t len = (n + 7) / 8;
    ASSERT_EQ(rec.size(), 76 + len);
    EXPECT_EQ(record_length_field(rec), len);
    EXPECT_EQ(rec[20], f[20]);
    EXPECT_EQ(rec[21], f[21] | 0x01);  // record flag
    EXPECT_EQ(memcmp(rec.data(), f.data(), 20), 0);
    EXPECT_EQ(rec[28], 0);  // class 0 first: code 0 ...
    EXPECT_EQ(rec[60], 1 * 16 + 0);  // ... of one bit, no difference bits
    for (uint32_t b = 0; b < len; b++) EXPECT_EQ(rec[76 + b], 0) << b;
    EXPECT_EQ(codec.decode(first), f);
    EXPECT_EQ(codec.decode(rec), f);
  }
}

TEST(HuffmanRecord, StoredWhenTheEstimatePlus80ExceedsFsizePlusOne) {
  // 38 samples against the zero reference: x of class 3 (one-bit code) and y
  // of class 4 (two-bit code) take 4x + 6y bits. y = 8: 168 bits, 21 bytes,
  // compressed (21 + 80 <= 101); y = 9: 170 bits, 22 bytes, stored.
  struct Case {
    int y;
    uint32_t estimate;
    size_t record;
  } cases[] = {{8, 21, 97}, {9, 22, 101}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.y);
    std::vector<uint16_t> s(38, 5);
    for (int i = 0; i < c.y; i++) s[37 - i] = 9;
    Bytes f = raw_scan_frame(s);
    ASSERT_EQ(f.size(), 100u);
    Bytes zero(100, 0);
    std::vector<int32_t> diffs(38);
    huffman_entry_t t[HUFFMAN_NBR_CLASSES];
    EXPECT_EQ(qvdata_scan_ic_compression_analyze(f.data(), zero.data(), diffs.data(), t),
              c.estimate);
    Codec codec;
    Bytes rec = codec.encode(f);
    EXPECT_EQ(rec.size(), c.record);
    if (c.record == 101) {
      EXPECT_EQ(rec[24], QVDATA_SCAN_IC_STORED_RECORD);
      EXPECT_EQ(memcmp(rec.data() + 25, f.data() + 24, 76), 0);
    } else {
      EXPECT_EQ(rec[24], COMPRESSION_VERSION);
      EXPECT_EQ(record_length_field(rec), c.estimate);
    }
    EXPECT_EQ(codec.decode(rec), f);
  }
}

TEST(HuffmanRecord, OddInterlaceHalfHasItsOwnReference) {
  const uint32_t n = 500;
  Codec codec;
  Bytes even = raw_scan_frame(std::vector<uint16_t>(n, 100), 2, 0);
  Bytes odd = raw_scan_frame(std::vector<uint16_t>(n, 5000), 2, 0x0200);
  Bytes type3_bit9 = raw_scan_frame(std::vector<uint16_t>(n, 100), 3, 0x0200);
  std::vector<Bytes> records;
  for (const Bytes *f : {&even, &odd, &even, &odd, &type3_bit9}) records.push_back(codec.encode(*f));
  const size_t only_codes = 76 + (n + 7) / 8;
  EXPECT_EQ(records[2].size(), only_codes);  // even against even
  EXPECT_EQ(records[3].size(), only_codes);  // odd against odd, not against the even frame
  EXPECT_EQ(records[4].size(), only_codes);  // bit 9 only selects for type 2
  const Bytes *expected[] = {&even, &odd, &even, &odd, &type3_bit9};
  for (size_t i = 0; i < records.size(); i++) EXPECT_EQ(codec.decode(records[i]), *expected[i]) << i;
}

TEST(HuffmanRecord, ReferenceTailOutlivesAShorterFrame) {
  // Each reference keeps the bytes beyond a shorter frame: after a frame of
  // 100 samples, one of 40 and one of 100 again, the last is coded against
  // the 40 new samples followed by samples 40-99 of the first frame. Pinned
  // on the writer's record bytes and on what the reader rebuilds from them,
  // for the even and the odd reference alike.
  Codec codec;
  struct Kind {
    uint16_t flags, first, second;
  } kinds[] = {{0x0000, 1000, 2000}, {0x0200, 3000, 4000}};
  for (const Kind &k : kinds) {
    Bytes first = raw_scan_frame(std::vector<uint16_t>(100, k.first), 2, k.flags);
    EXPECT_EQ(codec.decode(codec.encode(first)), first);
  }
  for (const Kind &k : kinds) {
    Bytes shorter = raw_scan_frame(std::vector<uint16_t>(40, k.second), 2, k.flags);
    EXPECT_EQ(codec.decode(codec.encode(shorter)), shorter);
  }
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.flags);
    std::vector<uint16_t> s(100, k.first);
    std::fill(s.begin(), s.begin() + 40, k.second);
    Bytes longer = raw_scan_frame(s, 2, k.flags);
    Bytes rec = codec.encode(longer);
    // Every sample equals its reference: a class-0 code of one bit each.
    ASSERT_EQ(rec.size(), 76u + 13u);
    EXPECT_EQ(memcmp(rec.data(), longer.data(), 21), 0);
    EXPECT_EQ(rec[21], longer[21] | 0x01);
    EXPECT_EQ(rec[24], COMPRESSION_VERSION);
    EXPECT_EQ(record_length_field(rec), 13u);
    EXPECT_EQ(rec[28], 0);
    EXPECT_EQ(rec[60], 1 * 16 + 0);
    EXPECT_EQ(Bytes(rec.begin() + 76, rec.end()), Bytes(13, 0));
    EXPECT_EQ(codec.decode(rec), longer);
  }
}

TEST(HuffmanRecord, PenMetaAndUncompressedFramesPassRawAndKeepTheReferences) {
  const uint32_t n = 300;
  Codec codec;
  Bytes scan = raw_scan_frame(std::vector<uint16_t>(n, 700));
  Bytes pen = raw_scan_frame(std::vector<uint16_t>(40, 9), 5, 0x0100);  // even a stray flag
  Bytes meta = raw_scan_frame(std::vector<uint16_t>(n + 50, 3), 64);
  meta.push_back(0x77);  // meta packets may have an odd length
  meta[4] = (uint8_t)meta.size();
  meta[5] = (uint8_t)(meta.size() >> 8);
  Bytes other = raw_scan_frame(std::vector<uint16_t>(n, 1234));
  std::vector<Bytes> items = {codec.encode(scan), codec.encode(pen), codec.encode(meta),
                              codec.encode(other, 0), codec.encode(scan)};
  EXPECT_EQ(items[1], pen);
  EXPECT_EQ(items[2], meta);
  EXPECT_EQ(items[3], other);
  EXPECT_EQ(items[4].size(), 76 + (n + 7) / 8u);
  const Bytes *expected[] = {&scan, &pen, &meta, &other, &scan};
  for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(codec.decode(items[i]), *expected[i]) << i;
}

TEST(HuffmanDecompress, RebuiltSampleOutOfRangeIsRejectedWithTheSum) {
  struct Case {
    uint16_t reference, sample;  // encoded difference of magnitude 1, sign flipped in the stream
    std::string message, check;
  } cases[] = {
      {65535, 65534, "Assert message: sum 65536 at n 0/120 from 65535 + 1\n", "'sum <= USHRT_MAX'"},
      {0, 1, "Assert message: sum -1 at n 0/120 from 0 + -1\n", "'sum >= 0'"},
  };
  for (const Case &c : cases) {
    Codec codec;
    std::vector<uint16_t> s(120, c.reference);
    Bytes f1 = raw_scan_frame(s);
    Bytes r1 = codec.encode(f1);
    s[0] = c.sample;
    Bytes r2 = codec.encode(raw_scan_frame(s));
    ASSERT_EQ(r2[24], COMPRESSION_VERSION);
    huffman_entry_t e = stored_entry(r2, 1);
    r2[76 + e.length / 8] ^= (uint8_t)(1u << (e.length % 8));
    ASSERT_EQ(codec.decode(r1), f1);
    CaptureLog log;
    EXPECT_TRUE(codec.decode(r2).empty());
    EXPECT_TRUE(log.contains("ERROR: qvdata_scan_ic_compression.cpp "
                             "qvdata_scan_ic_compression_decompress:"))
        << log.text();
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("Assert " + c.check + " failed at")) << log.text();
  }
}

TEST(HuffmanDecompress, DamagedRecordsAreRejected) {
  // A compressed record of 400 samples that follows an all-zero-difference
  // stored frame of 1000s.
  const uint32_t n = 400;
  std::mt19937 rng(3);
  std::vector<uint16_t> s(n, 1000);
  Bytes f1 = raw_scan_frame(s);
  for (auto &v : s) v = (uint16_t)(1000 + (int)(rng() % 7) - 3);
  Bytes f2 = raw_scan_frame(s);
  Bytes r1, good;
  {
    Codec codec;
    r1 = codec.encode(f1);
    good = codec.encode(f2);
  }
  ASSERT_EQ(good[24], COMPRESSION_VERSION);
  const uint32_t fsize = f2.size();
  auto with = [&](auto edit) {
    Bytes r = good;
    edit(r);
    return r;
  };
  auto set_len = [](Bytes &r, uint32_t len) {
    r[25] = (uint8_t)len;
    r[26] = (uint8_t)(len >> 8);
    r[27] = (uint8_t)(len >> 16);
  };
  struct Case {
    const char *name;
    Bytes record;
    std::string message;  // empty: a plain read failure
  } cases[] = {
      {"version 2", with([](Bytes &r) { r[24] = 2; }),
       "Assert 'compression_version == COMPRESSION_VERSION' failed"},
      {"version 0", with([](Bytes &r) { r[24] = 0; }),
       "Assert 'compression_version == COMPRESSION_VERSION' failed"},
      {"length above fsize - 4",
       with([&](Bytes &r) {
         set_len(r, fsize - 3);
         r.resize(76 + fsize - 3);
       }),
       "Assert 'payload_size <= fsize - 4' failed"},
      {"length 2^24 - 1", with([&](Bytes &r) { set_len(r, 0xFFFFFF); }),
       "Assert 'payload_size <= fsize - 4' failed"},
      {"stream runs out",
       with([&](Bytes &r) {
         set_len(r, 3);
         r.resize(76 + 3);
       }),
       "Assert 'reader->byte_position + 4 <= reader->nbr_bytes' failed"},
      {"empty stream",
       with([&](Bytes &r) {
         set_len(r, 0);
         r.resize(76);
       }),
       "Assert 'reader->byte_position + 4 <= reader->nbr_bytes' failed"},
      {"fsize below header", with([](Bytes &r) { r[4] = 23, r[5] = 0, r[6] = 0; }),
       "Assert 'fsize >= SCAN_IC_FRAME_HEADER_SIZE' failed"},
      {"fsize beyond capacity", with([](Bytes &r) { r[6] = 0x10; }),
       "Assert 'fsize <= frame_capacity' failed"},
      {"truncated in the stream", with([](Bytes &r) { r.resize(r.size() - 1); }), ""},
      {"truncated in the table", with([](Bytes &r) { r.resize(50); }), ""},
      {"truncated header", with([](Bytes &r) { r.resize(10); }), ""},
      {"nothing", Bytes{}, ""},
      {"stored, truncated", with([&](Bytes &r) {
         r[24] = QVDATA_SCAN_IC_STORED_RECORD;
         r.resize(fsize);
       }),
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Codec codec;
    ASSERT_EQ(codec.decode(r1), f1);
    CaptureLog log;
    EXPECT_TRUE(codec.decode(c.record).empty());
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    // The state is untouched: the good record still decodes.
    EXPECT_EQ(codec.decode(good), f2);
  }
}

TEST(HuffmanDecompress, ReadsThroughTheCallerReadFunction) {
  Codec codec;
  std::vector<uint16_t> s(64, 42);
  Bytes f1 = raw_scan_frame(s, 2, 0, 1);
  s[3] = 50;
  Bytes f2 = raw_scan_frame(s, 2, 0, 2);
  Bytes stream = codec.encode(f1);
  Bytes r2 = codec.encode(f2);
  stream.insert(stream.end(), r2.begin(), r2.end());
  struct Src {
    const Bytes *b;
    size_t pos = 0;
  } src{&stream};
  auto read = [](void *user, void *buf, size_t n) {
    Src *s = static_cast<Src *>(user);
    if (n > s->b->size() - s->pos) return false;
    memcpy(buf, s->b->data() + s->pos, n);
    s->pos += n;
    return true;
  };
  for (const Bytes *expected : {&f1, &f2}) {
    Bytes frame(256);
    ASSERT_TRUE(read(&src, frame.data(), 24));
    ASSERT_TRUE(qvdata_scan_ic_compression_flags(frame.data()) & QVDATA_SCAN_IC_RECORD_FLAG);
    ASSERT_TRUE(qvdata_scan_ic_decompressor_read_record(codec.d, frame.data(), 256, read, &src));
    frame.resize(expected->size());
    EXPECT_EQ(frame, *expected);
  }
  Bytes frame(256);
  memcpy(frame.data(), f2.data(), 24);
  frame[21] |= 1;
  EXPECT_FALSE(qvdata_scan_ic_decompressor_read_record(codec.d, frame.data(), 256, read, &src));
}

// Frame sequences with noise, jumps, both interlace halves, pen and meta
// frames and changing sizes: independent writer and reader states must give
// every frame back exactly.
TEST(HuffmanRoundTrip, SeededFrameSequences) {
  for (uint32_t seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const uint32_t sizes[] = {0, 1, 7, 40, 333, 1400};
    uint32_t n = sizes[pick(6)];
    std::vector<uint16_t> level[2] = {std::vector<uint16_t>(1400), std::vector<uint16_t>(1400)};
    for (auto &l : level)
      for (auto &v : l) v = (uint16_t)(2000 + pick(40000));
    std::vector<Bytes> frames, items;
    Codec writer_side;
    for (uint32_t fnum = 0; fnum < 50; fnum++) {
      if (pick(8) == 0) n = sizes[pick(6)];
      uint32_t kind = pick(10);
      Bytes f;
      if (kind == 0) {
        std::vector<uint16_t> p(pick(30));
        for (auto &v : p) v = (uint16_t)rng();
        f = raw_scan_frame(p, 5, (uint16_t)(pick(2) << 8), fnum);
      } else if (kind == 1) {
        std::vector<uint16_t> p(pick(200));
        for (auto &v : p) v = (uint16_t)rng();
        f = raw_scan_frame(p, (uint8_t)(64 + pick(192)), 0, fnum);
      } else {
        int odd = pick(2);
        std::vector<uint16_t> &l = level[odd];
        std::vector<uint16_t> s(n);
        uint32_t mode = pick(10);
        for (uint32_t i = 0; i < n; i++) {
          int32_t v = l[i];
          if (mode == 0) {
            v = (int32_t)(rng() & 0xFFFF);  // nothing to gain: stored
          } else {
            v += (int32_t)pick(9) - 4;
            if (pick(50) == 0) v += pick(2) ? 30000 : -30000;  // class-15 jumps
            if (pick(200) == 0) v = pick(2) ? 0 : 65535;
          }
          v = v < 0 ? 0 : v > 65535 ? 65535 : v;
          s[i] = (uint16_t)v;
          if (pick(4) == 0) l[i] = (uint16_t)v;
        }
        uint8_t type = pick(4) == 0 ? 3 : 2;
        f = raw_scan_frame(s, type, (uint16_t)(odd ? 0x0200 : 0) | (uint16_t)(pick(2) ? 0x0004 : 0),
                       fnum);
      }
      frames.push_back(f);
      items.push_back(writer_side.encode(f, pick(12) == 0 ? 0 : 1));
    }
    Bytes stream;
    for (const Bytes &it : items) stream.insert(stream.end(), it.begin(), it.end());
    qvdata_scan_ic_decompressor_t *reader = qvdata_scan_ic_decompressor_create();
    size_t pos = 0;
    Bytes frame(4096);
    for (size_t i = 0; i < frames.size(); i++) {
      long used = qvdata_scan_ic_decompressor_decode(reader, stream.data() + pos,
                                                     stream.size() - pos, frame.data(), 4096);
      ASSERT_GT(used, 0) << "frame " << i;
      pos += used;
      ASSERT_EQ(Bytes(frame.begin(), frame.begin() + frames[i].size()), frames[i]) << "frame " << i;
    }
    EXPECT_EQ(pos, stream.size());
    qvdata_scan_ic_decompressor_destroy(reader);
  }
}

TEST(HuffmanDeath, OddPayloadToCompressIsACallerError) {
  Bytes f = raw_scan_frame(std::vector<uint16_t>(10, 1));
  f.push_back(0);
  f[4] = (uint8_t)f.size();
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *text, void *) { fputs(text, stderr); }, nullptr);
        qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
        const uint8_t *out;
        qvdata_scan_ic_compressor_encode(c, f.data(), 1, &out);
      },
      "Assert '\\(\\(fsize - SCAN_IC_FRAME_HEADER_SIZE\\) & 1\\) == 0' failed");
}

// Tables from damaged files need not be prefix codes: the decoder must still
// take the first matching entry in stored order (else the last one), also for
// codes longer than its look-up covers. Checked against a plain bit-by-bit
// reading of random tables and streams.
TEST(HuffmanDecompress, AnyTableTakesTheFirstMatchingEntry) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    uint8_t table_bytes[48];
    for (int j = 0; j < 16; j++) {
      uint32_t len = rng() % 16;
      uint32_t code = rng() & ((1u << len) - 1);
      if (rng() % 8 == 0) code = rng() & 0xFFFF;  // bits beyond the length: never matches
      table_bytes[2 * j] = (uint8_t)code;
      table_bytes[2 * j + 1] = (uint8_t)(code >> 8);
      table_bytes[32 + j] = (uint8_t)(len * 16 + rng() % 16);
    }
    huffman_entry_t t[HUFFMAN_NBR_CLASSES];
    qvdata_scan_ic_compression_read_table(table_bytes, t);
    const uint32_t n = 40, L = 200;
    Bytes stream(L + 4, 0);
    for (uint32_t b = 0; b < L; b++) stream[b] = (uint8_t)rng();
    std::vector<uint16_t> ref_samples(n);
    for (auto &v : ref_samples) v = (uint16_t)(20000 + rng() % 20000);
    Bytes reference = raw_scan_frame(ref_samples);
    Bytes frame = raw_scan_frame(std::vector<uint16_t>(n, 0));

    // Expected: read bit by bit.
    std::vector<int> expected(n, -1);
    uint32_t pos = 0;
    auto bits = [&](uint32_t count) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < count; k++, pos++) v |= (uint32_t)bit_at(stream.data(), pos) << k;
      return v;
    };
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; i++) {
      if (pos / 8 > L) {
        ok = false;
        break;
      }
      uint32_t window = 0;
      for (uint32_t k = 0; k < 25; k++) window |= (uint32_t)bit_at(stream.data(), pos + k) << k;
      int j = 0;
      while (j < 15 && (window & ((1u << t[j].length) - 1)) != t[j].code) j++;
      pos += t[j].length;
      uint32_t u = t[j].diff_bits;
      if (u == 0) {
        expected[i] = ref_samples[i];
        continue;
      }
      if (pos / 8 > L) {
        ok = false;
        break;
      }
      uint32_t v = bits(u == 15 ? 16 : u);
      if (u == 15) {
        expected[i] = (int)v;
        continue;
      }
      uint32_t sign = 1u << (u - 1);
      int sum = ref_samples[i] + ((v & sign) ? -(int)v : (int)(v + sign));
      if (sum < 0 || sum > 65535) ok = false;
      expected[i] = sum;
    }
    CaptureLog log;
    bool got = qvdata_scan_ic_compression_decompress(t, stream.data(), L, reference.data(),
                                                     frame.data());
    ASSERT_EQ(got, ok) << log.text();
    if (!ok) continue;
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(frame[24 + 2 * i] | (frame[25 + 2 * i] << 8), expected[i]) << i;
    }
  }
}

// ---- Memory bounded by what a record holds ----

namespace {

// A writer's compressed record of `samples` samples (noise around 1000
// against a frame of 1000s, which the codec has coded before).
Bytes noisy_record(Codec &codec, uint32_t samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> s(samples);
  for (auto &v : s) v = (uint16_t)(1000 + (int)(rng() % 7) - 3);
  return codec.encode(raw_scan_frame(s));
}

// The record changed to declare a frame of fsize bytes over the first
// stream_bytes bytes of its stream.
Bytes declaring(Bytes record, uint32_t fsize, uint32_t stream_bytes) {
  record[4] = (uint8_t)fsize;
  record[5] = (uint8_t)(fsize >> 8);
  record[6] = (uint8_t)(fsize >> 16);
  record[25] = (uint8_t)stream_bytes;
  record[26] = (uint8_t)(stream_bytes >> 8);
  record[27] = (uint8_t)(stream_bytes >> 16);
  record.resize(QVDATA_SCAN_IC_RECORD_HEADER_SIZE + stream_bytes);
  return record;
}

}  // namespace

// A record from the field may declare a frame of 4 MiB over a stream of a few
// bytes. It is refused with the plain reading's words (its stream runs out)
// before anything is sized for the samples it declares: neither the reader's
// buffers nor the differences a worker decodes ahead grow with the frame,
// and the reader goes on rebuilding the frames after it.
TEST(HuffmanMemory, ARecordThatCannotHoldItsSamplesIsRefusedBeforeAnythingIsSized) {
  const uint32_t kLargest = 0x400000;  // the largest frame a recording's reader takes
  Codec writer;
  const Bytes first = writer.encode(raw_scan_frame(std::vector<uint16_t>(1000, 1000)));
  const Bytes record = noisy_record(writer, 1000, 1);
  const Bytes next = noisy_record(writer, 1000, 2);
  ASSERT_EQ(record[24], COMPRESSION_VERSION);
  huffman_entry_t table[HUFFMAN_NBR_CLASSES];
  qvdata_scan_ic_compression_read_table(record.data() + 28, table);
  // One sample more than a stream of 100 bytes can start.
  const uint32_t past = SCAN_IC_FRAME_HEADER_SIZE + 2 * (qvdata_scan_ic_compression_samples_within(table, 100) + 1);
  const struct {
    const char *what;
    uint32_t fsize, stream_bytes;
  } cases[] = {
      {"4 MiB over 64 bytes", kLargest, 64},
      {"4 MiB over nothing", kLargest, 0},
      {"4 MiB over 64 KiB", kLargest, 1 << 16},
      {"one sample past what 100 bytes hold", past, 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes promising = declaring(record, c.fsize, c.stream_bytes);
    Codec reader;
    Bytes frame(kLargest);
    ASSERT_GT(qvdata_scan_ic_decompressor_decode(reader.d, first.data(), first.size(), frame.data(), kLargest), 0);
    const size_t before = qvdata_scan_ic_decompressor_bytes(reader.d);
    {
      CaptureLog log;
      EXPECT_EQ(qvdata_scan_ic_decompressor_decode(reader.d, promising.data(), promising.size(), frame.data(), kLargest),
                -1);
      EXPECT_EQ(log.text().rfind("Assert 'reader->byte_position + 4 <= reader->nbr_bytes' failed at qvdata_bitstream.h "
                                 "qvdata_bitstream_reader_window:", 0),
                0u)
          << log.text();
    }
    // What the plain reading may read for it: the stream, and the references
    // as far as the stream can reach (at most a sample a bit).
    EXPECT_LT(qvdata_scan_ic_decompressor_bytes(reader.d), before + 33 * (size_t)c.stream_bytes + (1 << 16));

    // A worker decoding the record ahead sizes nothing for it either.
    qvdata_scan_ic_differences_t *ahead = qvdata_scan_ic_differences_create();
    Bytes stream(promising.begin() + QVDATA_SCAN_IC_RECORD_HEADER_SIZE, promising.end());
    stream.resize(stream.size() + 4, 0);
    qvdata_scan_ic_differences_decode(ahead, table, stream.data(), c.stream_bytes,
                                      (c.fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2);
    EXPECT_EQ(qvdata_scan_ic_differences_scratch_bytes(ahead), 0u);
    EXPECT_FALSE(qvdata_scan_ic_differences_apply(ahead, frame.data(), frame.data()));
    qvdata_scan_ic_differences_destroy(ahead);

    // The frames after it are rebuilt as before.
    ASSERT_GT(qvdata_scan_ic_decompressor_decode(reader.d, record.data(), record.size(), frame.data(), kLargest), 0);
    ASSERT_GT(qvdata_scan_ic_decompressor_decode(reader.d, next.data(), next.size(), frame.data(), kLargest), 0);
    Codec plain;
    plain.decode(first);
    plain.decode(record);
    const Bytes expected = plain.decode(next);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.begin()));
  }
}

// Scratch follows the frames decoded: after a frame of 400,000 samples, the
// small frames that follow give back what it needed (the references keep
// its size: they hold what it left beyond the shorter frames). The reader on
// its thread and a worker's differences alike.
TEST(HuffmanMemory, ScratchFollowsTheFramesDecoded) {
  const uint32_t kLarge = 400000, kSmall = 1000;
  Codec writer;
  std::vector<Bytes> records = {writer.encode(raw_scan_frame(std::vector<uint16_t>(kLarge, 1000))),
                                noisy_record(writer, kLarge, 1)};
  for (uint32_t seed = 2; seed < 5; seed++) records.push_back(noisy_record(writer, kSmall, seed));
  ASSERT_EQ(records[1][24], COMPRESSION_VERSION);
  ASSERT_EQ(records.back()[24], COMPRESSION_VERSION);

  Codec reader;
  qvdata_scan_ic_differences_t *ahead = qvdata_scan_ic_differences_create();
  Bytes frame(SCAN_IC_FRAME_HEADER_SIZE + 2 * kLarge);
  size_t reader_bytes[2], ahead_bytes[2];  // after the large frame, after the small ones
  for (size_t k = 0; k < records.size(); k++) {
    const Bytes &r = records[k];
    ASSERT_EQ(qvdata_scan_ic_decompressor_decode(reader.d, r.data(), r.size(), frame.data(), (uint32_t)frame.size()),
              (long)r.size());
    if (r[24] != COMPRESSION_VERSION) continue;
    huffman_entry_t table[HUFFMAN_NBR_CLASSES];
    qvdata_scan_ic_compression_read_table(r.data() + 28, table);
    Bytes stream(r.begin() + QVDATA_SCAN_IC_RECORD_HEADER_SIZE, r.end());
    stream.resize(stream.size() + 4, 0);
    qvdata_scan_ic_differences_decode(ahead, table, stream.data(), (uint32_t)stream.size() - 4,
                                      (qvdata_scan_ic_compression_fsize(r.data()) - SCAN_IC_FRAME_HEADER_SIZE) / 2);
    const int at = k == 1 ? 0 : 1;
    reader_bytes[at] = qvdata_scan_ic_decompressor_bytes(reader.d);
    ahead_bytes[at] = qvdata_scan_ic_differences_scratch_bytes(ahead);
  }
  qvdata_scan_ic_differences_destroy(ahead);
  // Some 32 bytes a sample while the large frame is decoded.
  EXPECT_GT(ahead_bytes[0], 16u * kLarge);
  EXPECT_LT(ahead_bytes[1], 2u << 20);
  const size_t references = 2 * (SCAN_IC_FRAME_HEADER_SIZE + 2 * kLarge);
  EXPECT_GT(reader_bytes[0], references + 16u * kLarge);
  EXPECT_LT(reader_bytes[1], references + (4u << 20));
}
