// The drawing of the chain of edge boards the communication views share:
// every board a coloured strip, the touch-controller board ("TC") a square
// at the corner where the last board meets the first, yellow outlines on
// marked boards and yellow circles on marked connections.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

#include "views/FrameDrawing.h"
#include "views/Picture.h"

class SystemGeometry;

// What the chain drawing needs of the geometry, copied once: the box of all
// components, one box per board and the junction of every board with the
// next one in the chain (board b at index b - 1; the last board's junction
// is the corner where it meets board 1).
struct BoardChainLayout {
  GeometryBox box{0, 0, 0, 0};
  std::vector<GeometryBox> boards;
  std::vector<wxRealPoint> junctions;

  int BoardCount() const { return static_cast<int>(boards.size()); }
  // Nothing without a loaded geometry.
  static BoardChainLayout From(const SystemGeometry &geometry);
};

namespace chaincolour {
extern const wxColour kReachedOutline, kReachedFill;  // dark and mid green
extern const wxColour kFailedOutline, kFailedFill;    // dark and mid red
extern const wxColour kMark;                          // yellow
extern const wxColour kBeyond;                        // grey
}  // namespace chaincolour

constexpr int kMarkWidth = 5;

// How one board is drawn: green (reached), red (failed or beyond a
// failure), or grey (beyond the controllers the bridge found).
enum class BoardLook { Reached, Failed, Beyond };

// The state of the chain to draw. A board without an entry is reached and
// not outlined; a grey board is never outlined.
struct BoardChainMarks {
  std::vector<BoardLook> looks;   // board b at index b - 1
  std::vector<bool> outlined;     // board b at index b - 1
  bool tcOutlined = false;
  std::vector<int> circles;       // junctions (board numbers) to circle, in order
};

// Draws the chain into a client area of `size`: boards in board order, the
// TC square, its label, the circles. A bounding box without width or height
// (or not finite) draws no chain at all.
Picture DrawBoardChain(const wxSize &size, const BoardChainLayout &layout, const BoardChainMarks &marks,
                       const TextMeasure &measure);
