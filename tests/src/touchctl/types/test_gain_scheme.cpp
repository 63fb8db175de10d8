/*
 * Checks how a gain scheme is created, filled by a simple or corner-aligned plan, and converted
 * from a packed version-2 record. The plan tests build a geometry first, because its emitters set
 * the number of scans and its ids the number of scan controllers, then create a scheme and apply a
 * plan to it. Refused calls are checked through the captured log and, where a scheme already
 * exists, through its unchanged contents.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"

namespace {

// A frame with the given emitters per side and detectors opposite every
// emitter side; scan controllers 0 .. scan_ics - 1.
GeometryPtr frame(const std::vector<int> &emitters_per_side, int scan_ics = 4) {
  std::vector<int> detectors_per_side(4, 0);
  // Side s faces side (s + 2) % 4, so {0, 20, 0, 0} puts four detectors on side 3 and none
  // elsewhere.
  for (int s = 0; s < 4; s++)
    if (emitters_per_side[s]) detectors_per_side[(s + 2) % 4] = 4;
  int ne = 0, nd = 0;
  for (int s = 0; s < 4; s++) {
    ne += emitters_per_side[s];
    nd += detectors_per_side[s];
  }
  GeometryPtr g(qvtypes_geometry_create(nd, ne));
  g->display_width = 100;
  g->display_height = 50;
  for (int k = 0; k < 2; k++) {
    const std::vector<int> &per_side = k == 0 ? emitters_per_side : detectors_per_side;
    qvtypes_geometry_component_t *c = k == 0 ? g->emitters : g->detectors;
    // i runs on across the sides while j restarts, so the components of one side lie together and
    // the sides follow in order.
    int i = 0;
    for (int s = 0; s < 4; s++)
      for (int j = 0; j < per_side[s]; j++, i++) {
        float t = (j + 0.5f) / per_side[s];
        // The walk goes round the 100 by 50 display, 5 units outside it: side 0 at y = -5 with x
        // rising, side 1 at x = 105 with y rising, sides 2 and 3 back the other way.
        float x = s == 0 ? 100 * t : s == 1 ? 105 : s == 2 ? 100 * (1 - t) : -5;
        float y = s == 0 ? -5 : s == 1 ? 50 * t : s == 2 ? 55 : 50 * (1 - t);
        c[i] = {x, y, s, s, j, (i % scan_ics), j % 12, 1};
      }
  }
  // The side starts depend on the sides just written, so this has to follow the loops.
  qvtypes_geometry_update_side_starts(g.get());
  return g;
}

// Copies just the phases in use, so comparing the vectors also checks the number of phases.
std::vector<int> ends_of(const qvtypes_scan_ic_gain_scheme_t *s) {
  return std::vector<int>(s->last_scan, s->last_scan + s->nbr_gain_phases);
}

TEST(GainScheme, CreateGivesOnePhaseOverAllScans) {
  GeometryPtr g = frame({48, 36, 48, 36}, 15);
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->valid, 1);
  // One scan per emitter: 48 + 36 + 48 + 36 = 168, which makes 167 the last scan.
  EXPECT_EQ(s->nbr_scans, 168u);
  EXPECT_EQ(s->nbr_scan_ics, 15);
  EXPECT_EQ(ends_of(s.get()), std::vector<int>{167});
  EXPECT_EQ(s->gain[0][14][11], 0);
}

TEST(GainScheme, CreateRefusesGeometriesOutsideTheScheme) {
  struct Case {
    const char *name;
    GeometryPtr g;
    const char *message;
  };
  GeometryPtr no_ids = frame({4, 0, 0, 0});
  for (int i = 0; i < no_ids->nbr_emitters; i++) no_ids->emitters[i].scan_ic_id = -1;
  for (int i = 0; i < no_ids->nbr_detectors; i++) no_ids->detectors[i].scan_ic_id = -1;
  GeometryPtr many = frame({4, 0, 0, 0});
  many->emitters[2].scan_ic_id = 160;  // 161 scan controllers
  GeometryPtr no_emitters(qvtypes_geometry_create(2, 0));
  // Detector ids count too: id 3 gives four controllers, so the missing emitters are what gets
  // refused.
  no_emitters->detectors[1].scan_ic_id = 3;
  Case cases[] = {
      {"no scan controller", std::move(no_ids), "Assert 'nbr_scan_ics > 0'"},
      {"161 scan controllers", std::move(many), "161 scan controllers"},
      {"no emitters", std::move(no_emitters), "Assert 'nbr_scans > 0'"},
  };
  for (Case &c : cases) {
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_gain_scheme_create(c.g.get()), nullptr) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
  }
  GeometryPtr most = frame({4, 0, 0, 0});
  // The upper limit: the count is the highest id plus one, here 160.
  most->emitters[2].scan_ic_id = 159;
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(most.get()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nbr_scan_ics, 160);
}

TEST(GainScheme, SimplePlans) {
  GeometryPtr g168 = frame({48, 36, 48, 36}, 4);
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g168.get()));
  ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_simple(s.get(), 6, 1, 0));
  EXPECT_EQ(ends_of(s.get()), std::vector<int>{167});
  for (int ic = 0; ic < 4; ic++)
    for (int ch = 0; ch < 12; ch++) ASSERT_EQ(s->gain[0][ic][ch], 6);
  EXPECT_EQ(s->gain[0][4][0], 0);  // beyond the scheme's scan controllers

  GeometryPtr g100 = frame({30, 20, 30, 20}, 3);
  GainSchemePtr t(qvtypes_scan_ic_gain_scheme_create(g100.get()));
  ASSERT_EQ(t->nbr_scans, 100u);
  // The last 8 scans become a phase of their own with gain 0. The other 92 split into four phases
  // of 23, ending at 22, 45, 68 and 91.
  ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_simple(t.get(), 3, 4, 8));
  EXPECT_EQ(t->nbr_gain_phases, 5);
  EXPECT_EQ(ends_of(t.get()), (std::vector<int>{22, 45, 68, 91, 99}));
  for (int p = 0; p < 4; p++) EXPECT_EQ(t->gain[p][2][11], 3) << p;
  EXPECT_EQ(t->gain[4][0][0], 0);

  // 24 phases fit here because no second scans need one. 100 does not divide by 24, yet the last
  // phase still has to end at scan 99.
  ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_simple(t.get(), 1, 24, 0));
  EXPECT_EQ(t->nbr_gain_phases, 24);
  EXPECT_EQ(t->last_scan[23], 99);
}

TEST(GainScheme, SimpleRejectsArgumentsAndKeepsTheScheme) {
  GeometryPtr g = frame({30, 20, 30, 20}, 3);
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
  // Two phases with gain 2 differ from the state after creation, so a reset would be noticed as
  // well as a partial change.
  ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_simple(s.get(), 2, 2, 0));
  const std::vector<int> before = ends_of(s.get());
  struct Case {
    int gain, phases, second;
    const char *expr;
  };
  // The row with 24 phases and one second scan needs 25 phases in total, one too many. The last
  // row leaves no scan for the first phases. The texts are the asserted expressions, so rewording
  // a condition changes them.
  const Case cases[] = {
      {7, 1, 0, "gain <= SCAN_IC_GAIN_MAX"},
      {1, 24, 1, "gain_phases > 0 && gain_phases <= max_phase"},
      {1, 0, 0, "gain_phases > 0 && gain_phases <= max_phase"},
      {1, 25, 0, "gain_phases > 0 && gain_phases <= max_phase"},
      {1, 1, 100, "nbr_second_scans < s->nbr_scans"},
  };
  for (const Case &c : cases) {
    CaptureLog log;
    EXPECT_FALSE(qvtypes_scan_ic_gain_scheme_simple(s.get(), c.gain, c.phases, c.second)) << c.expr;
    EXPECT_TRUE(log.contains(std::string("Assert '") + c.expr + "' failed")) << log.text();
    EXPECT_EQ(ends_of(s.get()), before);
    EXPECT_EQ(s->gain[0][0][0], 2);
  }
}

TEST(GainScheme, CornerAlignedPlans) {
  struct Case {
    std::vector<int> sides;
    int pair_aligned;
    std::vector<int> ends;
  };
  // Five phases per side, the shorter ones at the corners: 48 emitters split into 8, 10, 12, 10, 8
  // and 36 into 6, 8, 8, 8, 6.
  const std::vector<int> ends_48_36 = {7,   17,  29,  39,  47,  53,  61,  69,  77,  83,
                                       91,  101, 113, 123, 131, 137, 145, 153, 161, 167};
  // Pair alignment lowers an even end by one, so scans 2n and 2n + 1 share a phase: 4 becomes 3,
  // while 29 stays. The 48/36 ends are odd already, so both settings agree. The lone side of 20
  // gets three phases of 3, 14 and 3 scans, and empty sides get none.
  const Case cases[] = {
      {{48, 36, 48, 36}, 0, ends_48_36},
      {{48, 36, 48, 36}, 1, ends_48_36},
      {{30, 24, 30, 24}, 0, {4, 10, 18, 24, 29, 33, 38, 44, 49, 53, 58, 64, 72, 78, 83, 87, 92, 98, 103, 107}},
      {{30, 24, 30, 24}, 1, {3, 9, 17, 23, 29, 33, 37, 43, 49, 53, 57, 63, 71, 77, 83, 87, 91, 97, 103, 107}},
      {{0, 20, 0, 0}, 0, {2, 16, 19}},
  };
  for (const Case &c : cases) {
    GeometryPtr g = frame(c.sides, 5);
    GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
    ASSERT_TRUE(s);
    CaptureLog log;
    ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_corner_aligned(s.get(), g.get(), 4, c.pair_aligned)) << log.text();
    EXPECT_EQ(ends_of(s.get()), c.ends) << c.sides[0] << "/" << c.pair_aligned;
    for (int p = 0; p < s->nbr_gain_phases; p++)
      for (int ic = 0; ic < 5; ic++) ASSERT_EQ(s->gain[p][ic][7], 4);
    EXPECT_EQ(s->gain[0][5][0], 0);
  }
}

TEST(GainScheme, CornerAlignedOnTheFixtureFrame) {
  GeometryPtr g = load_geometry_fixture("sides_48_36_48_36.geometry");
  ASSERT_TRUE(g);
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nbr_scan_ics, 15);
  ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_corner_aligned(s.get(), g.get(), 6, 0));
  EXPECT_EQ(s->nbr_gain_phases, 20);
  EXPECT_EQ(s->last_scan[19], 167);
}

TEST(GainScheme, CornerAlignedRefusals) {
  struct Case {
    const char *name;
    std::vector<int> sides;
    int pair_aligned;
    const char *message;
  };
  // The accepted plans start with a sixth of the side, rounded down: 48 gives 8 scans, 20 gives 3.
  // Five emitters would give 0. Eight give one scan, ending at 0, which pair alignment would lower
  // to -1. In the second row side 0 is long enough, so a refusal at side 1 must leave no trace of
  // side 0 in the scheme.
  const Case cases[] = {
      {"side of five emitters", {5, 0, 0, 0}, 0, "side 0 has 5 emitters, fewer than six"},
      {"later short side", {30, 3, 30, 24}, 0, "side 1 has 3 emitters, fewer than six"},
      {"pair-aligned end before scan 0", {8, 0, 0, 0}, 1, "refused"},
  };
  for (const Case &c : cases) {
    GeometryPtr g = frame(c.sides, 2);
    GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
    ASSERT_TRUE(s);
    CaptureLog log;
    EXPECT_FALSE(qvtypes_scan_ic_gain_scheme_corner_aligned(s.get(), g.get(), 6, c.pair_aligned)) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
    EXPECT_EQ(s->last_scan[0], static_cast<int>(s->nbr_scans) - 1) << "unchanged";
    EXPECT_EQ(s->nbr_gain_phases, 1);
  }
  // A geometry the fixed-point side refuses gives no plan.
  GeometryPtr g = frame({8, 0, 0, 0}, 2);
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_create(g.get()));
  // The emitters on side 0 face side 2, so moving the detectors to side 3 leaves nothing opposite
  // them.
  for (int i = 0; i < g->nbr_detectors; i++) g->detectors[i].side = 3;
  CaptureLog log;
  EXPECT_FALSE(qvtypes_scan_ic_gain_scheme_corner_aligned(s.get(), g.get(), 6, 0));
  EXPECT_TRUE(log.contains("no corner-aligned gain plan")) << log.text();
}

// Builds a packed record: 4 header bytes, 24 phase ends and 24 * 16 * 12 gains, 4636 bytes in
// total. The whole table is filled whatever counts the header gives, so a test can also reach
// entries beyond them.
std::vector<uint8_t> v2_record(uint8_t phases, uint8_t scan_ics) {
  std::vector<uint8_t> r(qvtypes_scan_ic_gain_scheme_v2_size(), 0);
  r[0] = 1;
  r[1] = 200;
  r[2] = phases;
  r[3] = scan_ics;
  for (int p = 0; p < 24; p++) {
    r[4 + p] = static_cast<uint8_t>(8 * p + 7);
    // Modulo 7 keeps the codes within 0 to 6. Phase 1, controller 1, channel 3 is byte 28 + 17 *
    // 12 + 3 = 235 and holds 5.
    for (int ic = 0; ic < 16; ic++)
      for (int ch = 0; ch < 12; ch++) r[28 + (p * 16 + ic) * 12 + ch] = static_cast<uint8_t>((p + ic + ch) % 7);
  }
  return r;
}

TEST(GainScheme, Version2RecordConvertsEveryPhase) {
  EXPECT_EQ(qvtypes_scan_ic_gain_scheme_v2_size(), 4636u);
  std::vector<uint8_t> bytes = v2_record(24, 16);
  qvtypes_scan_ic_gain_scheme_v2_t *r = qvtypes_scan_ic_gain_scheme_load_v2(bytes.data());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(0, memcmp(r, bytes.data(), bytes.size()));
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_convert(r));
  // Freed before the scheme is read, so the conversion must not keep pointers into the record.
  free(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->valid, 1);
  EXPECT_EQ(s->nbr_scans, 200u);
  EXPECT_EQ(s->nbr_gain_phases, 24);
  EXPECT_EQ(s->nbr_scan_ics, 16);
  for (int p = 0; p < 24; p++) {
    EXPECT_EQ(s->last_scan[p], 8 * p + 7) << p;
    for (int ic = 0; ic < 16; ic++)
      for (int ch = 0; ch < 12; ch++) ASSERT_EQ(s->gain[p][ic][ch], (p + ic + ch) % 7) << p << "/" << ic;
    EXPECT_EQ(s->gain[p][16][0], 0);
  }
}

TEST(GainScheme, Version2RecordsRejected) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  std::vector<uint8_t> invalid = v2_record(2, 2);
  invalid[0] = 0;
  std::vector<uint8_t> bad_gain = v2_record(2, 2);
  // 7 is the first code out of range, placed in the last phase and controller that this record
  // uses.
  bad_gain[28 + (1 * 16 + 1) * 12 + 3] = 7;
  Case cases[] = {
      {"not valid", invalid, "Assert 's_v2->valid' failed"},
      {"25 phases", v2_record(25, 2), "Assert 's_v2->nbr_gain_phases <= SCAN_IC_MAX_GAIN_PHASES' failed"},
      {"17 scan controllers", v2_record(2, 17), "Assert 's_v2->nbr_scan_ics <= SCAN_IC_GAIN_V2_SCAN_ICS' failed"},
      {"gain code 7", bad_gain, "phase 1, scan controller 1, channel 3 has gain 7"},
  };
  for (Case &c : cases) {
    CaptureLog log;
    auto *r = reinterpret_cast<const qvtypes_scan_ic_gain_scheme_v2_t *>(c.bytes.data());
    EXPECT_EQ(qvtypes_scan_ic_gain_scheme_convert(r), nullptr) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
  }
  // Gains beyond the phases and controllers in use are not looked at.
  std::vector<uint8_t> unused = v2_record(2, 2);
  // Phase 5 and controller 9 lie outside the two by two in use, so even 0xFF must not stop the
  // conversion.
  unused[28 + (5 * 16 + 9) * 12] = 0xFF;
  GainSchemePtr s(qvtypes_scan_ic_gain_scheme_convert(reinterpret_cast<const qvtypes_scan_ic_gain_scheme_v2_t *>(unused.data())));
  EXPECT_TRUE(s);
}

}  // namespace
