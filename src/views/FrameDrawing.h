// The drawing of the touch frame the component views share: edge boards as
// yellow strips, detectors as squares and emitters as circles, green when
// they passed and red when they failed, seen from the front with y upwards.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

#include "views/Picture.h"

class SystemGeometry;

// A box of geometry coordinates.
struct GeometryBox {
  float minX, maxX, minY, maxY;
};

// What the frame drawing needs of the geometry, copied once: the box of all
// components, one box per board (board b at index b - 1), and the component
// positions shifted so that the box's minimum corner is the origin.
struct FrameLayout {
  GeometryBox box{0, 0, 0, 0};
  std::vector<GeometryBox> boards;
  std::vector<wxRealPoint> emitters;
  std::vector<wxRealPoint> detectors;

  static FrameLayout From(const SystemGeometry &geometry);
};

// The picture and where each component landed, for the hover search.
struct FrameDrawing {
  Picture picture;
  int r = 0;  // component half-size in pixels
  std::vector<wxPoint> emitterCentres;
  std::vector<wxPoint> detectorCentres;
};

// The colours of the frame drawing.
namespace framecolour {
extern const wxColour kBoard;
extern const wxColour kPassOutline, kPassFill;
extern const wxColour kFailOutline, kFailFill;
}  // namespace framecolour

// Draws the frame into a client area of `size`. A component whose pass flag
// is missing counts as failed. A box without width or height (or not finite)
// draws nothing and places no component.
FrameDrawing DrawFrame(const wxSize &size, const FrameLayout &layout, const std::vector<bool> &emitterPass,
                       const std::vector<bool> &detectorPass);

// Distance test of the hover search: the point is within reach of a centre
// when their distance is below r.
bool WithinReach(const wxPoint &point, const wxPoint &centre, int r);
