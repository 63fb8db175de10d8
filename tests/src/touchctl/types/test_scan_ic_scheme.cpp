// Legacy scan-IC scheme: sub-frames, sub-scans, block sizes and placement per
// frame version and form, per-detector and per-scan-line byte offsets, and the
// geometries it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

namespace {

// side, scan_ic_id, scan_ic_index of one component.
struct C {
  int side, id, index;
};

// A component's place in its list is its number in the geometry, while id and index say which scan
// controller it belongs to and where it sits there. Layout depends on both numberings.
GeometryPtr make_geometry(const std::vector<C> &detectors, const std::vector<C> &emitters, uint16_t system_id = 0x42) {
  GeometryPtr g(qvtypes_geometry_create(static_cast<int>(detectors.size()), static_cast<int>(emitters.size())));
  g->system_id = system_id;
  for (size_t i = 0; i < detectors.size(); i++) {
    g->detectors[i].side = detectors[i].side;
    g->detectors[i].scan_ic_id = detectors[i].id;
    g->detectors[i].scan_ic_index = detectors[i].index;
  }
  for (size_t i = 0; i < emitters.size(); i++) {
    g->emitters[i].side = emitters[i].side;
    g->emitters[i].scan_ic_id = emitters[i].id;
    g->emitters[i].scan_ic_index = emitters[i].index;
  }
  return g;
}

// n detectors on side 0 of scan controller 0, then emitters as given.
GeometryPtr one_side_detectors(int n, const std::vector<C> &emitters) {
  std::vector<C> d;
  for (int i = 0; i < n; i++) d.push_back({0, 0, i});
  return make_geometry(d, emitters);
}

// All these emitters share scan_ic_index 0. The expected sample positions follow from the
// emitters' order in the geometry.
std::vector<C> emitters_on(int side, int count, int id = 0) {
  return std::vector<C>(static_cast<size_t>(count), C{side, id, 0});
}

// The tiny geometry whose tables are worked out by hand below: detectors 0, 1
// on side 0 of scan controller 1, detector 2 on side 2 of scan controller 2;
// emitter 0 on side 0, 1-2 on side 1 (controller 1), 3 on side 2 and 4 on
// side 3 (controller 2). No detector on controller 0: a master sub-frame.
GeometryPtr tiny_geometry() {
  return make_geometry({{0, 1, 0}, {0, 1, 1}, {2, 2, 0}}, {{0, 1, 0}, {1, 1, 1}, {1, 1, 2}, {2, 2, 0}, {3, 2, 1}});
}

// Two overloads because some tables hold 32-bit and others 16-bit entries; both widen to int so
// that one kind of expected list serves for all.
std::vector<int> ints(const int32_t *p, int n) { return std::vector<int>(p, p + n); }
std::vector<int> ints(const uint16_t *p, int n) { return std::vector<int>(p, p + n); }

TEST(ScanIcBlockSizes, TwelveDetectorsFortyEmittersAndTheEmptyMaster) {
  const qvtypes_scan_ic_block_sizes_t z = qvtypes_scan_ic_block_sizes(12, 40);
  // Each sample takes 2 bytes after the first e = 184 bytes: 184 + 12 * 40 * 2 = 1144 progressive.
  // An interlaced frame holds half of the emitters, 184 + 12 * 20 * 2 = 664.
  EXPECT_EQ(std::make_tuple(z.a, z.b, z.c, z.d, z.e, z.progressive, z.interlaced),
            std::make_tuple(24, 72, 12, 40, 184, 1144, 664));
  // A block without detectors still takes 32 bytes, and with no samples both forms are the same
  // size.
  const qvtypes_scan_ic_block_sizes_t m = qvtypes_scan_ic_block_sizes(0, 0);
  EXPECT_EQ(std::make_tuple(m.a, m.b, m.c, m.d, m.e, m.progressive, m.interlaced),
            std::make_tuple(16, 16, 0, 16, 32, 32, 32));
}

TEST(ScanIcScheme, TwelveDetectorsFortyEmittersPlacedPerVersion) {
  std::vector<C> e = emitters_on(1, 10);
  for (int s = 2; s <= 3; s++)
    for (const C &c : emitters_on(s, 15)) e.push_back(c);
  GeometryPtr g = one_side_detectors(12, e);
  ScanIcSchemePtr s(qvtypes_scan_ic_scheme_create(g.get(), nullptr));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nbr_sub_frames, 1);
  EXPECT_EQ(s->sub_scans[0].nbr_sub_scans, 1);
  // Counts emitters, not scan lines: 10 + 15 + 15 = 40, although 12 detectors see each of them.
  EXPECT_EQ(s->sub_scans[0].nbr_samples, 40);
  EXPECT_EQ(s->sub_frame_offset[0], 24);
  EXPECT_EQ(s->carrier_offset[0], 24 + 184);
  // After the block 1168 resp. 688 bytes: 48 resp. 16 to the next multiple of 64.
  EXPECT_EQ(ints(s->frame_size_v, 5), (std::vector<int>{1216, 1216, 1216, 1216, 1280}));
  // The block ends at 24 + 664 = 688. Footers of 8 and 40 bytes would end at 696 and 728, and one
  // of 56 at 744, so the first three versions fit in 704 and the last two need 768.
  EXPECT_EQ(ints(s->frame_size_interlaced_v, 5), (std::vector<int>{704, 704, 704, 768, 768}));
  EXPECT_EQ(s->frame_size, 1280);
  EXPECT_EQ(s->frame_size_interlaced, 768);
  // The fields without a version suffix match the last version. Its 56-byte footer sits at the
  // very end of the frame, leaving 1280 - 56 - 1168 = 56 bytes of padding before it.
  EXPECT_EQ(s->block_padding[0], 56);
  EXPECT_EQ(s->block_padding_interlaced[0], 24);
}

