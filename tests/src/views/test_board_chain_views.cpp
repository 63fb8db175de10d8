// The board-chain drawing of the communication views and the
// communication-error view: the three cases, the boards, the TC and the
// yellow markings, on an eight-board and a one-board chain.
#include <wx/dcmemory.h>

#include <cfloat>

#include "views/BoardChain.h"
#include "views/CommunicationErrorViewDialog.h"
#include "board_chain_fixtures.h"
#include "views_test_support.h"

using namespace viewtest;
using Lines = std::vector<std::string>;

namespace {

// Checks how a chain of boards is drawn and how the dialog presents a communication failure on it.
// An error index and the board count give the marks, DrawBoardChain turns layout and marks into a
// list of picture operations, and most checks read that list, with FixedMeasure keeping text sizes
// independent of fonts. One test replays the list into a bitmap and samples pixels. The dialog
// tests load a four-board geometry and compare the overlay texts and the operations drawn by the
// canvas.
const wxSize kCanvas = kChainCanvas;
const wxPoint &kTcCorner = kEightTcCorner;

const wxColour kYellow(255, 255, 0);

// The order is result, legend, instructions; the text test relies on it when it indexes 0, 1 and
// 2.
std::vector<Lines> Overlays(ErrorTextPanel *canvas) {
  return {DumpOverlay(canvas->ResultText()), DumpOverlay(canvas->LegendText()),
          DumpOverlay(canvas->InstructionText())};
}

}  // namespace

TEST(BoardChain, LayoutFromTheGeometry) {
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  const BoardChainLayout layout = BoardChainLayout::From(geometry);
  ASSERT_EQ(layout.BoardCount(), 4);
  // There are as many junctions as boards because the chain is closed: the last entry joins the
  // last board to the first, and that is where the TC sits.
  ASSERT_EQ(layout.junctions.size(), 4u);
  // Board 4 (left, x -5.5 to -5, y 15 to 45) meets board 1 (bottom, x 12.5
  // to 87.5, y -5.5 to -5) halfway between their near ends.
  EXPECT_DOUBLE_EQ(layout.junctions[3].x, 3.75);
  // The facing edges are averaged: x is (-5 + 12.5) / 2 = 3.75 and y is (15 - 5) / 2 = 5.
  EXPECT_DOUBLE_EQ(layout.junctions[3].y, 5);
  EXPECT_EQ(BoardChainLayout::From(SystemGeometry()).BoardCount(), 0);
}

