// The geometry holder: board renumbering for the connector position, the
// position, board, box, junction and distance answers, and loading over the
// simulated bridge.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "bridge_fixture.h"
#include "comm/BridgeCommander.h"
#include "comm/SystemGeometry.h"

using namespace bridge_test;

namespace {

struct Point {
  double x, y;
};

// One edge board: its side, its emitters' and its detectors' positions.
struct Board {
  int number;
  int side;
  std::vector<Point> emitters;
  std::vector<Point> detectors;
};

// A description text of the boards, components in board order; every
// component's scan_ic_id is its board's number. Front end 1 (its gain plan
// takes sides of any length); the detectors must walk the boards in order.
std::string Describe(const std::vector<Board> &boards) {
  std::string det, emi;
  int nd = 0, ne = 0;
  auto line = [](int index, const Point &p, const Board &b, int k, int channel) {
    char buf[160];
    snprintf(buf, sizeof buf, "%d: %.3f, %.3f, %d, %d, %d, %d, %d, 1\n", index, p.x, p.y, b.side, b.number, k,
             b.number, channel);
    return std::string(buf);
  };
  for (const Board &b : boards) {
    // Emitter channels rise by one all along the frame, detector channels
    // count within their board.
    for (size_t k = 0; k < b.emitters.size(); ++k, ++ne) emi += line(ne, b.emitters[k], b, static_cast<int>(k), ne);
    for (size_t k = 0; k < b.detectors.size(); ++k, ++nd)
      det += line(nd, b.detectors[k], b, static_cast<int>(k), static_cast<int>(k));
  }
  return "geometry_version = 4\n"
         "system_description = Test frame\n"
         "system_id = 0x0011\n"
         "nbr_detectors = " +
         std::to_string(nd) + "\nnbr_emitters = " + std::to_string(ne) +
         "\n"
         "display_width = 100.0\n"
         "display_height = 60.0\n"
         "display_offset_x = 0\n"
         "display_offset_y = 0\n"
         "electronic_frontend = 1\n\n"
         "detector\n" +
         det + "\nemitter\n" + emi;
}

// Four components per board, detectors half a unit outside the emitters:
// boards 1, 2 bottom, 3 right, 4, 5 top, 6 left, in that order around the
// frame. numbers[k] is the number of the k-th board of that walk.
std::vector<Board> SixBoards(const std::vector<int> &numbers) {
  struct Place {
    int side;
    double fixed;        // y for sides 0 and 2, x for sides 1 and 3
    double start, step;  // along the side
  };
  const Place places[6] = {{0, -5, 10, 10}, {0, -5, 60, 10}, {1, 105, 10, 10},
                           {2, 65, 90, -10}, {2, 65, 40, -10}, {3, -5, 40, -10}};
  const double outward[4][2] = {{0, -0.5}, {0.5, 0}, {0, 0.5}, {-0.5, 0}};
  std::vector<Board> boards;
  for (int k = 0; k < 6; ++k) {
    const Place &p = places[k];
    Board b{numbers[k], p.side, {}, {}};
    for (int i = 0; i < 4; ++i) {
      double along = p.start + p.step * i;
      Point e = (p.side % 2 == 0) ? Point{along, p.fixed} : Point{p.fixed, along};
      b.emitters.push_back(e);
      b.detectors.push_back({e.x + outward[p.side][0], e.y + outward[p.side][1]});
    }
    boards.push_back(b);
  }
  return boards;
}

bool LoadAt(SystemGeometry &g, const std::vector<Board> &boards, int position, bool strict = true) {
  std::string text = Describe(boards);
  return g.LoadFromBufferAtConnector(text.data(), strict, position);
}

// Board number of every walk position (emitters and detectors of a board
// must agree).
std::vector<int> BoardsInWalkOrder(const SystemGeometry &g) {
  std::vector<int> out;
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g.GetEmitterBoard(4 * k + i), g.GetEmitterBoard(4 * k)) << "emitter " << 4 * k + i;
      EXPECT_EQ(g.GetDetectorBoard(4 * k + i), g.GetEmitterBoard(4 * k)) << "detector " << 4 * k + i;
    }
    out.push_back(g.GetEmitterBoard(4 * k));
  }
  return out;
}

}  // namespace

