/*
 * Builds version 5 and 6 frames from a geometry and its scheme, then checks them with the scheme's
 * verifier. Good frames must pass without output and hold each sample at the offset the scheme's
 * tables give; frames with one damaged field must fail with a message naming that field, followed
 * by a dump. A rig holds geometry, scheme and builder together, and the conversion tables have to
 * be created before a test looks up matrix cells. The remaining tests cover frames of other
 * versions and kinds, cut frames and the text of the dump.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using sim::FrameDamage;
using sim::FrameDamageKind;
using sim::FrameForm;

// Front end 1: twelve detectors on side 0, emitters on side 2 whose channels
// rise, fall, rise and fall: four emitter parts per sub-frame.
GeometryPtr four_part_geometry() {
  // The parts are 0-3, 10 down to 7, 20 to 40, and 39 alone. Gaps inside a rising run, such as 24
  // to 40, do not start a new part; only a change of direction does, even for a single last
  // emitter.
  const std::vector<int> channels = {0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24, 40, 39};
  const int nd = 12, ne = static_cast<int>(channels.size());
  GeometryPtr g(qvtypes_geometry_create(nd, ne));
  g->system_id = 0x44;
  g->display_width = 100;
  g->display_height = 50;
  g->electronic_frontend = 1;
  for (int i = 0; i < nd; i++) g->detectors[i] = {100.0f * (i + 0.5f) / nd, -5, 0, 1, i, 0, i, 1};
  // x falls as i rises: the first of 13 emitters is at 100 * 12.5 / 13, about 96, and the last at
  // about 4. Detectors run the other way along the opposite side.
  for (int i = 0; i < ne; i++) g->emitters[i] = {100.0f * (ne - i - 0.5f) / ne, 55, 2, 2, i, 1, channels[i], 1};
  qvtypes_geometry_update_side_starts(g.get());
  return g;
}

// The builder is made from raw pointers to the geometry and scheme; as the last member it is
// destroyed first.
struct Rig {
  GeometryPtr geometry;
  SchemeV5Ptr scheme;
  std::unique_ptr<sim::FrameBuilder> builder;
};

// Reports nothing itself: if no scheme can be made, scheme and builder stay null, so each test
// asserts on the scheme before using the rig.
Rig make_rig(GeometryPtr geometry, int fvers) {
  Rig s;
  s.geometry = std::move(geometry);
  s.scheme.reset(fvers == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(s.geometry.get())
                            : qvtypes_scan_ic_scheme_v6_create_from_geometry(s.geometry.get()));
  if (s.scheme) s.builder = sim::make_v5_frame_builder(s.geometry.get(), s.scheme.get());
  return s;
}

bool verify(const qvtypes_scan_ic_scheme_v5_t *scheme, const std::vector<uint8_t> &bytes) {
  sim::FramePtr frame = sim::to_frame(bytes);
  return qvtypes_scan_ic_scheme_v5_verify(scheme, frame.get());
}

// Reads a little-endian value; at + 1 must lie inside the frame, as there is no bounds check.
uint16_t u16(const std::vector<uint8_t> &f, size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); }

TEST(FrameV5, BuiltFramesVerifyAndCarryEverySampleWhereTheTablesSay) {
  struct Form {
    FrameForm form;
    int half;
    int kind;
  };
  // kind is 0 for progressive and 1 or 2 for the interlaced halves, the order used by the scheme's
  // per-kind tables.
  const Form forms[] = {{FrameForm::Progressive, 0, 0}, {FrameForm::Interlaced, 0, 1}, {FrameForm::Interlaced, 1, 2}};
  std::vector<std::pair<std::string, int>> cases;
  // "four parts" is not a fixture name; it selects the geometry built above.
  for (const char *name : {"small_four_sided.geometry", "sides_48_36_48_36.geometry", "fe1_falling_runs.geometry", "four parts"})
    for (int fvers : {5, 6}) cases.emplace_back(name, fvers);
  for (const auto &[name, fvers] : cases) {
    SCOPED_TRACE(name + " version " + std::to_string(fvers));
    Rig s = make_rig(name == "four parts" ? four_part_geometry() : load_geometry_fixture(name), fvers);
    ASSERT_TRUE(s.scheme);
    // Must come before the loop below, which reads scheme->convert.
    qvtypes_scan_ic_scheme_v5_create_conversion_info(s.scheme.get());
    const int nd = s.scheme->nbr_detectors;
    for (const Form &form : forms) {
      SCOPED_TRACE(form.kind);
      CaptureLog log;
      const std::vector<uint8_t> f = s.builder->next(form.form, form.half);
      EXPECT_TRUE(verify(s.scheme.get(), f)) << log.text();
      EXPECT_EQ(log.text(), "");
      // Byte offsets and frame sizes exist per form, so both halves share index 1, while sample
      // counts and cell tables are per kind.
      const int i = form.form == FrameForm::Interlaced ? 1 : 0;
      ASSERT_EQ(f.size(), static_cast<size_t>(s.scheme->frame_size[i]));
      // p counts through the whole frame, because the packed tables are continuous across
      // sub-frames; x starts again in each block.
      int p = 0;
      for (int sub = 0; sub < s.scheme->nbr_sub_frames; sub++) {
        const qvtypes_scan_ic_sub_frame_t &sf = s.scheme->sub_frames[sub];
        const size_t base = static_cast<size_t>(sf.header_byte_offset[i] + sf.samples_byte_offset[i]);
        for (int x = 0; x < sf.nbr_samples_copy[form.kind]; x++, p++) {
          const int cell = s.scheme->convert->packed_2_matrix_index[form.kind][p];
          ASSERT_GE(cell, 0);
          // Cells are stored row by row with one row per emitter. With 12 detectors, cell 27 is
          // emitter 2, detector 3, whose default sample is 111 + 22 + 1000 = 1133.
          const int e = cell / nd, d = cell % nd;
          ASSERT_EQ(u16(f, base + 2 * x), (37 * d + 11 * e + 1000) & 0xFFFF) << "sub-frame " << sub << " sample " << x;
        }
      }
      // Guards against a sub-frame with too few samples, which the loop alone would not notice.
      EXPECT_EQ(p, s.scheme->nbr_samples_copy[form.kind]);
    }
  }
}

TEST(FrameV5, DamagedFramesAreRejectedAtTheirField) {
  struct Case {
    FrameDamageKind kind;
    int fvers;  // 0: both versions
    FrameForm form;
    const char *line;
  };
  // These strings repeat the source text of the verifier's checks, which its messages quote, so
  // they have to follow any renaming there.
  const std::string block = "(input, scheme->sub_frames[sub_frame].header_byte_offset[index])";
  const std::string block_footer =
      "(input, scheme->sub_frames[sub_frame].header_byte_offset[index] + "
      "scheme->sub_frames[sub_frame].footer_byte_offset[index])";
  const std::string bsize = "SCAN_IC_GET_BSIZE" + block;
  const std::string bmagic5 = "SCAN_IC_GET_BMAGIC_LEGACY" + block;
  const std::string bscix5 = "SCAN_IC_GET_BSCIX_LEGACY" + block;
  const std::string bmagic6 = "SCAN_IC_GET_BMAGIC_v6" + block;
  // The version 6 index is masked before it is compared, and the mask is part of the quoted
  // expression.
  const std::string bscix6 = "SCAN_IC_GET_BSCIX_v6" + block + " & scheme->bscix_mask";
  const std::string bmagicf = "SCAN_IC_GET_BMAGICF" + block_footer;
  const std::string fbflfnum = "SCAN_IC_GET_FBFLFNUM_V6" + block_footer;
  // Rows with version 0 run for both versions; the others name fields that only one version has or
  // that are read differently. The version row expects 5 in the message even when the scheme is
  // version 6.
  const Case cases[] = {
      {FrameDamageKind::HeaderMagic, 0, FrameForm::Progressive, "SCAN_IC_GET_FMAGICH(input) =="},
      {FrameDamageKind::Version, 0, FrameForm::Progressive, "SCAN_IC_GET_FVERS(input) == 7, but should be 5"},
      {FrameDamageKind::SystemId, 0, FrameForm::Progressive, "SCAN_IC_GET_FSYSID(input) =="},
      {FrameDamageKind::BlockCount, 5, FrameForm::Progressive, "SCAN_IC_GET_FBCNT_LEGACY(input) =="},
      {FrameDamageKind::FrameSize, 0, FrameForm::Interlaced, "SCAN_IC_GET_FSIZE(input) =="},
      {FrameDamageKind::BlockSize, 0, FrameForm::Progressive, bsize.c_str()},
      {FrameDamageKind::BlockSize, 0, FrameForm::Interlaced, bsize.c_str()},
      {FrameDamageKind::BlockMagic, 5, FrameForm::Progressive, bmagic5.c_str()},
      {FrameDamageKind::BlockIndex, 5, FrameForm::Interlaced, bscix5.c_str()},
      {FrameDamageKind::BlockMagic, 6, FrameForm::Progressive, bmagic6.c_str()},
      {FrameDamageKind::BlockIndex, 6, FrameForm::Progressive, bscix6.c_str()},
      {FrameDamageKind::BlockFooterMagic, 6, FrameForm::Interlaced, bmagicf.c_str()},
      {FrameDamageKind::BlockFooterFrameNumber, 6, FrameForm::Progressive, fbflfnum.c_str()},
      {FrameDamageKind::FooterMagic, 0, FrameForm::Interlaced,
       "SCAN_IC_GET_FMAGICF(input, scheme->footer_byte_offset[index]) =="},
      {FrameDamageKind::MissingFooter, 0, FrameForm::Progressive, "frame size "},
  };
  for (int fvers : {5, 6}) {
    Rig s = make_rig(load_geometry_fixture("fe1_falling_runs.geometry"), fvers);
    ASSERT_TRUE(s.scheme);
    for (const Case &c : cases) {
      if (c.fvers && c.fvers != fvers) continue;
      SCOPED_TRACE(std::string(c.line) + " version " + std::to_string(fvers));
      CaptureLog log;
      // Interlaced rows use the second half. Block damage goes to sub-frame 2, which needs a
      // geometry with at least three sub-frames.
      const std::vector<uint8_t> f = s.builder->next(c.form, 1, FrameDamage{c.kind, 2, 0});
      EXPECT_FALSE(verify(s.scheme.get(), f));
      // Most rows give only the start of the message, so the test does not depend on the values
      // printed after it.
      EXPECT_TRUE(log.contains(std::string("Scan IC frame invalid: ") + c.line)) << log.text();
      EXPECT_TRUE(log.contains("Dumping scan ic frame info vs scan ic scheme v5\n")) << log.text();
    }
  }
}

TEST(FrameV5, FramesOutsideTheVersionOrOfOtherKinds) {
  Rig s = make_rig(load_geometry_fixture("small_four_sided.geometry"), 6);
  ASSERT_TRUE(s.scheme);
  // Each block below copies this frame and changes the copy, so the cases do not affect one
  // another.
  std::vector<uint8_t> good = s.builder->next();
  {
    // A version-4 frame is refused with 5 as the expected version.
    std::vector<uint8_t> f = good;
    f[7] = 4;
    CaptureLog log;
    EXPECT_FALSE(verify(s.scheme.get(), f));
    EXPECT_TRUE(log.contains("Scan IC frame invalid: SCAN_IC_GET_FVERS(input) == 4, but should be 5\n")) << log.text();
  }
  {
    // An active-pen frame passes after magic, version and system id, whatever its size.
    std::vector<uint8_t> f(good.begin(), good.begin() + 40);
    // Without this change of type the 40 bytes would be refused as too short.
    f[18] = SCAN_IC_FTYPE_ACTIVE_PEN;
    EXPECT_TRUE(verify(s.scheme.get(), f));
  }
  {
    // Bits of byte 2 above the index mask do not count.
    std::vector<uint8_t> f = good;
    // Makes sure that bit 7, set below, really is outside the mask; with a wider mask the test
    // would prove nothing.
    ASSERT_LT(s.scheme->bscix_mask, 0x80);
    for (int sub = 0; sub < s.scheme->nbr_sub_frames; sub++) f[s.scheme->sub_frames[sub].header_byte_offset[0] + 2] |= 0x80;
    CaptureLog log;
    EXPECT_TRUE(verify(s.scheme.get(), f)) << log.text();
  }
  {
    // A frame cut inside its blocks is refused without reading past its end.
    std::vector<uint8_t> f(good.begin(), good.begin() + s.scheme->sub_frames[1].header_byte_offset[0] + 3);
    CaptureLog log;
    EXPECT_FALSE(verify(s.scheme.get(), f));
  }
}

TEST(FrameV5, BlockFooterFrameNumberMismatchNamesBothValues) {
  Rig s = make_rig(load_geometry_fixture("sides_48_36_48_36.geometry"), 6);
  ASSERT_TRUE(s.scheme);
  // Fixes the values in the message: the low byte 0x34 is 52, and the damaged block footer holds
  // 53.
  s.builder->set_frame_number(0x1234);
  CaptureLog log;
  std::vector<uint8_t> f = s.builder->next(FrameForm::Progressive, 0, FrameDamage{FrameDamageKind::BlockFooterFrameNumber, 0, 0});
  EXPECT_FALSE(verify(s.scheme.get(), f));
  EXPECT_TRUE(log.contains("SCAN_IC_GET_FBFLFNUM_V6(input, scheme->sub_frames[sub_frame].header_byte_offset[index] + "
                           "scheme->sub_frames[sub_frame].footer_byte_offset[index]) == 53, but should be 52\n"))
      << log.text();
}

TEST(FrameV5, DumpShowsFrameAgainstScheme) {
  Rig s = make_rig(load_geometry_fixture("small_four_sided.geometry"), 6);
  ASSERT_TRUE(s.scheme);
  std::vector<uint8_t> f = s.builder->next(FrameForm::Interlaced, 1);
  f[21] &= static_cast<uint8_t>(~0x02);  // FBITS bit 9: not unpacked from the transport format
  const qvtypes_scan_ic_sub_frame_t &sf = s.scheme->sub_frames[0];
  // The second byte of the block footer carries the error flags; setting both low bits makes both
  // error lines appear.
  f[sf.header_byte_offset[1] + sf.footer_byte_offset[1] + 1] = 0x03;
  sim::FramePtr frame = sim::to_frame(f);
  CaptureLog log;
  // Calls the dump directly, so the frame does not have to fail verification first.
  qvtypes_scan_ic_scheme_v5_print(s.scheme.get(), frame.get());
  const std::string text = log.text();
  char expect[128];
  // The footer offset depends on the scheme and is printed relative to its block, so the expected
  // line is formatted from the scheme rather than fixed.
  snprintf(expect, sizeof expect, "Sub frame  0, at offset 0x0018, footer at 0x%04x\n", sf.footer_byte_offset[1]);
  // Compares separate pieces instead of the whole text, which leaves the lines that depend on the
  // geometry's sizes unchecked.
  for (const std::string &line :
       {std::string("--------------------------------------------------\nDumping scan ic frame info vs scan ic scheme v5\n"
                    "Frame header\n  Magic 0xff5caff5 vs 0xff5caff5\n  Version 6 vs 5\n"),
        std::string("  Interlaced\n  Input is not unpacked from transport format\n"), std::string(expect),
        std::string("  Magic 0x00b5 vs 0x00b5\n  ScanIC index  0 vs  0\n"),
        std::string("  Footer Magic 0x02d7 vs 0x02d7\n"),
        std::string("  Detected integration time error\n  Detected early transfer error in transport chunk\n"),
        std::string("Frame footer\n  Magic 0xee5caee5 vs 0xee5caee5\n--------------------------------------------------\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  // Version 6 dumps must not show a block count, a field the damage test above also checks for
  // version 5 only.
  EXPECT_EQ(text.find("Nbr sub frames"), std::string::npos);
}

}  // namespace
