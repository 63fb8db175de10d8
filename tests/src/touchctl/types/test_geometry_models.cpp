/*
 * Exercises the geometry model from both of its sources, text descriptions and binary blocks, and
 * then saving, cloning and counting scan controllers. Text tests edit one complete sample and pass
 * it to parse; block tests assemble bytes with Block and pass them to load_bytes, which also tells
 * how far the loader moved its cursor. Fields mostly carry distinct values, so a wrong offset or a
 * swapped pair shows up. Rejected input has to give a null geometry and a message in the captured
 * log, and round trips are compared with expect_equal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_soft_keys.h"

namespace {

// The loader takes a pointer to writable text, so the string is copied into a buffer of its own.
// That buffer is gone when parse returns, and the geometry has to stand without it.
GeometryPtr parse(std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  // The range copy leaves out the string's terminator, which marks the end of the text for the
  // loader.
  buffer.push_back('\0');
  return GeometryPtr(qvtypes_geometry_load_buffer(buffer.data()));
}

// A complete version-2 description; `extra` goes after the counts.
std::string v2_text(const std::string &extra = "") {
  // The place of `extra` matters, since keys such as electronic_frontend are refused before both
  // counts are known. Other tests cut and replace exact pieces of this text, for instance "1:
  // 7.0", so a change here can break their edits. Board indexes 25 and -1 are there to show how
  // the remainder by 12 behaves.
  return "geometry_version = 2\n"
         "system_description = Test frame\n"
         "system_id = 0x0005\n"
         "nbr_detectors = 2\n"
         "nbr_emitters = 2\n" +
         extra +
         "display_width = 10.5\n"
         "display_height = 20\n"
         "display_offset_x = 1\n"
         "display_offset_y = 2\n"
         "detector\n"
         "0: 1.0, 2.0, 0, 1, 0, 3\n"
         "1: 3.0, 4.0, 2, 1, 25, 4\n"
         "emitter\n"
         "0: 5.0, 6.0, 1, 2, -1, 5\n"
         "1: 7.0, 8.0, 3, 2, 1, 6\n";
}

// Changes the first match and leaves later ones alone. A pattern that is not found fails the test,
// because the case would otherwise run on unedited text.
std::string replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void expect_equal(const qvtypes_geometry_t *a, const qvtypes_geometry_t *b) {
  EXPECT_STREQ(a->system_description, b->system_description);
  EXPECT_EQ(a->system_id, b->system_id);
  // The counts must agree before the memcmp calls below, which take their length from a and would
  // read past a shorter array in b. A failed ASSERT leaves this helper but not the calling test.
  ASSERT_EQ(a->nbr_detectors, b->nbr_detectors);
  ASSERT_EQ(a->nbr_emitters, b->nbr_emitters);
  EXPECT_EQ(a->display_offset_x, b->display_offset_x);
  EXPECT_EQ(a->display_offset_y, b->display_offset_y);
  EXPECT_EQ(a->display_width, b->display_width);
  EXPECT_EQ(a->display_height, b->display_height);
  EXPECT_EQ(a->sealing_window_width_mm, b->sealing_window_width_mm);
  EXPECT_EQ(a->sealing_window_refractive_index, b->sealing_window_refractive_index);
  EXPECT_EQ(a->emitter_backoff_mm, b->emitter_backoff_mm);
  EXPECT_EQ(a->detector_backoff_mm, b->detector_backoff_mm);
  EXPECT_EQ(a->electronic_frontend, b->electronic_frontend);
  EXPECT_EQ(0, memcmp(a->detector_side_start, b->detector_side_start, sizeof a->detector_side_start));
  EXPECT_EQ(0, memcmp(a->emitter_side_start, b->emitter_side_start, sizeof a->emitter_side_start));
  // Components are compared byte for byte, which is stricter than comparing values: 0.0 and -0.0
  // would differ. ed_offset is not compared here, so a test that needs it checks it separately.
  EXPECT_EQ(0, memcmp(a->detectors, b->detectors, sizeof(qvtypes_geometry_component_t) * a->nbr_detectors));
  EXPECT_EQ(0, memcmp(a->emitters, b->emitters, sizeof(qvtypes_geometry_component_t) * a->nbr_emitters));
}

// ---------------------------------------------------------------------------
// Text descriptions

TEST(GeometryText, CompleteVersion2DescriptionGivesEveryField) {
  // Created before parsing, so that a failed load can print the loader's own messages.
  CaptureLog log;
  GeometryPtr g = parse(v2_text());
  ASSERT_TRUE(g) << log.text();
  EXPECT_STREQ(g->system_description, "Test frame");
  EXPECT_EQ(g->system_id, 5);
  EXPECT_EQ(g->display_width, 10.5f);
  EXPECT_EQ(g->display_height, 20.0f);
  EXPECT_EQ(g->display_offset_x, 1.0f);
  EXPECT_EQ(g->display_offset_y, 2.0f);
  // Optional keys missing: zero.
  EXPECT_EQ(g->sealing_window_width_mm, 0.0f);
  EXPECT_EQ(g->sealing_window_refractive_index, 0.0f);
  EXPECT_EQ(g->emitter_backoff_mm, 0.0f);
  EXPECT_EQ(g->detector_backoff_mm, 0.0f);
  EXPECT_EQ(g->electronic_frontend, 0);
  const qvtypes_geometry_component_t &d1 = g->detectors[1];
  EXPECT_EQ(d1.x, 3.0f);
  EXPECT_EQ(d1.y, 4.0f);
  EXPECT_EQ(d1.side, 2);
  EXPECT_EQ(d1.ed_board_id, 1);
  EXPECT_EQ(d1.ed_board_index, 25);
  EXPECT_EQ(d1.scan_ic_id, 4);
  EXPECT_EQ(d1.scan_ic_index, 1);  // 25 % 12
  EXPECT_EQ(d1.use_for_columnization, 1);
  EXPECT_EQ(g->emitters[0].scan_ic_index, -1);  // -1 % 12
  // A text description carries no ed_offset table, so the pointer stays null after loading.
  EXPECT_EQ(g->ed_offset, nullptr);
}

TEST(GeometryText, OptionalKeysAreRead) {
  // The two back-offs get different values, 0.25 and 0.75, so that reading one into the other
  // would fail.
  GeometryPtr g = parse(v2_text(
      "sealing_window_width_mm = 5\nsealing_window_refractive_index = 1.5\n"
      "detector_backoff_mm = 0.25\nemitter_backoff_mm = 0.75\nelectronic_frontend = 1\n"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sealing_window_width_mm, 5.0f);
  EXPECT_EQ(g->sealing_window_refractive_index, 1.5f);
  EXPECT_EQ(g->detector_backoff_mm, 0.25f);
  EXPECT_EQ(g->emitter_backoff_mm, 0.75f);
  EXPECT_EQ(g->electronic_frontend, 1);
}

// One broken description and a piece of the message that its refusal must log, which shows that it
// failed for the intended reason and not for some other one.
struct RejectCase {
  const char *name;
  std::string text;
  const char *message;  // expected in the log
};

TEST(GeometryText, RejectedDescriptionsGiveNullAndTheirMessage) {
  const std::string base = v2_text();
  // The rows start from a valid text and mostly change one thing. In messages such as r == 7, r is
  // the number of items read from the line: a version-2 component has its index and six values.
  // Limits are tried at the first bad value: index 2 with two components, side 4, and id 0x10000,
  // which needs 17 bits. A count may not change once the geometry exists, so 9 after 2 is refused.
  const RejectCase cases[] = {
      {"no blank before equals", replace(base, "geometry_version =", "geometry_version="),
       "Assert 'r == 2'"},
      {"not a description", "hello world\n", "Assert 'r == 2'"},
      {"empty text", "", "Assert 'r == 2'"},
      {"version 5", replace(base, "geometry_version = 2", "geometry_version = 5"),
       "Assert '(version == 1) || (version == 2) || (version == 3) || (version == 4)'"},
      {"system id decimal", replace(base, "0x0005", "5"), "Assert 'r == 3'"},
      {"system id no blank", replace(base, "system_id = 0x0005", "system_id =0x0005"),
       "Assert 'r == 3'"},
      {"system id too large", replace(base, "0x0005", "0x10000"),
       "Assert '(system_id & 0xffff) == system_id'"},
      {"empty description", replace(base, "= Test frame", "=   "), "Assert 'r == 3'"},
      {"count not a number", replace(base, "nbr_emitters = 2", "nbr_emitters = two"),
       "Assert 'r == 2'"},
      {"display_width before counts",
       replace(base, "nbr_emitters = 2\n", "display_width = 3\nnbr_emitters = 2\n"),
       "cannot read display_width prior to nbr_detectors and nbr_emitters"},
      {"electronic_frontend before counts",
       replace(base, "nbr_detectors = 2\n", "electronic_frontend = 1\nnbr_detectors = 2\n"),
       "cannot read electronic_frontend prior to nbr_detectors and nbr_emitters"},
      {"float key without value", replace(base, "display_height = 20", "display_height ="),
       "Assert 'r == 2'"},
      {"detector section before its count",
       replace(base, "nbr_detectors = 2\n", "detector\nnbr_detectors = 2\n"),
       "Assert 'read_nbr_detectors'"},
      {"detector section before nbr_emitters",
       "geometry_version = 2\nsystem_description = x\nsystem_id = 0x1\nnbr_detectors = 1\n"
       "detector\n0: 1.0, 2.0, 0, 1, 0, 3\nnbr_emitters = 1\n",
       "cannot read detectors prior to nbr_detectors and nbr_emitters"},
      {"emitter section before its count",
       "geometry_version = 2\nsystem_description = x\nsystem_id = 0x1\nnbr_detectors = 1\n"
       "emitter\n0: 1.0, 2.0, 0, 1, 0, 3\nnbr_emitters = 1\n",
       "Assert 'read_nbr_emitters'"},
      {"component line missing", base.substr(0, base.rfind("1: 7.0")), "Assert 'line != NULL'"},
      {"too few values", replace(base, "1: 7.0, 8.0, 3, 2, 1, 6", "1: 7.0, 8.0, 3, 2, 1"),
       "Assert 'r == 7'"},
      {"blank before colon", replace(base, "1: 7.0", "1 : 7.0"), "Assert 'r == 7'"},
      {"index below zero", replace(base, "1: 7.0", "-1: 7.0"), "Assert 'i >= 0'"},
      {"detector index at count", replace(base, "1: 3.0", "2: 3.0"),
       "Assert 'i < nbr_detectors'"},
      {"emitter index at count", replace(base, "1: 7.0", "2: 7.0"), "Assert 'i < nbr_emitters'"},
      {"no description", replace(base, "system_description = Test frame\n", ""),
       "Assert 'read_system_description'"},
      {"no detectors section",
       replace(replace(base, "detector\n", ""), "0: 1.0, 2.0, 0, 1, 0, 3\n1: 3.0, 4.0, 2, 1, 25, 4\n", ""),
       "Assert 'read_detectors'"},
      {"no emitter section", base.substr(0, base.find("emitter\n")), "Assert 'read_emitters'"},
      {"no display_width", replace(base, "display_width = 10.5\n", ""),
       "Assert 'read_display_width'"},
      {"no display_height", replace(base, "display_height = 20\n", ""),
       "Assert 'read_display_height'"},
      {"no display_offset_x", replace(base, "display_offset_x = 1\n", ""),
       "Assert 'read_display_offset_x'"},
      {"no display_offset_y", replace(base, "display_offset_y = 2\n", ""),
       "Assert 'read_display_offset_y'"},
      {"no system id in version 2", replace(base, "system_id = 0x0005\n", ""),
       "Assert 'read_system_id'"},
      {"negative count", replace(base, "nbr_detectors = 2", "nbr_detectors = -2"), "out of range"},
      {"huge count", replace(base, "nbr_emitters = 2", "nbr_emitters = 2000000000"), "out of range"},
      {"count changed after creation",
       replace(base, "detector\n", "nbr_detectors = 9\ndetector\n"), "differs"},
      {"side off the frame", replace(base, "1: 7.0, 8.0, 3,", "1: 7.0, 8.0, 4,"),
       "has side 4, not 0 to 3"},
  };
  for (const RejectCase &c : cases) {
    // A capture per case, so that a message from an earlier row cannot satisfy this one.
    CaptureLog log;
    GeometryPtr g = parse(c.text);
    EXPECT_FALSE(g) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
  }
}

TEST(GeometryText, LenientForms) {
  struct Case {
    const char *name;
    std::string text;
  };
  const std::string base = v2_text();
  // Unknown keys, comments and lines starting with a separator are skipped without ending the
  // load. The last row shows that description and id may also follow the counts, although the
  // display keys may not come before them.
  const Case cases[] = {
      {"many blanks before equals", replace(base, "geometry_version =", "geometry_version    =")},
      {"blanks before key equals", replace(base, "display_width = 10.5", "display_width    =   10.5")},
      {"unknown keys, comments and blank lines",
       replace(base, "display_width", "# comment: x\n  indented = 4\n=odd\n:colon\n\r\n\nfoo = 1\ndisplay_width")},
      {"carriage returns", [&] {
         std::string t;
         // Turns each "\n" into "\r\n", so the description would end in a stray carriage return if
         // the loader did not drop it.
         for (char ch : base) t += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         return t;
       }()},
      {"description and id after counts",
       replace(replace(base, "system_description = Test frame\nsystem_id = 0x0005\n", ""),
               "display_width", "system_description = Test frame\nsystem_id = 0x0005\ndisplay_width")},
  };
  for (const Case &c : cases) {
    CaptureLog log;
    GeometryPtr g = parse(c.text);
    ASSERT_TRUE(g) << c.name << "\n" << log.text();
    // A string, a hexadecimal number and a float are checked, as these are the kinds of value that
    // stray blanks or carriage returns could spoil.
    EXPECT_STREQ(g->system_description, "Test frame") << c.name;
    EXPECT_EQ(g->system_id, 5) << c.name;
    EXPECT_EQ(g->display_width, 10.5f) << c.name;
  }
}

TEST(GeometryText, ComponentIndexPlacesRecordAndIntegersTakeCPrefixes) {
  // Version 1 lines hold five values after the index and need no system_id. The records come in
  // the order 3, 0, 2, 1, so storing them by position would put the wrong one in slot 3. The
  // emitter line has no blanks at all.
  GeometryPtr g = parse(
      "geometry_version = 1\n"
      "system_description = Anything\n"
      "nbr_detectors = 4\nnbr_emitters = 1\n"
      "display_width = 1\ndisplay_height = 1\ndisplay_offset_x = 0\ndisplay_offset_y = 0\n"
      "detector\n"
      "3: 1.5, 2.5, 0x1, 0x10, 010\n"
      "0: 0, 0, 0, 0, 0\n"
      "2: 0, 0, 0, 0, 0\n"
      "1: 0, 0, 0, 0, 0\n"
      "emitter\n"
      "0:1,2,1,3,4\n");
  ASSERT_TRUE(g);
  const qvtypes_geometry_component_t &d3 = g->detectors[3];
  EXPECT_EQ(d3.x, 1.5f);
  EXPECT_EQ(d3.y, 2.5f);
  // The prefixes set the base: 0x1 is 1, 0x10 is 16, and 010 is octal and gives 8.
  EXPECT_EQ(d3.side, 1);
  EXPECT_EQ(d3.ed_board_id, 16);
  EXPECT_EQ(d3.ed_board_index, 8);
  EXPECT_EQ(g->emitters[0].ed_board_index, 4);
}

TEST(GeometryText, ComponentFieldsByVersion) {
  struct Case {
    int version;
    const char *line;
    int scan_ic_id, scan_ic_index, columnize;
  };
  // Version 2 has no controller index, so it comes from the board index: 13 % 12 = 1. Version 3
  // gives it as 9, and version 4 adds the columnization flag, which is 1 in the versions without
  // it.
  const Case cases[] = {
      {2, "0: 1, 2, 0, 7, 13, 4", 4, 1, 1},
      {3, "0: 1, 2, 0, 7, 13, 4, 9", 4, 9, 1},
      {4, "0: 1, 2, 0, 7, 13, 4, 9, 0", 4, 9, 0},
  };
  for (const Case &c : cases) {
    std::string text = "geometry_version = " + std::to_string(c.version) +
                       "\nsystem_description = x\nsystem_id = 0x1\nnbr_detectors = 1\nnbr_emitters = 1\n"
                       "display_width = 1\ndisplay_height = 1\ndisplay_offset_x = 0\ndisplay_offset_y = 0\n"
                       "detector\n" + c.line + "\nemitter\n" + c.line + "\n";
    CaptureLog log;
    GeometryPtr g = parse(text);
    ASSERT_TRUE(g) << c.version << log.text();
    EXPECT_EQ(g->detectors[0].ed_board_id, 7);
    EXPECT_EQ(g->detectors[0].ed_board_index, 13);
    EXPECT_EQ(g->detectors[0].scan_ic_id, c.scan_ic_id) << c.version;
    EXPECT_EQ(g->detectors[0].scan_ic_index, c.scan_ic_index) << c.version;
    EXPECT_EQ(g->detectors[0].use_for_columnization, c.columnize) << c.version;
  }
}

TEST(GeometryText, Version1GetsTheLegacyScanIcLayout) {
  std::string text =
      "geometry_version = 1\nsystem_description = Any frame\nsystem_id = 0x0009\n"
      "nbr_detectors = 60\nnbr_emitters = 1\n"
      "display_width = 1\ndisplay_height = 1\ndisplay_offset_x = 0\ndisplay_offset_y = 0\ndetector\n";
  // The board index i % 7 is kept apart from the position i, so the test can tell which of them a
  // controller index comes from.
  for (int i = 0; i < 60; i++) text += std::to_string(i) + ": 0, 0, 0, 1, " + std::to_string(i % 7) + "\n";
  text += "emitter\n0: 0, 0, 2, 1, 3\n";
  GeometryPtr g = parse(text);
  ASSERT_TRUE(g);
  // The description says 9, but version 1 does not use that value and gives id 1.
  EXPECT_EQ(g->system_id, 1);
  // First and last detector of each run with its controller. The runs hold 10, 10, 12, 10 and 10
  // detectors, and the sixth starts at 52. The third is longer, so dividing the position by ten
  // would go wrong from detector 30 on.
  const int expected[][2] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {31, 2},
                             {32, 3}, {41, 3}, {42, 4}, {51, 4}, {52, 5}, {59, 5}};
  for (auto &e : expected) EXPECT_EQ(g->detectors[e[0]].scan_ic_id, e[1]) << e[0];
  // 15 % 7 = 1, the board index of detector 15; its place within the run would be 5.
  EXPECT_EQ(g->detectors[15].scan_ic_index, 15 % 7);
  EXPECT_EQ(g->emitters[0].scan_ic_id, 0);
  EXPECT_EQ(g->emitters[0].scan_ic_index, 3);
}

TEST(GeometryText, SideStartsFollowComponentOrder) {
  std::string text =
      "geometry_version = 4\nsystem_description = x\nsystem_id = 0x1\nnbr_detectors = 6\nnbr_emitters = 2\n"
      "display_width = 1\ndisplay_height = 1\ndisplay_offset_x = 0\ndisplay_offset_y = 0\ndetector\n";
  // Side 2 is left out on purpose to show what an empty side gets.
  const int sides[] = {0, 0, 1, 1, 1, 3};
  for (int i = 0; i < 6; i++) text += std::to_string(i) + ": 0, 0, " + std::to_string(sides[i]) + ", 0, 0, 0, 0, 1\n";
  text += "emitter\n0: 0, 0, 2, 0, 0, 0, 0, 1\n1: 0, 0, 2, 0, 0, 0, 0, 1\n";
  GeometryPtr g = parse(text);
  ASSERT_TRUE(g);
  // A start is the number of components on lower sides. Sides 0 and 1 hold 2 and 3 detectors, so
  // empty side 2 starts at 5, just like side 3 after it. For emitters that lie on side 2 alone,
  // side 3 starts at 2, which equals the count and is no valid index.
  EXPECT_EQ(std::vector<int>(g->detector_side_start, g->detector_side_start + 4), (std::vector<int>{0, 2, 5, 5}));
  EXPECT_EQ(std::vector<int>(g->emitter_side_start, g->emitter_side_start + 4), (std::vector<int>{0, 0, 0, 2}));
}

TEST(GeometryText, LoadTextualReadsRegularFilesOnly) {
  GeometryPtr g = load_geometry_fixture("small_four_sided.geometry");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->nbr_detectors, 12);

  CaptureLog log;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "geometry_version = 1\n", 21), 21);
  // With the write end closed, a reader would meet the end of the data instead of waiting for
  // more.
  close(p[1]);
  // The text is readable, but a pipe has no file size to load by, so the descriptor itself is
  // refused.
  EXPECT_EQ(qvtypes_geometry_load_textual(p[0]), nullptr);
  EXPECT_TRUE(log.contains("fstat fail")) << log.text();
  close(p[0]);
}

struct FixtureCase {
  const char *name;
  int detectors, emitters, frontend, scan_ics;
  std::vector<int> emitter_side_start;
};

TEST(GeometryFixtures, LoadWithTheirShapes) {
  // The side starts give the emitters per side: {0, 4, 6, 10} with 12 emitters means 4, 2, 4 and
  // 2.
  const FixtureCase cases[] = {
      {"small_four_sided.geometry", 12, 12, 0, 4, {0, 4, 6, 10}},
      {"two_mux_groups.geometry", 48, 48, 1, 4, {0, 16, 24, 40}},
      {"fe1_falling_runs.geometry", 42, 42, 1, 4, {0, 11, 21, 32}},
      {"sides_48_36_48_36.geometry", 168, 168, 0, 15, {0, 48, 84, 132}},
  };
  for (const FixtureCase &c : cases) {
    CaptureLog log;
    GeometryPtr g = load_geometry_fixture(c.name);
    ASSERT_TRUE(g) << c.name << log.text();
    EXPECT_EQ(g->nbr_detectors, c.detectors) << c.name;
    EXPECT_EQ(g->nbr_emitters, c.emitters) << c.name;
    EXPECT_EQ(g->electronic_frontend, c.frontend) << c.name;
    EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(g.get()), c.scan_ics) << c.name;
    EXPECT_EQ(std::vector<int>(g->emitter_side_start, g->emitter_side_start + 4), c.emitter_side_start)
        << c.name;
  }
  GeometryPtr mux = load_geometry_fixture("two_mux_groups.geometry");
  int highest = 0;
  for (int i = 0; i < mux->nbr_detectors; i++) highest = std::max(highest, mux->detectors[i].scan_ic_index);
  // Twelve channels make a group, so a highest index from 12 to 23 gives two groups.
  EXPECT_EQ(highest / 12 + 1, 2);
  GeometryPtr falling = load_geometry_fixture("fe1_falling_runs.geometry");
  // Emitters 11 to 20 make up side 1, and their controller index goes from 9 at the first to 0 at
  // the last.
  EXPECT_EQ(falling->emitters[11].scan_ic_index, 9);
  EXPECT_EQ(falling->emitters[20].scan_ic_index, 0);
}

TEST(GeometryFixtures, InstalledDefaultDescriptionLoads) {
  GeometryPtr g =
      load_geometry_file(std::string(TOUCH_TEST_DATA_DIR) + "/../../etc/geometry_descriptions/default.geometry");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->system_id, 39);
  EXPECT_EQ(g->nbr_emitters, 168);
  EXPECT_EQ(g->sealing_window_width_mm, 5.0f);
}

// ---------------------------------------------------------------------------
// Binary blocks

class Block {
 public:
  // Appends the lowest byte first, whatever the byte order of the host: 0x0102 becomes 02 01 00
  // 00. The functions return the block itself so that calls can be chained in field order.
  Block &u32(uint32_t v) {
    for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Block &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  // Copies the bits of the float instead of converting its value; memcpy does this without
  // breaking the aliasing rules.
  Block &f(float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return u32(u);
  }
  Block &u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Block &u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // 0xEE stands for bytes that the loader has to skip. Being nonzero, they spoil a value if a
  // field is read from the wrong place.
  Block &fill(size_t n, uint8_t v = 0xEE) {
    bytes_.insert(bytes_.end(), n, v);
    return *this;
  }
  // A description takes 256 bytes, padded with zeros. The text must be at most 255 characters long
  // to keep its terminator.
  Block &text(const char *t) {
    std::vector<uint8_t> d(256, 0);
    memcpy(d.data(), t, strlen(t));
    bytes_.insert(bytes_.end(), d.begin(), d.end());
    return *this;
  }
  // Returns a reference, so it is valid only as long as the block lives.
  std::vector<uint8_t> &data() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The end pointer tells the loader where to stop, which lets truncated blocks be tested without
// reading past the vector. The cursor's final place gives the bytes consumed.
GeometryPtr load_bytes(std::vector<uint8_t> &bytes, size_t *consumed = nullptr) {
  uint8_t *cursor = bytes.data();
  GeometryPtr g(qvtypes_geometry_load_memory_bounded(&cursor, bytes.data() + bytes.size()));
  if (consumed) *consumed = static_cast<size_t>(cursor - bytes.data());
  return g;
}

// Component k of a test block: distinct values per field.
float cx(int k) { return 10.0f + k; }
float cy(int k) { return 20.0f + k; }
int cside(int k) { return k % 4; }

TEST(GeometryBlock, Version1ReadsOffsetsOf44ByteRecords) {
  Block b;
  b.u32(GEOMETRY_MAGIC).i32(1).i32(1).i32(2);
  // 16 skipped bytes, x, y, 16 more skipped bytes and the side make 44. Record 0 is the detector,
  // 1 and 2 are the emitters.
  for (int k = 0; k < 3; k++) b.fill(16).f(cx(k)).f(cy(k)).fill(16).i32(cside(k));
  b.f(1).f(2).f(300).f(400);
  size_t used;
  GeometryPtr g = load_bytes(b.data(), &used);
  ASSERT_TRUE(g);
  // Full consumption proves the record size, since a loader that skipped too little would still
  // find plausible numbers.
  EXPECT_EQ(used, b.data().size());
  EXPECT_STREQ(g->system_description, "No system description available");
  EXPECT_EQ(g->system_id, 0);
  EXPECT_EQ(g->display_offset_x, 1.0f);
  EXPECT_EQ(g->display_offset_y, 2.0f);
  EXPECT_EQ(g->display_width, 300.0f);
  EXPECT_EQ(g->display_height, 400.0f);
  EXPECT_EQ(g->detectors[0].x, cx(0));
  EXPECT_EQ(g->emitters[1].y, cy(2));
  EXPECT_EQ(g->emitters[1].side, cside(2));
  // Identifiers completed from side and board index.
  EXPECT_EQ(g->emitters[1].scan_ic_id, cside(2));
  EXPECT_EQ(g->emitters[1].scan_ic_index, -1);
  // The block has no board data, so board id and index count as unknown, and the controller is
  // taken from the side.
  EXPECT_EQ(g->emitters[1].ed_board_id, -1);
  EXPECT_EQ(g->emitters[1].use_for_columnization, 1);
}

TEST(GeometryBlock, Versions2And3ReadForm28AInCountOrder) {
  for (int version : {2, 3}) {
    Block b;
    // Three detectors and five emitters: with unequal counts, a loader that swapped them would put
    // record 3 in the wrong array.
    b.u32(GEOMETRY_MAGIC).i32(version).i32(3).i32(5);
    // The description comes between the counts and the records, and version 2 goes without it.
    if (version == 3) b.text("Frame three");
    for (int k = 0; k < 8; k++) b.f(cx(k)).f(cy(k)).fill(16).i32(cside(k));
    b.f(1).f(2).f(300).f(400);
    size_t used;
    GeometryPtr g = load_bytes(b.data(), &used);
    ASSERT_TRUE(g) << version;
    EXPECT_EQ(used, b.data().size());
    EXPECT_STREQ(g->system_description, version == 3 ? "Frame three" : "No system description available");
    for (int d = 0; d < 3; d++) EXPECT_EQ(g->detectors[d].x, cx(d));
    for (int e = 0; e < 5; e++) {
      EXPECT_EQ(g->emitters[e].x, cx(3 + e));
      EXPECT_EQ(g->emitters[e].side, cside(3 + e));
    }
    EXPECT_EQ(g->display_height, 400.0f);
  }
}

// Writes record k with the first `fields` values of the longest form. The bases 100, 200, 300 and
// 400 show at once which field a loaded number came from: 301 is the controller id of record 1.
void put_record(Block &b, int k, int fields) {
  // fields: 5 (20 bytes), 6 (24), 7 (28 form B), 8 (32)
  b.f(cx(k)).f(cy(k)).i32(cside(k)).i32(100 + k).i32(200 + k);
  if (fields >= 6) b.i32(300 + k);
  if (fields >= 7) b.i32(400 + k);
  if (fields >= 8) b.i32(k % 2);
}

TEST(GeometryBlock, Version4CompletesIdentifiersByDescription) {
  for (const char *description : {"Vessa POC Type B", "Other frame"}) {
    Block b;
    // From version 4 on, the display values stand before the records instead of after them.
    b.u32(GEOMETRY_MAGIC).i32(4).i32(1).i32(12).text(description).f(1).f(2).f(300).f(400);
    for (int k = 0; k < 13; k++) put_record(b, k, 5);
    GeometryPtr g = load_bytes(b.data());
    ASSERT_TRUE(g);
    bool legacy = strcmp(description, "Vessa POC Type B") == 0;
    EXPECT_EQ(g->system_id, legacy ? 1 : 0);
    EXPECT_EQ(g->emitters[0].ed_board_id, 101);
    // The board index is taken over as it is, 212, without the remainder by 12 that a version-2
    // text gets.
    EXPECT_EQ(g->emitters[11].scan_ic_index, 200 + 12);
    // Emitter 11 is record 12 and tells the layouts apart: the legacy runs put it on controller 1,
    // while its side gives 12 % 4 = 0.
    EXPECT_EQ(g->emitters[11].scan_ic_id, legacy ? 1 : cside(12));
    EXPECT_EQ(g->emitters[3].scan_ic_id, legacy ? 0 : cside(4));
  }
}

TEST(GeometryBlock, Versions5To9ReadTheirFields) {
  for (int version = 5; version <= 9; version++) {
    Block b;
    b.u32(GEOMETRY_MAGIC).i32(version).i32(1).i32(1).text("Frame").u16(0x1234).f(1).f(2).f(300).f(400);
    // Version 5 has two more bytes here. Without skipping them, the records that follow would be
    // read two bytes off.
    if (version == 5) b.u8(0xAA).u8(0xBB);
    // Version 5 stores six values per record, version 6 adds the controller index, and version 8
    // adds the columnization flag.
    int fields = version == 5 ? 6 : version <= 7 ? 7 : 8;
    put_record(b, 0, fields);
    put_record(b, 1, fields);
    if (version >= 7) b.f(5.0f).f(1.5f).f(0.25f).f(0.75f);
    if (version == 9) b.i32(1);
    size_t used;
    CaptureLog log;
    GeometryPtr g = load_bytes(b.data(), &used);
    ASSERT_TRUE(g) << version << log.text();
    EXPECT_EQ(used, b.data().size()) << version;
    EXPECT_EQ(g->system_id, 0x1234) << version;
    const qvtypes_geometry_component_t &e = g->emitters[0];
    EXPECT_EQ(e.x, cx(1));
    EXPECT_EQ(e.ed_board_id, 101);
    EXPECT_EQ(e.ed_board_index, 201);
    EXPECT_EQ(e.scan_ic_id, 301);
    // With no controller index in version 5, the board index 201 takes its place.
    EXPECT_EQ(e.scan_ic_index, version == 5 ? 201 : 401) << version;
    EXPECT_EQ(e.use_for_columnization, version >= 8 ? 1 : 1);
    // Record 0 stores flag 0, unlike the 1 that older versions get, so this shows whether the flag
    // was really read.
    EXPECT_EQ(g->detectors[0].use_for_columnization, version >= 8 ? 0 : 1) << version;
    EXPECT_EQ(g->sealing_window_width_mm, version >= 7 ? 5.0f : 0.0f);
    EXPECT_EQ(g->sealing_window_refractive_index, version >= 7 ? 1.5f : 0.0f);
    // Back-offs stand detector first in the block.
    EXPECT_EQ(g->detector_backoff_mm, version >= 7 ? 0.25f : 0.0f);
    EXPECT_EQ(g->emitter_backoff_mm, version >= 7 ? 0.75f : 0.0f);
    EXPECT_EQ(g->electronic_frontend, version == 9 ? 1 : 0);
  }
}

TEST(GeometryBlock, RejectedBlocks) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  auto header = [](uint32_t magic, int version, int nd, int ne) {
    Block b;
    b.u32(magic).i32(version).i32(nd).i32(ne);
    // The lambda returns by value, so the bytes are copied before b goes away.
    return b.data();
  };
  std::vector<uint8_t> truncated;
  {
    Block b;
    b.u32(GEOMETRY_MAGIC).i32(9).i32(1).i32(1).text("x").u16(1).f(0).f(0).f(1).f(1);
    put_record(b, 0, 8);
    truncated = b.data();  // the emitter record and the tail are missing
  }
  std::vector<uint8_t> short_header = header(GEOMETRY_MAGIC, 9, 0, 0);
  // The header takes 16 bytes; cutting it to 10 stops in the middle of the detector count.
  short_header.resize(10);
  Case cases[] = {
      {"wrong magic", header(0xD4E20002u, 9, 0, 0), "Assert 'magic == GEOMETRY_MAGIC'"},
      {"version 0", header(GEOMETRY_MAGIC, 0, 0, 0), "Read unknown geometry version 0"},
      {"version 10", header(GEOMETRY_MAGIC, 10, 0, 0), "Read unknown geometry version 10"},
      {"negative count", header(GEOMETRY_MAGIC, 9, -1, 0), "out of range"},
      {"huge count", header(GEOMETRY_MAGIC, 9, 0, 0x7fffffff), "out of range"},
      {"header cut short", short_header, "short geometry block"},
      {"records cut short", truncated, "short geometry block"},
  };
  for (Case &c : cases) {
    CaptureLog log;
    // A start value other than 0, so that the check below cannot pass by accident.
    size_t used = 99;
    GeometryPtr g = load_bytes(c.bytes, &used);
    EXPECT_FALSE(g) << c.name;
    EXPECT_EQ(used, 0u) << c.name << ": the cursor stays where it was";
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
  }
}

TEST(GeometryBlock, ShortReadFromDescriptorIsRejected) {
  GeometryPtr g = load_geometry_fixture("small_four_sided.geometry");
  ASSERT_TRUE(g);
  // Saving to memory gets no end pointer, so the buffer has to have the full size beforehand.
  std::vector<uint8_t> block(qvtypes_geometry_save_size(g.get()));
  uint8_t *cursor = block.data();
  ASSERT_TRUE(qvtypes_geometry_save_memory(g.get(), &cursor));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The four missing bytes are the electronic_frontend value at the end of the block, so the
  // records themselves are complete.
  ASSERT_EQ(write(p[1], block.data(), block.size() - 4), static_cast<ssize_t>(block.size() - 4));
  close(p[1]);
  CaptureLog log;
  EXPECT_EQ(qvtypes_geometry_load(p[0]), nullptr);
  EXPECT_TRUE(log.contains("short geometry block")) << log.text();
  close(p[0]);
}

TEST(GeometryBlock, Version9RoundTripThroughMemoryAndDescriptor) {
  GeometryPtr g = load_geometry_fixture("sides_48_36_48_36.geometry");
  ASSERT_TRUE(g);
  // The fixture has 0 here, which a loader that missed the field would also give.
  g->electronic_frontend = 1;
  // The fixed part is 16 bytes of header, 256 of description, 2 of system id, 16 of display
  // values, 16 of window and back-off values and 4 of front end, 310 in total. A component takes
  // eight values of 4 bytes.
  const size_t size = 310 + 32 * (168 + 168);
  EXPECT_EQ(qvtypes_geometry_save_size(g.get()), size);

  // Eight bytes beyond the block hold a marker that shows whether saving writes too far.
  std::vector<uint8_t> block(size + 8, 0x5A);
  uint8_t *cursor = block.data();
  ASSERT_TRUE(qvtypes_geometry_save_memory(g.get(), &cursor));
  EXPECT_EQ(static_cast<size_t>(cursor - block.data()), size);
  EXPECT_EQ(block[size], 0x5A);
  uint32_t version;
  memcpy(&version, block.data() + 4, 4);
  EXPECT_EQ(version, 9u);

  // Saving left the cursor at the end of the block, so it goes back to the start for loading.
  cursor = block.data();
  GeometryPtr back(qvtypes_geometry_load_memory(&cursor));
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<size_t>(cursor - block.data()), size);
  expect_equal(g.get(), back.get());

  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  int fd = fileno(f);
  ASSERT_TRUE(qvtypes_geometry_save(g.get(), fd));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size));
  // Reading starts at the file position, which saving has moved to the end.
  lseek(fd, 0, SEEK_SET);
  GeometryPtr from_fd(qvtypes_geometry_load(fd));
  // Closes fd as well and removes the temporary file, so the loaded geometry has to hold its own
  // data.
  fclose(f);
  ASSERT_TRUE(from_fd);
  expect_equal(g.get(), from_fd.get());
}

TEST(GeometryBlock, FailedWriteOfABlockIsReportedOnce) {
  // The geometry, raw sampling scheme and soft-key blocks each go out in one
  // write; a failed one prints one system-error line, not one per layer.
  GeometryPtr g(qvtypes_geometry_create(1, 1));
  SamplingSchemePtr scheme(qvtypes_raw_sampling_scheme_create(3));
  qvtypes_soft_keys_t keys{};
  struct Case {
    const char *name;
    std::function<bool(int)> save;
  };
  const Case cases[] = {
      {"geometry", [&](int fd) { return qvtypes_geometry_save(g.get(), fd); }},
      {"raw sampling scheme", [&](int fd) { return qvtypes_raw_sampling_scheme_save(scheme.get(), fd); }},
      {"soft keys",
       [&](int fd) {
         // No result is used here, so the fixed false satisfies the shared check and the log count
         // decides the case.
         qvtypes_soft_keys_save(&keys, fd);
         return false;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // This device opens normally but fails writes as if the disk were full, so the error comes
    // from the write itself.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    CaptureLog log;
    EXPECT_FALSE(c.save(fd));
    EXPECT_EQ(log.count("SYSERROR"), 1) << log.text();
    close(fd);
  }
}

// ---------------------------------------------------------------------------
// Create, clone, scan controllers

TEST(GeometryModel, CreateAndCloneAreDeep) {
  GeometryPtr g(qvtypes_geometry_create(2, 3));
  EXPECT_STREQ(g->system_description, "No system description available");
  EXPECT_EQ(g->nbr_detectors, 2);
  EXPECT_EQ(g->nbr_emitters, 3);
  EXPECT_EQ(g->emitters[2].scan_ic_id, 0);
  g->emitters[2].x = 7;
  // 2 detectors, 3 emitters and 4 values per pair make 24 floats. Marking index 23, the last,
  // shows that the clone copies the table to its end.
  g->ed_offset = static_cast<float *>(calloc(2 * 3 * 4, sizeof(float)));
  g->ed_offset[23] = 1.5f;
  GeometryPtr c(qvtypes_geometry_clone(g.get()));
  expect_equal(g.get(), c.get());
  EXPECT_NE(c->emitters, g->emitters);
  ASSERT_NE(c->ed_offset, nullptr);
  EXPECT_NE(c->ed_offset, g->ed_offset);
  EXPECT_EQ(c->ed_offset[23], 1.5f);

  // Zero components must still give a usable object, from create as well as from clone.
  GeometryPtr empty(qvtypes_geometry_create(0, 0));
  GeometryPtr empty_clone(qvtypes_geometry_clone(empty.get()));
  EXPECT_EQ(empty_clone->nbr_detectors, 0);
  EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(empty.get()), 0);
}

TEST(GeometryModel, NumberOfScanControllers) {
  GeometryPtr g(qvtypes_geometry_create(2, 2));
  // -1 stands for no controller. The result is the highest id plus one, so with -1 throughout it
  // is 0.
  for (int i = 0; i < 2; i++) g->detectors[i].scan_ic_id = g->emitters[i].scan_ic_id = -1;
  EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(g.get()), 0);
  // Detectors and emitters both count: ids 7 and 3 give 7 + 1 = 8, although most ids below 7 are
  // not in use.
  g->emitters[1].scan_ic_id = 7;
  g->detectors[0].scan_ic_id = 3;
  EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(g.get()), 8);
  g->detectors[1].scan_ic_id = 0x7fffffff;
  // Adding one to the largest int would overflow, so the count stays at that value.
  EXPECT_EQ(qvtypes_geometry_get_nbr_scan_ics(g.get()), 0x7fffffff);
}

}  // namespace