TEST(ScanIcScheme, LastPaddingDependsOnTheFooterSize) {
  // One detector and 13 emitters: an 80-byte block, 40 bytes past a multiple of 64.
  GeometryPtr g = one_side_detectors(1, emitters_on(1, 13));
  ScanIcSchemePtr s(qvtypes_scan_ic_scheme_create(g.get(), nullptr));
  ASSERT_NE(s, nullptr);
  std::vector<int> pads;
  for (int f = 0; f < 5; f++) pads.push_back(s->block_padding_v[f][0]);
  // The block ends at 24 + 80 = 104. An 8-byte footer needs 16 bytes of padding to end at 128; 40
  // bytes overshoot 128 and need 48 to end at 192; 56 bytes need 32. A larger footer can thus mean
  // less padding.
  EXPECT_EQ(pads, (std::vector<int>{16, 16, 16, 48, 32}));
  EXPECT_EQ(ints(s->frame_size_v, 5), (std::vector<int>{128, 128, 128, 192, 192}));
  EXPECT_EQ(ints(s->footer_offset_v, 5), (std::vector<int>{120, 120, 120, 152, 136}));
}

TEST(ScanIcScheme, InterlacedPositionOfAnOddEmitter) {
  // Emitters 0-2 share the detector's side: the only sub-scan is [3, 10].
  std::vector<C> e = emitters_on(0, 3);
  for (const C &c : emitters_on(1, 8)) e.push_back(c);
  GeometryPtr g = one_side_detectors(1, e);
  SamplingSchemePtr rs(qvtypes_raw_sampling_scheme_create(1));
  // One line is enough here, because positions come from the geometry's emitters and not from the
  // lines present in the scheme.
  rs->scan_lines[0] = {0, 7};
  ScanIcSchemePtr s(qvtypes_scan_ic_scheme_create(g.get(), rs.get()));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->sub_scans[0].nbr_sub_scans, 1);
  EXPECT_EQ(s->sub_scans[0].first[0], 3);
  EXPECT_EQ(s->sub_scans[0].last[0], 10);
  // Emitters 3 and 5 come before 7: position 2; progressive position 4.
  EXPECT_EQ(s->carrier_interlaced_mapping[0], s->carrier_offset_interlaced[0] + 2 * 2);
  EXPECT_EQ(s->carrier_mapping[0], s->carrier_offset[0] + 2 * 4);
  // The flag follows the parity of the emitter's number. Emitter 7 is odd, although its
  // progressive position, 4, is even.
  EXPECT_EQ(s->carrier_interlaced_even[0], 0);
}

