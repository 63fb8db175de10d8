// Nibble parser and the packed samples of plain frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/capture_log.h"
#include "touchctl/streams/qvdata_nibble_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs nibbles in stream order: the low nibble of each byte first.
Bytes pack(const std::vector<uint8_t> &nibbles) {
  // An odd count rounds up to a whole byte whose high nibble stays zero: nibbles 1, 2, 3 become
  // 0x21, 0x03. The parser cannot tell that padding from a real zero nibble.
  Bytes b((nibbles.size() + 1) / 2, 0);
  // Even positions shift by 0 and odd ones by 4. OR-ing works only because the bytes start at
  // zero.
  for (size_t i = 0; i < nibbles.size(); i++) b[i / 2] |= (uint8_t)((nibbles[i] & 0xF) << (4 * (i % 2)));
  return b;
}

// Appends a value of w nibbles, most significant first.
void put(std::vector<uint8_t> &nibbles, uint32_t v, int w) {
  // With v = 100 (0x64) and w = 4 this appends 0, 0, 6, 4, so leading zeros are kept and the field
  // has a fixed width.
  for (int k = w - 1; k >= 0; k--) nibbles.push_back((uint8_t)((v >> (4 * k)) & 0xF));
}

// Owns the parser for a scope, so that a failed ASSERT, which returns from the test early, still
// destroys it. Don't copy it: both copies would destroy the same parser.
struct Parser {
  qvdata_nibble_parser_t *p = qvdata_nibble_parser_create();
  ~Parser() { qvdata_nibble_parser_destroy(p); }
};

}  // namespace

TEST(NibbleParser, LowNibbleFirstAndGroupsMostSignificantFirst) {
  Parser parser;
  // In stream order these bytes hold the nibbles 1 to 8, so each expected value shows which
  // nibbles were taken.
  Bytes b = {0x21, 0x43, 0x65, 0x87};
  qvdata_nibble_parser_init(parser.p, b.data(), (uint32_t)b.size());
  uint32_t v = 0;
  ASSERT_TRUE(qvdata_nibble_parser_get(parser.p, 1, &v));
  EXPECT_EQ(v, 0x1u);
  // The length counts bytes begun, not bytes finished: one nibble read already gives 1, and all
  // eight give 4.
  EXPECT_EQ(qvdata_nibble_parser_length(parser.p), 1u);
  ASSERT_TRUE(qvdata_nibble_parser_get(parser.p, 2, &v));
  EXPECT_EQ(v, 0x23u);
  ASSERT_TRUE(qvdata_nibble_parser_get(parser.p, 5, &v));
  EXPECT_EQ(v, 0x45678u);
  EXPECT_EQ(qvdata_nibble_parser_length(parser.p), 4u);

  // Initialising again rewinds the same parser to the first nibble. Eight nibbles, the widest
  // read, fill all 32 bits.
  qvdata_nibble_parser_init(parser.p, b.data(), (uint32_t)b.size());
  ASSERT_TRUE(qvdata_nibble_parser_get(parser.p, 8, &v));
  EXPECT_EQ(v, 0x12345678u);
}

TEST(NibbleParser, RunningOutRejects) {
  // A buffer holds twice as many nibbles as bytes. With {2, 3, 2}, three of four nibbles are taken
  // and the second read wants two where one is left; {1, 2, 1} fails with nothing left at all.
  struct Case {
    uint32_t nbr_bytes;
    int first, second;  // two reads; the second runs out
  } cases[] = {{1, 2, 1}, {1, 1, 2}, {2, 3, 2}, {0, 1, 1}, {3, 5, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nbr_bytes);
    // Exactly sized on the heap, so reading one byte too far would be caught.
    Bytes *b = new Bytes(c.nbr_bytes, 0x5A);
    Parser parser;
    qvdata_nibble_parser_init(parser.p, b->data(), c.nbr_bytes);
    uint32_t v = 0;
    CaptureLog log;
    // An empty buffer has no read that can succeed, so its first read is skipped and the second
    // must fail straight away.
    if (c.nbr_bytes > 0) {
      ASSERT_TRUE(qvdata_nibble_parser_get(parser.p, c.first, &v));
    }
    EXPECT_FALSE(qvdata_nibble_parser_get(parser.p, c.second, &v));
    EXPECT_TRUE(log.contains(
        "Assert 'qvdata_nibble_parser_length(parser) <= parser->nbr_bytes' failed at"))
        << log.text();
    delete b;
  }
}

