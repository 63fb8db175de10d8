// Active-pen frames of FTVER 0 to 3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/frame_builder_meta.h"
#include "tests/support/capture_log.h"
#include "touchctl/frames/qvframe_active_pen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FTVER 2, FVERS 4: 60 bytes, every byte from 24 on its own offset (so a
// field read from the wrong place shows), with the word at 32 = 0xC801
// (bits 0-11 = 0x801, bits 14 and 15 set), the word at 34 = 0x8000 and the
// word at 58 = 0xFFFF.
Bytes pen_60() {
  // The first 24 bytes are the header, with multi-byte fields least significant byte first. FSIZE
  // counts the header too: 24 + 36 bytes of body = 60.
  Bytes b = {0xF5, 0xAF, 0x5C, 0xFF, 60, 0, 0, 4,   // magic, FSIZE, FVERS
             0x78, 0x56, 0x34, 0x12,                // FNUM
             0x44, 0x33, 0x22, 0x11,                // FTIME
             0x27, 0x00, 5, 2, 0, 0, 0, 0};         // FSYSID, FTYPE 5, FTVER 2, FBITS, FDIV
  // Expected values can be read off the offsets: bytes 40 and 41 hold 0x28 and 0x29, so the word
  // at 40 reads as 0x2928. Moving a field in the body changes its expected value as well.
  for (int at = 24; at < 60; at++) b.push_back(static_cast<uint8_t>(at));
  b[32] = 0x01;
  b[33] = 0xC8;
  b[34] = 0x00;
  b[35] = 0x80;
  // Two bits are set here and the test expects flag_57 to be 1, so the flag has to come out as a
  // single bit and not as the whole byte.
  b[57] = 0x03;
  b[58] = 0xFF;
  b[59] = 0xFF;
  return b;
}

TEST(ActivePen, SixtyByteFrameOfVersionTwo) {
  const Bytes b = pen_60();
  ASSERT_EQ(b.size(), 60u);
  qvframe_active_pen_t r;
  // The 0xAB fill separates a field that unpacking clears, which reads 0, from one it does not
  // touch, which still reads 0xAB.
  memset(&r, 0xAB, sizeof(r));
  ASSERT_TRUE(qvframe_active_pen_unpack(&r, b.data(), 60));
  EXPECT_EQ(r.fnum, 0x12345678u);
  EXPECT_EQ(r.ftime, 0x11223344u);
  EXPECT_EQ(r.value_24, 0x1B1A1918u);
  EXPECT_EQ(r.value_28, 0x1F1E1D1Cu);
  EXPECT_EQ(r.value_32, -2047);  // 0x801 sign-extended from bit 11
  EXPECT_EQ(r.flag_32_14, 1);
  EXPECT_EQ(r.flag_32_15, 1);
  EXPECT_EQ(r.flag_34_15, 1);
  EXPECT_EQ(r.byte_36, 36);
  EXPECT_EQ(r.byte_38, 38);
  EXPECT_EQ(r.byte_39, 39);
  EXPECT_EQ(r.word_40, 0x2928);
  EXPECT_EQ(r.word_42, 0x2B2A);
  EXPECT_EQ(r.word_44, 0x2D2C);
  EXPECT_EQ(r.word_46, 0x2F2E);
  EXPECT_EQ(r.word_48, 0x3130);
  EXPECT_EQ(r.word_50, 0x3332);
  EXPECT_EQ(r.byte_52, 52);
  EXPECT_EQ(r.word_53, 0x3635);  // unaligned
  EXPECT_EQ(r.word_55, 0x3837);
  EXPECT_EQ(r.flag_57, 1);
  EXPECT_EQ(r.word_58, 0x03FF);  // ten bits
  EXPECT_EQ(r.flag_60, 0);       // cleared: not in version 2
  EXPECT_EQ(r.byte_61, 0xAB);    // left as it was
}

