// Reassembly of version-6 frames from the chunked transport form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_transport.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A small version-6 layout made by hand: sub-frame 0 a 12-byte block at 24
// (block footer at +8), sub-frame 1 an 8-byte block at 36 (block footer at
// +4), the frame footer at 44; 100 bytes in both forms.
struct SmallScheme {
  // s.sub_frames points into this array of the same object. A copied SmallScheme would still point
  // at the sub-frames of the one it was copied from, so pass it by reference or build a new one.
  qvtypes_scan_ic_sub_frame_t subs[2] = {};
  qvtypes_scan_ic_scheme_v5_t s = {};
  explicit SmallScheme(int nsm) {
    // Both forms get the same numbers, so the tests need not care which of the two layouts is
    // selected.
    for (int i = 0; i < 2; i++) {
      subs[0].header_byte_offset[i] = 24;
      subs[0].block_size[i] = 12;
      subs[0].footer_byte_offset[i] = 8;
      subs[1].header_byte_offset[i] = 36;
      subs[1].block_size[i] = 8;
      subs[1].footer_byte_offset[i] = 4;
      s.frame_size[i] = 100;
      s.footer_byte_offset[i] = 44;
    }
    // A chunk's id minus nsm gives the sub-frame index, and bscix has to agree with it. With nsm
    // 1, ids 1 and 2 name sub-frames 0 and 1.
    subs[0].bscix = static_cast<uint8_t>(nsm);
    subs[1].bscix = static_cast<uint8_t>(nsm + 1);
    s.fvers = 6;
    s.system_id = 0x44;
    s.non_scanning_master = nsm;
    s.nbr_sub_frames = 2;
    s.sub_frames = subs;
  }
};

// Counting bytes make a misplaced or shifted copy visible: run(0x10, 12) is 0x10 to 0x1B.
Bytes run(uint8_t start, size_t n) {
  Bytes b;
  for (size_t k = 0; k < n; k++) b.push_back(static_cast<uint8_t>(start + k));
  return b;
}
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Overwrites four bytes in place, lowest first. b must already reach at + 4, since the index is
// not checked.
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header and the frame footer of a version-6 frame in the small layout;
// the transport form takes both from it.
Bytes small_frame() {
  Bytes f(100, 0);
  put32(f, 0, SCAN_IC_FMAGICH);
  put32(f, 4, 100u | (6u << 24));
  put32(f, 8, 0x42);
  f[16] = 0x44;
  f[18] = SCAN_IC_FTYPE_PROGRESSIVE;
  f[19] = 1;
  f[21] = 0x02;  // FBITS bit 9: in the scheme's layout
  put32(f, 44, SCAN_IC_FMAGICF);
  // Fills the footer after its magic word with distinct values, 0xC4 to 0xF7, so that comparing
  // the copied footer means something.
  for (int k = 4; k < 56; k++) f[44 + k] = static_cast<uint8_t>(0xC0 + k);
  return f;
}

// The well-formed cases leave csz at -1; 0 and 200 put a wrong size into the chunk on purpose.
sim::TransportChunk chunk(uint8_t csid, Bytes payload, int csz = -1, uint8_t cdid = 0) {
  sim::TransportChunk c;
  c.cdid = cdid;
  c.csid = csid;
  c.payload = std::move(payload);
  c.csz = csz;
  return c;
}

struct Case {
  const char *name;
  int nsm;
  std::vector<sim::TransportChunk> chunks;
  bool footer;
  bool result;
  // Expected number of chunks that carry the early-transfer bit, not the number of sub-frames they
  // belong to.
  int early;
  const char *log;  // a line expected in the output, "" for none
  Bytes block0;     // expected contents (0xEE where nothing was copied); empty: not checked
  Bytes block1;
  uint8_t errors0 = 0;  // expected block-footer byte 1 when block0 is not checked
};

// Same byte as the initial fill of the output buffer in ChunkSequences; change both together.
const Bytes kUntouched12(12, 0xEE), kUntouched8(8, 0xEE);

