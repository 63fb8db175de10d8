// The builder's meta packets, pen frames and transport form, read back byte
// by byte.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sim/frame_builder_meta.h"
#include "touchctl/frames/qvframe_scan_ic.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t u16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Joins two little-endian halves, the low one first; the high half is widened before the shift so
// that its top bit is kept.
uint32_t u32(const Bytes &b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

TEST(FrameBuilderMeta, HeaderFields) {
  sim::PacketHeader h;
  h.fvers = 6;
  h.fnum = 0xA1B2C3D4;
  h.ftime = 77;
  h.fsysid = 39;
  const Bytes b = sim::make_single_value_packet(SCAN_IC_FTYPE_MOUSE_EMULATION_META, 9, h);
  // 24 header bytes and the single value byte, which is read back at offset 24.
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(u32(b, 0), SCAN_IC_FMAGICH);
  EXPECT_EQ(u32(b, 4), 25u | (6u << 24));
  EXPECT_EQ(u32(b, 8), 0xA1B2C3D4u);
  EXPECT_EQ(u32(b, 12), 77u);
  EXPECT_EQ(u16(b, 16), 39);
  // The literal number pins the type as it travels, whatever the constant used above is called.
  EXPECT_EQ(b[18], 74);
  EXPECT_EQ(b[24], 9);
}

// Groups of 2 and 5 entries need different padding. The five bytes at 48 end at 53, so three more
// bring the next word to 56, a multiple of four.
TEST(FrameBuilderMeta, DsvPaddingAfterEachByteArray) {
  sim::DsvContent c;
  c.groups.push_back({{1, 2}, {0x10, 0x11}});
  c.groups.push_back({{3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}});
  c.values = {0xFFFFFFFF};
  const Bytes b = sim::make_dsv_packet(c);
  // 28 count, 32 bytes (2 + 2 padding), 36 values; 44 count, 48 bytes (5 + 3), 56 values; 76 count, 80 value.
  ASSERT_EQ(b.size(), 84u);
  EXPECT_EQ(b[25], 2);
  EXPECT_EQ(u32(b, 28), 2u);
  EXPECT_EQ(u32(b, 36), 0x10u);
  EXPECT_EQ(u32(b, 44), 5u);
  EXPECT_EQ(b[52], 7);
  EXPECT_EQ(u32(b, 56), 1u);
  EXPECT_EQ(u32(b, 76), 1u);
  EXPECT_EQ(u32(b, 80), 0xFFFFFFFFu);
  EXPECT_EQ(u32(b, 4) & SCAN_IC_FSIZE_MASK, 84u);
}

TEST(FrameBuilderMeta, ArgumentsThatMakeNoPacketThrow) {
  sim::DsvContent c;
  // One byte entry without a value to go with it: the two lists of a group must be equally long.
  c.groups.push_back({{1}, {}});
  EXPECT_THROW(sim::make_dsv_packet(c), std::invalid_argument);
  EXPECT_THROW(sim::make_qvdec_packet({1, 1, 0, 1, {}, {1}, {1}}), std::invalid_argument);
  sim::PacketHeader h;
  // One past the last pen frame version, 3.
  h.ftver = 4;
  EXPECT_THROW(sim::make_active_pen_frame({}, h), std::invalid_argument);
}

TEST(FrameBuilderMeta, PenFrameLengthsPerVersion) {
  // Indexed by ftver, which alone decides the length here; the header's size field and byte 19
  // must follow it.
  const size_t sizes[] = {53, 57, 60, 62};
  for (uint8_t v = 0; v < 4; v++) {
    sim::PacketHeader h;
    h.ftver = v;
    const Bytes b = sim::make_active_pen_frame({}, h);
    EXPECT_EQ(b.size(), sizes[v]);
    EXPECT_EQ(u32(b, 4) & SCAN_IC_FSIZE_MASK, sizes[v]);
    EXPECT_EQ(b[18], SCAN_IC_FTYPE_ACTIVE_PEN);
    EXPECT_EQ(b[19], v);
  }
}

TEST(FrameBuilderMeta, TransportChunkLayout) {
  // Two sub-frames: 12 bytes at 24 and 8 bytes at 36; frame footer at 44.
  qvtypes_scan_ic_sub_frame_t subs[2] = {};
  // Only the fields set below differ from zero. The scheme points at subs and does not own it, so
  // subs must outlive it.
  qvtypes_scan_ic_scheme_v5_t s = {};
  subs[0].header_byte_offset[0] = 24;
  subs[0].block_size[0] = 12;
  subs[1].header_byte_offset[0] = 36;
  subs[1].block_size[0] = 8;
  s.fvers = 6;
  s.nbr_sub_frames = 2;
  s.non_scanning_master = 1;
  s.sub_frames = subs;
  s.frame_size[0] = 100;
  s.footer_byte_offset[0] = 44;
  Bytes frame(100, 0);
  // Each byte holds its own offset, so a payload shows where in the frame it was cut; the two
  // header bytes set next are the exceptions.
  for (size_t k = 0; k < frame.size(); k++) frame[k] = static_cast<uint8_t>(k);
  frame[18] = SCAN_IC_FTYPE_PROGRESSIVE;
  // Set here so that the check on the assembled bytes can see this bit cleared.
  frame[21] = 0x02;

  sim::TransportOptions opt;
  opt.max_payload = 8;
  opt.interleave = true;
  opt.fillers_between = 1;
  opt.early_sub_frames = {1};
  opt.lost_marker = true;
  const std::vector<sim::TransportChunk> chunks = sim::cut_into_chunks(frame, &s, opt);
  // Sub-frame 0 in two pieces (8 + 4), sub-frame 1 in one; taken in turn.
  const std::vector<uint8_t> csids = {1, 255, 0x82, 255, 1, 255, 253};
  ASSERT_EQ(chunks.size(), csids.size());
  for (size_t k = 0; k < chunks.size(); k++) {
    EXPECT_EQ(chunks[k].csid, csids[k]) << k;
    // Fillers and the marker are counted too.
    EXPECT_EQ(chunks[k].cdid, k);
  }
  // The first piece took bytes 24 to 31 of the block, which leaves four.
  EXPECT_EQ(chunks[4].payload, Bytes({32, 33, 34, 35}));
  EXPECT_EQ(chunks[2].payload.front(), 36);

  const Bytes t = sim::assemble_transport(frame, &s, chunks);
  // Header, chunk headers (7 x 4), payloads (8 + 8 + 4) and the footer.
  ASSERT_EQ(t.size(), 24u + 28 + 20 + 56);
  // The size field is rewritten for the transport form: 128 here, not the frame's 100.
  EXPECT_EQ(u32(t, 4) & SCAN_IC_FSIZE_MASK, t.size());
  EXPECT_EQ(t[21] & 0x02, 0);
  EXPECT_EQ(t[24], 0);          // cdid
  EXPECT_EQ(t[25], 1);          // csid
  // Counts the chunk's own 4-byte header along with its 8 payload bytes.
  EXPECT_EQ(u16(t, 26), 12);    // csz
  EXPECT_EQ(t[28], 24);         // the first block byte
  EXPECT_EQ(Bytes(t.end() - 56, t.end()), Bytes(frame.begin() + 44, frame.end()));

  // Without the footer, only the 56 bytes from offset 44 to the frame's end drop out.
  const Bytes no_footer = sim::assemble_transport(frame, &s, chunks, false);
  EXPECT_EQ(no_footer.size(), t.size() - 56);
  // 50 bytes cannot be the 100-byte frame the scheme describes.
  EXPECT_THROW(sim::cut_into_chunks(Bytes(50, 0), &s), std::invalid_argument);
}

}  // namespace
