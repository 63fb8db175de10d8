/*
 * Draws a chain of boards as a Picture scaled to a given size. BoardChainLayout::From copies the
 * boxes and junctions out of the geometry, and DrawBoardChain maps them into the middle 80 percent
 * of the area with y pointing up. It adds the boards first, then the TC square at the last board's
 * junction, then the circles. Board numbers start at 1 while the vectors start at 0.
 */
#include "views/BoardChain.h"

#include <cmath>

#include "comm/SystemGeometry.h"

namespace chaincolour {
const wxColour kReachedOutline(0, 80, 0), kReachedFill(0, 160, 0);
const wxColour kFailedOutline(80, 0, 0), kFailedFill(160, 0, 0);
const wxColour kMark(255, 255, 0);
const wxColour kBeyond(192, 192, 192);
}  // namespace chaincolour

BoardChainLayout BoardChainLayout::From(const SystemGeometry &geometry) {
  BoardChainLayout layout;
  if (!geometry.IsValid()) return layout;
  GeometryBox &b = layout.box;
  geometry.GetBoundingBox(&b.minX, &b.maxX, &b.minY, &b.maxY);
  const int n = geometry.GetBoardCount();
  for (int board = 1; board <= n; ++board) {
    GeometryBox box;
    geometry.GetBoardBoundingBox(board, &box.minX, &box.maxX, &box.minY, &box.maxY);
    layout.boards.push_back(box);
    // Boards and junctions grow together, so index board - 1 is valid in both; the drawing relies
    // on that.
    layout.junctions.push_back(geometry.GetBoardJunction(board));
  }
  return layout;
}

namespace {

// Rejects NaN and infinity as well as zero and negative extents, since the extents are used as
// divisors.
bool Usable(float extent) { return std::isfinite(extent) && extent > 0; }

}  // namespace

Picture DrawBoardChain(const wxSize &size, const BoardChainLayout &layout, const BoardChainMarks &marks,
                       const TextMeasure &measure) {
  Picture picture;
  const int w = size.GetWidth(), h = size.GetHeight();
  // For a width of 1000, sx is 800 and mx is 100, so a point a quarter of the way across the box
  // lands at 300.
  const float sx = 0.8f * w, sy = 0.8f * h;
  const float mx = 0.1f * w, my = 0.1f * h;
  const GeometryBox &box = layout.box;
  const float dX = box.maxX - box.minX, dY = box.maxY - box.minY;
  // Without an extent there is no scale: nothing would land on a pixel.
  if (!Usable(dX) || !Usable(dY)) return picture;
  const int n = layout.BoardCount();

  for (int b = 1; b <= n; ++b) {
    const GeometryBox &bb = layout.boards[b - 1];
    const float pw = (bb.maxX - bb.minX) * sx / dX;
    const float ph = (bb.maxY - bb.minY) * sy / dY;
    if (!std::isfinite(pw) || !std::isfinite(ph)) continue;  // a board without components
    const float x0 = mx + (bb.minX - box.minX) * sx / dX;
    // Pixel rows grow downwards, so the board's lower edge is measured up from my + sy and ph is
    // taken off to get the top. At height 500, a board filling the lower half has ph 200 and
    // starts at 450 - 200 = 250.
    const float y0 = my + sy - (bb.minY - box.minY) * sy / dY - ph;
    // The marks may be shorter than the board list; a board without an entry is drawn as Reached.
    const BoardLook look = static_cast<size_t>(b - 1) < marks.looks.size() ? marks.looks[b - 1] : BoardLook::Reached;
    wxColour pen = chaincolour::kReachedOutline, brush = chaincolour::kReachedFill;
    int penWidth = 1;
    if (look == BoardLook::Failed) {
      pen = chaincolour::kFailedOutline;
      brush = chaincolour::kFailedFill;
    } else if (look == BoardLook::Beyond) {
      pen = brush = chaincolour::kBeyond;
    }
    if (look != BoardLook::Beyond && static_cast<size_t>(b - 1) < marks.outlined.size() && marks.outlined[b - 1]) {
      pen = chaincolour::kMark;
      penWidth = kMarkWidth;
    }
    // Widens the shorter side by 10 pixels at each end, so a very thin board stays visible: 4 by
    // 100 becomes 24 by 100.
    const wxRect rect = ph > pw ? wxRect(PixelOf(x0) - 10, PixelOf(y0), PixelOf(pw) + 20, PixelOf(ph))
                                : wxRect(PixelOf(x0), PixelOf(y0) - 10, PixelOf(pw), PixelOf(ph) + 20);
    picture.AddRectangle(rect, pen, penWidth, brush);
  }
  // Without boards, junctions[n - 1] below would index before the start of the vector.
  if (n < 1) return picture;

  // Junctions are mapped in double precision.
  auto map = [&](const wxRealPoint &p) {
    return wxPoint(PixelOf(mx + (p.x - box.minX) * static_cast<double>(sx) / dX),
                   PixelOf(my + static_cast<double>(sy) - (p.y - box.minY) * static_cast<double>(sy) / dY));
  };
  // The junction is the square's top left corner, not its centre. The side s is 5 percent of sx,
  // about 40 pixels at a width of 1000.
  const wxPoint tc = map(layout.junctions[n - 1]);
  const int s = PixelOf(0.05 * sx);
  picture.AddRectangle(wxRect(tc.x, tc.y, s, s), marks.tcOutlined ? chaincolour::kMark : chaincolour::kReachedOutline,
                       marks.tcOutlined ? kMarkWidth : 1, chaincolour::kReachedFill);
  const PictureFont labelFont = PictureFont::Points(PixelOf(0.5 * s));
  const wxSize label = measure("TC", labelFont);
  // On the square's own fill, so the label needs no transparent background.
  picture.AddText("TC", wxPoint(tc.x + (s - label.GetWidth()) / 2, tc.y + (s - label.GetHeight()) / 2), labelFont,
                  *wxWHITE, 0, chaincolour::kReachedFill);

  for (int j : marks.circles) {
    if (j < 1 || j > n) continue;
    const wxPoint c = map(layout.junctions[j - 1]);
    // Circles keep a fixed 40 pixel diameter at any picture size, centred on the junction by the
    // offset of 20.
    picture.AddEllipse(wxRect(c.x - 20, c.y - 20, 40, 40), chaincolour::kMark, kMarkWidth, *wxBLACK, true);
  }
  return picture;
}
