// The frame drawing the component views share, and the component-noise,
// SS/LL signal and component-signal views drawn on it with their hover texts.
#include <wx/dcmemory.h>

#include <cfloat>

#include "views/CanvasPanelNeighbour.h"
#include "views/CanvasPanelSE.h"
#include "views/CanvasPanelSSLL.h"
#include "views/ComponentNoiseErrorViewDialog.h"
#include "views/NeighbourErrorViewDialog.h"
#include "views/SSLLErrorViewDialog.h"
#include "views_test_support.h"

using namespace viewtest;
using Lines = std::vector<std::string>;

namespace {

// The pixel positions expected below hold for this size alone; another size needs them worked out
// anew.
const wxSize kCanvas(1000, 800);  // r = 4, board depth 14

// The four-board frame: boards 1 bottom, 2 right, 3 top, 4 left, its
// smallest x and y -5.5.
FrameLayout FourSided(const char *file = "four_boards.geometry") {
  // A failed load is reported with EXPECT because ASSERT can only be used in functions returning
  // void. The test then goes on with whatever layout results.
  SystemGeometry g;
  EXPECT_TRUE(LoadGeometry(g, file));
  return FrameLayout::From(g);
}

std::vector<bool> AllPass(size_t n) { return std::vector<bool>(n, true); }

// Inside the strip, give or take the two pixels that truncating its left (top)
// edge and its width (height) separately may lose.
bool Inside(wxRect r, const wxPoint &p) { return r.Inflate(2, 2).Contains(p); }

// Converts to UTF-8 so that hover texts can be compared with string literals and are printed
// readably on failure.
std::string Str(const wxString &s) { return s.utf8_string(); }

}  // namespace

// The picture's operations are read by index: 0 to 3 are the boards, 4 + i is detector i and 16 +
// i is emitter i. Components come after the boards and so are painted over them.
TEST(FrameDrawing, DrawsBoardsThenDetectorsThenEmittersOfTheFourSidedFrame) {
  FrameLayout layout = FourSided();
  std::vector<bool> detectorPass = AllPass(12);
  // One failing detector shows that a verdict reaches its own component and no other.
  detectorPass[2] = false;
  FrameDrawing d = DrawFrame(kCanvas, layout, AllPass(12), detectorPass);
  const auto &ops = d.picture.Ops();
  ASSERT_EQ(ops.size(), 4u + 12u + 12u);
  EXPECT_EQ(d.r, 4);

  // Boards: yellow strips on black, 2 x 14 pixels deeper than their
  // components; the side boards widened sideways.
  const wxRect boards[4] = {{195, 740, 608, 33}, {931, 247, 32, 304}, {195, 26, 608, 33}, {36, 247, 32, 304}};
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b + 1);
    EXPECT_EQ(ops[b].kind, PictureOp::Rectangle);
    EXPECT_EQ(ops[b].pen, wxColour(255, 255, 0));
    EXPECT_EQ(ops[b].brush, *wxBLACK);
    // The expected boxes are worked out by hand, and truncation in the scaling may shift an edge
    // by one pixel.
    EXPECT_NEAR(ops[b].box.x, boards[b].x, 1);
    EXPECT_NEAR(ops[b].box.y, boards[b].y, 1);
    EXPECT_NEAR(ops[b].box.width, boards[b].width, 1);
    EXPECT_NEAR(ops[b].box.height, boards[b].height, 1);
  }
  // Detectors (squares) then emitters (circles), each inside its board's
  // strip: the positions are shifted by the box minimum once, not twice.
  const int boardOf[12] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const PictureOp &det = ops[4 + i], &emi = ops[16 + i];
    EXPECT_EQ(det.kind, PictureOp::Rectangle);
    EXPECT_EQ(emi.kind, PictureOp::Ellipse);
    // The centres stored with the drawing are those the hover texts search, so they must agree
    // with the squares actually drawn: r of 4 on either side makes 8 by 8.
    EXPECT_EQ(det.box, wxRect(d.detectorCentres[i].x - 4, d.detectorCentres[i].y - 4, 8, 8));
    EXPECT_TRUE(Inside(ops[boardOf[i]].box, d.detectorCentres[i]));
    EXPECT_TRUE(Inside(ops[boardOf[i]].box, d.emitterCentres[i]));
    const bool red = i == 2;
    EXPECT_EQ(det.brush, red ? wxColour(255, 0, 0) : wxColour(0, 255, 0));
    EXPECT_EQ(det.pen, red ? wxColour(128, 0, 0) : wxColour(0, 128, 0));
    EXPECT_EQ(emi.brush, wxColour(0, 255, 0));
  }
  // Two absolute positions pin the scaling itself, which the comparisons with the stored centres
  // above could not detect. The lowest components lie at 760, 5 percent of 800 above the bottom
  // edge.
  EXPECT_EQ(d.detectorCentres[0], wxPoint(195, 760));
  EXPECT_EQ(d.emitterCentres[0], wxPoint(195, 754));
}