TEST(SystemGeometryRenumber, BoardsFollowTheConnectorPosition) {
  struct Case {
    std::vector<int> numbers;  // as the description has them
    int position;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4, 5, 6}},
      {{1, 2, 3, 4, 5, 6}, 2, {5, 6, 1, 2, 3, 4}},
      {{1, 2, 3, 4, 5, 6}, 4, {3, 4, 5, 6, 1, 2}},
      {{1, 2, 3, 4, 5, 6}, 1, {6, 1, 2, 3, 4, 5}},
      // Emitter 0 on board 3 stands for position 4.
      {{3, 4, 5, 6, 1, 2}, 4, {3, 4, 5, 6, 1, 2}},
      {{3, 4, 5, 6, 1, 2}, 0, {1, 2, 3, 4, 5, 6}},
      {{3, 4, 5, 6, 1, 2}, 2, {5, 6, 1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "first board " << c.numbers[0] << ", position " << c.position);
    SystemGeometry g;
    ASSERT_TRUE(LoadAt(g, SixBoards(c.numbers), c.position));
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(BoardsInWalkOrder(g), c.expected);
    EXPECT_EQ(g.GetBoardCount(), 6);
    // Emitter 0's board b satisfies (c - b + 1) mod c = position.
    EXPECT_EQ((6 - g.GetEmitterBoard(0) + 1) % 6, c.position);
  }
}

TEST(SystemGeometryRenumber, BadPositionsFailStrictLoadsAndAreSkippedOtherwise) {
  // -1 is what the bridge query gives on failure; 6 and up name no connector
  // of six boards.
  for (int position : {-1, 6, 7, 1000}) {
    SCOPED_TRACE(position);
    SystemGeometry g;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), position, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - AdjustScanicIdsForConnPos() failed\r\n");
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(g.GetBoardCount(), 0);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(LoadAt(g, SixBoards({3, 4, 5, 6, 1, 2}), position, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AdjustScanicIdsForConnPos() failed. Skipping....\r\n");
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(BoardsInWalkOrder(g), (std::vector<int>{3, 4, 5, 6, 1, 2}));
  }
}

TEST(SystemGeometryRenumber, NoBoardNumbersAboveZeroIsRefused) {
  // Every board numbered 0: no modulus to renumber with.
  SystemGeometry g;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadAt(g, SixBoards({0, 0, 0, 0, 0, 0}), 0, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - AdjustScanicIdsForConnPos() failed\r\n");
  EXPECT_FALSE(g.IsValid());
}

TEST(SystemGeometryLoad, NothingLoadedAnswersEmpty) {
  SystemGeometry g;
  EXPECT_FALSE(g.IsValid());
  EXPECT_EQ(g.GetBoardCount(), 0);
  int s0 = 7, s1 = 7;
  g.CountBoardsOnSides(&s0, &s1);
  EXPECT_EQ(s0, 0);
  EXPECT_EQ(s1, 0);
}

TEST(SystemGeometryLoad, FailedLoadDropsTheEarlierGeometry) {
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), 0));
  ASSERT_TRUE(g.IsValid());

  char rejected[] = "geometry_version = 99\n";
  EXPECT_FALSE(g.LoadFromBufferAtConnector(rejected, true, 0));
  EXPECT_FALSE(g.IsValid());
  EXPECT_EQ(g.GetBoardCount(), 0);

  // A text the parser takes but the codec cannot serve (front end 7).
  std::string text = Describe(SixBoards({1, 2, 3, 4, 5, 6}));
  text.replace(text.find("electronic_frontend = 1"), 23, "electronic_frontend = 7");
  ASSERT_TRUE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), 0));
  EXPECT_FALSE(g.LoadFromBufferAtConnector(text.data(), true, 0));
  EXPECT_FALSE(g.IsValid());

  // And it loads again afterwards.
  EXPECT_TRUE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), 2));
  EXPECT_EQ(g.GetEmitterBoard(0), 5);
}

