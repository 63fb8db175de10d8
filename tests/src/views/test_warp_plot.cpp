// The warp plot canvas: layout of the two plots, ticks, limit lines, points,
// the warp block and the "No data available" case, with its fields set
// directly as the warp analyser sets them.
#include <wx/dcmemory.h>

#include <algorithm>

#include "views/CanvasPanelPL.h"
#include "views_test_support.h"

using namespace viewtest;

namespace {

const wxSize kCanvas(1000, 800);  // m 100, pw 250, LL x 300-550, SS x 650-900, y 720 up to 80

// Every text is 10 pixels per character wide and 12 high.
wxSize FixedMeasure(const wxString &text, const PictureFont &) {
  return wxSize(10 * static_cast<int>(text.length()), 12);
}

const wxColour kYellow(255, 255, 0), kGreen(0, 255, 0), kRed(255, 0, 0);

// A 400 x 300 frame with its corner at the origin, one row on each side,
// LL limit 100 and maximum 700 (range 800), SS limit 50 and maximum 400
// (range 500).
struct Plot {
  Plot() : canvas(host.Host()) {
    canvas.llSeries = &ll;
    canvas.llCount = static_cast<int>(ll.size());
    canvas.llMaximum = 700;
    canvas.llLimit = 100;
    canvas.ssSeries = &ss;
    canvas.ssCount = static_cast<int>(ss.size());
    canvas.ssMaximum = 400;
    canvas.ssLimit = 50;
    canvas.geometryWidth = 400;
    canvas.geometryHeight = 300;
  }
  Picture Draw() const { return canvas.Draw(kCanvas, FixedMeasure); }

  CanvasHost host;
  std::vector<WarpalyzerPoint> ll{{200, 400}};
  std::vector<WarpalyzerPoint> ss{{150, 250}};
  CanvasPanelPL canvas;
};

bool HasLine(const Picture &p, wxPoint from, wxPoint to, const wxColour &colour) {
  for (const PictureOp &op : p.OfKind(PictureOp::Line))
    if (op.from == from && op.to == to && op.pen == colour) return true;
  return false;
}

const PictureOp *TextOp(const Picture &p, const wxString &text) {
  for (const PictureOp &op : p.Ops())
    if (op.kind == PictureOp::Text && op.text == text) return &op;
  return nullptr;
}

std::vector<PictureOp> DashedLines(const Picture &p) {
  std::vector<PictureOp> out;
  for (const PictureOp &op : p.OfKind(PictureOp::Line))
    if (op.penStyle == wxPENSTYLE_SHORT_DASH) out.push_back(op);
  return out;
}

wxColour PixelAt(const wxImage &image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace

TEST(WarpPlot, LayoutLimitsPointsAndLabels) {
  Plot plot;
  const Picture p = plot.Draw();
  // The two frames.
  EXPECT_TRUE(HasLine(p, {300, 720}, {300, 80}, kYellow));
  EXPECT_TRUE(HasLine(p, {300, 720}, {550, 720}, kYellow));
  EXPECT_TRUE(HasLine(p, {650, 720}, {650, 80}, kYellow));
  EXPECT_TRUE(HasLine(p, {650, 720}, {900, 720}, kYellow));

  // LL limit at 100 of 800 over 640 pixels; SS limit at 50 of 500 over 250.
  const std::vector<PictureOp> dashed = DashedLines(p);
  ASSERT_EQ(dashed.size(), 2u);
  EXPECT_EQ(dashed[0].from, wxPoint(290, 640));
  EXPECT_EQ(dashed[0].to, wxPoint(560, 640));
  EXPECT_EQ(dashed[0].pen, kGreen);
  EXPECT_EQ(dashed[1].from, wxPoint(675, 730));
  EXPECT_EQ(dashed[1].to, wxPoint(675, 70));
  std::vector<wxPoint> limitLabels;
  for (const PictureOp &op : p.OfKind(PictureOp::Text))
    if (op.text == "Test limit") {
      limitLabels.push_back(op.from);
      EXPECT_EQ(op.textColour, kGreen);
      EXPECT_EQ(op.font, PictureFont::Pixels(13));
    }
  EXPECT_EQ(limitLabels, (std::vector<wxPoint>{{565, 634}, {625, 59}}));

  // LL: x = 300 + 200 * 250 / 400, y = 720 - 400 * 0.8; SS: x = 650 + 250 / 2,
  // y = 720 - 150 * 640 / 300.
  const std::vector<PictureOp> points = p.OfKind(PictureOp::Rectangle);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].box, wxRect(425, 400, 2, 2));
  EXPECT_EQ(points[1].box, wxRect(775, 400, 2, 2));
  EXPECT_EQ(points[0].pen, *wxWHITE);

