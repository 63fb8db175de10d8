// Chains of boards the communication-view tests draw, with a text measure
// that needs no font: every text 10 pixels per character wide, 12 high.
#pragma once

#include "views/BoardChain.h"

namespace viewtest {

const wxSize kChainCanvas(1000, 800);  // sx 800, sy 640, margins 100 and 80

inline wxSize FixedMeasure(const wxString &text, const PictureFont &) {
  return wxSize(10 * static_cast<int>(text.length()), 12);
}

// Eight boards around a 400 x 300 frame, two per side: 1 and 2 along the
// bottom from the left, 3 and 4 up the right, 5 and 6 along the top from the
// right, 7 and 8 down the left. Pixels: X = 100 + 2x, Y = 720 - 32y/15.
inline BoardChainLayout EightBoards() {
  BoardChainLayout l;
  l.box = {0, 400, 0, 300};
  l.boards = {{0, 200, 0, 0},     {200, 400, 0, 0},   {400, 400, 0, 150}, {400, 400, 150, 300},
              {200, 400, 300, 300}, {0, 200, 300, 300}, {0, 0, 150, 300},   {0, 0, 0, 150}};
  l.junctions = {{200, 0}, {400, 0}, {400, 150}, {400, 300}, {200, 300}, {0, 300}, {0, 150}, {0, 0}};
  return l;
}

// The eight boards' rectangles on kChainCanvas.
inline const wxRect kEightRects[8] = {{100, 710, 400, 20}, {500, 710, 400, 20}, {890, 400, 20, 320},
                                      {890, 80, 20, 320},  {500, 70, 400, 20},  {100, 70, 400, 20},
                                      {90, 80, 20, 320},   {90, 400, 20, 320}};
// The TC's corner on kChainCanvas: the junction of board 8 and board 1.
inline const wxPoint kEightTcCorner(100, 720);

// One board carrying the whole frame; its junction with itself is the middle.
inline BoardChainLayout OneBoard() {
  BoardChainLayout l;
  l.box = {0, 100, 0, 60};
  l.boards = {{0, 100, 0, 60}};
  l.junctions = {{50, 30}};
  return l;
}

inline wxColour PixelAt(const wxImage &image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace viewtest
