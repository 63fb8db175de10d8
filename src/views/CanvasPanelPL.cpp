/*
 * Builds two scatter plots of signal against position, with the cone-warp verdict beside them, as
 * a Picture that is replayed onto a device context at paint time. Draw turns the public fields
 * into a layout and one scale per axis; DrawPlot derives ticks from those scales, and Draw places
 * limit lines and points with the same formula. Both must keep using the same offset and scale, or
 * points and ticks drift apart. A scale that cannot place values drops what depends on it, while
 * the axes stay.
 */
#include "views/CanvasPanelPL.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>

namespace {

const wxColour kAxisColour(255, 255, 0);
const wxColour kLimitColour(0, 255, 0);
const wxColour kPointColour(255, 255, 255);
const wxColour kPassColour(0, 255, 0);
const wxColour kFailColour(255, 0, 0);
const char kTestLimit[] = "Test limit";

// A scale that places values: finite and positive. A range or extent of 0
// gives an infinite one, a negative limit a negative one.
bool Usable(double scale) { return std::isfinite(scale) && scale > 0; }

// Ticks along one axis: values step, 2 step, ... up to the range n.
int TickCount(int n, int step) { return n < step ? 0 : n / step; }

}  // namespace

// Works from the thousands (k) and the hundreds digit (d) of n, which keeps the tick count below
// 20. For 2350, k is 2 and d is 3, giving 250; for 700, k is 0 and d is 7, and the lower bound
// turns 0 into 100. The result is never 0, which TickCount relies on when it divides.
int PlotTickStep(int n) {
  if (n < 0) n = 0;
  const int k = n / 1000;
  const int d = (n / 100) % 10;
  return d <= 5 ? k * 100 + 50 : std::max(k * 100, 100);
}

wxBEGIN_EVENT_TABLE(CanvasPanelPL, wxPanel)
  EVT_PAINT(CanvasPanelPL::OnPaint)
wxEND_EVENT_TABLE()

CanvasPanelPL::CanvasPanelPL(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel") {
  SetBackgroundColour(*wxBLACK);
  // The paint handler covers the whole client area.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
}

CanvasPanelPL::~CanvasPanelPL() = default;

void CanvasPanelPL::OnPaint(wxPaintEvent &) {
  // The paint DC is created even when no picture results, because wxWidgets needs one in a paint
  // handler to mark the region as repainted.
  wxPaintDC dc(this);
  const wxBitmap picture = PaintOffScreen(
      GetClientSize(), [this](wxMemoryDC &memory, const wxSize &size) { Draw(size, MeasureOn(memory)).Replay(memory); });
  if (picture.IsOk()) dc.DrawBitmap(picture, 0, 0, false);
}