TEST(CommunicationErrorView, BoardsTcAndCircleOfEveryCase) {
  const BoardChainLayout eight = EightBoards(), one = OneBoard();
  struct Case {
    const char *what;
    const BoardChainLayout &layout;
    // Index k from 1 to n - 1 is the connection between boards k and k + 1; 0 and n are the two
    // ends at the TC, and 254 is the short circuit. Values outside this range still count as the
    // Circle case but mark nothing.
    int index;
    // Boards up to the index are green and those after it red, so index 3 of eight gives GGGRRRRR.
    // Index 0 and the short circuit turn all of them red.
    std::string looks;      // per board: G green, R red
    std::string outlined;   // per board: Y yellow outline
    bool tcYellow;
    wxPoint circle;         // centre, or (-1, -1) for none
    CommunicationCase kind;
  };
  const wxPoint none(-1, -1), tcCorner = kTcCorner;
  const Case cases[] = {
      {"short circuit", eight, 254, "RRRRRRRR", "........", false, none, CommunicationCase::ShortCircuit},
      {"TC to board 1", eight, 0, "RRRRRRRR", "Y.......", true, tcCorner, CommunicationCase::Outline},
      {"board 3 to 4", eight, 3, "GGGRRRRR", "..YY....", false, {900, 400}, CommunicationCase::Circle},
      {"board 8 to TC", eight, 8, "GGGGGGGG", ".......Y", true, tcCorner, CommunicationCase::Outline},
      {"above N", eight, 9, "GGGGGGGG", "........", false, none, CommunicationCase::Circle},
      {"negative", eight, -1, "RRRRRRRR", "........", false, none, CommunicationCase::Circle},
      {"one board", one, 1, "G", "Y", true, {500, 400}, CommunicationCase::Outline},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.layout.BoardCount();
    EXPECT_EQ(CommunicationCaseOf(c.index, n), c.kind);
    const Picture p = DrawBoardChain(kCanvas, c.layout, CommunicationMarks(c.index, n), FixedMeasure);
    const auto &ops = p.Ops();
    // The checks below index by drawing order: n boards, the TC square, its label, then the circle
    // if there is one. Being last, the circle is painted over the boards.
    ASSERT_EQ(ops.size(), n + 2u + (c.circle == none ? 0u : 1u));
    for (int b = 0; b < n; ++b) {
      SCOPED_TRACE(b + 1);
      const bool green = c.looks[b] == 'G', yellow = c.outlined[b] == 'Y';
      EXPECT_EQ(ops[b].kind, PictureOp::Rectangle);
      EXPECT_EQ(ops[b].brush, green ? wxColour(0, 160, 0) : wxColour(160, 0, 0));
      // A yellow mark replaces only the outline; the fill goes on showing whether the board is
      // green or red.
      EXPECT_EQ(ops[b].pen, yellow ? kYellow : green ? wxColour(0, 80, 0) : wxColour(80, 0, 0));
      EXPECT_EQ(ops[b].penWidth, yellow ? 5 : 1);
      // The expected rectangles exist for the eight-board chain only, so the one-board case checks
      // just colours and pen widths here.
      if (n == 8) {
        EXPECT_EQ(ops[b].box, kEightRects[b]);
      }
    }
    // The TC: a square of 4 % of the width, its corner on the junction of
    // the last board and the first, always filled green.
    const PictureOp &tc = ops[n];
    const wxPoint corner = n == 8 ? tcCorner : wxPoint(500, 400);
    EXPECT_EQ(tc.box, wxRect(corner.x, corner.y, 40, 40));
    EXPECT_EQ(tc.brush, wxColour(0, 160, 0));
    EXPECT_EQ(tc.pen, c.tcYellow ? kYellow : wxColour(0, 80, 0));
    EXPECT_EQ(tc.penWidth, c.tcYellow ? 5 : 1);
    const PictureOp &label = ops[n + 1];
    EXPECT_EQ(label.kind, PictureOp::Text);
    EXPECT_EQ(label.text, "TC");
    // The label is centred in the 40-pixel square: FixedMeasure makes "TC" 20 x 12, which leaves
    // (40 - 20) / 2 = 10 and (40 - 12) / 2 = 14.
    EXPECT_EQ(label.from, corner + wxPoint(10, 14));
    EXPECT_EQ(label.font, PictureFont::Points(20));
    EXPECT_EQ(label.textColour, *wxWHITE);
    if (c.circle != none) {
      const PictureOp &circle = ops.back();
      EXPECT_EQ(circle.kind, PictureOp::Ellipse);
      // The circle is 40 pixels across, centred on the junction. For index 3 the junction (400,
      // 150) maps to (900, 400), so the box starts at (880, 380).
      EXPECT_EQ(circle.box, wxRect(c.circle.x - 20, c.circle.y - 20, 40, 40));
      EXPECT_EQ(circle.pen, kYellow);
      EXPECT_EQ(circle.penWidth, 5);
      EXPECT_TRUE(circle.transparentBrush);
    }
  }
}