// Only the low 4 * nibbles bits count, and the top one of those is the sign: with one nibble, 0x1F
// gives -1 and 0x10 gives 0. At eight nibbles the value is reinterpreted whole.
TEST(NibbleParser, SignExtend) {
  struct Case {
    uint32_t value;
    int nibbles;
    int32_t expected;
  } cases[] = {{0x7, 1, 7},         {0x8, 1, -8},      {0xF, 1, -1},         {0x1F, 1, -1},
               {0x10, 1, 0},        {0x7F, 2, 127},    {0x80, 2, -128},      {0xFFF, 3, -1},
               {0x7FFFFFFF, 8, INT32_MAX}, {0x80000000, 8, INT32_MIN}, {0xFFFFFFFF, 8, -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(qvdata_nibble_parser_sign_extend(c.value, c.nibbles), c.expected)
        << std::hex << c.value << " " << c.nibbles;
  }
}

TEST(NibbleParser, NibbleCountOutsideOneToEightIsACallerError) {
  // A death test matches what the dying child process writes to stderr, so each statement below
  // installs this sink itself before making the bad call. It captures nothing, which lets it
  // convert to a plain function pointer.
  auto to_stderr = [](const char *text, void *) { fputs(text, stderr); };
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        qvdata_nibble_parser_sign_extend(1, 9);
      },
      "Assert 'nibbles >= 1 && nibbles <= 8' failed");
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        uint8_t b[8] = {0};
        qvdata_nibble_parser_t p;
        qvdata_nibble_parser_init(&p, b, 8);
        uint32_t v;
        qvdata_nibble_parser_get(&p, 0, &v);
      },
      "Assert 'nibbles >= 1 && nibbles <= 8' failed");
}

// Later frames code changes of the per-position deltas of the previous frame;
// nibble 8 escapes to an absolute value.
TEST(NibbleUnpack, DeltasCarryFromFrameToFrame) {
  const int w = 4;
  struct Frame {
    std::vector<uint8_t> nibbles;
    std::vector<int32_t> samples;
  };
  std::vector<Frame> frames(4);
  put(frames[0].nibbles, 100, w);
  // Each delta adds to the sample before it in the same frame: 100 + 1 = 101, then 101 - 2 = 99.
  frames[0].nibbles.insert(frames[0].nibbles.end(), {0x1, 0xE});  // deltas 1, -2
  frames[0].samples = {100, 101, 99};
  put(frames[1].nibbles, 200, w);
  frames[1].nibbles.insert(frames[1].nibbles.end(), {0x0, 0x0});  // the same deltas again
  frames[1].samples = {200, 201, 199};
  put(frames[2].nibbles, 300, w);
  // The escape also replaces the stored delta with 1024 - 300 = 724, which the next frame builds
  // on.
  frames[2].nibbles.push_back(0x8);  // escape: absolute 1024, delta 724
  put(frames[2].nibbles, 1024, w);
  frames[2].nibbles.push_back(0x1);  // delta -2 + 1
  frames[2].samples = {300, 1024, 1023};
  put(frames[3].nibbles, 0, w);
  // A change of 0 keeps 724, giving 0 + 724. The last delta was -1 after the third frame, and 0xF
  // lowers it to -2, giving 722.
  frames[3].nibbles.insert(frames[3].nibbles.end(), {0x0, 0xF});  // 724; -1 - 1
  frames[3].samples = {0, 724, 722};

  Parser parser;
  // The deltas start as junk to show that the first frame doesn't read them; otherwise sample 1
  // would come out as 100 + 12345 + 1.
  std::vector<int32_t> deltas(3, 12345), samples(3);
  // Set before the first frame and cleared by the unpacking. It and the deltas must be carried
  // through the loop unchanged, as they are the state that links one frame to the next.
  int first_frame = 1;
  for (size_t f = 0; f < frames.size(); f++) {
    SCOPED_TRACE(f);
    Bytes b = pack(frames[f].nibbles);
    ASSERT_TRUE(qvdata_nibble_parser_unpack(parser.p, b.data(), (uint32_t)b.size(), w,
                                            samples.data(), deltas.data(), 3, &first_frame));
    EXPECT_EQ(samples, frames[f].samples);
    EXPECT_EQ(first_frame, 0);
  }
}