std::vector<Case> cases() {
  std::vector<Case> v;
  v.push_back({"normal", 0, {chunk(0, run(0x10, 12)), chunk(1, run(0x40, 8))}, true, true, 0, "", run(0x10, 12),
               run(0x40, 8)});
  // Write positions are kept per sub-frame: the last chunk continues at 0x15 = 0x10 + 5 although
  // sub-frame 1 came between. Chunks with id 255 are skipped, with or without payload.
  v.push_back({"split, interleaved, with fillers", 0,
               {chunk(0, run(0x10, 5)), chunk(255, {}), chunk(1, run(0x40, 8)), chunk(255, Bytes(3, 0x99)),
                chunk(0, run(0x15, 7))},
               true, true, 0, "", run(0x10, 12), run(0x40, 8)});
  // Eight of twelve bytes are taken, so only 0x20 to 0x23 of the second chunk fit. Trimming is
  // neither an error nor logged.
  v.push_back({"second chunk cut to the room left", 0,
               {chunk(0, run(0x10, 8)), chunk(0, run(0x20, 8)), chunk(1, run(0x40, 8))}, true, true, 0, "",
               cat(run(0x10, 8), run(0x20, 4)), run(0x40, 8)});
  // Differs from the case above by a chunk that arrives when the block is already full. That fails
  // the frame, yet sub-frame 1 is still copied afterwards.
  v.push_back({"overrun", 0,
               {chunk(0, run(0x10, 8)), chunk(0, run(0x20, 8)), chunk(0, run(0x30, 4)), chunk(1, run(0x40, 8))}, true,
               false, 0, "sub_frame 0 is overrun\n", cat(run(0x10, 8), run(0x20, 4)), run(0x40, 8)});
  // Ids 254 and 253 are markers, not data. They make the result false, but the chunks after them
  // are still copied.
  v.push_back({"receive-error marker", 0, {chunk(0, run(0x10, 12)), chunk(254, {}), chunk(1, run(0x40, 8))}, true,
               false, 0, "UART: UPT receive error\n", run(0x10, 12), run(0x40, 8)});
  v.push_back({"lost-chunk marker", 0, {chunk(253, {}), chunk(0, run(0x10, 12))}, true, false, 0, "UART: UPT lost\n",
               run(0x10, 12), kUntouched8});
  // The chunk header takes 4 bytes, so the second chunk starts at 24 + 4 + 12 = 40, and the frame
  // ends at 40 + 4 + 8 + 56 = 108. A size of 0 gives no step to a next chunk.
  v.push_back({"csz 0", 0, {chunk(0, run(0x10, 12)), chunk(1, run(0x40, 8), 0, 9)}, true, false, 0,
               "UART: csz = 0 when cdid 9 csid 1 at src_offset 40 vs fsize 108\n", {}, {}});
  // Success does not mean that the blocks are complete: one that received no data keeps what the
  // output buffer held before.
  v.push_back({"chunks of 4 bytes or less copy nothing", 0,
               {chunk(0, {}), chunk(1, {}), chunk(0, run(0x10, 12))}, true, true, 0, "", run(0x10, 12),
               kUntouched8});
  v.push_back({"no chunks", 0, {}, true, true, 0, "", kUntouched12, kUntouched8});
  v.push_back({"no footer", 0, {chunk(0, run(0x10, 12)), chunk(1, run(0x40, 8))}, false, false, 0, "", {}, {}});
  // 0x81 is the early-transfer bit 0x80 plus controller 1, which is sub-frame 0 when nsm is 1. The
  // payload is copied and the block footer marked, but the frame still succeeds. Block 0 is not
  // compared whole because the mark changes a byte of it.
  v.push_back({"early transfer", 1, {chunk(0x81, run(0x10, 12)), chunk(2, run(0x40, 8))}, true, true, 1, "", {},
               run(0x40, 8), SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR});
  // Two early chunks count as two even for one sub-frame, and the mark is set although the frame
  // fails for lack of a footer.
  v.push_back({"early transfer without footer still marks", 1, {chunk(0x81, run(0x10, 6)), chunk(0x81, run(0x16, 6))},
               false, false, 2, "", {}, kUntouched8, SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR});
  // With nsm 0 and two sub-frames the valid ids are 0 and 1. The next case tests the lower edge,
  // where id 0 with nsm 1 would give index -1.
  v.push_back({"id beyond the sub-frames", 0, {chunk(0, run(0x10, 12)), chunk(2, run(0x40, 8))}, true, false, 0,
               "transport chunk names scan controller 2, which has no sub-frame\n", {}, {}});
  v.push_back({"id below the first sub-frame", 1, {chunk(0, run(0x10, 12))}, true, false, 0,
               "transport chunk names scan controller 0, which has no sub-frame\n", {}, {}});
  v.push_back({"chunk runs past the frame", 0, {chunk(0, run(0x10, 12)), chunk(1, run(0x40, 8), 200)}, true, false, 0,
               "runs past the frame size", {}, {}});
  return v;
}