TEST(BoardChain, EdgeLayouts) {
  // A board whose pixel box is square is widened vertically.
  BoardChainLayout square;
  square.box = {0, 100, 0, 100};
  // The second box has its minimum above its maximum, the form an empty box takes here.
  square.boards = {{0, 10, 0, 10}, {FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX}};
  square.junctions = {{10, 10}, {0, 0}};
  const Picture p = DrawBoardChain({1000, 1000}, square, {}, FixedMeasure);
  // The two rectangles are the first board and the TC square.
  ASSERT_EQ(p.OfKind(PictureOp::Rectangle).size(), 2u) << "a board without components is not drawn";
  // With margins of 100 the scale is 8 pixels per unit, so the board is 80 x 80 with its top at
  // 900 - 80 = 820. Widening adds 10 pixels above and 10 below.
  EXPECT_EQ(p.Ops()[0].box, wxRect(100, 900 - 80 - 10, 80, 80 + 20));
  // A resize rescales the boards and the TC, not the circle or the depth.
  const Picture small = DrawBoardChain({500, 400}, EightBoards(), CommunicationMarks(3, 8), FixedMeasure);
  // At 500 x 400 a unit is one pixel wide, so board 1 shrinks from 400 to 200 pixels in length but
  // stays 20 deep.
  EXPECT_EQ(small.Ops()[0].box, wxRect(50, 350, 200, 20));
  // The TC square keeps its 4 % of the width, 500 * 0.04 = 20, and the label font halves along
  // with it.
  EXPECT_EQ(small.Ops()[8].box.width, 20);
  EXPECT_EQ(small.Ops()[9].font, PictureFont::Points(10));
  EXPECT_EQ(small.Ops().back().box.width, 40);
  // A tiny canvas still gets a label font of at least 1 point.
  EXPECT_EQ(DrawBoardChain({20, 20}, EightBoards(), {}, FixedMeasure).OfKind(PictureOp::Text)[0].font,
            PictureFont::Points(1));

  // No width or height, or one that is not finite: no chain at all.
  for (GeometryBox box : {GeometryBox{0, 0, 0, 10}, GeometryBox{0, 10, 5, 5}, GeometryBox{0, NAN, 0, 10},
                          GeometryBox{0, 10, 0, INFINITY}, GeometryBox{FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX}}) {
    // Everything but the box is valid and marks are passed too, so an empty picture shows that the
    // TC and the circle are dropped along with the boards.
    BoardChainLayout flat = EightBoards();
    flat.box = box;
    EXPECT_TRUE(DrawBoardChain(kCanvas, flat, CommunicationMarks(3, 8), FixedMeasure).Empty());
  }
  EXPECT_TRUE(DrawBoardChain(kCanvas, BoardChainLayout{}, {}, FixedMeasure).Empty());
}

