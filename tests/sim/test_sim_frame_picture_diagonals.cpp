// The diagonal line gains of the frame picture (a twisted glass): the lines
// they darken are exactly the lines of the analysis's two diagonal families,
// and nothing else moves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "sim/sim_frame_picture.h"
#include "tests/support/touchctl_objects.h"

namespace {

using Line = std::pair<int, int>;  // (emitter, detector)

sim::FramePicture Picture(const qvtypes_geometry_t *geometry, const std::map<std::string, std::string> &values) {
  sim::Scenario s;
  s.set("controller.frames.noise", "0");
  s.set("controller.frames.signal", "1000");
  for (const auto &[k, v] : values) s.set("controller.frames." + k, v);
  sim::FramePicture p = sim::FramePicture::from_scenario(s);
  p.bind(geometry);
  return p;
}

// The lines of the analysis's diagonal family: corners 0-2 (BLTR) or 1-3
// (BRTL), with the corner radius the measurement gives a display.
std::set<Line> AnalysisFamily(const qvtypes_geometry_t *geometry, bool bltr) {
  FixpointPtr fixpoint(qvtypes_fixpoint_geometry_create(geometry));
  qvsignalquality_config_t config = signal_quality_test_config();
  config.diagonal_corner_radius_mm = 0.2f * geometry->display_height;
  SignalQualityPtr sq(qvsignalquality_create(fixpoint.get(), &config));
  SignalQualityDataPtr data(qvsignalquality_data_create(sq.get()));
  const qvsignalquality_line_data_t *family = bltr ? data->diagonal_02 : data->diagonal_13;
  std::set<Line> lines;
  for (int k = 0; family && k < family->nbr_lines; k++) lines.insert({family->emitter[k], family->detector[k]});
  return lines;
}

// The lines whose code the picture moves, and by how much each moved.
std::map<Line, int> MovedLines(const qvtypes_geometry_t *geometry, const sim::FramePicture &changed) {
  const sim::FramePicture plain = Picture(geometry, {});
  std::map<Line, int> moved;
  for (int e = 0; e < geometry->nbr_emitters; e++)
    for (int d = 0; d < geometry->nbr_detectors; d++) {
      const int shift = changed.code(e, d, 1) - plain.code(e, d, 1);
      if (shift != 0) moved[{e, d}] = shift;
    }
  return moved;
}

std::set<Line> Keys(const std::map<Line, int> &m) {
  std::set<Line> out;
  for (const auto &entry : m) out.insert(entry.first);
  return out;
}

// A frame whose display does not start at the origin.
GeometryPtr ShiftedFrame() {
  GeometryPtr g = frame_geometry({24, 12, 24, 12}, {24, 12, 24, 12}, 300, 150, 6);
  for (int i = 0; i < g->nbr_emitters; i++) {
    g->emitters[i].x += 40;
    g->emitters[i].y += 25;
  }
  for (int i = 0; i < g->nbr_detectors; i++) {
    g->detectors[i].x += 40;
    g->detectors[i].y += 25;
  }
  g->display_offset_x = 40;
  g->display_offset_y = 25;
  return g;
}

TEST(FramePictureDiagonals, EachGainDarkensExactlyItsAnalysisFamily) {
  for (const char *fixture : {"sides_48_36_48_36.geometry", "cone_360x280.geometry", "shifted"}) {
    SCOPED_TRACE(fixture);
    GeometryPtr geometry = std::string(fixture) == "shifted" ? ShiftedFrame() : load_geometry_fixture(fixture);
    ASSERT_TRUE(geometry);
    for (const bool bltr : {true, false}) {
      SCOPED_TRACE(bltr ? "BLTR" : "BRTL");
      const std::set<Line> family = AnalysisFamily(geometry.get(), bltr);
      ASSERT_FALSE(family.empty());
      const std::map<Line, int> moved =
          MovedLines(geometry.get(), Picture(geometry.get(), {{bltr ? "lines.BLTR.gain" : "lines.BRTL.gain", "0.5"}}));
      EXPECT_EQ(Keys(moved), family);
      for (const auto &[line, shift] : moved) EXPECT_NEAR(shift, 4096 * std::log(0.5), 1.0);
    }
  }
}

TEST(FramePictureDiagonals, TheTwoDiagonalsAreApartAndMultiplyWithOtherGains) {
  GeometryPtr geometry = load_geometry_fixture("sides_48_36_48_36.geometry");
  ASSERT_TRUE(geometry);
  const std::set<Line> bltr = AnalysisFamily(geometry.get(), true);
  const std::set<Line> brtl = AnalysisFamily(geometry.get(), false);
  ASSERT_FALSE(bltr.empty());
  ASSERT_FALSE(brtl.empty());
  for (const Line &line : bltr) EXPECT_EQ(brtl.count(line), 0u);

  // Both set: each family by its own factor.
  const std::map<Line, int> both =
      MovedLines(geometry.get(), Picture(geometry.get(), {{"lines.BLTR.gain", "0.5"}, {"lines.BRTL.gain", "2"}}));
  EXPECT_NEAR(both.at(*bltr.begin()), 4096 * std::log(0.5), 1.0);
  EXPECT_NEAR(both.at(*brtl.begin()), 4096 * std::log(2.0), 1.0);

  // A diagonal line of a dimmed emitter takes both factors.
  const Line line = *bltr.begin();
  const std::map<Line, int> withEmitter = MovedLines(
      geometry.get(), Picture(geometry.get(), {{"lines.BLTR.gain", "0.5"},
                                               {"emitter." + std::to_string(line.first) + ".gain", "0.5"}}));
  EXPECT_NEAR(withEmitter.at(line), 4096 * std::log(0.25), 1.0);

  // Unset, 1, 0 or no number: nothing moves.
  for (const char *value : {"1", "0", "-1", "x"})
    EXPECT_TRUE(MovedLines(geometry.get(), Picture(geometry.get(), {{"lines.BLTR.gain", value}})).empty()) << value;
}

}  // namespace