  // Ticks: LL x up to 400 by 50 (8), LL y up to 800 by 100 (8).
  const PictureOp *tick50 = TextOp(p, "50");
  ASSERT_NE(tick50, nullptr);
  EXPECT_EQ(tick50->from, wxPoint(331 - 10, 740));
  EXPECT_EQ(tick50->font, PictureFont::Pixels(10));
  EXPECT_TRUE(HasLine(p, {331, 710}, {331, 730}, kYellow));
  const PictureOp *tick800 = TextOp(p, "800");
  ASSERT_NE(tick800, nullptr);
  EXPECT_EQ(tick800->from, wxPoint(300 - 30 - 20, 80 - 6));
  // Axis labels: the y label reads upwards beside the widest tick label.
  const PictureOp *yLabel = TextOp(p, "LL signal (ADC)");
  ASSERT_NE(yLabel, nullptr);
  EXPECT_EQ(yLabel->angle, 90);
  EXPECT_EQ(yLabel->from, wxPoint(300 - 50 - 12, 720 + 75 - 320));
  EXPECT_EQ(yLabel->font, PictureFont::Pixels(20));
  const PictureOp *xLabel = TextOp(p, "Horizontal position");
  ASSERT_NE(xLabel, nullptr);
  EXPECT_EQ(xLabel->from, wxPoint(300 + 125 - 95, 770));
  EXPECT_NE(TextOp(p, "SS signal (ADC)"), nullptr);
  EXPECT_NE(TextOp(p, "Vertical position"), nullptr);
  // No warp result: no warp block.
  EXPECT_EQ(TextOp(p, "Warp test "), nullptr);
  EXPECT_EQ(TextOp(p, "No data available"), nullptr);
}

TEST(WarpPlot, RangesFollowTheLargerOfSignalAndLimit) {
  struct Case {
    int llMaximum;
    int expectedY;  // of the LL limit line (limit 100)
  };
  // 700 + 70 < 800 = 8 x 100: range 800. 900 + 90 = 990 > 800: range 990.
  for (const Case &c : {Case{700, 640}, Case{900, 655}, Case{0, 640}}) {
    SCOPED_TRACE(c.llMaximum);
    Plot plot;
    plot.canvas.llMaximum = c.llMaximum;
    EXPECT_EQ(DashedLines(plot.Draw())[0].from.y, c.expectedY);
  }
  // SS: ten times the limit, 50 x 10 = 500 against 400 + 40.
  Plot plot;
  plot.canvas.ssMaximum = 600;  // 660 > 500: x = 650 + 50 * 250 / 660
  EXPECT_EQ(DashedLines(plot.Draw())[1].from.x, 668);
}

TEST(WarpPlot, TickSteps) {
  struct Case {
    int range, step, ticks;
  };
  const Case cases[] = {{300, 50, 6}, {900, 100, 9}, {2500, 250, 10}, {2600, 200, 13}, {49, 50, 0}, {0, 50, 0},
                        {-1500, 50, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range);
    if (c.range >= 0) {
      EXPECT_EQ(PlotTickStep(c.range), c.step);
    }
    Picture p;
    CanvasPanelPL::DrawPlot(p, FixedMeasure, 800, "x", "y", 0, 3000, 3000, 0, c.range, c.range, 0, 1.0, 0, 1.0);
    // The two axes and one line per tick on each axis; two axis labels and one label per tick.
    EXPECT_EQ(p.OfKind(PictureOp::Line).size(), 2u + 2u * c.ticks);
    EXPECT_EQ(p.OfKind(PictureOp::Text).size(), 2u + 2u * c.ticks);
    if (c.ticks > 0) {
      EXPECT_NE(TextOp(p, wxString::Format("%d", c.step * c.ticks)), nullptr);
    }
  }
  // Without ticks the y label keeps 50 pixels from the axis.
  Picture p;
  CanvasPanelPL::DrawPlot(p, FixedMeasure, 800, "x", "label", 200, 500, 400, 100, 40, 40, 0, 1.0, 0, 1.0);
  ASSERT_NE(TextOp(p, "label"), nullptr);
  EXPECT_EQ(TextOp(p, "label")->from, wxPoint(200 - 50 - 12, 500 + 25 - 20));
}