// Forgetting is no load: nothing is parsed and nothing printed.
TEST(SystemGeometryLoad, ForgetLetsGoOfTheGeometryQuietly) {
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), 0));
  CaptureLog console;
  g.Forget();
  EXPECT_FALSE(g.IsValid());
  EXPECT_EQ(g.GetBoardCount(), 0);
  g.Forget();
  EXPECT_EQ(console.text(), "");
  EXPECT_TRUE(LoadAt(g, SixBoards({1, 2, 3, 4, 5, 6}), 2));
  EXPECT_EQ(g.GetEmitterBoard(0), 5);
}

TEST(SystemGeometryLoad, ParsesTheTextInPlace) {
  std::string text = Describe(SixBoards({1, 2, 3, 4, 5, 6}));
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  SystemGeometry g;
  ASSERT_TRUE(g.LoadFromBufferAtConnector(buffer.data(), true, 0));
  // The line ends became zero bytes; the first line is a string of its own.
  EXPECT_STREQ(buffer.data(), "geometry_version = 4");
  EXPECT_EQ(g.GetNumEmitters(), 24);
  EXPECT_EQ(g.GetNumDetectors(), 24);
  float w = 0, h = 0;
  g.GetDisplaySize(&w, &h);
  EXPECT_FLOAT_EQ(w, 100.0f);
  EXPECT_FLOAT_EQ(h, 60.0f);
}

namespace {

// Boards 1 and 2 share the bottom: x 0..10 and 10..20, y 0..5 each
// (emitters at y 0, detectors at y 5). Board 3 has one emitter on the right;
// board 4 is the top, board 5 the left.
std::vector<Board> JunctionFrame() {
  return {
      {1, 0, {{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}},
      {2, 0, {{10, 0}, {20, 0}}, {{10, 5}, {20, 5}}},
      {3, 1, {{30, 30}}, {{31, 20}, {31, 40}}},
      {4, 2, {{20, 60}, {12.5, 60}, {0, 60}}, {{20, 61}, {0, 61}}},
      {5, 3, {{-10, 40}, {-10, 20}}, {{-11, 40}, {-11, 20}}},
  };
}

}  // namespace

TEST(SystemGeometryAnswers, JunctionsLieBetweenFacingEdges) {
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, JunctionFrame(), 0));
  ASSERT_EQ(g.GetBoardCount(), 5);

  wxRealPoint j = g.GetBoardJunction(1);
  EXPECT_DOUBLE_EQ(j.x, 10.0);
  EXPECT_DOUBLE_EQ(j.y, 2.5);
  // The last board meets board 1: the middle of the gap between the left
  // board's lower end (-10, 20) and the bottom board's corner (0, 5).
  j = g.GetBoardJunction(5);
  EXPECT_DOUBLE_EQ(j.x, -5.0);
  EXPECT_DOUBLE_EQ(j.y, 12.5);

  // The six-board frame: left board meets the bottom one at the corner gap.
  SystemGeometry six;
  ASSERT_TRUE(LoadAt(six, SixBoards({1, 2, 3, 4, 5, 6}), 0));
  j = six.GetBoardJunction(6);
  EXPECT_DOUBLE_EQ(j.x, 2.5);
  EXPECT_DOUBLE_EQ(j.y, 2.5);
}