TEST(ScanIcScheme, TinyGeometryWholeTableSet) {
  GeometryPtr g = tiny_geometry();
  qvtypes_raw_sampling_scheme_t *raw = nullptr;
  CaptureLog log;
  ScanIcSchemePtr s(qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g.get(), &raw));
  // The call hands over two objects. The raw scheme is taken into a smart pointer before any
  // ASSERT can leave the test, so it is freed in that case too.
  SamplingSchemePtr rs(raw);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(rs, nullptr);
  // The generated scheme has every different-side line, so the warning about missing lines must
  // not appear.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(s->system_id, 0x42);
  // The highest controller id plus one, so controller 0 counts although no component uses it.
  EXPECT_EQ(s->nbr_scan_ics, 3);
  EXPECT_EQ(s->nbr_detectors, 3);
  EXPECT_EQ(s->nbr_emitters, 5);
  ASSERT_EQ(s->nbr_sub_frames, 3);
  EXPECT_EQ((std::vector<int>(s->bscix, s->bscix + 3)), (std::vector<int>{0, 1, 2}));
  // Rows start with first detector, last detector and count: 0, 1, 2 for sub-frame 1 and 2, 2, 1
  // for sub-frame 2. The master has count 0 and 255 in the other places.
  EXPECT_EQ((std::vector<int>(s->sub_frame_detectors[0], s->sub_frame_detectors[0] + 4)),
            (std::vector<int>{255, 255, 0, 255}));
  EXPECT_EQ((std::vector<int>(s->sub_frame_detectors[1], s->sub_frame_detectors[1] + 4)),
            (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ((std::vector<int>(s->sub_frame_detectors[2], s->sub_frame_detectors[2] + 4)),
            (std::vector<int>{2, 2, 1, 2}));
  // Sub-scans: side 0 takes runs 1-2, 3, 4 (met in numbering: one sub-scan);
  // side 2 takes runs 0, 1-2 and 4, which the skipped run 3 separates.
  EXPECT_EQ(s->sub_scans[0].nbr_sub_scans, 0);
  EXPECT_EQ(s->sub_scans[0].nbr_samples, 0);
  ASSERT_EQ(s->sub_scans[1].nbr_sub_scans, 1);
  EXPECT_EQ((std::vector<int>{s->sub_scans[1].first[0], s->sub_scans[1].last[0]}), (std::vector<int>{1, 4}));
  EXPECT_EQ(s->sub_scans[1].nbr_samples, 4);
  ASSERT_EQ(s->sub_scans[2].nbr_sub_scans, 2);
  EXPECT_EQ((std::vector<int>{s->sub_scans[2].first[0], s->sub_scans[2].last[0]}), (std::vector<int>{0, 2}));
  EXPECT_EQ((std::vector<int>{s->sub_scans[2].first[1], s->sub_scans[2].last[1]}), (std::vector<int>{4, 4}));
  // Emitters 0, 1, 2 and 4. Emitter 3 shares side 2 with the detector, so it is left out of the
  // count as well as of the sub-scans.
  EXPECT_EQ(s->sub_scans[2].nbr_samples, 4);

  // Blocks: master 32/32, sub-frame 1 (n 2, m 4) 72/64, sub-frame 2 (n 1, m 4) 56/56.
  EXPECT_EQ(ints(s->sub_frame_offset, 3), (std::vector<int>{24, 64, 192}));
  EXPECT_EQ(ints(s->sub_frame_offset_interlaced, 3), (std::vector<int>{24, 64, 128}));
  EXPECT_EQ(ints(s->block_padding_v[0], 3), (std::vector<int>{8, 56, 0}));
  // Versions differ only in the last entry, which places the footer. The final block ends at 248;
  // with 40 footer bytes that makes 288, and 32 more reach 320.
  EXPECT_EQ(ints(s->block_padding_v[3], 3), (std::vector<int>{8, 56, 32}));
  EXPECT_EQ(ints(s->block_padding_v[4], 3), (std::vector<int>{8, 56, 16}));
  EXPECT_EQ(ints(s->block_padding_interlaced_v[2], 3), (std::vector<int>{8, 0, 0}));
  EXPECT_EQ(ints(s->block_padding_interlaced_v[3], 3), (std::vector<int>{8, 0, 32}));
  EXPECT_EQ(ints(s->block_padding_interlaced_v[4], 3), (std::vector<int>{8, 0, 16}));
  EXPECT_EQ(ints(s->block_padding, 3), ints(s->block_padding_v[4], 3));
  EXPECT_EQ(ints(s->footer_offset_v, 5), (std::vector<int>{248, 248, 248, 280, 264}));
  EXPECT_EQ(ints(s->frame_size_v, 5), (std::vector<int>{256, 256, 256, 320, 320}));
  // The last interlaced block ends at 128 + 56 = 184. Adding that version's last padding gives the
  // footer offset: 184 + 0, 184 + 32 and 184 + 16.
  EXPECT_EQ(ints(s->footer_offset_interlaced_v, 5), (std::vector<int>{184, 184, 184, 216, 200}));
  EXPECT_EQ(ints(s->frame_size_interlaced_v, 5), (std::vector<int>{192, 192, 192, 256, 256}));
  EXPECT_EQ(ints(s->footer_size_v, 5), (std::vector<int>{8, 8, 8, 40, 56}));
  EXPECT_EQ(std::make_tuple(s->footer_offset, s->footer_offset_interlaced, s->frame_size, s->frame_size_interlaced),
            std::make_tuple(264, 200, 320, 256));

  // Regions within the blocks.
  EXPECT_EQ(ints(s->dcdac_offset, 3), (std::vector<int>{32, 72, 200}));
  EXPECT_EQ(ints(s->dsvcoef_offset, 3), (std::vector<int>{40, 80, 208}));
  EXPECT_EQ(ints(s->satcnt_a_offset, 3), (std::vector<int>{40, 88, 216}));
  EXPECT_EQ(ints(s->satcnt_b_offset, 3), (std::vector<int>{40, 92, 220}));
  EXPECT_EQ(ints(s->satcnt_c_offset, 3), (std::vector<int>{40, 96, 224}));
  EXPECT_EQ(ints(s->carrier_offset, 3), (std::vector<int>{56, 120, 240}));
  // The interlaced form keeps the distances within a block. Only sub-frame 2 moves, because its
  // block starts at 128 instead of 192.
  EXPECT_EQ(ints(s->dcdac_offset_interlaced, 3), (std::vector<int>{32, 72, 136}));
  EXPECT_EQ(ints(s->carrier_offset_interlaced, 3), (std::vector<int>{56, 120, 176}));

  // Per detector.
  EXPECT_EQ(ints(s->dcdac_mapping, 3), (std::vector<int>{72, 73, 200}));
  EXPECT_EQ(ints(s->dsvcoef_mapping, 3), (std::vector<int>{80, 84, 208}));
  EXPECT_EQ(ints(s->satcnt_a_mapping, 3), (std::vector<int>{88, 89, 216}));
  EXPECT_EQ(ints(s->satcnt_b_mapping, 3), (std::vector<int>{92, 93, 220}));
  EXPECT_EQ(ints(s->satcnt_c_mapping, 3), (std::vector<int>{96, 97, 224}));
  EXPECT_EQ(ints(s->dcdac_interlaced_mapping, 3), (std::vector<int>{72, 73, 136}));
  EXPECT_EQ(ints(s->dsvcoef_interlaced_mapping, 3), (std::vector<int>{80, 84, 144}));
  EXPECT_EQ(ints(s->satcnt_a_interlaced_mapping, 3), (std::vector<int>{88, 89, 152}));
  EXPECT_EQ(ints(s->satcnt_b_interlaced_mapping, 3), (std::vector<int>{92, 93, 156}));
  EXPECT_EQ(ints(s->satcnt_c_interlaced_mapping, 3), (std::vector<int>{96, 97, 160}));

  // Per scan line of the stripped scheme (emitter-major, different sides only).
  struct Line {
    int d, e, progressive, interlaced, even;
  };
  // Samples run emitter by emitter, with the sub-frame's detectors side by side. Line (1,3) is
  // emitter position 2 and detector position 1 of 2, so 120 + 2 * (2 * 2 + 1) = 130. Interlaced
  // positions count emitters of one parity: 3 follows 1, giving 120 + 2 * (1 * 2 + 1) = 126. An
  // odd and an even line may share an offset, as (2,0) and (2,1) do at 176; the flag tells them
  // apart.
  const std::vector<Line> lines = {
      {2, 0, 240, 176, 1}, {0, 1, 120, 120, 0}, {1, 1, 122, 122, 0}, {2, 1, 242, 176, 0},
      {0, 2, 124, 120, 1}, {1, 2, 126, 122, 1}, {2, 2, 244, 178, 1}, {0, 3, 128, 124, 0},
      {1, 3, 130, 126, 0}, {0, 4, 132, 124, 1}, {1, 4, 134, 126, 1}, {2, 4, 246, 180, 1},
  };
  // Of 3 * 5 = 15 pairs, (0,0), (1,0) and (2,3) are on the same side, which leaves 12.
  ASSERT_EQ(rs->nbr_samples, static_cast<int>(lines.size()));
  // The scheme refers to the very object handed back through the out parameter, not to a copy.
  EXPECT_EQ(s->sampling_scheme, rs.get());
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs->scan_lines[i].detector, lines[i].d);
    EXPECT_EQ(rs->scan_lines[i].emitter, lines[i].e);
    EXPECT_EQ(s->carrier_mapping[i], lines[i].progressive);
    EXPECT_EQ(s->carrier_interlaced_mapping[i], lines[i].interlaced);
    EXPECT_EQ(s->carrier_interlaced_even[i], lines[i].even);
  }
}