TEST(FrameDrawing, EdgeLayouts) {
  // A board whose pixel box is exactly square is widened vertically.
  FrameLayout square;
  square.box = {0, 100, 0, 100};
  // The second board's limits are inverted, the state of a box to which no component was ever
  // added.
  square.boards = {{0, 10, 0, 10}, {FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX}};
  FrameDrawing d = DrawFrame({1000, 1000}, square, {}, {});
  ASSERT_EQ(d.picture.Ops().size(), 1u) << "a board without components is not drawn";
  // The frame keeps a margin of 5 percent, so 100 units fill 900 pixels and the board of 10 units
  // becomes 90 by 90, with its top at 950 - 90 = 860. The depth of 18 is then added above and
  // below, which gives top 842 and height 126.
  EXPECT_EQ(d.picture.Ops()[0].box, wxRect(50, 950 - 90 - 18, 90, 90 + 36));

  // No extent, or one that is not finite: no frame, no component to hover.
  for (GeometryBox box : {GeometryBox{0, 0, 0, 10}, GeometryBox{0, 10, 5, 5}, GeometryBox{0, NAN, 0, 10},
                          GeometryBox{FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX}}) {
    // The layout does hold a board, an emitter and a detector, so the empty picture results from
    // the box and not from a lack of things to draw.
    FrameLayout flat;
    flat.box = box;
    flat.boards = {{0, 10, 0, 0}};
    flat.emitters = {{0, 0}};
    flat.detectors = {{0, 0}};
    FrameDrawing none = DrawFrame(kCanvas, flat, {true}, {true});
    EXPECT_TRUE(none.picture.Empty());
    EXPECT_TRUE(none.detectorCentres.empty());
    // No centres are stored for a frame that was not drawn, so the hover search has nothing to
    // find and returns an empty text even without noise values.
    EXPECT_EQ(NoiseHoverText(none, {}, wxPoint(50, 40)), "");
  }
}

TEST(FrameDrawing, ReplayedPixels) {
  FrameLayout layout = FourSided();
  std::vector<bool> detectorPass = AllPass(12);
  detectorPass[5] = false;
  FrameDrawing d = DrawFrame(kCanvas, layout, AllPass(12), detectorPass);
  wxBitmap bitmap(kCanvas.GetWidth(), kCanvas.GetHeight());
  {
    // The inner block ends the DC, and with it the bitmap's selection, before the bitmap is
    // converted.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    d.picture.Replay(dc);
  }
  wxImage image = bitmap.ConvertToImage();
  auto pixel = [&](wxPoint p) { return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)); };
  // Pixels are read at the centres the drawing reports, so this checks that the replayed picture
  // and the stored positions agree.
  EXPECT_EQ(pixel(d.detectorCentres[5]), wxColour(255, 0, 0));
  EXPECT_EQ(pixel(d.emitterCentres[7]), wxColour(0, 255, 0));
  EXPECT_EQ(pixel(wxPoint(10, 10)), *wxBLACK);
}

