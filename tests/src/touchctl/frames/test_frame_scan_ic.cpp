// Legacy raw scan-IC frames against their scheme: valid frames of every
// version and form pass; each single damaged field is rejected with its line;
// the dump; short buffers are never read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

using sim::FrameDamage;
using sim::FrameDamageKind;
using sim::FrameForm;

namespace {

// Detectors 0, 1 on side 0 of scan controller 1, detector 2 on side 2 of
// controller 2; five emitters around. Progressive version 4: blocks at 24, 64,
// 192 (sizes 32, 72, 56, paddings 8, 56, 16), footer at 264, 320 bytes.
// Interlaced version 4: blocks at 24, 64, 128, footer at 200, 256 bytes.
class Tiny : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees another's scheme. A failed ASSERT here also keeps the
  // test body from running.
  void SetUp() override {
    geometry_ = two_controller_geometry();
    scheme_ = legacy_scheme_of(geometry_.get(), &sampling_);
    ASSERT_NE(scheme_, nullptr);
  }

  // Creates a new builder for each call, so damage or counters from one frame cannot carry over
  // into the next.
  std::vector<uint8_t> frame(int fvers, FrameForm form = FrameForm::Progressive, int half = 0,
                             FrameDamage damage = {}) {
    auto builder = sim::make_legacy_frame_builder(geometry_.get(), scheme_.get(), fvers);
    return builder->next(form, half, damage);
  }

  // Verifies and returns the first line printed ("" when none).
  bool verify(const std::vector<uint8_t> &bytes, std::string *first_line = nullptr, std::string *all = nullptr) {
    sim::FramePtr f = sim::to_frame(bytes);
    CaptureLog log;
    const bool ok = qvframe_scan_ic_verify(f.get(), scheme_.get());
    const std::string text = log.text();
    // Also works on empty text: find returns npos, adding 1 wraps it to 0, and the result is "".
    if (first_line) *first_line = text.substr(0, text.find('\n') + 1);
    if (all) *all = text;
    return ok;
  }

  // Destroyed in reverse order, so the scheme goes before the sampling scheme and the geometry it
  // was derived from.
  GeometryPtr geometry_;
  SamplingSchemePtr sampling_;
  ScanIcSchemePtr scheme_;
};

// The verification line without its source line number.
std::string strip_line_number(const std::string &line) {
  // The search starts at 6 to skip the colon at index 5 of "ERROR:". "ERROR: a.cpp:123 f" becomes
  // "ERROR: a.cpp f"; a line with no further colon is returned unchanged.
  const size_t colon = line.find(':', 6);  // after "ERROR:"
  if (colon == std::string::npos) return line;
  // Only the digits directly behind the colon are dropped, so numbers later in the message stay
  // and are still compared.
  size_t end = colon + 1;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') end++;
  return line.substr(0, colon) + line.substr(end);
}

// The message prints both values as signed ints, hence the casts: the damaged magic 0xFF5DAFF5 is
// expected as -10637323. The parameters are long long so that a table can list such magics
// unsigned.
std::string invalid(const char *function, const std::string &expr, long long found, long long expected) {
  return "ERROR: qvframe_scan_ic.cpp " + std::string(function) + " Scan IC frame invalid: " + expr + " == " +
         std::to_string(static_cast<int>(found)) + ", but should be " + std::to_string(static_cast<int>(expected)) +
         "\n";
}

