/*
 * Checks how a scheme for frame version 5 or 6 is derived from a geometry, using small geometries
 * built by hand, fixture files and the built-in defaults. A test makes a fixed-point geometry,
 * passes it to a create function and compares the sub-frames, emitter parts, byte offsets and
 * tables with numbers worked out beforehand. Two shared checks back this up: one needs only the
 * laid-out scheme and adds up its blocks, the other first has the conversion tables built and then
 * walks them in both directions. Refusals are recognised by an empty pointer together with a text
 * in the captured log.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

// A component of a hand-made fixed-point geometry: side, scan controller, channel.
struct Comp {
  // Sides run from 0 to 3. The channel decides the multiplexer group of a detector, and with front
  // end 1 its changes divide the emitters into parts.
  int side, id, channel;
};

// Components must come sorted by side, as in every geometry.
FixpointPtr make_fixpoint(const std::vector<Comp> &detectors, const std::vector<Comp> &emitters, int front_end,
                          int system_id = 0x31) {
  // calloc leaves the per-side counts at zero, which the increments below rely on. Ownership
  // passes to the FixpointPtr on return.
  auto *g = static_cast<qvtypes_fixpoint_geometry_t *>(calloc(1, sizeof(qvtypes_fixpoint_geometry_t)));
  g->system_id = system_id;
  g->layout = 2;
  g->electronic_frontend = front_end;
  g->nbr_detectors = static_cast<uint16_t>(detectors.size());
  g->nbr_emitters = static_cast<uint16_t>(emitters.size());
  // The arrays hold the ends of sides 0 to 2 only, since side 3 ends at the last component. A
  // value of -1 means that nothing lies on that side or an earlier one.
  for (int k = 0; k < 3; k++) g->last_detector_of_side[k] = g->last_emitter_of_side[k] = -1;
  // The extra element keeps the allocation size above zero when a test passes an empty list, where
  // calloc may otherwise return null.
  g->detectors = static_cast<qvtypes_fixpoint_component_t *>(calloc(detectors.size() + 1, sizeof(qvtypes_fixpoint_component_t)));
  g->emitters = static_cast<qvtypes_fixpoint_component_t *>(calloc(emitters.size() + 1, sizeof(qvtypes_fixpoint_component_t)));
  // Pass 0 fills the detectors and pass 1 the emitters, with the same code working through
  // pointers into the matching arrays.
  for (int kind = 0; kind < 2; kind++) {
    const std::vector<Comp> &src = kind == 0 ? detectors : emitters;
    qvtypes_fixpoint_component_t *out = kind == 0 ? g->detectors : g->emitters;
    int32_t *last = kind == 0 ? g->last_detector_of_side : g->last_emitter_of_side;
    int16_t *per_side = kind == 0 ? g->nbr_detectors_per_side : g->nbr_emitters_per_side;
    for (size_t i = 0; i < src.size(); i++) {
      out[i].side = static_cast<uint8_t>(src[i].side);
      out[i].scan_ic_id = static_cast<uint8_t>(src[i].id);
      out[i].scan_ic_index = static_cast<uint8_t>(src[i].channel);
      per_side[src[i].side]++;
      // The ends are cumulative, so an empty side takes over the end of the side before it. Four
      // components on side 0 and three on side 2 give 3, 3, 6. A component on side 3 changes
      // nothing here. Unsorted input would move the end of a later side back to a wrong index.
      for (int k = src[i].side; k <= 2; k++) last[k] = static_cast<int32_t>(i);
    }
  }
  return FixpointPtr(g);
}

// `n` components on one side and scan controller, channels from `first` on.
std::vector<Comp> row(int side, int id, int n, int first = 0) {
  // For example, row(1, 1, 2, 3) gives two components on side 1 of controller 1, with channels 3
  // and 4.
  std::vector<Comp> v;
  for (int i = 0; i < n; i++) v.push_back({side, id, first + i});
  return v;
}

// The parts are joined in the order given, so the caller has to list them by rising side.
std::vector<Comp> concat(std::initializer_list<std::vector<Comp>> parts) {
  std::vector<Comp> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Emitters on side 2 whose channels follow `channels` (front end 1 cuts parts
// where the channel step changes).
std::vector<Comp> emitters_with_channels(const std::vector<int> &channels) {
  // Side and controller stay constant, so only the channel steps can divide these emitters into
  // parts.
  std::vector<Comp> v;
  for (int c : channels) v.push_back({2, 1, c});
  return v;
}

std::vector<int> bscix_of(const qvtypes_scan_ic_scheme_v5_t *s) {
  std::vector<int> v;
  for (int i = 0; i < s->nbr_sub_frames; i++) v.push_back(s->sub_frames[i].bscix);
  return v;
}

// Only the used slots are copied. The first slot after them holds -1 in the version 6 sorting
// test.
std::vector<int> slots_of(const qvtypes_scan_ic_sub_frame_t &sf) {
  return std::vector<int>(sf.detectors, sf.detectors + sf.nbr_detectors);
}

// A part stands for the emitters start, start + step and so on, count of them. {41,-2,5} means 41,
// 39, 37, 35, 33.
struct PartView {
  int start, step, count;
  bool operator==(const PartView &o) const { return start == o.start && step == o.step && count == o.count; }
};
// Lets a failed comparison print the parts as readable triples instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const PartView &p) {
  return os << "{" << p.start << "," << p.step << "," << p.count << "}";
}
// k selects the emitters: 0 takes them all, 1 the even ones and 2 the odd ones.
std::vector<PartView> parts_of(const qvtypes_scan_ic_sub_frame_t &sf, int k) {
  std::vector<PartView> v;
  for (int p = 0; p < sf.nbr_parts; p++) v.push_back({sf.part_start[k][p], sf.part_step[k][p], sf.part_count[k][p]});
  return v;
}

// The conversion tables are inverse to each other, every packed detector slot
// names a distinct detector, and the sampling schemes agree with the tables.
void expect_conversion_consistent(qvtypes_scan_ic_scheme_v5_t *s) {
  // The tables are requested here, so a caller needs only a created scheme. The default schemes
  // arrive with their tables already present.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(s);
  // An ASSERT in a helper leaves only the helper. The calling test goes on with its next
  // statement.
  ASSERT_NE(s->convert, nullptr);
  // A matrix cell is emitter * nbr_detectors + detector, so dividing by the detector count gives
  // the emitter and the remainder gives the detector.
  const int cells = s->nbr_emitters * s->nbr_detectors;
  std::set<int> seen;
  // Inserting an index a second time returns false in second, which exposes a detector that
  // occupies two packed slots.
  for (int i = 0; i < s->nbr_packed_detectors; i++) {
    int d = s->convert->detector_index[i];
    ASSERT_GE(d, 0);
    ASSERT_LT(d, s->nbr_detectors);
    EXPECT_TRUE(seen.insert(d).second) << "detector " << d << " packed twice";
  }
  for (int k = 0; k < 3; k++) {
    const int32_t *p2m = s->convert->packed_2_matrix_index[k];
    const int32_t *m2p = s->convert->matrix_2_packed_index[k];
    int mapped = 0;
    // The range has to be asserted before the value is used as an index into the reverse table.
    for (int p = 0; p < s->nbr_samples_copy[k]; p++) {
      ASSERT_GE(p2m[p], 0) << "k " << k << " p " << p;
      ASSERT_LT(p2m[p], cells);
      EXPECT_EQ(m2p[p2m[p]], p) << "k " << k << " p " << p;
    }
    // The opposite direction finds cells that claim a packed position which does not point back to
    // them. The first loop alone would miss these.
    for (int c = 0; c < cells; c++) {
      // A negative entry marks a cell the frame does not sample, such as one of a detector on the
      // emitter's own side with front end 0.
      if (m2p[c] < 0) continue;
      mapped++;
      ASSERT_LT(m2p[c], s->nbr_samples_copy[k]);
      EXPECT_EQ(p2m[m2p[c]], c);
      const int e = c / s->nbr_detectors;
      // Table 1 may hold only even emitters and table 2 only odd ones, hence the remainder k - 1.
      // Table 0 has no such limit.
      if (k != 0) {
        EXPECT_EQ(e % 2, k - 1);
      }
    }
    EXPECT_EQ(mapped, s->nbr_samples_copy[k]) << "k " << k;
    const qvtypes_raw_sampling_scheme_t *rs = s->convert->sampling_scheme[k];
    ASSERT_NE(rs, nullptr);
    // The sampling scheme lists the whole matrix, not just the sampled cells. Unsampled cells are
    // told apart by their valid flag.
    ASSERT_EQ(rs->nbr_samples, cells);
    int valid = 0;
    for (int c = 0; c < cells; c++) {
      EXPECT_EQ(rs->scan_lines[c].emitter, c / s->nbr_detectors);
      EXPECT_EQ(rs->scan_lines[c].detector, c % s->nbr_detectors);
      EXPECT_EQ(rs->valid[c] != 0, m2p[c] >= 0);
      // The flags themselves are added up, so a set flag has to be exactly 1 for the sum to match
      // the sample count.
      valid += rs->valid[c];
    }
    EXPECT_EQ(valid, s->nbr_samples_copy[k]);
  }
}

// Frame size is the header, the blocks laid end to end and the footer.
void expect_blocks_contiguous(const qvtypes_scan_ic_scheme_v5_t *s) {
  const int header = s->fvers == 5 ? 64 : 24, footer = s->fvers == 5 ? 64 : 56;
  // Form 0 is the frame with all emitters and form 1 the frame with half of them. Each has its own
  // offsets and sizes.
  for (int i = 0; i < 2; i++) {
    int at = header;
    for (int f = 0; f < s->nbr_sub_frames; f++) {
      EXPECT_EQ(s->sub_frames[f].header_byte_offset[i], at) << "form " << i << " sub-frame " << f;
      at += s->sub_frames[f].block_size[i];
      // Version 5 blocks are multiples of 64 bytes and version 6 blocks multiples of 4, for
      // example 1216 = 19 * 64 and 1188 = 297 * 4.
      EXPECT_EQ(s->sub_frames[f].block_size[i] % (s->fvers == 5 ? 64 : 4), 0);
    }
    EXPECT_EQ(s->footer_byte_offset[i], at);
    EXPECT_EQ(s->frame_size[i], at + footer);
  }
}

// ---------------------------------------------------------------------------

TEST(SchemeV5, DefaultSchemesDescribeTheBuiltInGeometry) {
  for (int fvers : {5, 6}) {
    SCOPED_TRACE(fvers);
    qvtypes_scan_ic_scheme_v5_t *s =
        fvers == 5 ? qvtypes_scan_ic_scheme_v5_get_default() : qvtypes_scan_ic_scheme_v6_get_default();
    ASSERT_NE(s, nullptr);
    // A second call must return the same object. The scheme is shared, which is why the test keeps
    // a raw pointer and not an owning SchemeV5Ptr.
    EXPECT_EQ(s, fvers == 5 ? qvtypes_scan_ic_scheme_v5_get_default() : qvtypes_scan_ic_scheme_v6_get_default());
    EXPECT_EQ(s->fvers, fvers);
    EXPECT_EQ(s->system_id, 39);
    EXPECT_EQ(s->nbr_detectors, 168);
    EXPECT_EQ(s->nbr_emitters, 168);
    EXPECT_EQ(s->nbr_packed_detectors, 168);
    EXPECT_EQ(s->non_scanning_master, 1);
    EXPECT_EQ(s->nbr_scan_ics, 14);
    EXPECT_EQ(s->nbr_mux_groups, 1);
    // The walk starts at the first detector of the lowest scan controller (1,
    // on side 1) and wraps round to side 0 (controllers 11 to 14).
    EXPECT_EQ(bscix_of(s), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The order is the position of a run along the detector list. Controllers 11 to 14 on side 0
    // come first with orders 0 to 3, so controller 1 has order 4 and sub-frame 10, controller 11,
    // has order 0.
    EXPECT_EQ(s->sub_frames[0].order, 4);
    EXPECT_EQ(s->sub_frames[10].order, 0);
    // Bits 1 to 14 are set, one for each controller that reads detectors. Bit 0 stays clear
    // because the ids start at 1.
    EXPECT_EQ(s->scan_ic_mask[0], 0x7ffeu);
    EXPECT_EQ(s->bscix_mask, 15);
    // Side-1 detectors see emitters of sides 0 (one part) and 2 and 3 (another).
    EXPECT_EQ(parts_of(s->sub_frames[0], 0), (std::vector<PartView>{{0, 1, 48}, {84, 1, 84}}));
    // The two parts hold 48 + 84 = 132 emitters. The 36 emitters from 48 to 83 lie between them
    // and are left out.
    EXPECT_EQ(s->sub_frames[0].nbr_samples[0], 12 * 132);
    ASSERT_NE(s->convert, nullptr);
    expect_blocks_contiguous(s);
    expect_conversion_consistent(s);
  }
}

TEST(SchemeV5, DefaultsAreMadeOnceWhenFirstReachedFromManyThreads) {
  // The vector has its full size before the threads start, so each thread writes its own element
  // and no lock is needed.
  std::vector<qvtypes_scan_ic_scheme_v5_t *> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++)
    threads.emplace_back([&got, i] {
      // The index is captured by value because the loop moves on while the thread may not have run
      // yet. Odd threads ask for version 6 and even ones for version 5.
      got[i] = i % 2 ? qvtypes_scan_ic_scheme_v6_get_default() : qvtypes_scan_ic_scheme_v5_get_default();
    });
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto &t : threads) t.join();
  for (size_t i = 0; i < got.size(); i++) {
    // Even entries must equal the first and odd entries the second, so each version has one object
    // however the threads interleave.
    EXPECT_EQ(got[i], got[i % 2]);
    ASSERT_NE(got[i], nullptr);
    EXPECT_NE(got[i]->convert, nullptr);
  }
  EXPECT_NE(got[0], got[1]);
}

TEST(SchemeV5, ScanControllerMasks) {
  struct Case {
    const char *name;
    std::vector<Comp> detectors;
    std::vector<int> bscix;
    int non_scanning_master, nbr_scan_ics;
    uint32_t mask0;
    int bscix_mask;
  };
  // Controllers 1 to 6, two per side on sides 0 and 2, one each on 1 and 3.
  std::vector<Comp> one_to_six = concat({row(0, 1, 4), row(0, 2, 4), row(1, 3, 4), row(2, 4, 4), row(2, 5, 4), row(3, 6, 4)});
  std::vector<Comp> zero_to_seven;
  for (int id = 0; id < 8; id++) {
    // Integer division puts two controllers on each side: 0 and 1 on side 0, up to 6 and 7 on side
    // 3. The ids rise with the side, which keeps the detectors sorted.
    auto r = row(id / 2, id, 3);
    zero_to_seven.insert(zero_to_seven.end(), r.begin(), r.end());
  }
  const Case cases[] = {
      {"controllers 1 to 6", one_to_six, {1, 2, 3, 4, 5, 6}, 1, 6, 0x7eu, 7},
      {"controllers 0 to 7", zero_to_seven, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 8, 0xffu, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The emitters sit on controller 9, which must not show in the expected mask. Only controllers
    // that read detectors count.
    FixpointPtr g = make_fixpoint(c.detectors, row(2, 9, 6), 0);
    SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
    ASSERT_TRUE(s);
    EXPECT_EQ(bscix_of(s.get()), c.bscix);
    EXPECT_EQ(s->non_scanning_master, c.non_scanning_master);
    EXPECT_EQ(s->nbr_scan_ics, c.nbr_scan_ics);
    EXPECT_EQ(s->scan_ic_mask[0], c.mask0);
    // The expected value is the smallest all-ones number not below the controller count. Six
    // controllers give 7, but eight give 15 although the highest index is only 7.
    EXPECT_EQ(s->bscix_mask, c.bscix_mask);
    EXPECT_EQ(s->nbr_packed_detectors, s->nbr_detectors);
  }
}

TEST(SchemeV5, ControllerOnTwoSidesGivesTwoSubFramesWithOneIndex) {
  // Controller 1 reads the last detectors of side 0 and the first of side 1.
  FixpointPtr g = make_fixpoint(concat({row(0, 0, 4), row(0, 1, 3), row(1, 1, 2, 3), row(1, 2, 4)}), row(2, 5, 8), 0);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
  ASSERT_TRUE(s);
  ASSERT_EQ(bscix_of(s.get()), (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(slots_of(s->sub_frames[1]), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(slots_of(s->sub_frames[2]), (std::vector<int>{7, 8}));
  // Packed slots run on across sub-frames: four detectors of controller 0 and three of controller
  // 1 on side 0 come before this one.
  EXPECT_EQ(s->sub_frames[2].first_packed_detector, 7);
  EXPECT_EQ(s->nbr_packed_detectors, 13);
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, FallingControllerIdsAreWalkedFromTheLowest) {
  // Controllers fall along the detectors: 2 on side 0, 1 on side 1, 0 on side 2.
  FixpointPtr g = make_fixpoint(concat({row(0, 2, 3), row(1, 1, 3), row(2, 0, 3)}), row(3, 7, 4), 0);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v6_create(g.get()));
  ASSERT_TRUE(s);
  ASSERT_EQ(bscix_of(s.get()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slots_of(s->sub_frames[0]), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(slots_of(s->sub_frames[1]), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(slots_of(s->sub_frames[2]), (std::vector<int>{0, 1, 2}));
  // The walk begins with controller 0, but its detectors come last in the list, so the first
  // sub-frame has order 2 and the last one order 0.
  EXPECT_EQ(s->sub_frames[0].order, 2);
  EXPECT_EQ(s->sub_frames[2].order, 0);
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, SingleScanControllerLaysOutOnlyItsFirstRun) {
  // One controller reads the detectors of sides 0 and 1; the device reports
  // only the run on side 0, and the scheme says once that side 1 is unsampled.
  FixpointPtr g = make_fixpoint(concat({row(0, 0, 5), row(1, 0, 4, 5)}), concat({row(2, 0, 6), row(3, 0, 3)}), 0);
  for (int fvers : {5, 6}) {
    SCOPED_TRACE(fvers);
    // A new log in each pass keeps one version's INFO line from being counted for the other.
    CaptureLog log;
    SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create_internal(g.get(), fvers));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nbr_scan_ics, 1);
    ASSERT_EQ(bscix_of(s.get()), (std::vector<int>{0}));
    EXPECT_EQ(slots_of(s->sub_frames[0]), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(s->nbr_packed_detectors, 5);
    // Emitters of sides 2 and 3 in one part: 9 emitters x 5 detectors.
    EXPECT_EQ(s->nbr_samples[0], 45);
    const int header = fvers == 5 ? 64 : 24, footer = fvers == 5 ? 64 : 56;
    EXPECT_EQ(s->frame_size[0], header + s->sub_frames[0].block_size[0] + footer);
    expect_blocks_contiguous(s.get());
    expect_conversion_consistent(s.get());
    // The count is taken after the conversion tables are built, so a repeated message from that
    // step would fail as well.
    EXPECT_EQ(log.count("INFO: "), 1) << log.text();
    EXPECT_TRUE(log.contains("the frame samples 5 of 9 detectors")) << log.text();
  }
  // Two multiplexer groups: one sub-frame per group of the first run, and no
  // INFO line when every detector is sampled.
  std::vector<Comp> two_groups = concat({row(0, 0, 12), row(0, 0, 3, 12)});
  // Front end 1 is needed here because front end 0 is refused with more than one group. Channels 0
  // to 11 form the first group and 12 to 14 the second.
  FixpointPtr g2 = make_fixpoint(two_groups, row(2, 0, 6), 1);
  CaptureLog log;
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g2.get()));
  ASSERT_TRUE(s);
  EXPECT_EQ(bscix_of(s.get()), (std::vector<int>{0, 1}));
  EXPECT_EQ(s->nbr_packed_detectors, 15);
  EXPECT_FALSE(log.contains("INFO: ")) << log.text();
}

TEST(SchemeV5, Version6SortsSlotsByChannelVersion5KeepsWalkOrder) {
  FixpointPtr g = make_fixpoint({{0, 0, 5}, {0, 0, 0}, {0, 0, 2}}, row(2, 1, 4), 0);
  SchemeV5Ptr v5(qvtypes_scan_ic_scheme_v5_create(g.get()));
  SchemeV5Ptr v6(qvtypes_scan_ic_scheme_v6_create(g.get()));
  ASSERT_TRUE(v5);
  ASSERT_TRUE(v6);
  EXPECT_EQ(slots_of(v5->sub_frames[0]), (std::vector<int>{0, 1, 2}));
  // The detectors have channels 5, 0 and 2. Sorted by channel that is detector 1, then 2, then 0.
  EXPECT_EQ(slots_of(v6->sub_frames[0]), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(v6->sub_frames[0].detectors[3], -1);
  expect_conversion_consistent(v6.get());
}

TEST(SchemeV5, BlockLayoutOfTwelveDetectorsAndFortyEmitters) {
  FixpointPtr g = make_fixpoint(row(0, 0, 12), row(2, 1, 40), 0);
  SchemeV5Ptr v5(qvtypes_scan_ic_scheme_v5_create(g.get()));
  SchemeV5Ptr v6(qvtypes_scan_ic_scheme_v6_create(g.get()));
  ASSERT_TRUE(v5);
  ASSERT_TRUE(v6);
  ASSERT_EQ(v5->nbr_sub_frames, 1);
  const qvtypes_scan_ic_sub_frame_t &a = v5->sub_frames[0];
  // All 40 emitters lie on one side that differs from the detectors' side, so they form a single
  // part.
  EXPECT_EQ(parts_of(a, 0), (std::vector<PartView>{{0, 1, 40}}));
  EXPECT_EQ(parts_of(a, 1), (std::vector<PartView>{{0, 2, 20}}));
  EXPECT_EQ(parts_of(a, 2), (std::vector<PartView>{{1, 2, 20}}));
  EXPECT_EQ(std::vector<int>(a.nbr_samples, a.nbr_samples + 3), (std::vector<int>{480, 240, 240}));
  EXPECT_EQ(std::vector<int>(v5->nbr_samples_copy, v5->nbr_samples_copy + 3), (std::vector<int>{480, 240, 240}));
  // Version 5: R1 12, R10 120, R6 72.
  EXPECT_EQ(a.dcdac_byte_offset[0], 8);
  EXPECT_EQ(a.ambient_byte_offset[0], 20);
  EXPECT_EQ(a.gain_byte_offset[0], 32);
  EXPECT_EQ(a.satcnt_byte_offset[0], 152);
  // The fields follow one another: 8 + 12 + 12 + 120 + 72 = 224.
  EXPECT_EQ(a.samples_byte_offset[0], 224);
  EXPECT_EQ(a.samples_byte_offset[1], 224);
  // A version 5 block has no footer of its own, and the offset stays 0.
  EXPECT_EQ(a.footer_byte_offset[0], 0);
  // 480 samples of 2 bytes end at 224 + 960 = 1184, rounded up to 1216. With half the emitters,
  // 224 + 480 = 704 is already a multiple of 64.
  EXPECT_EQ(a.block_size[0], 1216);
  EXPECT_EQ(a.block_size[1], 704);
  EXPECT_EQ(v5->frame_size[0], 64 + 1216 + 64);
  EXPECT_EQ(v5->frame_size[1], 64 + 704 + 64);

  const qvtypes_scan_ic_sub_frame_t &b = v6->sub_frames[0];
  EXPECT_EQ(b.gain_byte_offset[0], 8);
  EXPECT_EQ(b.dcdac_byte_offset[0], 128);
  EXPECT_EQ(b.satcnt_byte_offset[0], 140);
  EXPECT_EQ(b.samples_byte_offset[0], 212);
  // Version 6 places the ambient bytes behind the samples, so this offset and the footer's depend
  // on the form, while the fields before the samples do not.
  EXPECT_EQ(b.ambient_byte_offset[0], 212 + 960);
  EXPECT_EQ(b.ambient_byte_offset[1], 212 + 480);
  EXPECT_EQ(b.footer_byte_offset[0], 1184);
  EXPECT_EQ(b.footer_byte_offset[1], 704);
  // The 12 ambient bytes run from 1172 to 1184 and a 4-byte footer follows. No rounding is applied
  // here.
  EXPECT_EQ(b.block_size[0], 1188);
  EXPECT_EQ(b.block_size[1], 708);
  EXPECT_EQ(v6->frame_size[0], 24 + 1188 + 56);
  expect_blocks_contiguous(v5.get());
  expect_blocks_contiguous(v6.get());

  // Samples are packed by emitter, then by detector slot.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(v5.get());
  // Packed sample 13 is the second emitter with the second slot. That emitter is number 1 in the
  // full table but number 3 in the odd one. Going back, emitter 4 is the third even emitter, hence
  // 2 * 12 + 5.
  EXPECT_EQ(v5->convert->packed_2_matrix_index[0][13], 1 * 12 + 1);
  EXPECT_EQ(v5->convert->packed_2_matrix_index[2][13], 3 * 12 + 1);
  EXPECT_EQ(v5->convert->matrix_2_packed_index[1][4 * 12 + 5], 2 * 12 + 5);
}

TEST(SchemeV5, FrontEnd0PartsSkipTheDetectorsSide) {
  FixpointPtr g = make_fixpoint(row(0, 0, 4), concat({row(0, 1, 10), row(2, 1, 30)}), 0);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
  ASSERT_TRUE(s);
  const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[0];
  // Emitters 0 to 9 share side 0 with the detectors and are left out. The first part therefore
  // starts at emitter 10, which is also the first even one, and the odd ones start at 11.
  EXPECT_EQ(parts_of(sf, 0), (std::vector<PartView>{{10, 1, 30}}));
  EXPECT_EQ(parts_of(sf, 1), (std::vector<PartView>{{10, 2, 15}}));
  EXPECT_EQ(parts_of(sf, 2), (std::vector<PartView>{{11, 2, 15}}));
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, FrontEnd0EmittersEndingOnTheDetectorsSideLeaveAnEmptyPart) {
  FixpointPtr g = make_fixpoint(row(2, 0, 4), concat({row(0, 1, 7), row(2, 1, 3)}), 0);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
  ASSERT_TRUE(s);
  const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[0];
  // This is an ASSERT because the lines below take the first element of the part lists, which must
  // not be empty.
  ASSERT_EQ(sf.nbr_parts, 2);
  EXPECT_EQ(parts_of(sf, 0)[0], (PartView{0, 1, 7}));
  EXPECT_EQ(parts_of(sf, 1)[0], (PartView{0, 2, 4}));
  EXPECT_EQ(parts_of(sf, 2)[0], (PartView{1, 2, 3}));
  for (int k = 0; k < 3; k++) EXPECT_EQ(sf.part_count[k][1], 0);
  // The empty part starts at the emitter count, one past the last emitter. It is counted in
  // nbr_parts but adds no samples: 4 detectors times 7 emitters is 28.
  EXPECT_EQ(sf.part_start[0][1], 10);
  EXPECT_EQ(sf.nbr_samples[0], 28);
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, FrontEnd1FallingRunsFixture) {
  GeometryPtr geometry = load_geometry_fixture("fe1_falling_runs.geometry");
  ASSERT_TRUE(geometry);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry.get()));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->nbr_sub_frames, 4);
  // Side-0 detectors: emitters 11 to 20 (channels 9 down to 0) fall, 21 to 31
  // rise, 32 to 41 fall again.
  const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[0];
  // A falling run starts at its last emitter and steps backwards, so the channels still rise:
  // emitter 20 has channel 0 and emitter 11 channel 9.
  EXPECT_EQ(parts_of(sf, 0), (std::vector<PartView>{{20, -1, 10}, {21, 1, 11}, {41, -1, 10}}));
  EXPECT_EQ(parts_of(sf, 1), (std::vector<PartView>{{20, -2, 5}, {22, 2, 5}, {40, -2, 5}}));
  EXPECT_EQ(parts_of(sf, 2), (std::vector<PartView>{{19, -2, 5}, {21, 2, 6}, {41, -2, 5}}));
  EXPECT_EQ(sf.nbr_samples[0], 11 * 31);
  EXPECT_EQ(sf.nbr_samples[1], 11 * 15);
  // Emitters 11 to 41 contain 16 odd and 15 even numbers, so the two halves are not equal in size.
  EXPECT_EQ(sf.nbr_samples[2], 11 * 16);
  // Side-3 detectors: three parts and the empty part at the emitter count.
  EXPECT_EQ(s->sub_frames[3].nbr_parts, 4);
  EXPECT_EQ(s->sub_frames[3].part_count[0][3], 0);
  qvtypes_scan_ic_scheme_v5_create_conversion_info(s.get());
  // The first packed sample is emitter 20 with the first detector.
  EXPECT_EQ(s->convert->packed_2_matrix_index[0][0], 20 * 42 + 0);
  // Eleven detectors are packed for emitter 20, so packed sample 11 is the first one of the next
  // emitter in the falling run, 19.
  EXPECT_EQ(s->convert->packed_2_matrix_index[0][11], 19 * 42 + 0);
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, ThreeAndFourEmitterPartsAreCountedAndConverted) {
  struct Case {
    const char *name;
    std::vector<int> channels;
    int parts;
  };
  const Case cases[] = {
      {"three parts", {0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24}, 3},
      {"four parts", {0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24, 40, 39}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FixpointPtr g = make_fixpoint(row(0, 0, 12), emitters_with_channels(c.channels), 1);
    for (int fvers : {5, 6}) {
      SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create_internal(g.get(), fvers));
      ASSERT_TRUE(s);
      const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[0];
      EXPECT_EQ(sf.nbr_parts, c.parts);
      // Every part counts: 12 detectors times every emitter of the frame.
      const int ne = static_cast<int>(c.channels.size());
      EXPECT_EQ(sf.nbr_samples[0], 12 * ne);
      // Parts with an odd number of emitters split unevenly, but the two halves together must
      // still cover each emitter once.
      EXPECT_EQ(sf.nbr_samples[1] + sf.nbr_samples[2], 12 * ne);
      EXPECT_EQ(s->nbr_samples_copy[0], 12 * ne);
      // With 11 emitters there are 264 sample bytes. Version 5 rounds 224 + 264 = 488 up to 512,
      // and version 6 gives 212 + 264 + 16 = 492, the 16 being ambient bytes and footer.
      EXPECT_EQ(sf.block_size[0], fvers == 5 ? ((224 + 2 * 12 * ne + 63) / 64) * 64 : 212 + 2 * 12 * ne + 16);
      expect_conversion_consistent(s.get());
    }
  }
  FixpointPtr g = make_fixpoint(row(0, 0, 12), emitters_with_channels({0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24, 40, 39}), 1);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
  // Steps count emitters, not channels. Channels 20, 22, 24 rise by two, yet emitters 8 to 10 are
  // taken one by one. Channels 40, 39 fall, so that part starts at emitter 12.
  EXPECT_EQ(parts_of(s->sub_frames[0], 0),
            (std::vector<PartView>{{0, 1, 4}, {7, -1, 4}, {8, 1, 3}, {12, -1, 2}}));
  EXPECT_EQ(parts_of(s->sub_frames[0], 1),
            (std::vector<PartView>{{0, 2, 2}, {6, -2, 2}, {8, 2, 2}, {12, -2, 1}}));
  EXPECT_EQ(parts_of(s->sub_frames[0], 2),
            (std::vector<PartView>{{1, 2, 2}, {7, -2, 2}, {9, 2, 1}, {11, -2, 1}}));
}

TEST(SchemeV5, SubFrameWithoutEmittersContributesNothing) {
  FixpointPtr g = make_fixpoint(concat({row(0, 0, 3), row(2, 1, 3)}), {}, 0);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create(g.get()));
  ASSERT_TRUE(s);
  for (int f = 0; f < s->nbr_sub_frames; f++) {
    EXPECT_EQ(s->sub_frames[f].nbr_parts, 0);
    EXPECT_EQ(s->sub_frames[f].nbr_samples[0], 0);
  }
  // Without emitters the matrix has no cells, so the cell loops do not run. What remains is that
  // the tables exist and each of the six detectors is packed once.
  expect_conversion_consistent(s.get());
}

TEST(SchemeV5, GeometriesTheSchemeCannotHoldAreRefused) {
  // The message is a fragment that must occur in the log, not the whole text.
  struct Case {
    const char *name;
    FixpointPtr g;
    int fvers;
    const char *message;
  };
  std::vector<Comp> six_emitters = row(2, 9, 6);
  // Two multiplexer groups on each of four sides of controller 0 and then a
  // run of controller 1: ten sub-frames where two controllers have room for eight.
  std::vector<Comp> two_groups_four_sides;
  for (int side = 0; side < 4; side++) {
    // One detector on channel 0 and one on channel 12 are enough to fill both groups. No group is
    // empty, so the refusal comes from the number of sub-frames.
    two_groups_four_sides.push_back({side, 0, 0});
    two_groups_four_sides.push_back({side, 0, 12});
  }
  two_groups_four_sides.push_back({3, 1, 0});
  two_groups_four_sides.push_back({3, 1, 12});
  // Each geometry aims at one rule. With 14 channels on controller 0 there are two groups, and a
  // controller with four channels leaves its second one empty. The thirteenth detector repeats
  // channel 3 so that the group count stays at one. The five-part geometry appears twice because
  // two different log texts are expected.
  Case cases[] = {
      {"five emitter parts",
       make_fixpoint(row(0, 0, 12), emitters_with_channels({0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24, 40, 39, 50, 51}), 1), 5,
       "Need to add support for more than 4 parts, (geometry type: 2)"},
      {"five emitter parts, message names the limit",
       make_fixpoint(row(0, 0, 12), emitters_with_channels({0, 1, 2, 3, 10, 9, 8, 7, 20, 22, 24, 40, 39, 50, 51}), 1), 6,
       "Assert 'part < SCAN_IC_MAX_NBR_EMITTER_PARTS' failed"},
      {"channel step of three", make_fixpoint(row(0, 0, 12), emitters_with_channels({0, 3, 6}), 1), 5,
       "Assert '(dir == 1) || (dir == -1) || (dir == 2) || (dir == -2)' failed"},
      {"front end 2", make_fixpoint(row(0, 0, 4), six_emitters, 2), 5, "Assert message: unsupported electronic frontend 2"},
      {"front end 0 with two groups", make_fixpoint(row(0, 0, 14), six_emitters, 0), 5,
       "Assert 's->nbr_mux_groups == 1' failed"},
      {"empty multiplexer group", make_fixpoint(concat({row(0, 0, 14), row(1, 1, 4)}), six_emitters, 1), 5,
       "Assert 'nbr_detectors_in_subframe > 0' failed"},
      {"rising ids with a gap", make_fixpoint(concat({row(0, 0, 2), row(0, 2, 2), row(1, 3, 2)}), six_emitters, 0), 5,
       "Assert 'direction == -1' failed"},
      {"falling ids with a gap", make_fixpoint(concat({row(0, 3, 2), row(1, 2, 2), row(2, 0, 2)}), row(3, 9, 6), 0), 5,
       "no detector is on scan controller 1"},
      {"more sub-frames than room", make_fixpoint(two_groups_four_sides, {}, 1), 6, "sub-frames a scheme of 2 scan"},
      {"scan controller beyond the mask", make_fixpoint(concat({row(0, 158, 2), row(1, 160, 2)}), six_emitters, 0), 5,
       "scan controller id 160 is beyond"},
      {"shared channel in version 6", make_fixpoint({{0, 0, 1}, {0, 0, 1}}, six_emitters, 0), 6,
       "share channel 1 of scan controller 0"},
      {"thirteen detectors of a group in version 5",
       make_fixpoint(concat({row(0, 0, 12), {{0, 0, 3}}}), six_emitters, 0), 5, "more than 12 detectors"},
      {"no detectors", make_fixpoint({}, six_emitters, 0), 5, "geometry has no detectors"},
      {"frame version 4", make_fixpoint(row(0, 0, 4), six_emitters, 0), 4, "Assert 'fvers >= 5' failed"},
      {"frame version 7", make_fixpoint(row(0, 0, 4), six_emitters, 0), 7, "Assert 'fvers <= 6' failed"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The log must exist before the create call to catch its message, and a new one per case keeps
    // an earlier message from satisfying a later check.
    CaptureLog log;
    SchemeV5Ptr s(qvtypes_scan_ic_scheme_v5_create_internal(c.g.get(), c.fvers));
    // The messages speak of failed asserts, but the process continues and the caller receives
    // null. EXPECT lets the remaining cases run after a failure.
    EXPECT_FALSE(s);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST(SchemeV5, FixtureGeometriesConvertBothWays) {
  for (const char *name : {"small_four_sided.geometry", "sides_48_36_48_36.geometry", "fe1_falling_runs.geometry"}) {
    SCOPED_TRACE(name);
    GeometryPtr geometry = load_geometry_fixture(name);
    ASSERT_TRUE(geometry);
    for (int fvers : {5, 6}) {
      SchemeV5Ptr s(fvers == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry.get())
                             : qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry.get()));
      ASSERT_TRUE(s);
      // In these fixtures each detector is sampled, unlike the single-controller case, where only
      // the first run is packed.
      EXPECT_EQ(s->nbr_packed_detectors, geometry->nbr_detectors);
      EXPECT_EQ(s->system_id, geometry->system_id);
      expect_blocks_contiguous(s.get());
      expect_conversion_consistent(s.get());
    }
  }
}

TEST(SchemeV5, FixtureWithAnEmptyMultiplexerGroupIsRefused) {
  // The short sides read channels 0 to 7 only, so their second group is empty.
  GeometryPtr geometry = load_geometry_fixture("two_mux_groups.geometry");
  ASSERT_TRUE(geometry);
  CaptureLog log;
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry.get()));
  EXPECT_FALSE(s);
  EXPECT_TRUE(log.contains("nbr_detectors_in_subframe > 0")) << log.text();
}

TEST(SchemeV5, TwoMultiplexerGroupsGiveOneSubFramePerGroup) {
  // Controllers 0 and 1 each read channels 0 to 15 on one side.
  FixpointPtr g = make_fixpoint(concat({row(0, 0, 16), row(2, 1, 16)}), concat({row(0, 2, 5), row(2, 2, 5)}), 1);
  SchemeV5Ptr s(qvtypes_scan_ic_scheme_v6_create(g.get()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nbr_mux_groups, 2);
  // Each controller takes two consecutive indexes, one per group: 0 and 1 for controller 0, 2 and
  // 3 for controller 1.
  ASSERT_EQ(bscix_of(s.get()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(s->sub_frames[0].nbr_detectors, 12);
  EXPECT_EQ(s->sub_frames[1].nbr_detectors, 4);
  // The first group takes channels 0 to 11, so the second one keeps the four detectors on channels
  // 12 to 15.
  EXPECT_EQ(slots_of(s->sub_frames[1]), (std::vector<int>{12, 13, 14, 15}));
  EXPECT_EQ(s->sub_frames[0].order, 0);
  EXPECT_EQ(s->sub_frames[1].order, 1);
  // The mask has a bit per controller and not per sub-frame, so four sub-frames on controllers 0
  // and 1 set just two bits.
  EXPECT_EQ(s->scan_ic_mask[0], 3u);
  EXPECT_EQ(s->bscix_mask, 3);
  expect_blocks_contiguous(s.get());
  expect_conversion_consistent(s.get());
}

}  // namespace