TEST(ComponentNoiseView, HoverListsTheDetectorsWithinReach) {
  DetectorNoiseValues noise;
  // An entry holds both verdicts first, then value and limit of the noise check, then value and
  // limit of the Nth check. The values grow with the index, so a text taken from the wrong
  // detector is noticed: detector 4 must read 14 and 24.
  for (int i = 0; i < 12; ++i) noise.detectors.push_back({true, true, 10 + i, 50, 20 + i, 60});
  noise.detectors[3] = {true, false, 13, 50, 77, 60};  // fails only the Nth check
  // The frame still has twelve detectors. Number 11 must therefore be reported as failing with
  // zeros, without reading beyond the list.
  noise.detectors.resize(11);                            // detector 11 has no entry

  SystemGeometry close;
  ASSERT_TRUE(LoadGeometry(close, "close_detectors.geometry"));
  const FrameLayout closeLayout = FrameLayout::From(close);
  const FrameLayout layout = FourSided();
  FrameDrawing d = DrawFrame(kCanvas, layout, AllPass(12), AllPass(12));
  FrameDrawing dc = DrawFrame(kCanvas, closeLayout, AllPass(12), AllPass(12));
  FrameDrawing narrow = DrawFrame({222, 800}, layout, AllPass(12), AllPass(12));
  // On a canvas 222 pixels wide the radius truncates to 0. The reach shrinks with it, so that even
  // a pointer exactly on a detector finds nothing.
  ASSERT_EQ(narrow.r, 0);

  // The drawing is held by reference, so the drawings above have to outlive the cases.
  struct Case {
    const char *what;
    const FrameDrawing &drawing;
    wxPoint point;
    std::string text;
  };
  // The bracket states the condition to be met, not the outcome, so a failing check can read [77 <
  // 60]. The emitter case points at (195, 752), 8 pixels from detector 0 at (195, 760) and so out
  // of reach for a radius of 4.
  const Case cases[] = {
      {"on detector 4", d, d.detectorCentres[4],
       "PASS Detector 4 Noise [14 < 50]\nPASS Detector 4 Noise Nth [24 < 60]\n"},
      {"Nth only failing", d, d.detectorCentres[3],
       "PASS Detector 3 Noise [13 < 50]\nFAIL Detector 3 Noise Nth [77 < 60]\n"},
      {"highest index, no entry", d, d.detectorCentres[11],
       "FAIL Detector 11 Noise [0 < 0]\nFAIL Detector 11 Noise Nth [0 < 0]\n"},
      {"two within reach, lower index first", dc, dc.detectorCentres[0] + wxPoint(1, 0),
       "PASS Detector 0 Noise [10 < 50]\nPASS Detector 0 Noise Nth [20 < 60]\n"
       "PASS Detector 1 Noise [11 < 50]\nPASS Detector 1 Noise Nth [21 < 60]\n"},
      {"off every detector", d, wxPoint(500, 400), ""},
      {"on an emitter only", d, d.emitterCentres[0] + wxPoint(0, -2), ""},
      {"r of 0", narrow, narrow.detectorCentres[4], ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Str(NoiseHoverText(c.drawing, noise, c.point)), c.text) << c.what;
}

TEST(ComponentNoiseView, DialogKeepsItsHeadingAndReplacesTheHoverText) {
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  DetectorNoiseValues noise;
  // Detector 6 fails with the same 10 below 50 as the others. The text must take its verdict from
  // the flag and not compare the values again.
  for (int i = 0; i < 12; ++i) noise.detectors.push_back({i != 6, true, 10, 50, 20, 60});
  ComponentNoiseErrorViewDialog dialog(host.Frame(), geometry, noise, true);
  EXPECT_EQ(dialog.GetTitle(), "Component Noise Test Fail");
  EXPECT_EQ(FindButton(&dialog, "Next Error")->GetId(), wxID_OK);
  CanvasPanelSE *canvas = dialog.Canvas();
  const Lines heading = {"_Front/user side view of touch sensor frame_", "", "FAIL - Component noise test", "",
                         "GREEN - Ok components", "RED - Noisy components", ""};
  EXPECT_EQ(DumpOverlay(canvas->ResultText()), heading);
  EXPECT_EQ(DumpOverlay(canvas->LegendText()),
            LegendDump("Items thay may cause the problem", {"Grounding", "Ambient light", "IR system", "ED PCBA"}));

  dialog.Show();
  guitest::Drain();
  // The centres are computed after the dialog is shown, because the client size is settled by then
  // and the paint handler will use the same one.
  const FrameDrawing d = canvas->Draw(canvas->GetClientSize());
  wxPoint point = d.detectorCentres[6];
  // The pointer source refers to the local variable, so the test moves the pointer by assigning to
  // it and needs no real mouse.
  canvas->SetPointerSource([&] { return point; });
  // Hover texts are written while painting, so each new position needs a repaint. Update asks for
  // it at once, and the short drain handles what the change of text sets off.
  auto paintAt = [&](wxPoint p) {
    point = p;
    canvas->Refresh();
    canvas->Update();
    guitest::Drain(std::chrono::milliseconds(20));
    return DumpOverlay(canvas->ResultText());
  };
  Lines on6 = heading;
  on6.insert(on6.end(), {"FAIL Detector 6 Noise [10 < 50]", "PASS Detector 6 Noise Nth [20 < 60]"});
  EXPECT_EQ(paintAt(d.detectorCentres[6]), on6);
  Lines on0 = heading;
  on0.insert(on0.end(), {"PASS Detector 0 Noise [10 < 50]", "PASS Detector 0 Noise Nth [20 < 60]"});
  // The lines of detector 6 must be gone: each paint puts the hover text in place of the previous
  // one below the fixed heading.
  EXPECT_EQ(paintAt(d.detectorCentres[0]), on0);
  // Away from the detectors the heading stands alone again.
  EXPECT_EQ(paintAt(wxPoint(1, 1)), heading);
  // Hides the dialog while the variable read by the pointer source is still in scope; the dialog
  // itself is destroyed later.
  dialog.Hide();
}

namespace {

// Everything passes except one scan line per list. A row names an emitter, a detector and the
// measured value.
SSLLValues SSLLCase() {
  SSLLValues v;
  v.emitterPass = AllPass(12);
  v.detectorSignalPass = AllPass(12);
  v.detectorNoisePass = AllPass(12);
  v.limitLL = 300;
  v.limitSS = 200;
  // Long sides: emitter 1 (bottom) to detector 8 (top); short sides:
  // emitter 4 (right) to detector 11 (left). The two lines cross.
  v.longSides = std::vector<ScanLineRow>{{1, 8, 99.9f}};
  v.shortSides = std::vector<ScanLineRow>{{4, 11, 150.2f}};
  return v;
}

}  // namespace

TEST(SSLLView, FailingScanLinesAndTheirHoverText) {
  const FrameLayout layout = FourSided();
  SSLLValues v = SSLLCase();
  v.detectorNoisePass[9] = false;  // signal fine, noisy: red in this view
  v.emitterPass[2] = false;

  // The first drawing puts the pointer in the corner, far from both lines, so it shows the picture
  // without a hover text.
  SSLLDrawing far = DrawSSLL(kCanvas, layout, v, wxPoint(0, 0));
  const FrameDrawing &f = far.frame;
  auto lines = f.picture.OfKind(PictureOp::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].from, f.emitterCentres[1]);
  EXPECT_EQ(lines[0].to, f.detectorCentres[8]);
  EXPECT_EQ(lines[0].pen, wxColour(255, 0, 0));
  EXPECT_EQ(lines[1].from, f.emitterCentres[4]);
  EXPECT_EQ(f.picture.Ops().back().kind, PictureOp::Line) << "lines over the components";
  // With four boards in front, 4 + 9 is detector 9 and 4 + 12 + 2 is emitter 2. Detector 8 serves
  // as the passing counterpart.
  EXPECT_EQ(f.picture.Ops()[4 + 9].brush, wxColour(255, 0, 0));
  EXPECT_EQ(f.picture.Ops()[4 + 12 + 2].brush, wxColour(255, 0, 0));
  EXPECT_EQ(f.picture.Ops()[4 + 8].brush, wxColour(0, 255, 0));
  EXPECT_EQ(Str(far.hover), "");

  // Where the two lines cross both are listed, the long side first; the
  // value is truncated.
  const wxPoint e1 = f.emitterCentres[1], d8 = f.detectorCentres[8];
  const wxPoint e4 = f.emitterCentres[4], d11 = f.detectorCentres[11];
  // Intersection of the two lines, by their parameters.
  const double den = double(d8.x - e1.x) * (d11.y - e4.y) - double(d8.y - e1.y) * (d11.x - e4.x);
  // Both lines are written as start plus parameter times direction. The quotient of the two cross
  // products is the parameter on the long-side line, and the divisor is not zero because the lines
  // are not parallel. The products use double, and the point is cut to a whole pixel only at the
  // end, so it stays close to both lines.
  const double t = (double(e4.x - e1.x) * (d11.y - e4.y) - double(e4.y - e1.y) * (d11.x - e4.x)) / den;
  const wxPoint cross(static_cast<int>(e1.x + t * (d8.x - e1.x)), static_cast<int>(e1.y + t * (d8.y - e1.y)));
  // The bracket again gives the requirement: 99 is listed because it is not above 300. The values
  // 99.9 and 150.2 lose their fractions.
  EXPECT_EQ(Str(DrawSSLL(kCanvas, layout, v, cross).hover),
            "Scan line value = 99 [>300]\nScan line value = 150 [>200]\n");
  // On the long-side line's extension, far beyond its detector.
  const wxPoint beyond(d8.x + (d8.x - e1.x), d8.y + (d8.y - e1.y));
  // The distance is taken to the endless line through both ends, not to the stretch between them.
  // A point one full length past the detector therefore still counts, while the short-side line is
  // too far away.
  EXPECT_EQ(Str(DrawSSLL(kCanvas, layout, v, beyond).hover), "Scan line value = 99 [>300]\n");

  // A missing list is reported on every paint; rows naming components the
  // frame does not have are skipped.
  v.longSides.reset();
  // Valid indexes run from 0 to 11 for both kinds, so each row has one that lies just outside.
  v.shortSides = std::vector<ScanLineRow>{{12, 0, 1}, {0, -1, 1}, {0, 12, 1}};
  SSLLDrawing missing = DrawSSLL(kCanvas, layout, v, cross);
  // The pointer is still where the lines crossed, which shows that skipped rows and missing lists
  // leave nothing to hover.
  EXPECT_EQ(Str(missing.hover), "Error getting ll scanline data\n");
  EXPECT_TRUE(missing.frame.picture.OfKind(PictureOp::Line).empty());
  v.shortSides.reset();
  EXPECT_EQ(Str(DrawSSLL(kCanvas, layout, v, cross).hover),
            "Error getting ll scanline data\nError getting ss scanline data\n");
}