void CanvasPanelPL::DrawPlot(Picture &picture, const TextMeasure &measure, int h, const wxString &xLabel,
                             const wxString &yLabel, int x0, int y0, int x1, int y1, int width, int height,
                             double xOffset, double xScale, double yOffset, double yScale) {
  const PictureFont small = PictureFont::Pixels(h / 80), large = PictureFont::Pixels(h / 40);
  picture.AddLine({x0, y0}, {x0, y1}, kAxisColour);
  picture.AddLine({x0, y0}, {x1, y0}, kAxisColour);

  int widestLabel = 0;
  if (Usable(xScale) && Usable(yScale)) {
    // The value at the far end of each axis is recovered from the scale: width / xScale is the
    // span shown, less the offset. With minimumX 100 and geometryWidth 500 the span is 600,
    // xOffset is -100 and nx comes to 700; the step is then 100 and the first tick drawn is 100,
    // right on the axis.
    const int nx = PixelOf(width / xScale - xOffset), ny = PixelOf(height / yScale - yOffset);
    const int xStep = PlotTickStep(nx), yStep = PlotTickStep(ny);
    for (int i = 1, count = TickCount(nx, xStep); i <= count; ++i) {
      const int u = i * xStep;
      // With a frame that starts right of 0 the first values lie before the axis.
      if (u + xOffset < 0) continue;
      const int px = PixelOf((u + xOffset) * xScale + x0);
      picture.AddLine({px, y0 - 10}, {px, y0 + 10}, kAxisColour);
      const wxString label = wxString::Format("%d", u);
      const int lw = measure(label, small).GetWidth();
      picture.AddText(label, {px - lw / 2, y0 + 20}, small, *wxWHITE);
    }
    for (int i = 1, count = TickCount(ny, yStep); i <= count; ++i) {
      const int v = i * yStep;
      if (v + yOffset < 0) continue;
      const int py = PixelOf(y0 - (v + yOffset) * yScale);
      picture.AddLine({x0 - 10, py}, {x0 + 10, py}, kAxisColour);
      const wxString label = wxString::Format("%d", v);
      const wxSize l = measure(label, small);
      picture.AddText(label, {x0 - l.GetWidth() - 20, py - l.GetHeight() / 2}, small, *wxWHITE);
      widestLabel = std::max(widestLabel, l.GetWidth());
    }
  }

  const wxSize a = measure(yLabel, large);
  // Turned by 90 degrees, the title's width runs vertically, so half of it centres the text on the
  // axis. widestLabel is complete only after the tick loop; without ticks the minimum distance of
  // 50 applies.
  picture.AddText(yLabel,
                  {x0 - std::max(widestLabel + 10, 50) - a.GetHeight(), y0 + a.GetWidth() / 2 - height / 2}, large,
                  *wxWHITE, 90);
  const int xw = measure(xLabel, large).GetWidth();
  picture.AddText(xLabel, {x0 + width / 2 - xw / 2, y0 + 50}, large, *wxWHITE);
}