TEST_F(Tiny, EveryVersionAndFormVerifiesAndCarriesItsSamples) {
  for (int fvers = 0; fvers <= 4; fvers++)
    for (FrameForm form : {FrameForm::Progressive, FrameForm::Interlaced})
      for (int half = 0; half < (form == FrameForm::Interlaced ? 2 : 1); half++) {
        SCOPED_TRACE(testing::Message() << "version " << fvers << " interlaced " << (form == FrameForm::Interlaced)
                                        << " half " << half);
        auto builder = sim::make_legacy_frame_builder(geometry_.get(), scheme_.get(), fvers);
        const std::vector<uint8_t> bytes = builder->next(form, half);
        std::string all;
        EXPECT_TRUE(verify(bytes, nullptr, &all));
        // A good frame must pass silently; a line printed on success would fail here.
        EXPECT_EQ(all, "");
        // The scheme's tables find the builder's values.
        sim::FramePtr f = sim::to_frame(bytes);
        const bool interlaced = form == FrameForm::Interlaced;
        for (int i = 0; i < sampling_->nbr_samples; i++) {
          const qvtypes_scan_line_t &l = sampling_->scan_lines[i];
          // The table holds 1 for scan lines sent in half 0 and 0 for those of half 1. Lines of
          // the other half are skipped because this frame has no sample for them.
          if (interlaced && scheme_->carrier_interlaced_even[i] != (half == 0 ? 1 : 0)) continue;
          // The mappings give byte offsets from the start of the frame, and interlaced frames need
          // their own because their blocks are shorter.
          const int at = interlaced ? scheme_->carrier_interlaced_mapping[i] : scheme_->carrier_mapping[i];
          // The builder's default sample pattern: detector 2 at emitter 4 gives 74 + 44 + 1000 =
          // 1118.
          EXPECT_EQ(qvframe_scan_ic_read_u16(f.get(), at), (37 * l.detector + 11 * l.emitter + 1000) & 0xFFFF) << i;
        }
        // Unlike the samples, the per-detector values are in both interlaced halves, so nothing is
        // skipped here.
        for (int d = 0; d < 3; d++) {
          const int32_t *dcdac = interlaced ? scheme_->dcdac_interlaced_mapping : scheme_->dcdac_mapping;
          const int32_t *coef = interlaced ? scheme_->dsvcoef_interlaced_mapping : scheme_->dsvcoef_mapping;
          const int32_t *sc = interlaced ? scheme_->satcnt_c_interlaced_mapping : scheme_->satcnt_c_mapping;
          EXPECT_EQ(qvframe_scan_ic_read_u8(f.get(), dcdac[d]), d + 1);
          EXPECT_EQ(qvframe_scan_ic_read_u32(f.get(), coef[d]), 0x01000000u + d);
          EXPECT_EQ(qvframe_scan_ic_read_u8(f.get(), sc[d]), 3 * d);
        }
      }
}

TEST_F(Tiny, AlternativeProgressiveKindAndActivePen) {
  std::vector<uint8_t> f = frame(4);
  // Byte 18 is the frame type. The alternative kind uses the same layout as the normal progressive
  // one, so changing the type alone must still pass.
  f[18] = SCAN_IC_FTYPE_PROGRESSIVE_ALT;
  EXPECT_TRUE(verify(f));
  // An active-pen frame passes after magic, version and system id, whatever its size.
  std::vector<uint8_t> pen(f.begin(), f.begin() + 24);
  pen[18] = SCAN_IC_FTYPE_ACTIVE_PEN;
  // Changes a byte outside the three fields that are still checked for this kind.
  pen[4] = 99;
  EXPECT_TRUE(verify(pen));
}

// One damaged field and the message it must cause: function and expr name the check that fires,
// found and expected are the two values it prints.
struct Mutation {
  const char *what;
  FrameForm form;
  FrameDamage damage;
  const char *function;
  std::string expr;
  long long found, expected;
};