TEST(WarpPlot, NoDataUnlessBothSidesOrAWarpResult) {
  for (int side = 0; side < 3; ++side) {
    SCOPED_TRACE(side);
    Plot plot;
    if (side != 1) plot.canvas.llCount = 0;
    if (side != 2) plot.canvas.ssCount = 0;
    const Picture p = plot.Draw();
    ASSERT_EQ(p.Ops().size(), 1u);
    const PictureOp &text = p.Ops()[0];
    EXPECT_EQ(text.text, "No data available");
    EXPECT_EQ(text.from, wxPoint(500 - 85, 400));
    EXPECT_EQ(text.font, PictureFont::Pixels(40));
    EXPECT_EQ(text.textColour, *wxWHITE);
  }
}

TEST(WarpPlot, WarpBlockAndVerdict) {
  struct Case {
    bool flags[4];  // SS below limit, SS above low, LL below limit, LL above low
    const char *verdict;
    wxColour colour;
  };
  const Case cases[] = {{{true, true, true, true}, "PASS", kGreen},
                        {{true, true, true, false}, "FAIL", kRed},
                        {{false, true, true, true}, "FAIL", kRed}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verdict);
    // No rows at all, but a warp result: both frames by the limits alone.
    Plot plot;
    CanvasPanelPL &canvas = plot.canvas;
    canvas.llCount = canvas.ssCount = 0;
    canvas.llMaximum = canvas.ssMaximum = 0;
    canvas.hasWarp = true;
    canvas.llWarp = 12.9f;
    canvas.ssWarp = 12.1f;
    canvas.llLowerLimit = -1.5f;
    canvas.llUpperLimit = 20.7f;
    canvas.ssLowerLimit = -2;
    canvas.ssUpperLimit = 18;
    canvas.ssBelowLimit = c.flags[0];
    canvas.ssAboveLow = c.flags[1];
    canvas.llBelowLimit = c.flags[2];
    canvas.llAboveLow = c.flags[3];
    const Picture p = plot.Draw();
    EXPECT_TRUE(HasLine(p, {300, 720}, {300, 80}, kYellow));
    EXPECT_TRUE(HasLine(p, {650, 720}, {900, 720}, kYellow));
    EXPECT_TRUE(p.OfKind(PictureOp::Rectangle).empty());
    EXPECT_EQ(DashedLines(p).size(), 2u);

    // Column of 20 characters: 200 wide, so the block starts at 100 - 100.
    const PictureOp *title = TextOp(p, "Warp test ");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->from, wxPoint(0, 160));
    const PictureOp *verdict = TextOp(p, c.verdict);
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->from, wxPoint(100, 160));
    EXPECT_EQ(verdict->textColour, c.colour);
    const PictureOp *values = TextOp(p,
                                     "===========================\n\n"
                                     "(Lower limit -1) LL Warp Index: 12 (Upper limit: 20)\n"
                                     "(Lower limit -2) SS Warp Index: 12 (Upper limit: 18)");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->from, wxPoint(0, 172));
    EXPECT_EQ(values->font, PictureFont::Pixels(16));
  }
}

TEST(WarpPlot, ZeroRangeOrExtentDrawsTheAxesOnly) {
  // No limits, no rows and no frame: every scale would be infinite.
  Plot plot;
  CanvasPanelPL &canvas = plot.canvas;
  canvas.llCount = canvas.ssCount = 0;
  canvas.llMaximum = canvas.ssMaximum = canvas.llLimit = canvas.ssLimit = 0;
  canvas.geometryWidth = canvas.geometryHeight = 0;
  canvas.hasWarp = true;
  const Picture p = plot.Draw();
  EXPECT_EQ(p.OfKind(PictureOp::Line).size(), 4u);
  EXPECT_NE(TextOp(p, "LL signal (ADC)"), nullptr);
  EXPECT_NE(TextOp(p, "Warp test "), nullptr);

  // Rows but a frame of no extent: the limit lines need no frame, the
  // points do.
  Plot flat;
  flat.canvas.geometryWidth = flat.canvas.geometryHeight = 0;
  const Picture q = flat.Draw();
  EXPECT_TRUE(q.OfKind(PictureOp::Rectangle).empty());
  EXPECT_EQ(DashedLines(q).size(), 2u);
}