TEST(TransportLayer, ChunkSequences) {
  const Bytes frame = small_frame();
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    SmallScheme scheme(c.nsm);
    const Bytes in = sim::assemble_transport(frame, &scheme.s, c.chunks, c.footer);
    // A clear FBITS bit 9 sets the transport form apart; with the bit set, the unpacker would copy
    // the frame as it stands.
    EXPECT_EQ(in[21] & 0x02, 0);
    Bytes out(100, 0xEE);
    // Starts at -1, so an expected count of 0 has to be written by the unpacker.
    int early = -1;
    CaptureLog log;
    const bool ok = qvframe_scan_ic_unpack_transport_layer(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                           static_cast<uint32_t>(out.size()), &early, &scheme.s);
    EXPECT_EQ(ok, c.result) << log.text();
    EXPECT_EQ(early, c.early);
    if (*c.log)
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
    if (!c.block0.empty()) {
      EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 36), c.block0);
    }
    if (!c.block1.empty()) {
      EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 44), c.block1);
    }
    if (c.block0.empty() && c.errors0) {
      // Offset 33 is block 0 at 24, its footer at 8, byte 1. The payload puts 0x19 there, in which
      // bit 0x02 is clear, so finding it set proves the marking.
      EXPECT_EQ(out[24 + 8 + 1] & 0x02, c.errors0);
    }
    if (ok) {
      // Header in the scheme's layout, footer in place.
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(frame.begin(), frame.begin() + 4));
      // The size is that of the rebuilt frame, not of the input, which is 108 bytes in the normal
      // case.
      EXPECT_EQ(out[4], 100);
      EXPECT_EQ(out[7], 6);
      EXPECT_EQ(out[21] & 0x02, 0x02);
      EXPECT_EQ(Bytes(out.begin() + 44, out.end()), Bytes(frame.begin() + 44, frame.end()));
    }
  }
}

TEST(TransportLayer, FooterCutOffAndBuffersTooSmall) {
  SmallScheme scheme(0);
  const Bytes frame = small_frame();
  // 24 header bytes, a chunk of 4 + 12 and 56 footer bytes make 96 in all, with the footer at 40.
  const Bytes in = sim::assemble_transport(frame, &scheme.s, {chunk(0, run(0x10, 12))}, true);
  Bytes out(100, 0);
  int early = 0;
  {
    // The footer word is there but the frame ends 40 bytes into the footer.
    Bytes cut(in.begin(), in.end() - 16);
    // FSIZE must follow the cut from 96 to 80, or the frame would be refused for claiming more
    // than the buffer holds. One byte is enough, as both sizes are below 256.
    cut[4] = static_cast<uint8_t>(cut.size());
    CaptureLog log;
    EXPECT_FALSE(qvframe_scan_ic_unpack_transport_layer(cut.data(), static_cast<uint32_t>(cut.size()), out.data(), 100,
                                                        &early, &scheme.s));
    EXPECT_TRUE(log.contains("frame footer at 40 runs past the frame size 80")) << log.text();
  }
  {
    CaptureLog log;
    // The header still says 96 while only 95 bytes are handed over.
    EXPECT_FALSE(qvframe_scan_ic_unpack_transport_layer(in.data(), static_cast<uint32_t>(in.size() - 1), out.data(),
                                                        100, &early, &scheme.s));
    EXPECT_TRUE(log.contains("is beyond the")) << log.text();
    // Cleared between calls so that a message from the previous call cannot satisfy the next
    // check.
    log.clear();
    EXPECT_FALSE(qvframe_scan_ic_unpack_transport_layer(in.data(), static_cast<uint32_t>(in.size()), out.data(), 99,
                                                        &early, &scheme.s));
    EXPECT_TRUE(log.contains("bytes of the output")) << log.text();
    log.clear();
    // Ten bytes do not even hold the 24-byte header.
    EXPECT_FALSE(qvframe_scan_ic_unpack_transport_layer(in.data(), 10, out.data(), 100, &early, &scheme.s));
  }
}

