/*
 * Turns the geometry into a picture in two steps: a layout is copied out once, then scaled to
 * whatever client size is asked for. Drawing flips y, because pixel rows count downwards, and
 * returns the picture with the pixel centre of each component placed. The centre lists keep the
 * geometry's index order, so an index found by a hover search also fits the pass flags.
 */
#include "views/FrameDrawing.h"

#include <cmath>

#include "comm/SystemGeometry.h"

namespace framecolour {
const wxColour kBoard(255, 255, 0);
const wxColour kPassOutline(0, 128, 0), kPassFill(0, 255, 0);
const wxColour kFailOutline(128, 0, 0), kFailFill(255, 0, 0);
}  // namespace framecolour

FrameLayout FrameLayout::From(const SystemGeometry &geometry) {
  FrameLayout layout;
  // The layout returned here has an all-zero box, which DrawFrame takes as no extent and leaves
  // undrawn.
  if (!geometry.IsValid()) return layout;
  GeometryBox &b = layout.box;
  geometry.GetBoundingBox(&b.minX, &b.maxX, &b.minY, &b.maxY);
  for (int board = 1; board <= geometry.GetBoardCount(); ++board) {
    GeometryBox box;
    geometry.GetBoardBoundingBox(board, &box.minX, &box.maxX, &box.minY, &box.maxY);
    layout.boards.push_back(box);
  }
  for (int i = 0; i < geometry.GetNumEmitters(); ++i) {
    wxRealPoint p = geometry.GetEmitterPosition(i);
    layout.emitters.emplace_back(p.x - b.minX, p.y - b.minY);
  }
  for (int i = 0; i < geometry.GetNumDetectors(); ++i) {
    wxRealPoint p = geometry.GetDetectorPosition(i);
    layout.detectors.emplace_back(p.x - b.minX, p.y - b.minY);
  }
  return layout;
}

namespace {

bool Usable(float extent) { return std::isfinite(extent) && extent > 0; }

}  // namespace

FrameDrawing DrawFrame(const wxSize &size, const FrameLayout &layout, const std::vector<bool> &emitterPass,
                       const std::vector<bool> &detectorPass) {
  FrameDrawing out;
  const int w = size.GetWidth(), h = size.GetHeight();
  // The frame fills 90 % of each side, with a margin of 5 % all round. For 1000 x 550 pixels the
  // scales are 900 and 495, the offsets 50 and 27.5, r is 4 (4.5 cut off) and t is 10.
  const float scaleW = 0.9f * w, scaleH = 0.9f * h;
  const float offX = 0.05f * w, offY = 0.05f * h;
  out.r = static_cast<int>(0.9f * w / 200);
  const int t = h / 55;
  const GeometryBox &box = layout.box;
  const float bboxW = box.maxX - box.minX, bboxH = box.maxY - box.minY;
  // No extent, no frame: a division by it would give no pixel at all.
  if (!Usable(bboxW) || !Usable(bboxH)) return out;

  for (const GeometryBox &b : layout.boards) {
    const float pw = (b.maxX - b.minX) * scaleW / bboxW;
    const float ph = (b.maxY - b.minY) * scaleH / bboxH;
    if (!std::isfinite(pw) || !std::isfinite(ph)) continue;  // a board without components
    const int x0 = PixelOf(offX + (b.minX - box.minX) * scaleW / bboxW);
    // The top edge is the flipped lower edge minus the strip's height. At 600 pixels high, offY is
    // 30 and scaleH 540, so a board at the very bottom with ph = 20 starts at 550 and ends at 570.
    const int y0 = PixelOf(offY + scaleH - (b.minY - box.minY) * scaleH / bboxH - ph);
    // The strip is thickened by t on both sides across its shorter direction, while its length
    // stays to scale: with t = 10, a width of 4 becomes 24.
    wxRect rect = ph > pw ? wxRect(x0 - t, y0, PixelOf(pw) + 2 * t, PixelOf(ph))
                          : wxRect(x0, y0 - t, PixelOf(pw), PixelOf(ph) + 2 * t);
    out.picture.AddRectangle(rect, framecolour::kBoard, 1, *wxBLACK);
  }

  // The positions are already relative to the box's minimum corner.
  auto map = [&](const wxRealPoint &p) {
    return wxPoint(PixelOf(offX + scaleW * p.x / bboxW), PixelOf(offY + scaleH - scaleH * p.y / bboxH));
  };
  auto passed = [](const std::vector<bool> &flags, size_t i) { return i < flags.size() && flags[i]; };
  const int r = out.r;
  // Detectors as squares, then emitters as circles over them.
  auto components = [&](const std::vector<wxRealPoint> &positions, const std::vector<bool> &pass, bool circles,
                        std::vector<wxPoint> &centres) {
    for (size_t i = 0; i < positions.size(); ++i) {
      const wxPoint c = map(positions[i]);
      centres.push_back(c);
      const bool ok = passed(pass, i);
      const wxRect box(c.x - r, c.y - r, 2 * r, 2 * r);
      const wxColour &outline = ok ? framecolour::kPassOutline : framecolour::kFailOutline;
      const wxColour &fill = ok ? framecolour::kPassFill : framecolour::kFailFill;
      if (circles)
        out.picture.AddEllipse(box, outline, 1, fill);
      else
        out.picture.AddRectangle(box, outline, 1, fill);
    }
  };
  components(layout.detectors, detectorPass, false, out.detectorCentres);
  components(layout.emitters, emitterPass, true, out.emitterCentres);
  return out;
}

bool WithinReach(const wxPoint &point, const wxPoint &centre, int r) {
  // The squares are formed in long long, since a distance of 50000 squared no longer fits a 32-bit
  // int.
  const long long dx = point.x - centre.x, dy = point.y - centre.y;
  const float d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
  // Strictly below: offsets 3 and 4 give a distance of 5, which is outside for r = 5. With r = 0
  // nothing is within reach.
  return d < r;
}