TEST(SSLLView, ALineWhoseEndsShareAPixelIsNeverHovered) {
  // Equal ends give no direction and the distance would divide by zero, so the function returns no
  // value at all, even for a point on that very pixel.
  EXPECT_FALSE(DistanceToLine({10, 10}, {10, 10}, {10, 10}).has_value());
  EXPECT_DOUBLE_EQ(*DistanceToLine({5, 3}, {0, 0}, {10, 0}), 3.0);
  // The foot of this point lies far outside the ends, and the distance is still the perpendicular
  // one of 3.
  EXPECT_DOUBLE_EQ(*DistanceToLine({50, 3}, {0, 0}, {10, 0}), 3.0);
  FrameLayout layout;
  layout.box = {0, 10, 0, 10};
  // Emitter and detector share the middle of the box, which lands on the pixel (500, 400) used as
  // the pointer below.
  layout.emitters = {{5, 5}};
  layout.detectors = {{5, 5}};
  SSLLValues v;
  v.longSides = std::vector<ScanLineRow>{{0, 0, 1}};
  // An empty list is not a missing one: it adds no error line, so the hover text can be expected
  // to be empty.
  v.shortSides = std::vector<ScanLineRow>{};
  SSLLDrawing d = DrawSSLL(kCanvas, layout, v, wxPoint(500, 400));
  // The line is still drawn; only its hover text is left out.
  EXPECT_EQ(d.frame.picture.OfKind(PictureOp::Line).size(), 1u);
  EXPECT_EQ(Str(d.hover), "");
}