TEST(NibbleUnpack, FirstFrameEscapeAndWrapAround) {
  // Width 8: sample 0 = 0xFFFFFFFF (-1), then an escape to INT32_MAX whose
  // delta wraps to INT32_MIN; the next frame repeats that delta.
  std::vector<uint8_t> n1, n2;
  put(n1, 0xFFFFFFFF, 8);
  n1.push_back(0x8);
  put(n1, 0x7FFFFFFF, 8);
  put(n2, 0x7FFFFFFF, 8);
  n2.push_back(0x0);
  Parser parser;
  std::vector<int32_t> deltas(2), samples(2);
  int first_frame = 1;
  Bytes b1 = pack(n1), b2 = pack(n2);
  ASSERT_TRUE(qvdata_nibble_parser_unpack(parser.p, b1.data(), (uint32_t)b1.size(), 8,
                                          samples.data(), deltas.data(), 2, &first_frame));
  EXPECT_EQ(samples, (std::vector<int32_t>{-1, INT32_MAX}));
  // 0x7FFFFFFF - (-1) is 0x80000000 in 32 bits. In the next frame INT32_MAX plus that delta wraps
  // back to -1.
  EXPECT_EQ(deltas[1], INT32_MIN);
  ASSERT_TRUE(qvdata_nibble_parser_unpack(parser.p, b2.data(), (uint32_t)b2.size(), 8,
                                          samples.data(), deltas.data(), 2, &first_frame));
  EXPECT_EQ(samples, (std::vector<int32_t>{INT32_MAX, -1}));
}

TEST(NibbleUnpack, BadWidthOrShortDataRejects) {
  std::vector<uint8_t> nibbles;
  put(nibbles, 0x123, 3);
  nibbles.insert(nibbles.end(), {0x1, 0x8, 0x4});  // escape cut short, no padding nibble
  Bytes b = pack(nibbles);
  // The six nibbles cover samples 0 and 1 at width 3, then an escape with one of its three nibbles
  // present. Asking for three or five samples therefore runs out at the same place, while the
  // first two cases are refused for their width.
  struct Case {
    int width;
    uint32_t nbr_samples;
    const char *message;
  } cases[] = {{0, 2, "Assert 'width >= 1 && width <= 8' failed"},
               {9, 2, "Assert 'width >= 1 && width <= 8' failed"},
               {3, 3, "Assert 'qvdata_nibble_parser_length(parser) <= parser->nbr_bytes' failed"},
               {3, 5, "Assert 'qvdata_nibble_parser_length(parser) <= parser->nbr_bytes' failed"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    Parser parser;
    std::vector<int32_t> deltas(c.nbr_samples), samples(c.nbr_samples);
    int first_frame = 1;
    CaptureLog log;
    EXPECT_FALSE(qvdata_nibble_parser_unpack(parser.p, b.data(), (uint32_t)b.size(), c.width,
                                             samples.data(), deltas.data(), c.nbr_samples,
                                             &first_frame));
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}