TEST_F(Tiny, EverySingleFieldMutationIsRejectedWithItsLine) {
  const char *v = "qvframe_scan_ic_verify";
  const char *vi = "qvframe_scan_ic_verify_interlaced";
  // The messages quote the checked expression as it is spelled in the verifier, so renaming a
  // variable or macro there changes these strings too.
  const std::string at_block = "(input, scheme->sub_frame_offset[sub_frame])";
  const std::string at_iblock = "(input, scheme->sub_frame_offset_interlaced[sub_frame])";
  const FrameForm P = FrameForm::Progressive, I = FrameForm::Interlaced;
  // The second number in the damage is the block it hits. Each row changes one field, for example
  // block 1's size from 72 to 76. The interlaced block count is still reported by the common
  // function, while frame size and block fields of interlaced frames come from the interlaced one.
  const std::vector<Mutation> cases = {
      {"header magic", P, {FrameDamageKind::HeaderMagic}, v, "SCAN_IC_GET_FMAGICH(input)", 0xFF5DAFF5u, 0xFF5CAFF5u},
      {"version 5", P, {FrameDamageKind::Version}, v, "SCAN_IC_GET_FVERS(input)", 5, 4},
      {"system id", P, {FrameDamageKind::SystemId}, v, "SCAN_IC_GET_FSYSID(input)", 0x43, 0x42},
      {"block count", P, {FrameDamageKind::BlockCount}, v, "SCAN_IC_GET_FBCNT_LEGACY(input)", 4, 3},
      {"interlaced block count", I, {FrameDamageKind::BlockCount}, v, "SCAN_IC_GET_FBCNT_LEGACY(input)", 4, 3},
      {"frame size", P, {FrameDamageKind::FrameSize}, v, "SCAN_IC_GET_FSIZE(input)", 384, 320},
      {"frame type 3", P, {FrameDamageKind::FrameType}, v, "SCAN_IC_GET_FTYPE(input)", 3, 1},
      {"frame type version", P, {FrameDamageKind::FrameTypeVersion}, v, "SCAN_IC_GET_FTVER(input)", 2, 1},
      {"block size", P, {FrameDamageKind::BlockSize, 1}, v, "SCAN_IC_GET_BSIZE" + at_block, 76, 72},
      {"last block size", P, {FrameDamageKind::BlockSize, 2}, v, "SCAN_IC_GET_BSIZE" + at_block, 60, 56},
      {"block index", P, {FrameDamageKind::BlockIndex, 2}, v, "SCAN_IC_GET_BSCIX_LEGACY" + at_block, 3, 2},
      {"block magic", P, {FrameDamageKind::BlockMagic, 0}, v, "SCAN_IC_GET_BMAGIC_LEGACY" + at_block, 0x0B1C, 0x0B5C},
      {"block padding", P, {FrameDamageKind::BlockPadding, 1}, v, "SCAN_IC_GET_BPAD" + at_block, 60, 56},
      {"footer magic", P, {FrameDamageKind::FooterMagic}, v, "SCAN_IC_GET_FMAGICF(input, scheme->footer_offset_v[fvers])",
       0xEE5CAEE4u, 0xEE5CAEE5u},
      {"interlaced frame size", I, {FrameDamageKind::FrameSize}, vi, "SCAN_IC_GET_FSIZE(input)", 320, 256},
      {"interlaced frame type version", I, {FrameDamageKind::FrameTypeVersion}, vi, "SCAN_IC_GET_FTVER(input)", 2, 1},
      {"interlaced block size", I, {FrameDamageKind::BlockSize, 1}, vi, "SCAN_IC_GET_BSIZE" + at_iblock, 68, 64},
      {"interlaced block index", I, {FrameDamageKind::BlockIndex, 0}, vi, "SCAN_IC_GET_BSCIX_LEGACY" + at_iblock, 1, 0},
      {"interlaced block magic", I, {FrameDamageKind::BlockMagic, 2}, vi, "SCAN_IC_GET_BMAGIC_LEGACY" + at_iblock,
       0x0B1C, 0x0B5C},
      {"interlaced block padding", I, {FrameDamageKind::BlockPadding, 2}, vi, "SCAN_IC_GET_BPAD" + at_iblock, 20, 16},
      {"interlaced footer magic", I, {FrameDamageKind::FooterMagic}, vi,
       "SCAN_IC_GET_FMAGICF(input, scheme->footer_offset_interlaced_v[fvers])", 0xEE5CAEE4u, 0xEE5CAEE5u},
  };
  for (const Mutation &m : cases) {
    SCOPED_TRACE(m.what);
    std::string line, all;
    EXPECT_FALSE(verify(frame(4, m.form, 0, m.damage), &line, &all));
    // Comparing the first line proves that the intended check fired, rather than a later one that
    // fails as a consequence.
    EXPECT_EQ(strip_line_number(line), invalid(m.function, m.expr, m.found, m.expected));
    // The dump follows the line.
    EXPECT_NE(all.find("Dumping scan ic frame info vs scan ic scheme\n"), std::string::npos);
  }
}

TEST_F(Tiny, ShortBuffersAreRejectedWithoutReadingPastThem) {
  {
    // The footer is missing: the frame claims more bytes than it has.
    std::string line;
    // The frame ends at byte 264, where the footer would start, while its header still claims 320
    // bytes.
    EXPECT_FALSE(verify(frame(4, FrameForm::Progressive, 0, {FrameDamageKind::MissingFooter}), &line));
    EXPECT_EQ(strip_line_number(line),
              "ERROR: qvframe_scan_ic.cpp qvframe_scan_ic_verify Scan IC frame invalid: frame size 320 is beyond the "
              "264 bytes received\n");
  }
  // Every truncation of a valid frame is rejected; fields beyond the end read as 0.
  const std::vector<uint8_t> whole = frame(3, FrameForm::Interlaced, 1);
  // Starts at the empty frame and stops one byte short of the whole length, which would pass.
  for (size_t n = 0; n < whole.size(); n++) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    EXPECT_FALSE(verify(cut)) << n;
  }
  sim::FramePtr empty = sim::to_frame({});
  EXPECT_EQ(SCAN_IC_GET_FMAGICH(empty.get()), 0u);
  // A negative offset reads as 0 as well, so the bounds check has to cover both ends of the
  // buffer.
  EXPECT_EQ(qvframe_scan_ic_read_u32(empty.get(), -4), 0u);
}