TEST(ScanIcScheme, GroupsOfOneControllerOrderedBySmallestIndex) {
  // Controller 0 has two groups (sides 0 and 1); the later one by detector
  // index has the smaller scan_ic_index and comes first.
  GeometryPtr g = make_geometry({{0, 0, 5}, {0, 0, 6}, {1, 0, 0}, {1, 0, 1}, {2, 1, 0}},
                                {{3, 0, 0}, {3, 1, 1}});
  ScanIcSchemePtr s(qvtypes_scan_ic_scheme_create(g.get(), nullptr));
  ASSERT_NE(s, nullptr);
  // Both controllers have detectors, so no master sub-frame is added: two groups for controller 0
  // and one for controller 1.
  ASSERT_EQ(s->nbr_sub_frames, 3);
  EXPECT_EQ(s->sub_frame_detectors[0][SCAN_IC_SUB_FRAME_FIRST_DETECTOR], 2);
  EXPECT_EQ(s->sub_frame_detectors[1][SCAN_IC_SUB_FRAME_FIRST_DETECTOR], 0);
  EXPECT_EQ(s->sub_frame_detectors[2][SCAN_IC_SUB_FRAME_FIRST_DETECTOR], 4);
  // Same controller: no padding between the first two blocks.
  EXPECT_EQ(s->block_padding_v[0][0], 0);
  // Each of these groups has two detectors and sees both emitters on side 3, hence sizes for (2,
  // 2).
  EXPECT_EQ(s->sub_frame_offset[1], s->sub_frame_offset[0] + qvtypes_scan_ic_block_sizes(2, 2).progressive);
  EXPECT_EQ(s->sub_frame_offset[2] % 64, 0);
}