TEST(TransportLayer, BlockIndexMismatchIsRejected) {
  SmallScheme scheme(0);
  // Id 1 still leads to sub-frame 1, but its bscix no longer matches. The assert text is logged
  // and the call returns false, so no death test is needed.
  scheme.subs[1].bscix = 7;
  const Bytes in = sim::assemble_transport(small_frame(), &scheme.s, {chunk(1, run(0x40, 8))}, true);
  Bytes out(100, 0);
  int early = 0;
  CaptureLog log;
  EXPECT_FALSE(qvframe_scan_ic_unpack_transport_layer(in.data(), static_cast<uint32_t>(in.size()), out.data(), 100,
                                                      &early, &scheme.s));
  EXPECT_TRUE(log.contains("Assert '")) << log.text();
}

TEST(TransportLayer, FramesInLayoutAndPenFramesAreCopied) {
  SmallScheme scheme(0);
  const Bytes frame = small_frame();  // FBITS bit 9 set
  Bytes out(100, 0xEE);
  // Starts at 5 to show that a plain copy also resets the count to 0.
  int early = 5;
  EXPECT_TRUE(qvframe_scan_ic_unpack_transport_layer(frame.data(), 100, out.data(), 100, &early, &scheme.s));
  EXPECT_EQ(out, frame);
  EXPECT_EQ(early, 0);

  sim::PacketHeader h;
  h.ftver = 1;
  const Bytes pen = sim::make_active_pen_frame(sim::ActivePenFields{}, h);
  Bytes out2(100, 0xEE);
  EXPECT_TRUE(qvframe_scan_ic_unpack_transport_layer(pen.data(), static_cast<uint32_t>(pen.size()), out2.data(), 100,
                                                     &early, &scheme.s));
  EXPECT_EQ(Bytes(out2.begin(), out2.begin() + static_cast<long>(pen.size())), pen);
  // Only the pen frame's own length is written; the byte after it keeps its fill. This needs a pen
  // frame shorter than the 100-byte buffer.
  EXPECT_EQ(out2[pen.size()], 0xEE);
}

// ---- Frames of a real geometry, cut by the builder --------------------------

class TransportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry_fixture("small_four_sided.geometry");
    // A fatal failure in SetUp skips the test body, so the tests can use the members without
    // checking them again.
    ASSERT_TRUE(geometry_);
    scheme_.reset(qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry_.get()));
    ASSERT_TRUE(scheme_);
    // Chunks name sub-frames by scan controller: one multiplexer group each.
    for (int s = 0; s < scheme_->nbr_sub_frames; s++)
      ASSERT_EQ(scheme_->sub_frames[s].bscix, s + scheme_->non_scanning_master);
    builder_ = sim::make_v5_frame_builder(geometry_.get(), scheme_.get());
  }

  bool unpack(const Bytes &in, Bytes &out, int &early) {
    // Sized for the larger of the two forms, so a shorter frame leaves zeros at the end and the
    // caller has to trim before comparing.
    out.assign(static_cast<size_t>(std::max(scheme_->frame_size[0], scheme_->frame_size[1])), 0);
    return qvframe_scan_ic_unpack_transport_layer_internal(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                           static_cast<uint32_t>(out.size()), &early, scheme_.get(), 0);
  }

  // Members are destroyed in reverse order, so the builder goes before the scheme and geometry it
  // was made from.
  GeometryPtr geometry_;
  SchemeV5Ptr scheme_;
  std::unique_ptr<sim::FrameBuilder> builder_;
};