Picture CanvasPanelPL::Draw(const wxSize &size, const TextMeasure &measure) const {
  Picture picture;
  const int w = size.GetWidth(), h = size.GetHeight();
  // Rows on one side alone do not count as data: both sides are needed, unless there is a warp
  // result to show.
  if (!((llCount > 0 && ssCount > 0) || hasWarp)) {
    const PictureFont font = PictureFont::Pixels(h / 20);
    const int nw = measure("No data available", font).GetWidth();
    picture.AddText("No data available", {w / 2 - nw / 2, h / 2}, font, *wxWHITE);
    return picture;
  }

  // For a client 1000 wide, m is 100, f is 200 and pw is 250: the long-side plot spans 300 to 550,
  // the short-side plot 650 to 900, and the left part stays free for the warp text.
  const int m = w / 10, f = w / 5;
  const int pw = 2 * f - (w / 20 + m);
  const int t = h / 10, ph = h - 2 * t, b = ph + t;
  const int llX0 = m + f, llX1 = llX0 + pw;
  const int ssX0 = llX1 + m, ssX1 = ssX0 + pw;

  // Eight times the limit for LL, ten times for SS, or the largest signal
  // with a tenth more room; in 64 bits so no signal overflows.
  const long long llRange = std::max<long long>(llMaximum + llMaximum / 10LL, 8LL * llLimit);
  const long long ssRange = std::max<long long>(ssMaximum + ssMaximum / 10LL, 10LL * ssLimit);

  const PictureFont limitFont = PictureFont::Pixels(h / 60);
  const wxSize limitText = measure(kTestLimit, limitFont);

  // Positions are placed from the frame's smallest corner, so a frame that
  // starts right of (or above) 0 stays inside the plot.
  const double llXOffset = -static_cast<double>(minimumX);
  const double llXScale = pw / (std::fabs(static_cast<double>(minimumX)) + geometryWidth);
  // With a limit of 50 and a maximum of 300 the range is 400, so the limit line sits an eighth of
  // the way up. If both are 0 the division gives infinity, and Usable then keeps ticks, limit line
  // and points out.
  const double llYScale = ph / static_cast<double>(llRange);
  DrawPlot(picture, measure, h, "Horizontal position", "LL signal (ADC)", llX0, b, llX1, t, pw, ph, llXOffset,
           llXScale, 0, llYScale);
  if (Usable(llYScale)) {
    const int y = PixelOf(b - llYScale * llLimit);
    picture.AddLine({llX0 - 10, y}, {llX1 + 10, y}, kLimitColour, 1, wxPENSTYLE_SHORT_DASH);
    picture.AddText(kTestLimit, {llX1 + 15, y - limitText.GetHeight() / 2}, limitFont, kLimitColour);
  }
  if (llSeries && Usable(llXScale) && Usable(llYScale)) {
    // The count is set separately from the list, so the smaller of the two keeps the index inside
    // the list.
    const int rows = std::min(llCount, static_cast<int>(llSeries->size()));
    for (int i = 0; i < rows; ++i) {
      const WarpalyzerPoint &row = (*llSeries)[static_cast<size_t>(i)];
      picture.AddRectangle(wxRect(PixelOf(llX0 + (row.position + llXOffset) * llXScale),
                                  PixelOf(b - llYScale * row.signal), 2, 2),
                           kPointColour, 1, kPointColour);
    }
  }

  // The axes swap roles here: the signal runs along x from 0 and the position along y, so the
  // frame's offset now belongs to y.
  const double ssXScale = pw / static_cast<double>(ssRange);
  const double ssYOffset = -static_cast<double>(minimumY);
  const double ssYScale = ph / (std::fabs(static_cast<double>(minimumY)) + geometryHeight);
  DrawPlot(picture, measure, h, "SS signal (ADC)", "Vertical position", ssX0, b, ssX1, t, pw, ph, 0, ssXScale,
           ssYOffset, ssYScale);
  if (Usable(ssXScale)) {
    const int x = PixelOf(ssX0 + ssXScale * ssLimit);
    picture.AddLine({x, b + 10}, {x, t - 10}, kLimitColour, 1, wxPENSTYLE_SHORT_DASH);
    picture.AddText(kTestLimit, {x - limitText.GetWidth() / 2, t - limitText.GetHeight() / 2 - 15}, limitFont,
                    kLimitColour);
  }
  if (ssSeries && Usable(ssXScale) && Usable(ssYScale)) {
    const int rows = std::min(ssCount, static_cast<int>(ssSeries->size()));
    for (int i = 0; i < rows; ++i) {
      const WarpalyzerPoint &row = (*ssSeries)[static_cast<size_t>(i)];
      picture.AddRectangle(wxRect(PixelOf(ssX0 + ssXScale * row.signal),
                                  PixelOf(b - (row.position + ssYOffset) * ssYScale), 2, 2),
                           kPointColour, 1, kPointColour);
    }
  }

  if (hasWarp) {
    const PictureFont heading = PictureFont::Pixels(h / 40);
    const wxSize column = measure("12345678901234567890", heading);
    const int ww = measure("Warp test ", heading).GetWidth();
    const int lx = m - column.GetWidth() / 2;
    const int ty = PixelOf(static_cast<float>(h) * 0.2f);
    picture.AddText("Warp test ", {lx, ty}, heading, *wxWHITE);
    // The verdict rests on these four flags, not on the whole numbers printed below, so a printed
    // index may equal its limit whichever way the test went.
    const bool pass = ssBelowLimit && llBelowLimit && ssAboveLow && llAboveLow;
    picture.AddText(pass ? "PASS" : "FAIL", {lx + ww, ty}, heading, pass ? kPassColour : kFailColour);
    const wxString values = wxString::Format(
        "(Lower limit %d) LL Warp Index: %d (Upper limit: %d)\n(Lower limit %d) SS Warp Index: %d (Upper limit: %d)",
        PixelOf(llLowerLimit), PixelOf(llWarp), PixelOf(llUpperLimit), PixelOf(ssLowerLimit), PixelOf(ssWarp),
        PixelOf(ssUpperLimit));
    picture.AddText(wxString::Format("===========================\n\n%s", values), {lx, ty + column.GetHeight()},
                    PictureFont::Pixels(h / 50), *wxWHITE);
  }
  return picture;
}