TEST(SSLLView, DialogTextsAndThePictureBehindThem) {
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "four_boards.geometry"));
  SSLLErrorViewDialog dialog(host.Frame(), geometry, SSLLCase(), false);
  EXPECT_EQ(dialog.GetTitle(), "SS/LL Signal Test Fail");
  EXPECT_NE(FindButton(&dialog, "Close"), nullptr);
  CanvasPanelSSLL *canvas = dialog.Canvas();
  const Lines heading = {"Front/user side view of touch sensor frame",
                         "_Screen shows visualization of scan line(s) below limit_", "", "FAIL - SS/LL signal test", ""};
  EXPECT_EQ(DumpOverlay(canvas->ResultText()), heading);
  EXPECT_EQ(DumpOverlay(canvas->LegendText()),
            LegendDump("Items thay may cause the issue", {"Blocking object", "Mechanics", "Glass", "PET/Optical film",
                                                          "Dirt (debris)", "Sealing", "ED PCBA"}));
  // The instructions start with a blank line, which InstructionDump does not supply.
  Lines instructions = {""};
  for (const std::string &line : InstructionDump(
           {"Ensure no object is touching the glass during test",
            "Check integrated glass warp along displayed scan lines (in red) - no convex shape allowed",
            "Check for assembly errors, debris (dirt) and local defects on PET/Optical film, sealing and ED PCBA at "
            "locations of affected components"}))
    instructions.push_back(line);
  // The two extra lines belong to the second instruction. The seven lines before them are the
  // blank one and the first six from InstructionDump, so a change to that helper's layout moves
  // this index.
  instructions.insert(instructions.begin() + 7,
                      {"*(100,50) If glass is convex - determine if it is glass or perimiter mechanics that is convex "
                       "and replace part",
                       "*(100,50) If glass is concave - go to bullet 3 "});
  EXPECT_EQ(DumpOverlay(canvas->InstructionText()), instructions);

  // Fixes the pointer in a corner, so the position of the real mouse cannot add a hover text.
  canvas->SetPointerSource([] { return wxPoint(0, 0); });
  dialog.Show();
  canvas->Refresh();
  canvas->Update();
  // The overlays receive their background bitmap from the canvas's paint, which may come only
  // after Update returns.
  EXPECT_TRUE(guitest::RunUntil([&] { return canvas->ResultText()->GetBackgroundBitmap().IsOk(); }));
  dialog.Hide();
}