TEST_F(Tiny, PresenceBitIsLeftToDecoding) {
  // The last number picks the controller whose bit is cleared in the footer.
  std::vector<uint8_t> f = frame(4, FrameForm::Progressive, 0, {FrameDamageKind::PresenceBit, 0, 1});
  EXPECT_TRUE(verify(f));
  sim::FramePtr p = sim::to_frame(f);
  // With bit 1 cleared, bits 0 and 2 remain: 0x5. Verification passes all the same, so a missing
  // controller has to be noticed from this mask later.
  EXPECT_EQ(SCAN_IC_GET_SCAN_IC_MASK(p.get(), scheme_->footer_offset_v[4]), 0x5u);
}

TEST_F(Tiny, GoldenDump) {
  std::string all;
  // The dump is printed only when verification fails, so the frame needs some damage; a wrong
  // padding leaves the other fields readable.
  EXPECT_FALSE(verify(frame(4, FrameForm::Progressive, 0, {FrameDamageKind::BlockPadding, 1}), nullptr, &all));
  // Drops the error line, which contains a source line number that would change with edits to the
  // verifier.
  const std::string dump = all.substr(all.find('\n') + 1);
  // The left values come from the frame, the right ones from the scheme. The damaged padding
  // shifts the left offset of block 2: 64 + 72 + 60 = 196, or 0xc4, against 0xc0. Its fields still
  // match because they are read at the scheme's offset.
  EXPECT_EQ(dump,
            "--------------------------------------------------\n"
            "Dumping scan ic frame info vs scan ic scheme\n"
            "Frame header\n"
            "  Magic 0xff5caff5 vs 0xff5caff5\n"
            "  Version 4 vs 4\n"
            "  Frame size 320 vs 320, scan ic version 2\n"
            "  System ID 0x0042 vs 0x0042\n"
            "  Nbr sub frames  3 vs  3\n"
            "Sub frame  0, at offset 0x0018 vs 0x0018\n"
            "  Magic 0x0b5c vs 0x0b5c\n"
            "  Size 0x0020 vs 0x0020\n"
            "  ScanIC index  0 vs  0\n"
            "  Block padding 0x0008 vs 0x0008\n"
            "Sub frame  1, at offset 0x0040 vs 0x0040\n"
            "  Magic 0x0b5c vs 0x0b5c\n"
            "  Size 0x0048 vs 0x0048\n"
            "  ScanIC index  1 vs  1\n"
            "  Block padding 0x003c vs 0x0038\n"
            "Sub frame  2, at offset 0x00c4 vs 0x00c0\n"
            "  Magic 0x0b5c vs 0x0b5c\n"
            "  Size 0x0038 vs 0x0038\n"
            "  ScanIC index  2 vs  2\n"
            "  Block padding 0x0010 vs 0x0010\n"
            "Frame footer\n"
            "  Magic 0xee5caee5 vs 0xee5caee5, scan ic version 2\n"
            "--------------------------------------------------\n");
}

TEST_F(Tiny, DumpOfAnInterlacedFrameOfAnUnknownVersionStaysInTheTables) {
  std::vector<uint8_t> f = frame(2, FrameForm::Interlaced);
  // Byte 7 is the version, and the scheme keeps tables per version for 0 to 4. The dump must not
  // index them with 200; it compares with version 4 instead, which is why the frame's 192 bytes
  // stand against 256.
  f[7] = 200;
  std::string all;
  EXPECT_FALSE(verify(f, nullptr, &all));
  EXPECT_NE(all.find("  Version 200 vs 4\nInterlaced\n  Frame size 192 vs 256, scan ic version 2\n"), std::string::npos)
      << all;
  EXPECT_NE(all.find("Sub frame  2, at offset 0x0080 vs 0x0080\n"), std::string::npos) << all;
}

}  // namespace