TEST(ScanIcScheme, FixtureGeometriesKeepBlocksOfOneControllerTogether) {
  for (const char *name : {"small_four_sided", "sides_48_36_48_36"}) {
    SCOPED_TRACE(name);
    GeometryPtr g = load_geometry_fixture(std::string(name) + ".geometry");
    ASSERT_NE(g, nullptr);
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    ScanIcSchemePtr s(qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g.get(), &raw));
    SamplingSchemePtr rs(raw);
    ASSERT_NE(s, nullptr);
    for (int f = 0; f < 5; f++)
      for (int sf = 0; sf + 1 < s->nbr_sub_frames; sf++) {
        if (s->bscix[sf] == s->bscix[sf + 1])
          EXPECT_EQ(s->block_padding_v[f][sf], 0);
        else
          EXPECT_EQ(s->sub_frame_offset[sf + 1] % 64, 0);
      }
    for (int f = 0; f < 5; f++) {
      EXPECT_EQ(s->frame_size_v[f] % 64, 0);
      EXPECT_EQ(s->frame_size_interlaced_v[f] % 64, 0);
    }
    // Every scan line has its own sample.
    std::vector<int> seen(static_cast<size_t>(s->frame_size), 0);
    // The post-increment yields the earlier count, so a second line at the same offset fails. This
    // holds for progressive offsets only; interlaced ones are shared between odd and even
    // emitters.
    for (int i = 0; i < rs->nbr_samples; i++) EXPECT_EQ(seen[s->carrier_mapping[i]]++, 0);
  }
}

TEST(ScanIcScheme, SamplingSchemeSideChecks) {
  GeometryPtr g = tiny_geometry();
  {
    // Lines missing: a warning, the scheme is made.
    SamplingSchemePtr rs(qvtypes_raw_sampling_scheme_create(1));
    rs->scan_lines[0] = {0, 1};
    CaptureLog log;
    ScanIcSchemePtr s(qvtypes_scan_ic_scheme_create(g.get(), rs.get()));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(log.contains("WARNING: The provided sampling scheme doesn't take SIDE EXCLUSION fully into account. "
                             "Some different side scan lines are missing.\n"));
    // The same offset as in the full table: missing lines do not shift those that are present.
    EXPECT_EQ(s->carrier_mapping[0], 120);
  }
  {
    // A same-side line: rejected.
    SamplingSchemePtr rs(qvtypes_raw_sampling_scheme_create(1));
    rs->scan_lines[0] = {0, 0};
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_scheme_create(g.get(), rs.get()), nullptr);
    EXPECT_TRUE(log.contains("Assert message: The provided sampling scheme doesn't take SIDE EXCLUSION into account. "
                             "Same side scan lines are present.\n"));
    EXPECT_TRUE(log.contains("Assert 'detector->side != emitter->side' failed at "));
  }
}