TEST(WarpPlot, PointsStayInsideThePlotWhateverTheFrameCorner) {
  struct Case {
    float minX, minY;
  };
  for (const Case &c : {Case{50, 40}, Case{0, 0}, Case{-20, -30}}) {
    SCOPED_TRACE(c.minX);
    Plot plot;
    // Rows along the whole frame, from its smallest corner to its largest.
    plot.ll = {{c.minX, 100}, {c.minX + 200, 300}, {c.minX + 400, 500}};
    plot.ss = {{c.minY, 100}, {c.minY + 150, 200}, {c.minY + 300, 300}};
    CanvasPanelPL &canvas = plot.canvas;
    canvas.llCount = canvas.ssCount = 3;
    canvas.minimumX = c.minX;
    canvas.minimumY = c.minY;
    const Picture p = plot.Draw();
    const std::vector<PictureOp> points = p.OfKind(PictureOp::Rectangle);
    ASSERT_EQ(points.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_GE(points[i].box.x, 300);
      EXPECT_LE(points[i].box.x, 550);
      EXPECT_GE(points[3 + i].box.y, 80);
      EXPECT_LE(points[3 + i].box.y, 720);
    }
    // The frame's smallest corner lies on the axis.
    EXPECT_EQ(points[0].box.x, 300);
    EXPECT_EQ(points[3].box.y, 720);
    // Every x tick of the LL plot lies on its axis.
    for (const PictureOp &op : p.OfKind(PictureOp::Line))
      if (op.from.y == 710 && op.to.y == 730 && op.from.x < 600) {
        EXPECT_GE(op.from.x, 300);
        EXPECT_LE(op.from.x, 550);
      }
  }
}

TEST(WarpPlot, ReplayedPixelsAndThePaintedCanvas) {
  Plot plot;
  plot.canvas.hasWarp = true;  // flags all clear: "FAIL"
  wxBitmap bitmap(kCanvas.GetWidth(), kCanvas.GetHeight());
  Picture p;
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    p = plot.canvas.Draw(kCanvas, MeasureOn(dc));
    p.Replay(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  EXPECT_EQ(PixelAt(image, 425, 400), *wxWHITE) << "LL point";
  EXPECT_EQ(PixelAt(image, 300, 500), kYellow) << "LL y axis";
  EXPECT_EQ(PixelAt(image, 700, 720), kYellow) << "SS x axis";
  int green = 0;
  for (int x = 311; x <= 560; ++x) {
    const wxColour c = PixelAt(image, x, 640);
    if (c.Green() > 200 && c.Red() < 60 && c.Blue() < 60) ++green;
  }
  EXPECT_GT(green, 50) << "dashed LL limit";
  EXPECT_LT(green, 250) << "dashed, not solid";
  const PictureOp *verdict = TextOp(p, "FAIL");
  ASSERT_NE(verdict, nullptr);
  int red = 0;
  for (int y = verdict->from.y; y < verdict->from.y + 20; ++y)
    for (int x = verdict->from.x; x < verdict->from.x + 60; ++x)
      if (const wxColour c = PixelAt(image, x, y); c.Red() > 200 && c.Green() < 60 && c.Blue() < 60) ++red;
  EXPECT_GT(red, 10) << "the FAIL verdict is drawn red";

  // The canvas paints on the screen without failing, also at a tiny size.
  plot.host.Resize(&plot.canvas, 600, 400);
  plot.canvas.Refresh();
  plot.canvas.Update();
  guitest::Drain();
  plot.host.Resize(&plot.canvas, 3, 2);
  plot.canvas.Refresh();
  plot.canvas.Update();
  guitest::Drain();
}