// The body grows at its end: word_53 appears from version 1, byte 57 and word_58 from version 2,
// bytes 60 and 61 from version 3. The fields before them are expected in each of the four
// versions.
TEST(ActivePen, EachVersionReadsItsFieldsOnly) {
  for (uint8_t ftver = 0; ftver <= 3; ftver++) {
    SCOPED_TRACE(static_cast<int>(ftver));
    sim::ActivePenFields f;
    f.value_24 = 0x01020304;
    // Bit 11 is clear, so sign extension must leave 2047 alone; 0x801 in the test above covers the
    // negative side.
    f.word_32 = 0x07FF;  // largest positive value
    f.byte_52 = 0x52;
    f.word_53 = 0x5353;
    f.byte_57 = 0xFF;
    f.word_58 = 0x0123;
    f.byte_60 = 0x01;
    f.byte_61 = 0x61;
    sim::PacketHeader h;
    h.fvers = 4;
    h.ftver = ftver;
    const Bytes b = sim::make_active_pen_frame(f, h);
    // The packed size leaves out the header, hence the 24 added below: version 2 gives 24 + 36 =
    // 60.
    const uint32_t body = qvframe_active_pen_get_packed_size(ftver);
    ASSERT_EQ(b.size(), 24u + body);
    qvframe_active_pen_t r;
    memset(&r, 0, sizeof(r));
    // A nonzero start shows that unpacking itself writes 0 to these flags when the version lacks
    // them. The other late fields start at 0 from the memset.
    r.flag_57 = r.flag_60 = 7;
    ASSERT_TRUE(qvframe_active_pen_unpack(&r, b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_EQ(r.value_24, 0x01020304u);
    EXPECT_EQ(r.value_32, 2047);
    EXPECT_EQ(r.byte_52, 0x52);
    EXPECT_EQ(r.word_53, ftver >= 1 ? 0x5353 : 0);
    EXPECT_EQ(r.flag_57, ftver >= 2 ? 1 : 0);
    EXPECT_EQ(r.word_58, ftver >= 2 ? 0x0123 : 0);
    EXPECT_EQ(r.flag_60, ftver >= 3 ? 1 : 0);
    EXPECT_EQ(r.byte_61, ftver >= 3 ? 0x61 : 0);
  }
}

TEST(ActivePen, RefusedFrames) {
  // Each edit works on a fresh valid frame. An empty log string means that the refusal must be
  // silent.
  struct Case {
    const char *name;
    void (*edit)(Bytes &);
    const char *log;
  };
  // Changing FTVER to 3 leaves both FSIZE and the buffer at 60, while that version needs 24 + 38 =
  // 62, hence "60 vs 62".
  const Case cases[] = {
      {"FVERS 3", [](Bytes &b) { b[7] = 3; }, "Bad FVERS 3\n"},
      {"size differs from FSIZE", [](Bytes &b) { b.push_back(0); }, "Incorrect buffer size 61 vs 60\n"},
      {"FSIZE of another version", [](Bytes &b) { b[19] = 3; }, "Incorrect buffer size 60 vs 62\n"},
      {"FTVER 4", [](Bytes &b) { b[19] = 4; }, "Unsupported Active Pen Version\n"},
      {"not a pen frame", [](Bytes &b) { b[18] = 1; }, ""},
      {"wrong magic", [](Bytes &b) { b[0] = 0; }, ""},
      {"shorter than a header", [](Bytes &b) { b.resize(20); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = pen_60();
    c.edit(b);
    CaptureLog log;
    qvframe_active_pen_t r{};
    EXPECT_FALSE(qvframe_active_pen_unpack(&r, b.data(), static_cast<uint32_t>(b.size())));
    if (*c.log)
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
  // An unknown version also produces the size message, and the expected size in it is 0, not the
  // 24 bytes of a bare header.
  CaptureLog log;
  Bytes b = pen_60();
  b[19] = 4;
  qvframe_active_pen_t r{};
  EXPECT_FALSE(qvframe_active_pen_unpack(&r, b.data(), 60));
  EXPECT_TRUE(log.contains("Incorrect buffer size 60 vs 0\n")) << log.text();
  EXPECT_EQ(qvframe_active_pen_get_packed_size(3), 38u);
}

}  // namespace