TEST(SystemGeometryAnswers, BoxesBoardsAndSides) {
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, JunctionFrame(), 0));

  float x0, x1, y0, y1;
  g.GetBoundingBox(&x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, -11.0f);
  EXPECT_EQ(x1, 31.0f);
  EXPECT_EQ(y0, 0.0f);
  EXPECT_EQ(y1, 61.0f);
  // Detectors count too: board 3's box spans its detectors.
  g.GetBoardBoundingBox(3, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, 30.0f);
  EXPECT_EQ(x1, 31.0f);
  EXPECT_EQ(y0, 20.0f);
  EXPECT_EQ(y1, 40.0f);
  g.GetBoardBoundingBox(9, &x0, &x1, &y0, &y1);
  EXPECT_EQ(x0, FLT_MAX);
  EXPECT_EQ(y0, FLT_MAX);
  EXPECT_EQ(x1, -FLT_MAX);
  EXPECT_EQ(y1, -FLT_MAX);

  const int expectedSide[] = {0, 0, 0, 1, 2, 3};
  for (int board = 1; board <= 5; ++board) {
    int side = -1;
    EXPECT_TRUE(g.GetBoardSide(board, &side)) << board;
    EXPECT_EQ(side, expectedSide[board]) << board;
  }
  int side = 42;
  EXPECT_FALSE(g.GetBoardSide(9, &side));
  EXPECT_EQ(side, 42);

  wxRealPoint p = g.GetEmitterPosition(7);
  EXPECT_DOUBLE_EQ(p.x, 0.0);
  EXPECT_DOUBLE_EQ(p.y, 60.0);
  p = g.GetDetectorPosition(4);
  EXPECT_DOUBLE_EQ(p.x, 31.0);
  EXPECT_DOUBLE_EQ(p.y, 20.0);
}

TEST(SystemGeometryAnswers, BoardsCountedAlongSidesZeroAndOne) {
  // Bottom emitters on boards 1, 1, 2, 2, 1; right emitters on 3, 3, 4.
  std::vector<Board> boards = {
      {1, 0, {{0, 0}, {10, 0}}, {{0, -1}, {10, -1}}},
      {2, 0, {{20, 0}, {30, 0}}, {{20, -1}, {30, -1}}},
      {1, 0, {{40, 0}}, {}},
      {3, 1, {{50, 10}, {50, 20}}, {{51, 10}, {51, 20}}},
      {4, 1, {{50, 30}}, {{51, 30}}},
      {5, 2, {{40, 60}, {10, 60}}, {{40, 61}, {10, 61}}},
      {6, 3, {{-10, 40}, {-10, 20}}, {{-11, 40}, {-11, 20}}},
  };
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, boards, 0));
  int s0 = -1, s1 = -1;
  g.CountBoardsOnSides(&s0, &s1);
  EXPECT_EQ(s0, 3);
  EXPECT_EQ(s1, 2);
}