TEST(CommunicationErrorView, ReplayedPixels) {
  const Picture p = DrawBoardChain(kCanvas, EightBoards(), CommunicationMarks(3, 8), FixedMeasure);
  wxBitmap bitmap(kCanvas.GetWidth(), kCanvas.GetHeight());
  {
    // The inner block ends the DC's life before the conversion, because a bitmap should not be
    // read while it is still selected into a memory DC.
    wxMemoryDC dc(bitmap);
    // A new bitmap has undefined content; clearing it to black gives the sample outside the circle
    // a known value.
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    p.Replay(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  EXPECT_EQ(PixelAt(image, 300, 720), wxColour(0, 160, 0)) << "board 1";
  EXPECT_EQ(PixelAt(image, 700, 80), wxColour(160, 0, 0)) << "board 5";
  // This point lies near the far corner of the square that starts at (100, 720), away from the
  // label and from boards 1 and 8, which overlap its near sides.
  EXPECT_EQ(PixelAt(image, 135, 755), wxColour(0, 160, 0)) << "TC";
  EXPECT_EQ(PixelAt(image, 880, 400), kYellow) << "circle, left";
  EXPECT_EQ(PixelAt(image, 900, 380), kYellow) << "circle, top, over board 4";
  // The circle's left edge is at x = 880 and its pen is 5 wide, so it reaches only about two
  // pixels further out; the boards on this side start at 890.
  EXPECT_EQ(PixelAt(image, 870, 400), *wxBLACK) << "outside the circle";
  EXPECT_EQ(PixelAt(image, 900, 600), wxColour(0, 160, 0)) << "board 3 green inside its yellow outline";
  EXPECT_EQ(PixelAt(image, 900, 200), wxColour(160, 0, 0)) << "board 4 red inside its yellow outline";
  // x = 890 is the left edge of board 3's rectangle, which the outline follows.
  EXPECT_EQ(PixelAt(image, 890, 600), kYellow) << "board 3's outline";
}

TEST(CommunicationErrorView, TextsOfTheThreeCases) {
  struct Case {
    // The geometry has four boards, so 0 and 4 are both ends at the TC and share one set of texts,
    // while 3 lies between two boards.
    int index;
    std::string finding;
    Lines items;
    size_t steps;
    std::string last;
  };
  const Case cases[] = {
      {254, "Short circuit detected", {"FFC/FPC/B2B connector", "ED PCBA", "TC"}, 6, "Replace all ED PCBAs"},
      {3, "Connection failure detected",
       {"FFC/FPC/B2B connector - with yellow circle", "ED PCBA - with yellow outline"}, 4,
       "Replace the one ED PCBA marked with green color next to yellow circle"},
      {4, "Connection failure detected",
       {"FFC/FPC/B2B connector - with yellow outline", "ED PCBA - with yellow outline", "TC - with yellow outline"}, 4,
       "Replace TC PCBA"},
      {0, "Connection failure detected",
       {"FFC/FPC/B2B connector - with yellow outline", "ED PCBA - with yellow outline", "TC - with yellow outline"}, 4,
       "Replace TC PCBA"},
  };
  // The host is declared first so that it outlives the dialogs: a wx parent deletes its children,
  // which must not happen to a dialog on the stack.
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    CommunicationErrorViewDialog dialog(host.Frame(), geometry, c.index);
    EXPECT_EQ(dialog.GetTitle(), "Communication Test Fail");
    wxButton *next = FindButton(&dialog, "Next");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetId(), wxID_OK);
    const std::vector<Lines> texts = Overlays(dialog.Canvas());
    EXPECT_EQ(texts[0], (Lines{"_Front/user side view of touch sensor frame_", "", "FAIL - Communication test", "",
                               c.finding}));
    EXPECT_EQ(texts[1], LegendDump("Items thay may cause the problem", c.items));
    std::vector<std::string> steps;
    // The literal 4 has to match the board count of the loaded geometry, or index 4 would no
    // longer select the texts of the TC case.
    for (const wxString &s : CommunicationTextsOf(CommunicationCaseOf(c.index, 4)).steps) steps.push_back(s.utf8_string());
    ASSERT_EQ(steps.size(), c.steps);
    EXPECT_EQ(steps.back(), c.last);
    EXPECT_EQ(texts[2], InstructionDump(steps));
  }
  // Both marks, each twice, in the first step of the short circuit.
  const wxString first = CommunicationTextsOf(CommunicationCase::ShortCircuit).steps[0];
  EXPECT_EQ(first.Freq(wxUniChar(0x2A00)), 2u);
  EXPECT_EQ(first.Freq(wxUniChar(0x2A02)), 2u);
  // The escapes are the UTF-8 forms of the two marks counted above: E2 A8 80 is U+2A00 and E2 A8
  // 82 is U+2A02.
  EXPECT_NE(first.utf8_string().find("connector marked A/\xE2\xA8\x80 is connected to ED PCBA connector marked "
                                     "A/\xE2\xA8\x82"),
            std::string::npos);
}

TEST(CommunicationErrorView, DialogPaintsTheChain) {
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  CommunicationErrorViewDialog dialog(host.Frame(), geometry, 2);
  dialog.Show();
  guitest::Drain();
  CanvasPanelCE *canvas = dialog.Canvas();
  EXPECT_EQ(canvas->GetBackgroundColour(), *wxBLACK);
  // The size is whatever the canvas received on screen, so the checks stay with counts and colours
  // and leave out pixel positions.
  const Picture p = canvas->Draw(canvas->GetClientSize(), FixedMeasure);
  // Four boards, the TC square with its label, and one circle, since index 2 lies between two
  // boards.
  ASSERT_EQ(p.Ops().size(), 4u + 2u + 1u);
  EXPECT_EQ(p.Ops()[1].pen, kYellow);
  EXPECT_EQ(p.Ops()[2].pen, kYellow);
  // Operations 1 and 2 are boards 2 and 3, on either side of the failed connection; board 3 is the
  // first one past it and therefore red.
  EXPECT_EQ(p.Ops()[2].brush, wxColour(160, 0, 0));
  dialog.Hide();
}