namespace {

// Four emitters and six detectors on a bottom row; detectors 4 and 5 have no
// emitter of their own index.
FrameLayout Row() {
  // Emitters and detectors lie at opposite edges of the box, 10 units apart, so a pointer on one
  // kind never reaches the other. The test of overlapping components moves a detector to undo
  // this.
  FrameLayout l;
  l.box = {0, 100, 0, 10};
  for (int i = 0; i < 4; ++i) l.emitters.push_back({10.0 + 20 * i, 10});
  for (int i = 0; i < 6; ++i) l.detectors.push_back({5.0 + 18 * i, 0});
  return l;
}

ComponentSignalValues SignalCase() {
  ComponentSignalValues v;
  // Signal levels contain the index, 501 for emitter 1 and 602 for detector 2, so a line built
  // from the wrong entry shows.
  for (int i = 0; i < 4; ++i) v.emitters.push_back({true, 500 + i, 100, true, 0.25f, 0.5f});
  for (int i = 0; i < 6; ++i) v.detectors.push_back({true, 600 + i, 100, true, 0.125f, 0.5f});
  // The first and the last component of the row count as side ends. This matters only to the
  // reduced test.
  v.emitterAtSideEnd = {true, false, false, true};
  v.detectorAtSideEnd = {true, false, false, false, false, true};
  return v;
}

}  // namespace

