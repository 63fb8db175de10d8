// The table-driven Huffman decoder against the plain decoder it replaced:
// every record of recordings made here, of damaged copies of them and of the
// fuzz corpora must decode to the same bytes, be refused alike and print the
// same lines in the same order.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata_bitstream.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The previous decoder, as it was, to compare against ----
namespace previous {

inline uint32_t load16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// Codes of up to this many bits are found with one look-up; longer ones are
// searched for.
constexpr unsigned kLookupBits = 11;
constexpr uint8_t kLookupSearch = 0xFF;

// Maps the low kLookupBits bits of a window to the entry the decoder takes:
// the first of entries 0 to 14 whose code matches, else entry 15. Where an
// entry with a longer code comes first and could match, the slot says to
// search the entries in order.
void build_lookup(const huffman_entry_t *huffman_table, uint8_t *lookup) {
  const uint32_t size = 1u << kLookupBits;
  memset(lookup, HUFFMAN_NBR_CLASSES - 1, size);
  for (int j = HUFFMAN_NBR_CLASSES - 2; j >= 0; j--) {
    const huffman_entry_t &e = huffman_table[j];
    if ((e.code & ~e.code_mask) != 0) continue;  // never matches
    if (e.length <= kLookupBits) {
      for (uint32_t w = e.code; w < size; w += 1u << e.length) lookup[w] = (uint8_t)j;
    } else {
      lookup[e.code & (size - 1)] = kLookupSearch;
    }
  }
}

inline int search_entry(const huffman_entry_t *huffman_table, uint32_t window) {
  int j = 0;
  while (j < HUFFMAN_NBR_CLASSES - 1 &&
         (window & huffman_table[j].code_mask) != huffman_table[j].code) {
    j++;
  }
  return j;
}

bool qvdata_scan_ic_compression_decompress(const huffman_entry_t *huffman_table,
                                           const uint8_t *stream, uint32_t payload_size,
                                           const uint8_t *reference, uint8_t *frame) {
  QV_ASSERT(huffman_table != nullptr && stream != nullptr && reference != nullptr &&
            frame != nullptr);
  uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize >= SCAN_IC_FRAME_HEADER_SIZE);
  int n = (int)((fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2);
  if ((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) frame[fsize - 1] = 0;

  uint8_t lookup[1u << kLookupBits];
  build_lookup(huffman_table, lookup);

  qvdata_bitstream_reader_t reader;
  qvdata_bitstream_reader_init(&reader, stream, payload_size + 4);
  const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE;
  uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE;
  int i = 0;
  // While 8 bytes can be read at the position, one 64-bit window holds a
  // sample's code and its bits together (at most 15 + 16); the last samples
  // go through the reader below, which checks the end of the stream.
  uint64_t bit = 0;
  const uint64_t last_word = payload_size + 4 >= 8 ? payload_size + 4 - 8 : 0;
  if (payload_size + 4 >= 8) {
    for (; i < n && (bit >> 3) <= last_word; i++) {
      const uint64_t window = load64(stream + (bit >> 3)) >> (bit & 7);
      int j = lookup[window & ((1u << kLookupBits) - 1)];
      if (j == kLookupSearch) j = search_entry(huffman_table, (uint32_t)window);
      const huffman_entry_t &e = huffman_table[j];
      const uint32_t u = e.diff_bits;
      const int ref = (int)load16(r + 2 * i);
      if (u == 0) {
        bit += e.length;
        store16(out + 2 * i, (uint32_t)ref);
      } else if (u == 15) {
        store16(out + 2 * i, (uint32_t)(window >> e.length) & 0xFFFFu);
        bit += e.length + 16u;
      } else {
        const uint32_t v = (uint32_t)(window >> e.length) & ((1u << u) - 1u);
        bit += e.length + u;
        const int diff = (v & e.sign) ? -(int)v : (int)(v + e.sign);
        const int sum = ref + diff;
        if (sum < 0 || sum > USHRT_MAX) {
          QV_ERROR("Assert message: sum %i at n %i/%i from %i + %i\n", sum, i, n, ref, diff);
          QV_REJECT(sum >= 0, false);
          QV_REJECT(sum <= USHRT_MAX, false);
        }
        store16(out + 2 * i, (uint32_t)sum);
      }
    }
    reader.byte_position = (uint32_t)(bit >> 3);
    reader.bit_position = (uint32_t)(bit & 7);
  }
  for (; i < n; i++) {
    uint32_t window;
    if (!qvdata_bitstream_reader_window(&reader, &window)) return false;
    // Entries are stored by falling frequency; the last one takes what no other matches.
    int j = lookup[window & ((1u << kLookupBits) - 1)];
    if (j == kLookupSearch) j = search_entry(huffman_table, window);
    const huffman_entry_t &e = huffman_table[j];
    qvdata_bitstream_reader_forward(&reader, e.length);
    uint32_t u = e.diff_bits;
    int ref = (int)load16(r + 2 * i);
    if (u == 0) {
      store16(out + 2 * i, (uint32_t)ref);
    } else if (u == 15) {
      uint32_t sample;
      if (!qvdata_bitstream_reader_get(&reader, 16, &sample)) return false;
      store16(out + 2 * i, sample);
    } else {
      uint32_t v;
      if (!qvdata_bitstream_reader_get(&reader, u, &v)) return false;
      int diff = (v & e.sign) ? -(int)v : (int)(v + e.sign);
      int sum = ref + diff;
      if (sum < 0 || sum > USHRT_MAX) {
        QV_ERROR("Assert message: sum %i at n %i/%i from %i + %i\n", sum, i, n, ref, diff);
        QV_REJECT(sum >= 0, false);
        QV_REJECT(sum <= USHRT_MAX, false);
      }
      store16(out + 2 * i, (uint32_t)sum);
    }
  }
  return true;
}

}  // namespace previous

// ---- Both decoders side by side ----

using DecompressFn = bool (*)(const huffman_entry_t *, const uint8_t *, uint32_t, const uint8_t *, uint8_t *);

// What a decoder printed, with the line numbers taken out and the old copy's
// file named as the library's.
std::string normalized(const std::string &log) {
  static const std::regex line_number(R"(([\w.]+ \w+):\d+)");
  std::string text = std::regex_replace(log, line_number, "$1:N");
  const std::string here = "test_huffman_differential.cpp ";
  for (size_t at = text.find(here); at != std::string::npos; at = text.find(here, at)) {
    text.replace(at, here.size(), "qvdata_scan_ic_compression.cpp ");
  }
  return text;
}

// One reader's state: the two references and the frame buffer, as the
// decompressor keeps them.
struct Side {
  DecompressFn decompress;
  Bytes reference[2];
  Bytes frame;
};

struct Tally {
  int compressed = 0;  // records both decoders decoded
  int refused = 0;     // of those, records both refused
};

uint32_t le24(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Walks a sequence of frame items as the reader does and decodes every
// compressed record with both decoders, each against its own state. A record
// both refuse leaves the states as they were and the walk goes on after it.
// The library's decompressor reads the same records beside them, with the
// references and the stream buffer it keeps itself, and must agree with the
// previous decoder too (its frame where it rebuilds one). Returns false (with
// a failed expectation) at the first difference.
bool compare_items(const uint8_t *data, size_t size, Tally *tally, const std::string &what) {
  constexpr uint32_t kCapacity = 1 << 20;
  Side sides[2] = {{previous::qvdata_scan_ic_compression_decompress, {}, Bytes(SCAN_IC_FRAME_HEADER_SIZE)},
                   {qvdata_scan_ic_compression_decompress, {}, Bytes(SCAN_IC_FRAME_HEADER_SIZE)}};
  std::unique_ptr<qvdata_scan_ic_decompressor_t, void (*)(qvdata_scan_ic_decompressor_t *)> reader(
      qvdata_scan_ic_decompressor_create(), qvdata_scan_ic_decompressor_destroy);
  Bytes read_frame(kCapacity);
  size_t at = 0;
  for (int item = 0; at + SCAN_IC_FRAME_HEADER_SIZE <= size; item++) {
    const uint8_t *hdr = data + at;
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(hdr);
    if (fsize < SCAN_IC_FRAME_HEADER_SIZE || fsize > kCapacity) return true;
    const bool record = (qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_RECORD_FLAG) != 0;
    if (!record || qvdata_scan_ic_compression_is_raw_type(hdr)) {
      at += fsize;
      continue;
    }
    if (at + SCAN_IC_FRAME_HEADER_SIZE + 1 > size) return true;
    const int kind = qvdata_scan_ic_compression_is_odd(hdr) ? 1 : 0;
    for (Side &s : sides) {
      for (Bytes &r : s.reference)
        if (r.size() < fsize) r.resize(fsize, 0);
      if (s.frame.size() < fsize) s.frame.resize(fsize, 0);
      memcpy(s.frame.data(), hdr, SCAN_IC_FRAME_HEADER_SIZE);
    }
    const uint8_t version = hdr[SCAN_IC_FRAME_HEADER_SIZE];
    size_t length;
    bool read_ok = false;
    if (version & 0x80) {
      length = (size_t)fsize + 1;
      if (at + length > size) return true;
      for (Side &s : sides) {
        memcpy(s.frame.data() + SCAN_IC_FRAME_HEADER_SIZE, hdr + SCAN_IC_FRAME_HEADER_SIZE + 1,
               fsize - SCAN_IC_FRAME_HEADER_SIZE);
      }
      read_ok = qvdata_scan_ic_decompressor_decode(reader.get(), hdr, length, read_frame.data(), kCapacity) ==
                (long)length;
      EXPECT_TRUE(read_ok) << what << ", item " << item;
    } else {
      if (version != COMPRESSION_VERSION || at + QVDATA_SCAN_IC_RECORD_HEADER_SIZE > size) return true;
      const uint32_t payload_size = le24(hdr + 25);
      length = (size_t)QVDATA_SCAN_IC_RECORD_HEADER_SIZE + payload_size;
      if (payload_size > fsize - 4 || at + length > size) return true;
      huffman_entry_t table[HUFFMAN_NBR_CLASSES];
      qvdata_scan_ic_compression_read_table(hdr + 28, table);
      Bytes stream(hdr + QVDATA_SCAN_IC_RECORD_HEADER_SIZE, hdr + length);
      stream.resize(payload_size + 4, 0);
      bool ok[2];
      std::string log[2];
      for (int k = 0; k < 2; k++) {
        CaptureLog capture;
        ok[k] = sides[k].decompress(table, stream.data(), payload_size, sides[k].reference[kind].data(),
                                    sides[k].frame.data());
        log[k] = normalized(capture.text());
      }
      std::string read_log;
      {
        CaptureLog capture;
        read_ok = qvdata_scan_ic_decompressor_decode(reader.get(), hdr, length, read_frame.data(), kCapacity) ==
                  (long)length;
        read_log = normalized(capture.text());
      }
      tally->compressed++;
      tally->refused += ok[0] ? 0 : 1;
      EXPECT_EQ(ok[1], ok[0]) << what << ", item " << item;
      EXPECT_EQ(log[1], log[0]) << what << ", item " << item;
      EXPECT_EQ(read_ok, ok[0]) << what << ", item " << item << ", the decompressor";
      EXPECT_EQ(read_log, log[0]) << what << ", item " << item << ", the decompressor";
      const bool same = memcmp(sides[0].frame.data(), sides[1].frame.data(), fsize) == 0;
      EXPECT_TRUE(same) << what << ", item " << item;
      if (ok[0] != ok[1] || log[0] != log[1] || !same || read_ok != ok[0] || read_log != log[0]) return false;
      if (!ok[0]) {
        at += length;
        continue;
      }
    }
    for (Side &s : sides) {
      s.frame[21] &= (uint8_t)~(QVDATA_SCAN_IC_RECORD_FLAG >> 8);
      memcpy(s.reference[kind].data(), s.frame.data(), fsize);
    }
    const bool read_same = read_ok && memcmp(read_frame.data(), sides[0].frame.data(), fsize) == 0;
    EXPECT_TRUE(read_same) << what << ", item " << item << ", the decompressor";
    if (!read_same) return false;
    at += length;
  }
  return true;
}

// ---- Recordings ----

// The items a writer records for these frames, one after the other.
Bytes record(const std::vector<Bytes> &frames, int compress = 1) {
  Bytes items;
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  for (const Bytes &f : frames) {
    const uint8_t *out = nullptr;
    const uint32_t n = qvdata_scan_ic_compressor_encode(c, f.data(), compress, &out);
    items.insert(items.end(), out, out + n);
  }
  qvdata_scan_ic_compressor_destroy(c);
  return items;
}

// Synthetic frames of n samples: steady levels with noise of the given width,
// rare far jumps (literals), rare differences of every size (long codes) and
// frames that do not compress.
std::vector<Bytes> synthetic_frames(uint32_t n, int noise, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> level[2] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
  for (auto &l : level)
    for (auto &v : l) v = (uint16_t)(20000 + rng() % 20000);
  std::vector<Bytes> frames;
  for (int k = 0; k < count; k++) {
    const int odd = k & 1;
    std::vector<uint16_t> s(n);
    const bool random_frame = rng() % 16 == 0;
    for (uint32_t i = 0; i < n; i++) {
      int32_t v = level[odd][i];
      if (random_frame) {
        v = (int32_t)(rng() & 0xFFFF);
      } else {
        if (noise > 0) v += (int32_t)(rng() % (2 * noise + 1)) - noise;
        const uint32_t event = rng() % 1000;
        if (event == 0) v += (rng() & 1) ? 30000 : -30000;
        if (event == 1) v += (int32_t)(rng() % 32768) - 16384;
        if (event == 2) v = (rng() & 1) ? 0 : 65535;
      }
      s[i] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    frames.push_back(raw_scan_frame(s, 2, odd ? QVDATA_SCAN_IC_ODD_FLAG : 0));
  }
  return frames;
}

std::vector<std::pair<std::string, Bytes>> recordings() {
  std::vector<std::pair<std::string, Bytes>> out;
  GeometryPtr geometry = load_geometry_file(TOUCH_TEST_DATA_DIR "/../../etc/geometry_descriptions/default.geometry");
  if (geometry) out.emplace_back("builder, default geometry", record(noisy_builder_frames(geometry.get(), 30, 1)));
  GeometryPtr large = load_geometry_fixture("sides_48_36_48_36.geometry");
  if (large) out.emplace_back("builder, largest fixture", record(noisy_builder_frames(large.get(), 12, 2)));
  const struct {
    uint32_t n;
    int noise;
  } shapes[] = {{40, 0}, {64, 1}, {300, 0}, {333, 4}, {1400, 3}, {1400, 40}, {5000, 1}, {9000, 300}, {20000, 5}};
  uint32_t seed = 10;
  for (const auto &s : shapes) {
    out.emplace_back("synthetic, " + std::to_string(s.n) + " samples, noise " + std::to_string(s.noise),
                     record(synthetic_frames(s.n, s.noise, 16, seed++)));
  }
  return out;
}

// Offsets of the compressed records among the items.
std::vector<size_t> compressed_records(const Bytes &items) {
  std::vector<size_t> at;
  for (size_t pos = 0; pos + 25 <= items.size();) {
    const uint8_t *hdr = items.data() + pos;
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(hdr);
    const bool record = (qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_RECORD_FLAG) != 0 &&
                        !qvdata_scan_ic_compression_is_raw_type(hdr);
    if (!record) {
      pos += fsize;
    } else if (hdr[24] & 0x80) {
      pos += fsize + 1;
    } else {
      at.push_back(pos);
      pos += QVDATA_SCAN_IC_RECORD_HEADER_SIZE + le24(hdr + 25);
    }
  }
  return at;
}

std::vector<std::filesystem::path> corpus_files(const std::string &name) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(TOUCH_TEST_DATA_DIR) / ".." / "fuzz" / "corpus" / name;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes read_file(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decoding with the instructions every x86-64 has, for the scope.
struct Baseline {
  explicit Baseline(bool on) { qvdata_scan_ic_compression_use_baseline(on); }
  ~Baseline() { qvdata_scan_ic_compression_use_baseline(false); }
};

void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

// A record of n samples as a writer never makes it: the given codes (stored
// order) and field lengths over the given stream. With store set, a stored
// record of n samples of that value instead.
Bytes hand_record(uint32_t n, const uint16_t *codes, const uint8_t *lengths, const uint8_t *diff_bits,
                  const Bytes &stream, int store = -1) {
  const uint32_t fsize = SCAN_IC_FRAME_HEADER_SIZE + 2 * n;
  Bytes r(store >= 0 ? fsize + 1 : QVDATA_SCAN_IC_RECORD_HEADER_SIZE + stream.size(), 0);
  r[4] = (uint8_t)fsize;
  r[5] = (uint8_t)(fsize >> 8);
  r[6] = (uint8_t)(fsize >> 16);
  r[18] = 2;
  put16(r, 20, QVDATA_SCAN_IC_RECORD_FLAG);
  if (store >= 0) {
    r[24] = QVDATA_SCAN_IC_STORED_RECORD;
    for (uint32_t i = 0; i < n; i++) put16(r, 25 + 2 * i, (uint32_t)store);
    return r;
  }
  r[24] = COMPRESSION_VERSION;
  r[25] = (uint8_t)stream.size();
  r[26] = (uint8_t)(stream.size() >> 8);
  r[27] = (uint8_t)(stream.size() >> 16);
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    put16(r, 28 + 2 * j, codes[j]);
    r[60 + j] = (uint8_t)(lengths[j] * 16 + diff_bits[j]);
  }
  std::copy(stream.begin(), stream.end(), r.begin() + QVDATA_SCAN_IC_RECORD_HEADER_SIZE);
  return r;
}

}  // namespace

TEST(HuffmanDifferential, RecordingsDecodeAlike) {
  for (const bool baseline : {false, true}) {
    Baseline mode(baseline);
    for (const auto &[name, items] : recordings()) {
      Tally tally;
      ASSERT_TRUE(compare_items(items.data(), items.size(), &tally, name)) << "baseline " << baseline;
      EXPECT_GT(tally.compressed, 0) << name;
      EXPECT_EQ(tally.refused, 0) << name;
    }
  }
}

// Tables a writer does not make, over random streams long enough to be
// decoded in parts side by side: samples whose lengths are all even, so that a
// part starting on the wrong parity never falls into step with the one
// before; a skewed code up to the longest lengths, longer than the decode
// table; and the same with fields that run past the stream.
TEST(HuffmanDifferential, HandMadeTablesDecodeAlike) {
  // Sixteen 4-bit codes, without a field or with a literal: 4 or 20 bits.
  uint16_t even_codes[16];
  uint8_t even_lengths[16], even_bits[16];
  for (int j = 0; j < 16; j++) {
    even_codes[j] = (uint16_t)j;
    even_lengths[j] = 4;
    even_bits[j] = j % 2 == 0 ? 0 : 15;
  }
  // Lengths 1 to 14, 15, 15: L - 1 ones, then a zero (but the last); a
  // one-bit field after the odd lengths, none after the even ones.
  uint16_t skewed_codes[16];
  uint8_t skewed_lengths[16], skewed_bits[16];
  for (int j = 0; j < 16; j++) {
    const int length = j < 15 ? j + 1 : 15;
    skewed_codes[j] = (uint16_t)(j < 15 ? (1u << (length - 1)) - 1 : (1u << 15) - 1);
    skewed_lengths[j] = (uint8_t)length;
    skewed_bits[j] = (uint8_t)(length % 2);
  }
  std::mt19937 rng(62);
  Tally tally;
  for (const bool baseline : {false, true}) {
    Baseline mode(baseline);
    for (int round = 0; round < 12; round++) {
      const bool even = round % 2 == 0;
      const uint32_t payload = 600 + (uint32_t)(rng() % 6000);
      // Two bytes a sample, as the record's length asks, take some 3/4 of the
      // stream or less; every third round has more than the stream holds.
      const uint32_t n = round % 3 == 2 ? payload * 4 : payload / 2 + 16;
      Bytes stream(payload);
      for (uint8_t &b : stream) b = (uint8_t)rng();
      Bytes items = hand_record(n, nullptr, nullptr, nullptr, {}, 30000);
      const Bytes r = even ? hand_record(n, even_codes, even_lengths, even_bits, stream)
                           : hand_record(n, skewed_codes, skewed_lengths, skewed_bits, stream);
      items.insert(items.end(), r.begin(), r.end());
      ASSERT_TRUE(compare_items(items.data(), items.size(), &tally,
                                "round " + std::to_string(round) + ", baseline " + std::to_string(baseline)));
    }
  }
  EXPECT_EQ(tally.compressed, 24);
  EXPECT_EQ(tally.refused, 8);  // the rounds with more samples than the stream holds
}

// Streams at the edge of the samples they can hold. The plain reading takes
// a sample whose code starts in the stream's last byte, reading the rest from
// the zero bytes after it, so a record is refused for its length before any
// decoding only where the plain reading could not finish it either: one
// sample more than qvdata_scan_ic_compression_samples_within gives. A stream
// of zero bytes gives every sample the fewest bits (the first code of each
// table is all zeros); random streams stop anywhere before.
TEST(HuffmanDifferential, StreamsAtTheEdgeOfTheirSamplesDecodeAlike) {
  struct Table {
    const char *name;
    uint16_t codes[16];
    uint8_t lengths[16], diff_bits[16];
  };
  std::vector<Table> tables(3);
  tables[0].name = "sixteen 4-bit codes, 4 or 20 bits a sample";
  tables[1].name = "lengths 1 to 15, 2 bits a sample at least";
  tables[2].name = "an empty code: samples of no bits";
  for (int j = 0; j < 16; j++) {
    tables[0].codes[j] = (uint16_t)j;
    tables[0].lengths[j] = 4;
    tables[0].diff_bits[j] = j % 2 == 0 ? 0 : 15;
    const int length = j < 15 ? j + 1 : 15;
    tables[1].codes[j] = (uint16_t)(j < 15 ? (1u << (length - 1)) - 1 : (1u << 15) - 1);
    tables[1].lengths[j] = (uint8_t)length;
    tables[1].diff_bits[j] = (uint8_t)(length % 2);
    tables[2].codes[j] = (uint16_t)j;
    tables[2].lengths[j] = (uint8_t)(j == 0 ? 0 : 4);
    tables[2].diff_bits[j] = (uint8_t)(j == 0 ? 0 : 3);
  }
  std::mt19937 rng(66);
  Tally tally;
  int edges = 0;
  for (const Table &table : tables) {
    Bytes table_bytes(QVDATA_SCAN_IC_TABLE_SIZE);
    for (int j = 0; j < 16; j++) {
      put16(table_bytes, 2 * j, table.codes[j]);
      table_bytes[32 + j] = (uint8_t)(table.lengths[j] * 16 + table.diff_bits[j]);
    }
    huffman_entry_t t[HUFFMAN_NBR_CLASSES];
    qvdata_scan_ic_compression_read_table(table_bytes.data(), t);
    for (const uint32_t payload : {0u, 1u, 7u, 8u, 9u, 63u, 600u, 5000u}) {
      const uint32_t within = qvdata_scan_ic_compression_samples_within(t, payload);
      std::vector<uint32_t> counts;
      if (within == UINT32_MAX) {
        counts = {1, 70, 5000};
      } else {
        for (uint32_t n = within > 0 ? within - 1 : 0; n <= within + 1; n++) counts.push_back(n);
      }
      for (const uint32_t n : counts) {
        for (const bool zeros : {true, false}) {
          Bytes stream(payload, 0);
          if (!zeros) {
            for (uint8_t &b : stream) b = (uint8_t)rng();
          }
          Bytes items = hand_record(n, nullptr, nullptr, nullptr, {}, 30000);
          const Bytes r = hand_record(n, table.codes, table.lengths, table.diff_bits, stream);
          items.insert(items.end(), r.begin(), r.end());
          const Tally before = tally;
          ASSERT_TRUE(compare_items(items.data(), items.size(), &tally,
                                    std::string(table.name) + ", " + std::to_string(payload) + " bytes, " +
                                        std::to_string(n) + " samples, " + (zeros ? "zeros" : "random")));
          const bool refused = tally.refused > before.refused;
          if (zeros && within != UINT32_MAX) {
            EXPECT_EQ(refused, n > within) << table.name << ", " << payload << " bytes, " << n << " samples";
            edges += n == within ? 1 : 0;
          }
          if (within == UINT32_MAX) {
            EXPECT_FALSE(refused) << table.name;
          }
        }
      }
    }
  }
  EXPECT_EQ(edges, 16);
}

// Damaged copies: bits flipped in a record's stream or table, a stream length
// cut short, the last bytes of a stream cleared.
TEST(HuffmanDifferential, DamagedRecordingsDecodeAlike) {
  std::mt19937 rng(7);
  Tally tally;
  int recording = 0;
  for (const auto &[name, items] : recordings()) {
    // Every other recording decoded the way of any x86-64.
    Baseline mode(recording++ % 2 == 1);
    const std::vector<size_t> records = compressed_records(items);
    ASSERT_FALSE(records.empty()) << name;
    for (int round = 0; round < 60; round++) {
      Bytes damaged = items;
      const size_t at = records[rng() % records.size()];
      uint8_t *rec = damaged.data() + at;
      const uint32_t payload_size = le24(rec + 25);
      const int how = (int)(rng() % 4);
      if (how == 0 && payload_size > 0) {
        for (int k = 1 + (int)(rng() % 3); k > 0; k--) {
          rec[QVDATA_SCAN_IC_RECORD_HEADER_SIZE + rng() % payload_size] ^= (uint8_t)(1u << (rng() % 8));
        }
      } else if (how == 1) {
        rec[28 + rng() % QVDATA_SCAN_IC_TABLE_SIZE] ^= (uint8_t)(1u << (rng() % 8));
      } else if (how == 2) {
        const uint32_t cut = payload_size - (uint32_t)(rng() % (payload_size / 4 + 1));
        rec[25] = (uint8_t)cut;
        rec[26] = (uint8_t)(cut >> 8);
        rec[27] = (uint8_t)(cut >> 16);
      } else {
        const uint32_t tail = (uint32_t)std::min<uint64_t>(payload_size, 1 + rng() % 16);
        memset(rec + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + payload_size - tail, 0xFF, tail);
      }
      ASSERT_TRUE(compare_items(damaged.data(), damaged.size(), &tally, name + ", round " + std::to_string(round)));
    }
  }
  // The damage reaches both outcomes.
  EXPECT_GT(tally.refused, 50);
  EXPECT_GT(tally.compressed - tally.refused, 50);
}

TEST(HuffmanDifferential, FuzzCorporaDecodeAlike) {
  int files = 0;
  Tally tally;
  for (const auto &p : corpus_files("huffman")) {
    const Bytes data = read_file(p);
    ASSERT_TRUE(compare_items(data.data(), data.size(), &tally, p.filename().string()));
    files++;
  }
  // Stream inputs: the items after a scan-IC sequence header.
  for (const auto &p : corpus_files("stream")) {
    const Bytes data = read_file(p);
    if (data.size() < 12 || data[0] != 0x01 || data[1] != 0x00 || data[2] != 0xE2 || data[3] != 0xD4) continue;
    const uint32_t hsize = data[8] | (data[9] << 8) | (data[10] << 16) | ((uint32_t)data[11] << 24);
    if (hsize >= data.size()) continue;
    ASSERT_TRUE(compare_items(data.data() + hsize, data.size() - hsize, &tally, p.filename().string()));
    files++;
  }
  EXPECT_GT(files, 20);
  EXPECT_GT(tally.compressed, 10);
}