TEST(SystemGeometryAnswers, Distances) {
  std::vector<Board> boards = JunctionFrame();
  boards[0].emitters[1] = {3, 4.9};  // emitter 1
  SystemGeometry g;
  ASSERT_TRUE(LoadAt(g, boards, 0));

  EXPECT_EQ(g.GetEmitterDistance(0, 1), 5);  // 5.745 truncated
  EXPECT_EQ(g.GetEmitterDistance(1, 0), 5);
  EXPECT_EQ(g.GetEmitterDistance(0, 3), 20);
  EXPECT_EQ(g.GetEmitterDistance(2, 2), 0);

  struct Case {
    int emitter;
    int distance;
    bool atEnd;
  };
  const Case cases[] = {
      {0, 0, true},     // first of the bottom side
      {3, 0, true},     // last of the bottom side
      {1, 4, false},    // (3, 4.9): 4.9 from the first, 17 from the last
      {2, 10, false},   // (10, 0) between (0, 0) and (20, 0)
      {4, 0, true},     // the right side's only emitter
      {6, 7, false},    // (12.5, 60): 7.5 and 12.5
      {8, 0, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(g.GetDistanceToSideEnd(c.emitter), c.distance) << c.emitter;
    EXPECT_EQ(g.IsEmitterAtSideEnd(c.emitter), c.atEnd) << c.emitter;
  }
}

TEST(SystemGeometryAnswers, DetectorsAtTheEndsOfTheirSides) {
  SystemGeometry g;
  EXPECT_FALSE(g.IsDetectorAtSideEnd(0));  // nothing loaded
  std::ifstream in(TOUCH_TEST_DATA_DIR "/geometry/more_detectors_than_emitters.geometry");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(g.LoadFromBufferAtConnector(text.data(), true, 0));
  ASSERT_EQ(g.GetNumEmitters(), 12);
  ASSERT_EQ(g.GetNumDetectors(), 14);
  // Sides hold detectors 0-3, 4-6, 7-10 and 11-13: the first and the last of
  // each are at an end, also those without an emitter of their index.
  std::vector<int> ends;
  for (int d = -1; d <= 14; ++d)
    if (g.IsDetectorAtSideEnd(d)) ends.push_back(d);
  EXPECT_EQ(ends, (std::vector<int>{0, 3, 4, 6, 7, 10, 11, 13}));
}

// ---- Loading over the simulated bridge

namespace {
class SystemGeometryBridgeTest : public BridgeTest {
 protected:
  std::string text = Describe(SixBoards({1, 2, 3, 4, 5, 6}));
};
}  // namespace

TEST_F(SystemGeometryBridgeTest, ReadsTheConnectorPositionFromTheBridge) {
  AddBridge({{"bridge.connector", "2"}});
  SystemGeometry g;
  ASSERT_TRUE(g.LoadFromBuffer(text.data(), true));
  EXPECT_EQ(BoardsInWalkOrder(g), (std::vector<int>{5, 6, 1, 2, 3, 4}));
  // Its connection is closed again: the caller can open the bridge.
  BridgeCommander bridge;
  EXPECT_TRUE(bridge.Open());
}

TEST_F(SystemGeometryBridgeTest, FailsWhileTheCallerHoldsTheBridge) {
  AddBridge({{"bridge.connector", "2"}});
  BridgeCommander held;
  ASSERT_TRUE(held.Open());
  SystemGeometry g;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(g.LoadFromBuffer(text.data(), true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - Couldn't open BridgeCommander (already open?)\r\n");
  EXPECT_FALSE(g.IsValid());
  EXPECT_EQ(g.GetBoardCount(), 0);
}

TEST_F(SystemGeometryBridgeTest, RefusedPositionQueryFailsAStrictLoad) {
  AddBridge({{"bridge.fault.TCCP", "refuse"}});
  SystemGeometry g;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(g.LoadFromBuffer(text.data(), true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - AdjustScanicIdsForConnPos() failed\r\n");
  EXPECT_FALSE(g.IsValid());
}

TEST_F(SystemGeometryBridgeTest, RejectedTextNeverOpensTheBridge) {
  AddBridge();
  SystemGeometry g;
  char rejected[] = "not a geometry\n";
  EXPECT_FALSE(g.LoadFromBuffer(rejected, true));
  EXPECT_TRUE(Written().empty());
}

TEST_F(SystemGeometryBridgeTest, LoadFromDeviceDownloadsAndLoads) {
  SystemGeometry g;
  EXPECT_FALSE(g.LoadFromDevice());  // no bridge on the bus

  AddBridge({{"bridge.geometry_file", TOUCH_TEST_DATA_DIR "/geometry/sides_48_36_48_36.geometry"}});
  ASSERT_TRUE(g.LoadFromDevice());
  EXPECT_TRUE(g.IsValid());
  EXPECT_EQ(g.GetNumEmitters(), 168);
  // Boards 11 to 24 of the description, renumbered for connector 0: emitter 0
  // on board 1 of 14.
  EXPECT_EQ(g.GetBoardCount(), 14);
  EXPECT_EQ(g.GetEmitterBoard(0), 1);
  const std::vector<std::string> written = Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].substr(0, 4), "DLGD");
  EXPECT_EQ(written[1].substr(0, 4), "TCCP");

  // A refused download: false, and the held geometry stays.
  bus->set_value("bridge.fault.DLGD", "refuse");
  EXPECT_FALSE(g.LoadFromDevice());
  EXPECT_TRUE(g.IsValid());
}