TEST(ComponentSignalView, ColoursAndHoverLines) {
  const FrameLayout layout = Row();
  // No verdicts are passed because just the centres and the radius are used here; the colours are
  // checked through ComponentPass.
  FrameDrawing d = DrawFrame(kCanvas, layout, {}, {});
  auto hover = [&](const ComponentSignalValues &v, wxPoint p) { return Str(ComponentHoverText(d, v, p)); };

  ComponentSignalValues plain = SignalCase();
  // The flag decides the verdict, and the value of 0.75 merely makes the printed line agree with
  // it. One failed check is enough to turn the component red.
  plain.detectors[2].saturationPassed = false;
  plain.detectors[2].saturation = 0.75f;
  EXPECT_EQ(ComponentPass(plain, true), AllPass(4));
  EXPECT_EQ(ComponentPass(plain, false), (std::vector<bool>{true, true, false, true, true, true}));

  ComponentSignalValues withNeighbour = SignalCase();
  // With neighbour data a component must also pass its row, whose first number is the merit and
  // whose second is the result.
  withNeighbour.hasNeighbour = true;
  withNeighbour.meritLimit = 0.5f;
  withNeighbour.emitterRows = {{0.9f, 1}, {0.2f, 0}, {0.8f, 1}, {0.7f, 1}};
  withNeighbour.detectorRows = {{0.9f, 1}, {0.9f, 1}, {0.9f, 1}, {0.9f, 1}};  // rows 4 and 5 missing
  EXPECT_EQ(ComponentPass(withNeighbour, true), (std::vector<bool>{true, false, true, true}));
  // Detectors 4 and 5 pass signal and saturation but have no row, and a missing row counts as
  // failed.
  EXPECT_EQ(ComponentPass(withNeighbour, false), (std::vector<bool>{true, true, true, true, false, false}));
  ComponentSignalValues reduced = withNeighbour;
  // In the reduced test the merit limit applies at side ends alone. Elsewhere the text shows a
  // limit of 0.000 and "(off)".
  reduced.completeTest = false;

  struct Case {
    const char *what;
    const ComponentSignalValues &values;
    wxPoint point;
    std::string text;
  };
  // A missing row prints NAN as its merit and stays FAIL even where the limit is off, as detector
  // 4 shows. Detectors 4 and 5 also exceed the emitters' indexes, so their side-end flag has to
  // come from the detectors' own list.
  const Case cases[] = {
      {"no neighbour: two lines", plain, d.emitterCentres[1],
       "PASS Emitter 1 Signal Level [501 > 100]\nPASS Emitter 1 Saturation [0.250 < 0.500]\n"},
      {"saturation failing", plain, d.detectorCentres[2],
       "PASS Detector 2 Signal Level [602 > 100]\nFAIL Detector 2 Saturation [0.750 < 0.500]\n"},
      {"row result 0", withNeighbour, d.emitterCentres[1],
       "FAIL Emitter 1 Merit [0.200 > 0.500]\nPASS Emitter 1 Signal Level [501 > 100]\n"
       "PASS Emitter 1 Saturation [0.250 < 0.500]\n"},
      {"missing row, index above the emitters", withNeighbour, d.detectorCentres[5],
       "FAIL Detector 5 Merit [NAN > 0.500]\nPASS Detector 5 Signal Level [605 > 100]\n"
       "PASS Detector 5 Saturation [0.125 < 0.500]\n"},
      {"reduced test, not at a side end", reduced, d.emitterCentres[2],
       "PASS Emitter 2 Merit [0.800 > 0.000] (off)\nPASS Emitter 2 Signal Level [502 > 100]\n"
       "PASS Emitter 2 Saturation [0.250 < 0.500]\n"},
      {"reduced test, at a side end", reduced, d.emitterCentres[3],
       "PASS Emitter 3 Merit [0.700 > 0.500]\nPASS Emitter 3 Signal Level [503 > 100]\n"
       "PASS Emitter 3 Saturation [0.250 < 0.500]\n"},
      {"reduced test, detector beyond the emitters at its side end", reduced, d.detectorCentres[5],
       "FAIL Detector 5 Merit [NAN > 0.500]\nPASS Detector 5 Signal Level [605 > 100]\n"
       "PASS Detector 5 Saturation [0.125 < 0.500]\n"},
      {"reduced test, detector beyond the emitters inside its side", reduced, d.detectorCentres[4],
       "FAIL Detector 4 Merit [NAN > 0.000] (off)\nPASS Detector 4 Signal Level [604 > 100]\n"
       "PASS Detector 4 Saturation [0.125 < 0.500]\n"},
      {"nothing near", plain, wxPoint(500, 300), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(hover(c.values, c.point), c.text) << c.what;

  // An emitter and a detector both within reach: the emitter first.
  FrameLayout overlap = Row();
  overlap.detectors[0] = wxRealPoint(10, 9.99);  // the same pixel as emitter 0
  FrameDrawing o = DrawFrame(kCanvas, overlap, {}, {});
  const std::string both = Str(ComponentHoverText(o, plain, o.emitterCentres[0]));
  // The offset 5 is the length of "PASS ", so the emitter has to be named in the very first line.
  EXPECT_EQ(both.find("Emitter 0 Signal"), both.find("PASS ") + 5);
  EXPECT_LT(both.find("Emitter 0"), both.find("Detector 0"));
}

TEST(ComponentSignalView, DialogWithMoreDetectorsThanEmitters) {
  CanvasHost host;
  SystemGeometry geometry;
  ASSERT_TRUE(LoadGeometry(geometry, "more_detectors.geometry"));
  // The test depends on this file having more detectors than the 12 emitters, so its count is
  // checked before anything is built on it.
  ASSERT_EQ(geometry.GetNumDetectors(), 14);
  ComponentSignalValues v;
  v.hasNeighbour = true;
  // The side-end lists are left empty. The dialog has to work them out from the geometry, or the
  // two forms expected below could not differ.
  v.completeTest = false;
  v.meritLimit = 0.5f;
  for (int i = 0; i < 12; ++i) v.emitters.push_back({true, 500, 100, true, 0.25f, 0.5f});
  for (int i = 0; i < 14; ++i) v.detectors.push_back({true, 600, 100, true, 0.25f, 0.5f});
  v.emitterRows.assign(12, {0.9f, 1});
  v.detectorRows.assign(14, {0.9f, 1});
  NeighbourErrorViewDialog dialog(host.Frame(), geometry, v, true);
  EXPECT_EQ(dialog.GetTitle(), "Component Signal Test Fail");
  CanvasPanelNeighbour *canvas = dialog.Canvas();
  const Lines heading = {"_Front/user side view of touch sensor frame_", "", "FAIL - Component signal test", "",
                         "GREEN - Ok components", "RED - Low signal components", ""};
  EXPECT_EQ(DumpOverlay(canvas->ResultText()), heading);
  EXPECT_EQ(DumpOverlay(canvas->LegendText()),
            LegendDump("Items thay may cause the problem", {"PET/Optical film", "Debris (dirt)", "Sealing", "ED PCBA"}));

  dialog.Show();
  guitest::Drain();
  const FrameDrawing d = canvas->Draw(canvas->GetClientSize());
  // Detector 13, the last of the left side, is at its side end; 12 is not.
  for (auto [index, form] : {std::pair{13, "Detector 13 Merit [0.900 > 0.500]"},
                             std::pair{12, "Detector 12 Merit [0.900 > 0.000] (off)"}}) {
    // A structured binding cannot be captured directly in C++17, hence the copy index = index. The
    // drawing is captured by reference and stays in scope for the whole loop.
    canvas->SetPointerSource([&d, index = index] { return d.detectorCentres[index]; });
    canvas->Refresh();
    canvas->Update();
    guitest::Drain(std::chrono::milliseconds(20));
    Lines lines = DumpOverlay(canvas->ResultText());
    // Checked first because the next line reads the entry just behind the heading, which exists
    // only if a hover text was written.
    ASSERT_GT(lines.size(), heading.size());
    // The merit line comes first among the hover lines, so it stands directly below the heading.
    EXPECT_EQ(lines[heading.size()], std::string("PASS ") + form);
  }
  dialog.Hide();
}

