/*
 * Checks the integer trigonometry and the fixed-point form of a geometry that relies on it.
 * Lengths are Q8, 256 units to the millimetre; angles, sines and line directions are Q12, so pi is
 * 12868 and a quarter turn 6434. Creating a geometry converts and range-checks the description and
 * derives layout, component box and bounds. Scan-line arrays and the refraction table come later,
 * from qvtypes_fixpoint_geometry_update_ed_offset, while the built-in default already has them.
 * Expected values are exact where rounding is part of the contract and carry a tolerance where
 * results are compared with floating point.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"

namespace {

// ---------------------------------------------------------------------------
// Trigonometry

TEST(FixpointTrig, GivenValues) {
  // The arguments are x first, then y, the reverse of std::atan2. So (3, 4) is the angle of 4/3,
  // 0.9273 rad or 3798 units; swapped it would be about 2636.
  EXPECT_EQ(fixpoint_atan2(1, 1), 3217);
  EXPECT_EQ(fixpoint_atan2(-7, 0), 12868);
  EXPECT_EQ(fixpoint_atan2(5, 0), 0);
  EXPECT_EQ(fixpoint_atan2(0, -3), -6434);
  EXPECT_EQ(fixpoint_atan2(0, 3), 6434);
  EXPECT_EQ(fixpoint_atan2(3, 4), 3798);
  // Arguments beyond +-4096, which is +-1.0 in Q12, are clamped rather than refused, so a sine
  // that rounding pushed to 4097 still gives a quarter turn.
  EXPECT_EQ(fixpoint_asin(4097), 6434);
  EXPECT_EQ(fixpoint_asin(-5000), -6434);
  EXPECT_EQ(fixpoint_asin(4096), 6434);
  EXPECT_EQ(fixpoint_sin(6434), 4096);
  // 3217 is pi/4 in Q12, and 0.7071 * 4096 is 2896.3.
  EXPECT_EQ(fixpoint_sin(3217), 2896);
  EXPECT_EQ(fixpoint_sin(12868), 0);
  EXPECT_EQ(fixpoint_sin(0), 0);
  EXPECT_EQ(fixpoint_cos(0), 4096);
  // The argument is a ratio in Q12, so 1 << 24 stands for 4096.0, where the result has already
  // reached pi/2.
  EXPECT_EQ(fixpoint_atan(1 << 24), 6434);
  EXPECT_EQ(fixpoint_atan(0), 0);
}

TEST(FixpointTrig, SymmetriesHoldExactly) {
  // The range spans about three full turns of 25736 units, so the reduction of large angles is
  // covered on both sides of zero. Exact equality needs rounding that treats positive and negative
  // values alike.
  for (int32_t x = -40000; x <= 40000; x += 7) {
    ASSERT_EQ(fixpoint_sin(x + 12868), -fixpoint_sin(x)) << x;
    ASSERT_EQ(fixpoint_sin(-x), -fixpoint_sin(x)) << x;
    ASSERT_EQ(fixpoint_cos(x), fixpoint_sin(x + 6434)) << x;
  }
  // Running to 5000 takes in the clamped part above 4096 as well.
  for (int32_t v = 0; v <= 5000; v++) ASSERT_EQ(fixpoint_asin(-v), -fixpoint_asin(v)) << v;
  for (int32_t r = 0; r <= (1 << 25); r += 4093) ASSERT_EQ(fixpoint_atan(-r), -fixpoint_atan(r)) << r;
  // Extreme arguments stay defined.
  EXPECT_LE(std::abs(fixpoint_sin(INT32_MAX)), 4096);
  // A quarter turn added to INT32_MAX does not fit in int32_t, so the cosine cannot form its
  // shifted angle in plain 32-bit arithmetic.
  EXPECT_LE(std::abs(fixpoint_cos(INT32_MAX)), 4096);
  // INT32_MIN has no positive counterpart in int32_t, so odd symmetry cannot be had by simply
  // negating this argument.
  EXPECT_EQ(fixpoint_atan(INT32_MIN), -6434);
  EXPECT_EQ(fixpoint_asin(INT32_MIN), -6434);
}

TEST(FixpointTrig, WithinOneUnitOfTheStandardLibrary) {
  for (int32_t a = -30000; a <= 30000; a++) {
    double exact = 4096.0 * std::sin(a / 4096.0);
    ASSERT_LE(std::fabs(fixpoint_sin(a) - exact), 1.0) << a;
    ASSERT_LE(std::fabs(fixpoint_cos(a) - 4096.0 * std::cos(a / 4096.0)), 1.0) << a;
  }
  for (int32_t v = -4096; v <= 4096; v++)
    ASSERT_LE(std::fabs(fixpoint_asin(v) - 4096.0 * std::asin(v / 4096.0)), 1.0) << v;
  // Takes each ratio up to 70000 and then steps by about a thousandth. The end point 1 << 24 is
  // left out: the function returns 6434 there, while the exact value is about 6432.98, just over
  // one unit away.
  for (int64_t r = 0; r < (1 << 24); r = r < 70000 ? r + 1 : r + r / 1000) {
    ASSERT_LE(std::fabs(fixpoint_atan(static_cast<int32_t>(r)) - 4096.0 * std::atan(r / 4096.0)), 1.0) << r;
  }
  for (int x = -300; x <= 300; x += 3) {
    for (int y = -300; y <= 300; y += 5) {
      // std::atan2 takes y first, so the order differs from the call on the next line.
      double exact = 4096.0 * std::atan2(y, x);
      int32_t got = fixpoint_atan2(x, y);
      ASSERT_LE(got, 12868);
      ASSERT_GE(got, -12868);
      if (y == 0) continue;  // y = 0 gives 0 or pi by definition
      ASSERT_LE(std::fabs(got - exact), 2.0) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------
// Create: counts, layout, box and bounds

TEST(FixpointGeometry, CountsAbove256AreRefused) {
  {
    // Four sides of 64 give 256 components, the highest count whose indices 0 to 255 fit in a
    // byte. One more on a side makes 257 and is refused.
    GeometryPtr g = frame_geometry({64, 64, 64, 64}, {64, 64, 64, 64});
    FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->nbr_emitters, 256);
  }
  struct Case {
    std::vector<int> e, d;
    // The text of the failed condition as the assert prints it. Rewording that condition in the
    // create function breaks this test even if the behaviour stays the same.
    const char *message, *expr;
  };
  const Case cases[] = {
      {{65, 64, 64, 64}, {64, 64, 64, 64}, "Assert message: nbr_emitters 257",
       "geometry->nbr_emitters <= COMPONENT_INDEX_MAX + 1"},
      {{64, 64, 64, 64}, {64, 64, 65, 64}, "Assert message: nbr_detectors 257",
       "geometry->nbr_detectors <= COMPONENT_INDEX_MAX + 1"},
  };
  for (const Case &c : cases) {
    GeometryPtr g = frame_geometry(c.e, c.d);
    CaptureLog log;
    EXPECT_EQ(qvtypes_fixpoint_geometry_create(g.get()), nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains(std::string("Assert '") + c.expr + "'")) << log.text();
  }
}

TEST(FixpointGeometry, LayoutClasses) {
  struct Case {
    const char *name;
    std::vector<int> e, d;
    // The class depends on which sides are populated, not on how many components they hold.
    // Opposite sides differ by 2 modulo 4, so side 3 faces (3 + 2) & 3 = 1; emitters on side 0
    // with detectors just on side 1 fail because side 2 is empty.
    int layout;  // -1: refused
    const char *expr;
  };
  const Case cases[] = {
      {"all four sides both", {4, 2, 4, 2}, {4, 2, 4, 2}, 0, nullptr},
      {"emitters 0,1 detectors 2,3", {4, 2, 0, 0}, {0, 0, 4, 2}, 1, nullptr},
      {"emitters 0 detectors 2", {4, 0, 0, 0}, {0, 0, 4, 0}, 2, nullptr},
      {"both on sides 0 and 2", {4, 0, 4, 0}, {4, 0, 4, 0}, 3, nullptr},
      {"both on sides 1 and 3", {0, 2, 0, 2}, {0, 2, 0, 2}, 3, nullptr},
      {"emitters 0,1,3 detectors 1,2,3", {4, 2, 0, 2}, {0, 2, 4, 2}, 4, nullptr},
      {"no detectors opposite", {4, 0, 0, 0}, {0, 2, 0, 0}, -1, "g->nbr_detectors_per_side[(n + 2) & 3] > 0"},
      {"three and three, no side both", {4, 2, 0, 0}, {0, 2, 4, 2}, -1, "0"},
      {"emitters only", {4, 0, 0, 0}, {0, 0, 4, 0}, 2, nullptr},
      {"no components", {0, 0, 0, 0}, {0, 0, 0, 0}, -1, "0"},
      {"both on 0 and 2, detectors on 1", {4, 0, 4, 0}, {4, 2, 4, 0}, -1, "0"},
  };
  for (const Case &c : cases) {
    GeometryPtr g = frame_geometry(c.e, c.d);
    CaptureLog log;
    FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
    if (c.layout < 0) {
      EXPECT_FALSE(f) << c.name;
      EXPECT_TRUE(log.contains(std::string("Assert '") + c.expr + "' failed")) << c.name << log.text();
    } else {
      ASSERT_TRUE(f) << c.name << log.text();
      EXPECT_EQ(f->layout, c.layout) << c.name;
    }
  }
}

TEST(FixpointGeometry, ValuesAreRefusedOnlyWhenTheirFixedPointFormDoesNotFit) {
  // 8388607.5 mm is the largest length whose Q8 form is a signed 32-bit value,
  // -8388608 mm the smallest; the window width also enters a Q12 table.
  struct Case {
    const char *name;
    // Changes a field or two of an otherwise valid geometry, so a refusal can be traced to that
    // change.
    std::function<void(qvtypes_geometry_t *)> set;
    const char *refusal;  // nullptr: accepted
  };
  const char *range = "outside the fixed-point range";
  // In Q8, 8388607.5 becomes 2147483520 and still fits, while 8388608 becomes 2^31 and does not.
  // The Q12 limit is lower: 524288 * 4096 is 2^31. A display width that fits can still fail
  // through its bounds, as 2147483520 + 2918 = 2147486438 exceeds INT32_MAX.
  const Case cases[] = {
      {"x NaN", [](qvtypes_geometry_t *g) { g->emitters[3].x = NAN; }, range},
      {"x infinite", [](qvtypes_geometry_t *g) { g->emitters[3].x = INFINITY; }, range},
      {"x largest", [](qvtypes_geometry_t *g) { g->emitters[3].x = 8388607.5f; }, nullptr},
      {"x one above", [](qvtypes_geometry_t *g) { g->emitters[3].x = 8388608.0f; }, "x = 8.38861e+06 is outside"},
      {"x smallest", [](qvtypes_geometry_t *g) { g->emitters[3].x = -8388608.0f; }, nullptr},
      {"x one below", [](qvtypes_geometry_t *g) { g->detectors[0].y = -8388609.0f; }, "y = -8.38861e+06 is outside"},
      {"display 30 m", [](qvtypes_geometry_t *g) { g->display_width = 30000.0f; }, nullptr},
      {"display 8388 m", [](qvtypes_geometry_t *g) { g->display_height = 8388000.0f; }, nullptr},
      {"display whose bounds do not fit", [](qvtypes_geometry_t *g) { g->display_width = 8388607.5f; },
       "bounds entry 2 = 2147486438"},
      {"display corner beyond the range",
       [](qvtypes_geometry_t *g) {
         // Offset and width each fit, but their sum of 8389000 mm does not, so the corner has to
         // be checked separately.
         g->display_offset_x = 8388000.0f;
         g->display_width = 1000.0f;
       },
       "display_offset_x + display_width"},
      {"refractive index 1500", [](qvtypes_geometry_t *g) { g->sealing_window_refractive_index = 1500.0f; }, nullptr},
      {"refractive index largest",
       [](qvtypes_geometry_t *g) { g->sealing_window_refractive_index = 8388607.5f; }, nullptr},
      {"window 1.5 m", [](qvtypes_geometry_t *g) { g->sealing_window_width_mm = 1500.0f; }, nullptr},
      {"window largest in Q12", [](qvtypes_geometry_t *g) { g->sealing_window_width_mm = 524287.5f; }, nullptr},
      {"window one above in Q12", [](qvtypes_geometry_t *g) { g->sealing_window_width_mm = 524288.0f; },
       "sealing_window_width_mm = 524288 is outside"},
      {"back-off 40 m", [](qvtypes_geometry_t *g) { g->emitter_backoff_mm = 40000.0f; }, nullptr},
      {"back-off largest", [](qvtypes_geometry_t *g) { g->detector_backoff_mm = 8388607.5f; }, nullptr},
      {"back-off beyond", [](qvtypes_geometry_t *g) { g->detector_backoff_mm = -1e9f; }, "detector_backoff_mm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2});
    // A window with thickness and an index other than 1 makes the line computation below go
    // through real refraction.
    g->sealing_window_width_mm = 5.0f;
    g->sealing_window_refractive_index = 1.5f;
    c.set(g.get());
    CaptureLog log;
    FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
    if (c.refusal) {
      EXPECT_FALSE(f);
      EXPECT_TRUE(log.contains(c.refusal)) << log.text();
      continue;
    }
    ASSERT_TRUE(f) << log.text();
    // The scan lines of an accepted geometry are computed without overflow
    // (the sanitizers watch) and with a direction of unit length.
    qvtypes_fixpoint_geometry_update_ed_offset(f.get());
    // Pair arrays are row-major by emitter: index = emitter * nbr_detectors + detector. The two
    // components must lie on different sides, since a same-side pair holds no line.
    const int pair = 4 * f->nbr_detectors + 8;  // emitter 4 (side 1), detector 8 (side 2)
    // The direction is a unit vector in Q12, so its length is 4096 apart from the rounding of its
    // two parts.
    const double len = std::hypot(f->scanline_direction[pair][0], f->scanline_direction[pair][1]);
    EXPECT_NEAR(len, 4096.0, 4.0);
  }
  {
    // The Q8 form of the largest and smallest accepted lengths.
    GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2});
    g->emitters[0].x = 8388607.5f;
    g->emitters[1].x = -8388608.0f;
    FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->emitters[0].x, 2147483520);
    // In single precision the 0.5 added before truncation is lost at this size, which leaves
    // INT32_MIN. The same sum in double would give -2147483647.
    EXPECT_EQ(f->emitters[1].x, INT32_MIN);
  }
}

// Conversion is v * 256 + 0.5 truncated toward zero, which rounds positive values to nearest but
// moves exact negative ones up by a unit. The expected numbers depend on this, so a switch to a
// symmetric rounding function would change them.
TEST(FixpointGeometry, CopiesFieldsInQ8) {
  GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2});
  g->system_id = 0x1234;
  g->electronic_frontend = 1;
  g->display_offset_x = -1.0f;
  g->display_offset_y = 2.5f;
  g->sealing_window_width_mm = 5.0f;
  g->sealing_window_refractive_index = 1.484f;
  g->emitter_backoff_mm = 1.3f;
  g->detector_backoff_mm = 1.0f;
  g->emitters[1].scan_ic_id = 0x1FF;  // low byte kept
  g->emitters[1].x = -27.15625f;      // -6952 / 256: (v * 256 + 0.5) truncates to -6951
  FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->system_id, 0x1234u);
  EXPECT_EQ(f->electronic_frontend, 1u);
  EXPECT_EQ(f->display[0], -255);  // -256 + 0.5 truncated toward zero
  EXPECT_EQ(f->display[1], 640);
  EXPECT_EQ(f->display[2], 25600);
  // The sum is formed in millimetres and converted once. Adding the converted parts would give
  // -255 + 25600 = 25345, one unit more.
  EXPECT_EQ(f->display_corners[2][0], 25344);  // Q8(-1 + 100)
  EXPECT_EQ(f->display_corners[2][1], 13440);  // Q8(2.5 + 50)
  EXPECT_EQ(f->sealing_window_width, 1280);
  // 1.484 * 256 is 379.9, and adding 0.5 before truncation gives 380. In the same way the 1.3 mm
  // back-off goes from 332.8 to 333.
  EXPECT_EQ(f->sealing_window_refractive_index, 380);
  EXPECT_EQ(f->emitter_backoff, 333);
  EXPECT_EQ(f->detector_backoff, 256);
  EXPECT_EQ(f->emitters[1].scan_ic_id, 0xFF);
  EXPECT_EQ(f->emitters[1].x, -6951);
  EXPECT_EQ(std::vector<int>(f->nbr_emitters_per_side, f->nbr_emitters_per_side + 4),
            (std::vector<int>{4, 2, 4, 2}));
  // Three entries are enough, because side 3 ends at nbr_emitters - 1.
  EXPECT_EQ(std::vector<int>(f->last_emitter_of_side, f->last_emitter_of_side + 3), (std::vector<int>{3, 5, 9}));
}

TEST(FixpointGeometry, LastIndexOfSides) {
  GeometryPtr g = frame_geometry({10, 0, 0, 6}, {0, 6, 10, 0});
  FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->layout, 1);
  // Each entry is the running count minus one, so an empty side repeats the value before it: 10,
  // 0, 0 gives 9, 9, 9.
  EXPECT_EQ(std::vector<int>(f->last_emitter_of_side, f->last_emitter_of_side + 3), (std::vector<int>{9, 9, 9}));
  // An empty side 0 gives -1, so the field must be signed. A loop from the previous entry plus one
  // up to the current entry then runs zero times for an empty side.
  EXPECT_EQ(std::vector<int>(f->last_detector_of_side, f->last_detector_of_side + 3), (std::vector<int>{-1, 5, 15}));
}

TEST(FixpointGeometry, ComponentBoxTakesSideMeansOrExtremes) {
  // The box entries are x minimum, y minimum, x maximum and y maximum. With all four sides
  // populated, each comes from the mean position of the row on that side.
  GeometryPtr all = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2}, 100, 50, 5);
  FixpointPtr f(qvtypes_fixpoint_geometry_create(all.get()));
  ASSERT_TRUE(f);
  EXPECT_EQ(std::vector<int>(f->component_box, f->component_box + 4),
            (std::vector<int>{-1279, -1279, 105 * 256, 55 * 256}));  // Q8(-5) is -1279

  // Emitters on side 0 only, detectors on side 2 only: x extremes of all components.
  GeometryPtr two = frame_geometry({4, 0, 0, 0}, {0, 0, 4, 0}, 100, 50, 5);
  FixpointPtr t(qvtypes_fixpoint_geometry_create(two.get()));
  ASSERT_TRUE(t);
  // Sides 1 and 3 are empty and have no mean x, so the outermost components stand in: 12.5 * 256
  // is 3200, and 87.5 * 256 is 22400.
  EXPECT_EQ(t->component_box[0], 3200);           // smallest x: 12.5 mm
  EXPECT_EQ(t->component_box[1], -1279);          // side 0 mean y
  EXPECT_EQ(t->component_box[2], 87 * 256 + 128); // largest x: 87.5 mm
  EXPECT_EQ(t->component_box[3], 55 * 256);       // side 2 mean y
}

// Each bound is the outer one of two candidates: the component box moved in by 1280, or the
// display grown by 2918. At margin 20 the box gives x_min = -5119 + 1280 = -3839, which lies
// outside -2918 and wins. At margin 5 it gives -1279 + 1280 = 1, so the display's -2918 is used.
TEST(FixpointGeometry, BoundsAroundDisplayOrInsideFarRows) {
  struct Case {
    float margin;
    int x_min, y_min, x_max, y_max;
  };
  const Case cases[] = {
      {20, -5119 + 1280, -5119 + 1280, 120 * 256 - 1280, 70 * 256 - 1280},  // Q8(-20) is -5119
      {5, -2918, -2918, 100 * 256 + 2918, 50 * 256 + 2918},
  };
  for (const Case &c : cases) {
    GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2}, 100, 50, c.margin);
    FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
    ASSERT_TRUE(f);
    const int *b = f->bounds;
    EXPECT_EQ(b[0], c.x_min) << c.margin;
    EXPECT_EQ(b[1], c.y_min) << c.margin;
    EXPECT_EQ(b[2], c.x_max) << c.margin;
    EXPECT_EQ(b[3], c.y_max) << c.margin;
    // The remaining entries are derived from the first four: width, height and then the centre,
    // from which the scan-line offsets are measured.
    EXPECT_EQ(b[4], c.x_max - c.x_min);
    EXPECT_EQ(b[5], c.y_max - c.y_min);
    EXPECT_EQ(b[6], (c.x_min + c.x_max) / 2);
    EXPECT_EQ(b[7], (c.y_min + c.y_max) / 2);
  }
}

// ---------------------------------------------------------------------------
// Scan lines

TEST(FixpointGeometry, LineResidualWithoutShift) {
  // The table is indexed by signed incidence, so callers pass a pointer to its middle. Entry 4096
  // is normal incidence, and negative indices reach back into the first half.
  std::vector<int32_t> table(FIXPOINT_REFRACTION_TABLE_SIZE, 0);
  const int32_t *t = table.data() + 4096;
  const int32_t n0[2] = {0, 256}, n2[2] = {0, -256};
  // Vertical line x = 10 mm: normal angle 0, both ends project to 10 mm.
  const int32_t pe[2] = {2560, -5000}, pd[2] = {2560, 7000};
  int32_t m = 0;
  // The residual is the emitter end's projection on the line normal minus the detector end's. At
  // angle 0 the normal is the x axis, so the differing y values of -5000 and 7000 do not matter.
  EXPECT_EQ(line_offset_residual(t, pe, pd, n0, n2, 0, &m), 0);
  EXPECT_EQ(m, 2560);
  // Off the line's angle the ends project apart.
  const int32_t pd2[2] = {5120, 7000};
  // The ends are 2560 - 5120 = -2560 apart in Q8. The residual is Q12, 16 times finer, which makes
  // -40960.
  EXPECT_EQ(line_offset_residual(t, pe, pd2, n0, n2, 0, &m), -40960);
  EXPECT_EQ(m, (2560 + 5120) / 2);
  // The shift table enters at each end's incidence index.
  table[4096 + 0] = 100;  // normal (0, +-256) against angle 0: index 0
  EXPECT_EQ(line_offset_residual(t, pe, pd, n0, n2, 0, &m), 0);
  // Both ends shift by the same 100, so the residual stays zero and the mean moves. The shift by 5
  // halves the sum and takes Q12 to Q8, with 16 added for rounding: 82136 >> 5 is 2566.
  EXPECT_EQ(m, (40960 + 100 + 40960 + 100 + 16) >> 5);
}

TEST(FixpointGeometry, UnitRefractiveIndexLeavesNoShift) {
  GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2});
  g->sealing_window_width_mm = 5;
  // With an index of 1 light does not bend at the window, so the offsets that follow are pure
  // geometry and can be worked out from the component positions.
  g->sealing_window_refractive_index = 1.0f;
  FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
  ASSERT_TRUE(f);
  qvtypes_fixpoint_geometry_update_ed_offset(f.get());
  ASSERT_NE(f->refraction_shift, nullptr);
  for (int i = 0; i < FIXPOINT_REFRACTION_TABLE_SIZE; i++) ASSERT_EQ(f->refraction_shift[i], 0) << i;
  const int nd = f->nbr_detectors;
  // Emitter 0 (side 0) and detector 9 (side 2) both lie at x = 12.5 mm: the
  // line runs straight up, its normal points along -x.
  const int cx = f->bounds[6], cy = f->bounds[7];
  size_t idx = 0 * nd + 9;
  EXPECT_EQ(f->scanline_angle[idx], 12868);
  // Offsets are measured from the centre of the bounds along the normal. The normal is (-1, 0)
  // here, so the offset is -(3200 - cx).
  EXPECT_EQ(f->ed_offset[idx], cx - 3200);
  EXPECT_EQ(f->scanline_direction[idx][0], -4096);
  EXPECT_EQ(f->scanline_direction[idx][1], 0);
  // Any pair: the offset is the mean of the two ends projected on the normal.
  for (int e = 0; e < f->nbr_emitters; e++) {
    for (int d = 0; d < nd; d++) {
      idx = static_cast<size_t>(e) * nd + d;
      // Components on the same side form no scan line, and their entries stay zero. Zero is also a
      // valid offset or angle, so such pairs have to be told apart by side, not by value.
      if (f->emitters[e].side == f->detectors[d].side) {
        EXPECT_EQ(f->ed_offset[idx], 0);
        EXPECT_EQ(f->scanline_angle[idx], 0);
        continue;
      }
      double a = f->scanline_angle[idx] / 4096.0;
      auto proj = [&](const qvtypes_fixpoint_component_t &c) {
        // Projects a component on the line normal, relative to the centre of the bounds, in
        // floating point as an independent check. The tolerance of 40 units is about 0.16 mm.
        return std::cos(a) * (c.x - cx) + std::sin(a) * (c.y - cy);
      };
      double pe = proj(f->emitters[e]), pd = proj(f->detectors[d]);
      EXPECT_NEAR(pe, pd, 40.0) << e << "," << d;  // the line passes both ends
      EXPECT_NEAR(f->ed_offset[idx], (pe + pd) / 2, 40.0) << e << "," << d;
      EXPECT_GE(f->scanline_angle[idx], -12868);
      EXPECT_LE(f->scanline_angle[idx], 12868);
    }
  }
}

TEST(FixpointGeometry, CloneCarriesPairArraysButNoShiftTable) {
  GeometryPtr g = frame_geometry({4, 2, 4, 2}, {4, 2, 4, 2});
  g->sealing_window_width_mm = 5;
  g->sealing_window_refractive_index = 1.5f;
  FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
  ASSERT_TRUE(f);
  FixpointPtr plain(qvtypes_fixpoint_geometry_clone(f.get()));
  // A geometry that has not had its lines computed gives a clone without pair arrays.
  EXPECT_EQ(plain->ed_offset, nullptr);
  EXPECT_EQ(plain->emitters[3].x, f->emitters[3].x);
  // The component arrays are copied, not shared, so each geometry owns and releases its own.
  EXPECT_NE(plain->emitters, f->emitters);

  qvtypes_fixpoint_geometry_update_ed_offset(f.get());
  ASSERT_NE(f->refraction_shift, nullptr);
  // Index 4096 is normal incidence, where the window shifts nothing. The shift is odd around it,
  // so entries 3000 to either side differ in sign, with 2 units allowed for rounding.
  EXPECT_NE(f->refraction_shift[4096 + 3000], 0);
  EXPECT_EQ(f->refraction_shift[4096], 0);
  EXPECT_NEAR(f->refraction_shift[4096 + 3000], -f->refraction_shift[4096 - 3000], 2);
  FixpointPtr c(qvtypes_fixpoint_geometry_clone(f.get()));
  // The clone gets the pair results but not the table, so code that needs refraction_shift must
  // call the update on the clone first.
  EXPECT_EQ(c->refraction_shift, nullptr);
  const size_t pairs = static_cast<size_t>(f->nbr_emitters) * f->nbr_detectors;
  ASSERT_NE(c->ed_offset, nullptr);
  EXPECT_EQ(0, memcmp(c->ed_offset, f->ed_offset, pairs * sizeof(int32_t)));
  EXPECT_EQ(0, memcmp(c->scanline_angle, f->scanline_angle, pairs * sizeof(int32_t)));
  EXPECT_EQ(0, memcmp(c->scanline_direction, f->scanline_direction, pairs * sizeof(int32_t[2])));
  // The clone's ED-offset array still has room for the shift-table scratch space.
  c->ed_offset[FIXPOINT_REFRACTION_TABLE_SIZE - 1] = 0;

  // Recomputing on the clone must give the same bytes as on the source, so the result may not
  // depend on what the pair arrays held before.
  qvtypes_fixpoint_geometry_update_ed_offset(c.get());
  ASSERT_NE(c->refraction_shift, nullptr);
  EXPECT_EQ(0, memcmp(c->refraction_shift, f->refraction_shift, FIXPOINT_REFRACTION_TABLE_SIZE * sizeof(int32_t)));
  EXPECT_EQ(0, memcmp(c->ed_offset, f->ed_offset, pairs * sizeof(int32_t)));
}

// ---------------------------------------------------------------------------
// Default geometry

void expect_default_values(const qvtypes_fixpoint_geometry_t *d) {
  EXPECT_EQ(d->system_id, 39u);
  EXPECT_EQ(d->layout, 0);
  EXPECT_EQ(d->electronic_frontend, 0u);
  EXPECT_EQ(d->nbr_emitters, 168);
  EXPECT_EQ(d->nbr_detectors, 168);
  for (int s = 0; s < 4; s++) {
    EXPECT_EQ(d->nbr_emitters_per_side[s], s % 2 ? 36 : 48);
    EXPECT_EQ(d->nbr_detectors_per_side[s], s % 2 ? 36 : 48);
  }
  EXPECT_EQ(std::vector<int>(d->display, d->display + 4), (std::vector<int>{0, 0, 365691, 205701}));
  EXPECT_EQ(std::vector<int>(d->component_box, d->component_box + 4),
            (std::vector<int>{-6463, -6989, 372154, 212291}));
  // The bounds are the component box moved in by 1280: -6463 + 1280 is -5183, and 372154 - 1280 is
  // 370874. The centre is truncated, (-5183 + 370874) / 2 = 182845.
  EXPECT_EQ(std::vector<int>(d->bounds, d->bounds + 8),
            (std::vector<int>{-5183, -5709, 370874, 211011, 376057, 216720, 182845, 102651}));
  EXPECT_EQ(std::vector<int>(d->last_emitter_of_side, d->last_emitter_of_side + 3), (std::vector<int>{47, 83, 131}));
  EXPECT_EQ(std::vector<int>(d->last_detector_of_side, d->last_detector_of_side + 3),
            (std::vector<int>{47, 83, 131}));
  EXPECT_EQ(d->sealing_window_width, 1280);
  EXPECT_EQ(d->sealing_window_refractive_index, 380);
  EXPECT_EQ(d->emitter_backoff, 333);
  EXPECT_EQ(d->detector_backoff, 256);
  EXPECT_EQ(d->emitters[0].x, -2880);
  EXPECT_EQ(d->emitters[0].y, -6951);
  // Emitter 48 is the first on side 1, since side 0 ends at index 47.
  EXPECT_EQ(d->emitters[48].x, 372116);
  EXPECT_EQ(d->emitters[48].y, -487);
  EXPECT_EQ(d->detectors[0].x, -739);
  EXPECT_EQ(d->detectors[0].y, -7027);
  EXPECT_EQ(d->detectors[167].x, -6501);
  EXPECT_EQ(d->detectors[167].y, -1109);
  // The order of scan_ic_index repeats on each board of 12. Both lists contain each of 0 to 11
  // once, so no two components of a kind on a board share an index.
  const int emitter_index[12] = {10, 9, 8, 7, 6, 0, 1, 2, 3, 4, 5, 11};
  const int detector_index[12] = {7, 10, 11, 9, 8, 6, 4, 2, 0, 1, 3, 5};
  for (int i = 0; i < 168; i++) {
    // 168 components in groups of 12 make boards 1 to 14, and the numbering runs on across the
    // sides.
    int board = i / 12 + 1;
    ASSERT_EQ(d->emitters[i].ed_board_id, board) << i;
    ASSERT_EQ(d->emitters[i].ed_board_index, i % 12) << i;
    // Boards 1 to 4 have ids 11 to 14, and boards 5 to 14 have ids 1 to 10. Component 47 is on
    // board 4 with id 14; component 48 starts board 5 with id 1.
    ASSERT_EQ(d->emitters[i].scan_ic_id, board <= 4 ? board + 10 : board - 4) << i;
    ASSERT_EQ(d->emitters[i].scan_ic_index, emitter_index[i % 12]) << i;
    ASSERT_EQ(d->detectors[i].scan_ic_index, detector_index[i % 12]) << i;
    ASSERT_EQ(d->detectors[i].use_for_columnization, 1) << i;
  }
}

TEST(FixpointDefault, BuiltInGeometryHasItsValuesAndScanLines) {
  qvtypes_fixpoint_geometry_t *d = qvtypes_fixpoint_geometry_get_default();
  ASSERT_NE(d, nullptr);
  // Repeated calls return the same object, which is why the pointer is not put in a FixpointPtr
  // that would release it. A change made through it would be seen by later users of the default.
  EXPECT_EQ(qvtypes_fixpoint_geometry_get_default(), d);
  expect_default_values(d);
  ASSERT_NE(d->ed_offset, nullptr);
  ASSERT_NE(d->refraction_shift, nullptr);
  // Emitter 0 (side 0, x -2880) to detector 131 (last of side 2, x -739): a
  // nearly vertical line whose normal points along -x; at normal incidence the
  // window shifts nothing, so the offset is the mean of the projected ends.
  size_t idx = 0 * 168 + 131;
  int32_t angle = d->scanline_angle[idx];
  // The x positions differ by a few thousand units over a height of more than 200000, so the
  // normal stays within 100 units of pi.
  EXPECT_GT(angle, 12868 - 100);
  EXPECT_LE(angle, 12868);
  // The stored direction is exactly the fixed-point cosine and sine of the stored angle, so the
  // two arrays must be updated together.
  EXPECT_EQ(d->scanline_direction[idx][0], fixpoint_cos(angle));
  EXPECT_EQ(d->scanline_direction[idx][1], fixpoint_sin(angle));
  double a = angle / 4096.0;
  // The back-off moves each end away from the display before projection: the emitter on side 0 by
  // 333 toward smaller y, the detector on side 2 by 256 toward larger y.
  double pe = std::cos(a) * (-2880 - d->bounds[6]) + std::sin(a) * (-6951 - 333 - d->bounds[7]);
  double pd = std::cos(a) * (-739 - d->bounds[6]) + std::sin(a) * (212330 + 256 - d->bounds[7]);
  // 64 units are a quarter of a millimetre, which leaves room for the rounded angle multiplied by
  // the long distance to the centre.
  EXPECT_NEAR(pe, pd, 64);
  EXPECT_NEAR(d->ed_offset[idx], (pe + pd) / 2, 64);
  // Same-side pairs stay empty.
  EXPECT_EQ(d->ed_offset[0 * 168 + 5], 0);
  EXPECT_EQ(d->scanline_angle[0 * 168 + 5], 0);
}

TEST(FixpointDefault, DefaultDescriptionFileMatchesTheBuiltInGeometry) {
  GeometryPtr g =
      load_geometry_file(std::string(TOUCH_TEST_DATA_DIR) + "/../../etc/geometry_descriptions/default.geometry");
  ASSERT_TRUE(g);
  FixpointPtr f(qvtypes_fixpoint_geometry_create(g.get()));
  ASSERT_TRUE(f);
  expect_default_values(f.get());
  qvtypes_fixpoint_geometry_t *d = qvtypes_fixpoint_geometry_get_default();
  // The byte comparison covers all 168 entries of both arrays, whereas expect_default_values looks
  // at coordinates for just a few of them.
  EXPECT_EQ(0, memcmp(f->emitters, d->emitters, 168 * sizeof(qvtypes_fixpoint_component_t)));
  EXPECT_EQ(0, memcmp(f->detectors, d->detectors, 168 * sizeof(qvtypes_fixpoint_component_t)));
}

}  // namespace