TEST_F(TransportRoundTrip, ReassembledFramesEqualTheOriginalAndVerify) {
  struct Form {
    sim::FrameForm form;
    int half;
  };
  const Form forms[] = {{sim::FrameForm::Progressive, 0}, {sim::FrameForm::Interlaced, 1}};
  // The first entry keeps the defaults. The others cut the blocks into pieces of at most 7, 16 and
  // 1 bytes, the 16-byte one with sub-frames interleaved and fillers in between.
  sim::TransportOptions options[4];
  options[1].max_payload = 7;
  options[2].max_payload = 16;
  options[2].interleave = true;
  options[2].fillers_between = 2;
  options[3].max_payload = 1;
  for (const Form &form : forms)
    for (const sim::TransportOptions &opt : options) {
      SCOPED_TRACE(opt.max_payload);
      const Bytes frame = builder_->next(form.form, form.half);
      const Bytes in = sim::to_transport(frame, scheme_.get(), opt);
      // Makes sure that the input really was converted; an unchanged frame would pass the
      // comparison below by plain copying.
      EXPECT_NE(in.size(), frame.size());
      Bytes out;
      int early = -1;
      ASSERT_TRUE(unpack(in, out, early));
      EXPECT_EQ(early, 0);
      out.resize(frame.size());
      EXPECT_EQ(out, frame);
      CaptureLog log;
      EXPECT_TRUE(qvtypes_scan_ic_scheme_v5_verify(scheme_.get(), sim::to_frame(out).get())) << log.text();
    }
}

TEST_F(TransportRoundTrip, EarlyTransferMarksTheBlockFooter) {
  ASSERT_GE(scheme_->nbr_sub_frames, 2);
  const Bytes frame = builder_->next();
  sim::TransportOptions opt;
  opt.max_payload = 10;
  opt.early_sub_frames = {1};
  const std::vector<sim::TransportChunk> chunks = sim::cut_into_chunks(frame, scheme_.get(), opt);
  int marked = 0;
  // Marker ids 253 to 255 have this bit too, so the count is right only while the options add none
  // of them.
  for (const sim::TransportChunk &c : chunks) marked += (c.csid & 0x80) ? 1 : 0;
  // More than one marked chunk is needed to tell a count of chunks from a count of sub-frames.
  ASSERT_GT(marked, 1);
  Bytes out;
  int early = 0;
  EXPECT_TRUE(unpack(sim::assemble_transport(frame, scheme_.get(), chunks), out, early));
  EXPECT_EQ(early, marked);
  for (int s = 0; s < scheme_->nbr_sub_frames; s++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme_->sub_frames[s];
    // Index 0 selects the layout of the form that next() builds by default; the + 1 is the footer
    // byte that holds the flag.
    const size_t at = static_cast<size_t>(sf.header_byte_offset[0] + sf.footer_byte_offset[0] + 1);
    EXPECT_EQ(out[at] & SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR, s == 1 ? SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR : 0) << s;
  }
}

TEST_F(TransportRoundTrip, MarkersFromTheBuilderFailTheFrame) {
  const Bytes frame = builder_->next();
  for (int which = 0; which < 2; which++) {
    sim::TransportOptions opt;
    // One marker per pass, so each is shown to fail the frame without help from the other.
    opt.receive_error_marker = which == 0;
    opt.lost_marker = which == 1;
    Bytes out;
    int early = 0;
    CaptureLog log;
    EXPECT_FALSE(unpack(sim::to_transport(frame, scheme_.get(), opt), out, early));
    EXPECT_EQ(log.text(), "");  // not verbose
  }
}

}  // namespace