struct Refusal {
  const char *what;
  std::vector<C> detectors;
  std::vector<C> emitters;
  std::vector<std::pair<int, int>> lines;  // (detector, emitter); none: no sampling scheme
  // A fragment of the expected log text. Several quote the asserted expression itself, so
  // rewording such an assertion means changing it here too.
  const char *message;
};

TEST(ScanIcScheme, RefusedGeometries) {
  // Most rows break one rule with otherwise minimal input. Controller id 64 means 65 controllers,
  // since ids start at 0. Emitter -1, which a raw sampling scheme may hold as an ambient line, is
  // refused here because it names no emitter.
  const std::vector<Refusal> cases = {
      {"no detectors", {}, {{1, 0, 0}}, {}, "Assert 'last_index != -1 && last_id != -1' failed"},
      {"no emitters", {{0, 0, 0}}, {}, {}, "Assert 'last_index != -1 && last_id != -1' failed"},
      {"detector without scan controller", {{0, -1, 0}}, {{1, 0, 0}}, {}, "Assert 'last_index != -1 && last_id != -1' failed"},
      {"group index 13 never placed", {{0, 0, 13}}, {{1, 0, 0}}, {}, "Assert 'index == scheme->nbr_sub_frames' failed"},
      {"line names no detector", {{0, 0, 0}}, {{1, 0, 0}}, {{1, 0}}, "names no component of the geometry"},
      {"line names no emitter", {{0, 0, 0}}, {{1, 0, 0}}, {{0, -1}}, "names no component of the geometry"},
      {"65 scan controllers", {{0, 64, 0}}, {{1, 0, 0}}, {}, "Assert 'nbr_scan_ics <= LEGACY_NUMBER_OF_SCAN_ICS' failed"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.what);
    GeometryPtr g = make_geometry(c.detectors, c.emitters);
    // Stays null for rows without lines, so the refusal then has to come from the geometry alone.
    SamplingSchemePtr rs;
    if (!c.lines.empty()) {
      rs.reset(qvtypes_raw_sampling_scheme_create(static_cast<int>(c.lines.size())));
      for (size_t i = 0; i < c.lines.size(); i++)
        rs->scan_lines[i] = {static_cast<int16_t>(c.lines[i].first), static_cast<int16_t>(c.lines[i].second)};
    }
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_scheme_create(g.get(), rs.get()), nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST(ScanIcScheme, RefusesWhatEightBitCountsAndSixteenBitSizesCannotHold) {
  {
    // One more than the 255 that is allowed.
    GeometryPtr g = one_side_detectors(256, emitters_on(1, 1));
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_scheme_create(g.get(), nullptr), nullptr);
    EXPECT_TRUE(log.contains("exceeds the 255 components a legacy frame can carry"));
  }
  {
    // 200 detectors x 200 emitters: a block of 80 000 sample bytes.
    GeometryPtr g = one_side_detectors(200, emitters_on(1, 200));
    // 200 * 200 samples of 2 bytes are 80000, above the 65535 that 16 bits can hold.
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_scheme_create(g.get(), nullptr), nullptr);
    EXPECT_TRUE(log.contains("more than its 16-bit size field holds"));
  }
  {
    // Lines of one parity separated by a gap overrun the interlaced block of
    // the last sub-frame: two even emitters per sub-scan, room for (m + 1) / 2.
    std::vector<C> e = {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    // Emitters 0, 2, 4 and 6 are usable and all even, so m is 4 and the interlaced block has room
    // for (4 + 1) / 2 = 2 rows. Emitter 6 would be the fourth row, 3 * 8 * 2 = 48 bytes past the
    // start of the samples.
    GeometryPtr g = make_geometry({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}, {0, 0, 6},
                                   {0, 0, 7}},
                                  e);
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    CaptureLog log;
    EXPECT_EQ(qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g.get(), &raw), nullptr);
    // On failure no raw scheme reaches the caller, so there is nothing to free.
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(log.contains("(detector 0, emitter 6) lies beyond the frame the layout gives")) << log.text();
  }
}

}  // namespace
