// Meta packets: single-value packets, dsv and qvdec packets, checked against
// hand-laid byte vectors and against packets with one thing wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/frame_builder_meta.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic_meta.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first, so le(b, 0x1234, 4) adds 34 12 00 00. n
// must not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
void le(Bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 24-byte meta header, laid out by hand.
Bytes header(uint8_t ftype, uint32_t fsize, uint8_t fvers = 5, uint8_t ftver = 0, uint16_t fsysid = 39) {
  Bytes b;
  le(b, 0xFF5CAFF5u, 4);
  // One word carries both fields: the size in the low 24 bits, the version in byte 7. A size of
  // 2^24 or more would spill into the version. The edits in the malformed cases rely on the
  // offsets laid down here: 4 for FSIZE, 7 for FVERS, 16 for FSYSID, 18 for the type, 19 for
  // FTVER.
  le(b, fsize | (uint32_t(fvers) << 24), 4);
  le(b, 0x1234, 4);  // FNUM
  le(b, 0x5678, 4);  // FTIME
  le(b, fsysid, 2);
  b.push_back(ftype);
  b.push_back(ftver);
  le(b, 0, 4);  // FBITS, FDIV
  return b;
}

using SingleFn = bool (*)(uint32_t *, const uint8_t *, uint32_t);

// size and fsize are separate so that a case can make the header disagree with the length passed
// to the unpacker.
struct SingleCase {
  const char *name;
  uint8_t ftype;
  size_t size;       // bytes handed over
  uint32_t fsize;
  uint8_t fvers, ftver;
  uint16_t fsysid;
  bool ok;
  const char *log;   // expected line, "" for a silent refusal
};

TEST(MetaSingleValue, BrushModeCases) {
  // A valid packet is 24 header bytes plus one value byte. The size message compares that 25 with
  // FSIZE, while a wrong type or a 24-byte buffer is refused without a message.
  const SingleCase cases[] = {
      {"good", 72, 25, 25, 5, 0, 39, true, ""},
      {"version 6 also good", 72, 25, 25, 6, 0, 39, true, ""},
      {"other packet", 73, 25, 25, 5, 0, 39, false, ""},
      {"too short", 72, 24, 24, 5, 0, 39, false, ""},
      {"fsize differs", 72, 25, 24, 5, 0, 39, false, "Incorrect buffer size 25 vs 24\n"},
      {"26 bytes", 72, 26, 26, 5, 0, 39, false, "Incorrect buffer size 25 vs 26\n"},
      {"fvers 4", 72, 25, 25, 4, 0, 39, false, "Bad FVERS 4\n"},
      {"ftver 1", 72, 25, 25, 5, 1, 39, false, "Bad FTVER 1\n"},
      {"fsysid 40", 72, 25, 25, 5, 0, 40, false, "Bad FSYSID 40 expected 39\n"},
  };
  for (const SingleCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = header(c.ftype, c.fsize, c.fvers, c.ftver, c.fsysid);
    b.push_back(3);
    // Size 24 cuts the value byte off again; size 26 adds a zero after it.
    b.resize(c.size, 0);
    CaptureLog log;
    // Neither 3 nor 0, so the check below proves that the unpacker writes the output on success
    // and clears it on refusal.
    uint32_t value = 99;
    EXPECT_EQ(qvframe_scan_ic_meta_brush_mode_unpack(&value, b.data(), static_cast<uint32_t>(b.size())), c.ok);
    EXPECT_EQ(value, c.ok ? 3u : 0u);
    if (*c.log) {
      EXPECT_TRUE(log.contains(std::string("ERROR: ")));
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

TEST(MetaSingleValue, EachUnpackerTakesOnlyItsLetter) {
  const struct {
    uint8_t ftype;
    SingleFn fn;
  } kinds[] = {{72, qvframe_scan_ic_meta_brush_mode_unpack},
               {73, qvframe_scan_ic_meta_output_all_as_touches_unpack},
               {74, qvframe_scan_ic_meta_mouse_emulation_unpack}};
  // Nine pairs: the three with matching types yield 0xA5, the other six must fail and clear the
  // value that started at 1.
  for (const auto &packet : kinds)
    for (const auto &reader : kinds) {
      const Bytes b = sim::make_single_value_packet(packet.ftype, 0xA5);
      uint32_t value = 1;
      const bool ok = reader.fn(&value, b.data(), static_cast<uint32_t>(b.size()));
      EXPECT_EQ(ok, packet.ftype == reader.ftype);
      EXPECT_EQ(value, ok ? 0xA5u : 0u);
    }
  // 25 is the length of a valid packet, so the refusal has to come from the null pointer and not
  // from the length.
  uint32_t value = 1;
  EXPECT_FALSE(qvframe_scan_ic_meta_brush_mode_unpack(&value, nullptr, 25));
  EXPECT_EQ(value, 0u);
}

// kind 7, one group of three scan lines, two values: 60 bytes.
Bytes dsv_60() {
  // Offsets the malformed cases edit: kind at 24, group count at 25, scan-line count at 28,
  // scan-line bytes at 32, their values at 36, value count at 48, values at 52 to 59.
  Bytes b = header(69, 60);
  b.insert(b.end(), {7, 1, 0xEE, 0xEE});
  le(b, 3, 4);
  // Three scan-line bytes and one byte of padding, which keeps the 32-bit words after them on a
  // multiple of four.
  b.insert(b.end(), {0xAA, 0xBB, 0xCC, 0x00});
  le(b, 0x11111111, 4);
  le(b, 0x22222222, 4);
  le(b, 0x80000001, 4);
  le(b, 2, 4);
  le(b, 0xDEADBEEF, 4);
  le(b, 5, 4);
  return b;
}

using DsvPtr = std::unique_ptr<qvtypes_dsv_meta_t, FreeWith<qvtypes_dsv_meta_destroy>>;

TEST(MetaDsv, SixtyBytePacket) {
  const Bytes b = dsv_60();
  ASSERT_EQ(b.size(), 60u);
  qvtypes_dsv_meta_t *out = nullptr;
  ASSERT_TRUE(qvframe_scan_ic_meta_dsv_unpack(&out, b.data(), 60));
  // Takes ownership before the ASSERT lines, which return from the test on failure and would
  // otherwise leak the record.
  DsvPtr r(out);
  EXPECT_EQ(r->kind, 7);
  ASSERT_EQ(r->nbr_groups, 1);
  ASSERT_EQ(r->nbr_scanlines[0], 3);
  EXPECT_EQ(Bytes(r->scanline_bytes[0], r->scanline_bytes[0] + 3), (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(r->scanline_values[0][0], 0x11111111u);
  EXPECT_EQ(r->scanline_values[0][2], 0x80000001u);
  ASSERT_EQ(r->nbr_values, 2);
  EXPECT_EQ(r->values[0], 0xDEADBEEFu);
  EXPECT_EQ(r->values[1], 5u);
  // The record owns copies: the packet can go.
  EXPECT_NE(reinterpret_cast<const uint8_t *>(r->values), b.data() + 52);

  // The builder lays the same packet out.
  sim::DsvContent c;
  c.kind = 7;
  c.groups.push_back({{0xAA, 0xBB, 0xCC}, {0x11111111, 0x22222222, 0x80000001}});
  c.values = {0xDEADBEEF, 5};
  sim::PacketHeader h;
  h.fnum = 0x1234;
  h.ftime = 0x5678;
  Bytes built = sim::make_dsv_packet(c, h);
  // The reader accepts 0xEE in bytes 26 and 27, but the builder writes zeros there, so the two
  // packets can only be compared after clearing them.
  Bytes expected = b;
  expected[26] = expected[27] = 0;
  EXPECT_EQ(built, expected);
}

TEST(MetaDsv, TwoGroupsAndNone) {
  sim::DsvContent c;
  c.kind = 2;
  c.groups.push_back({{1}, {10}});
  // Five scan-line bytes pad to eight, so this group takes 4 + 8 + 20 = 32 bytes and the first
  // takes 4 + 4 + 4 = 12. The second group is found only if the padding of the first is skipped.
  c.groups.push_back({{1, 2, 3, 4, 5}, {20, 21, 22, 23, 24}});
  const Bytes two = sim::make_dsv_packet(c);
  qvtypes_dsv_meta_t *out = nullptr;
  ASSERT_TRUE(qvframe_scan_ic_meta_dsv_unpack(&out, two.data(), static_cast<uint32_t>(two.size())));
  DsvPtr r(out);
  ASSERT_EQ(r->nbr_groups, 2);
  EXPECT_EQ(r->nbr_scanlines[1], 5);
  EXPECT_EQ(r->scanline_bytes[1][4], 5);
  EXPECT_EQ(r->scanline_values[1][4], 24u);
  EXPECT_EQ(r->nbr_values, 0);

  // The smallest dsv packet: 24 header bytes, 4 for kind and group count, 4 for a value count of
  // zero.
  const Bytes none = sim::make_dsv_packet(sim::DsvContent{});
  ASSERT_EQ(none.size(), 32u);
  // r already owns the first record, so out can be overwritten here without losing it.
  ASSERT_TRUE(qvframe_scan_ic_meta_dsv_unpack(&out, none.data(), 32));
  DsvPtr r0(out);
  EXPECT_EQ(r0->nbr_groups, 0);
  EXPECT_EQ(r0->nbr_values, 0);
}

TEST(MetaDsv, MalformedPacketsAreRefused) {
  struct Case {
    const char *name;
    void (*edit)(Bytes &);
    const char *log;  // "" when refused without a message
  };
  // Counts that lead past the end are refused silently. With three groups, the value count 2 at
  // offset 48 is read as a third scan-line count, whose values would end at 64. A packet that can
  // be walked but ends early is logged with both sizes: one value ends at 52 + 4 = 56, not 60. The
  // case cut to 50 bytes also sets FSIZE to 50, so the sizes agree and only the half-present count
  // is wrong.
  const Case cases[] = {
      {"three groups", [](Bytes &b) { b[25] = 3; }, ""},
      {"scan-line count beyond the packet", [](Bytes &b) { b[28] = 0xFF; b[31] = 0x7F; }, ""},
      {"scan-line count of 2^32 - 1", [](Bytes &b) { memset(&b[28], 0xFF, 4); }, ""},
      {"value count beyond the packet", [](Bytes &b) { b[48] = 3; }, ""},
      {"value count cut off", [](Bytes &b) { b.resize(50); b[4] = 50; }, ""},
      {"one value fewer than the packet holds", [](Bytes &b) { b[48] = 1; }, "Incorrect buffer size 60 vs 56\n"},
      {"FSIZE differs", [](Bytes &b) { b[4] = 64; }, "Incorrect FSIZE size 64 vs 60\n"},
      {"group without scan lines", [](Bytes &b) { b[28] = 0; }, "dsv group 0 has no scan lines\n"},
      {"FVERS 4", [](Bytes &b) { b[7] = 4; }, "Bad FVERS 4\n"},
      {"FSYSID", [](Bytes &b) { b[16] = 1; }, "Bad FSYSID 1 expected 39\n"},
      {"not a dsv packet", [](Bytes &b) { b[18] = 70; }, ""},
      {"shorter than 28 bytes", [](Bytes &b) { b.resize(27); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh packet per case, so that the edits do not add up.
    Bytes b = dsv_60();
    c.edit(b);
    CaptureLog log;
    qvtypes_dsv_meta_t *out = nullptr;
    EXPECT_FALSE(qvframe_scan_ic_meta_dsv_unpack(&out, b.data(), static_cast<uint32_t>(b.size())));
    // A refusal hands over no record, so there is nothing to free here.
    EXPECT_EQ(out, nullptr);
    if (*c.log)
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

TEST(MetaDsvDeathTest, MisalignedBufferIsACallerError) {
  // The alignment makes buf + 1 certain to miss a multiple of four, and 72 bytes leave room for
  // the 60 that start there.
  alignas(8) uint8_t buf[72] = {};
  qvtypes_dsv_meta_t *out = nullptr;
  // EXPECT_DEATH matches what the dying child process writes to stderr, so the log has to be sent
  // there. The call sits inside the death statement, which leaves the sink of the parent process
  // alone.
  auto to_stderr = [] { qvlog_set_sink([](const char *text, void *) { fputs(text, stderr); }, nullptr); };
  EXPECT_DEATH(
      {
        to_stderr();
        qvframe_scan_ic_meta_dsv_unpack(&out, buf + 1, 60);
      },
      "Assert '.*& 3\\) == 0' failed");
  // Destroying null is an error for a direct caller. An empty DsvPtr is still fine, because
  // unique_ptr does not call its deleter on null.
  EXPECT_DEATH(
      {
        to_stderr();
        qvtypes_dsv_meta_destroy(nullptr);
      },
      "Assert 'VALID_POINTER\\(v\\)' failed");
}

// dim_a 2, dim_b 3, parameter 9, dim_c 1: 88 bytes.
Bytes qvdec_88() {
  Bytes b = header(70, 88);
  // Sizes follow from the dimensions: 40 + 4ab + 4b + 2abc bytes, here 40 + 24 + 12 + 12 = 88. The
  // tables start at 40, 64 and 76.
  le(b, 2, 4);
  le(b, 3, 4);
  le(b, 9, 4);
  le(b, 1, 4);
  // Each table has its own base value, so an entry read from the wrong table or offset shows up.
  // 0x8300 also has its top bit set, which would expose a signed 16-bit read.
  for (uint32_t v = 0; v < 6; v++) le(b, 0x100 + v, 4);
  for (uint32_t v = 0; v < 3; v++) le(b, 0x200 + v, 4);
  for (uint32_t v = 0; v < 6; v++) le(b, 0x8300 + v, 2);
  return b;
}

using QvdecPtr = std::unique_ptr<qvtypes_qvdec_meta_t, FreeWith<qvtypes_qvdec_meta_destroy>>;

TEST(MetaQvdec, EightyEightBytePacket) {
  const Bytes b = qvdec_88();
  ASSERT_EQ(b.size(), 88u);
  qvtypes_qvdec_meta_t *out = nullptr;
  ASSERT_TRUE(qvframe_scan_ic_meta_qvdec_unpack(&out, b.data(), 88));
  QvdecPtr r(out);
  EXPECT_EQ(r->dim_a, 2u);
  EXPECT_EQ(r->dim_b, 3u);
  EXPECT_EQ(r->parameter, 9u);
  EXPECT_EQ(r->dim_c, 1u);
  EXPECT_EQ(r->table_ab[0], 0x100u);
  EXPECT_EQ(r->table_ab[5], 0x105u);
  EXPECT_EQ(r->table_b[2], 0x202u);
  EXPECT_EQ(r->table_abc[0], 0x8300);
  EXPECT_EQ(r->table_abc[5], 0x8305);

  sim::QvdecContent c{2, 3, 9, 1, {0x100, 0x101, 0x102, 0x103, 0x104, 0x105}, {0x200, 0x201, 0x202},
                      {0x8300, 0x8301, 0x8302, 0x8303, 0x8304, 0x8305}};
  sim::PacketHeader h;
  h.fnum = 0x1234;
  h.ftime = 0x5678;
  EXPECT_EQ(sim::make_qvdec_packet(c, h), b);
}

TEST(MetaQvdec, OddTableIsPaddedAndClonesAreDeep) {
  sim::QvdecContent c{1, 1, 0, 3, {7}, {8}, {1, 2, 3}};
  const Bytes b = sim::make_qvdec_packet(c);
  ASSERT_EQ(b.size(), 40u + 4 + 4 + 8);  // six table bytes padded to eight
  qvtypes_qvdec_meta_t *out = nullptr;
  ASSERT_TRUE(qvframe_scan_ic_meta_qvdec_unpack(&out, b.data(), static_cast<uint32_t>(b.size())));
  QvdecPtr r(out);
  QvdecPtr copy(qvtypes_qvdec_meta_clone(r.get()));
  // Changes the original after cloning; the copy keeps 3 only if it has its own table.
  r->table_abc[2] = 99;
  EXPECT_EQ(copy->table_abc[2], 3);
  // The third argument is the parameter, not a dimension. The last table holds 2 x 2 x 2 = 8
  // entries, so index 7 is its end.
  QvdecPtr zero(qvtypes_qvdec_meta_create(2, 2, 5, 2));
  EXPECT_EQ(zero->table_abc[7], 0);
  EXPECT_EQ(zero->parameter, 5u);
}

TEST(MetaQvdec, MalformedPacketsAreRefused) {
  struct Case {
    const char *name;
    void (*edit)(Bytes &);
    const char *log;
  };
  // With dim_c 2 the last table doubles to 24 bytes and the packet would need 40 + 24 + 12 + 24 =
  // 100. The 36-byte case keeps FSIZE at 88 yet logs nothing, so the minimum length has to be
  // checked before FSIZE is compared.
  const Case cases[] = {
      {"dim_c one more", [](Bytes &b) { b[36] = 2; }, "Incorrect buffer size 88 vs 100\n"},
      {"FSIZE differs", [](Bytes &b) { b[4] = 92; }, "Incorrect FSIZE size 92 vs 88\n"},
      // 2^31 x 3 x 2^31 values: 2 a b c wraps 64 bits.
      {"sizes that wrap", [](Bytes &b) { b[27] = 0x80; b[24] = 0; b[36] = 0; b[39] = 0x80; },
       "do not fit a packet of 88 bytes\n"},
      {"huge dimensions", [](Bytes &b) { memset(&b[24], 0xFF, 8); memset(&b[36], 0xFF, 4); },
       "do not fit a packet of 88 bytes\n"},
      {"FTVER 2", [](Bytes &b) { b[19] = 2; }, "Bad FTVER 2\n"},
      {"not a qvdec packet", [](Bytes &b) { b[18] = 69; }, ""},
      {"shorter than 40 bytes", [](Bytes &b) { b.resize(36); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = qvdec_88();
    c.edit(b);
    CaptureLog log;
    qvtypes_qvdec_meta_t *out = nullptr;
    EXPECT_FALSE(qvframe_scan_ic_meta_qvdec_unpack(&out, b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_EQ(out, nullptr);
    if (*c.log)
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

}  // namespace
