// A picture as a list of drawing operations.
//
// Every canvas computes its picture from the client size and its record as
// a Picture, then replays it on the off-screen bitmap of its paint handler.
// Tests read the operations directly (or replay them on a memory DC and
// sample pixels), so no window is needed to check what a canvas draws.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/gdicmn.h>
#include <wx/pen.h>
#include <wx/string.h>

#include <functional>
#include <vector>

// The fonts the pictures use: fixed-pitch, normal style and weight, not
// underlined, sized either in points or as a pixel height. A size below 1 is
// raised to 1: the toolkit asserts on a font of size 0.
struct PictureFont {
  int size = 1;
  bool pixelHeight = false;

  static PictureFont Points(int points);
  static PictureFont Pixels(int height);
  wxFont Make() const;
  bool operator==(const PictureFont &) const = default;
};

struct PictureOp {
  enum Kind { Rectangle, Ellipse, Line, Text };
  Kind kind = Rectangle;
  // Rectangle and ellipse: the box. Line: from `from` to `to`.
  wxRect box;
  wxPoint from, to;
  // Outline: colour, width, style. A transparent brush leaves the inside.
  wxColour pen = *wxBLACK;
  int penWidth = 1;
  wxPenStyle penStyle = wxPENSTYLE_SOLID;
  wxColour brush = *wxBLACK;
  bool transparentBrush = false;
  // Text: drawn with its top-left corner at `from`, one line per line feed,
  // on `background` (opaque) when set, rotated by `angle` degrees.
  wxString text;
  PictureFont font;
  wxColour textColour = *wxWHITE;
  wxColour textBackground = *wxBLACK;
  double angle = 0;
};

// Measures a text in a font, as the device context would draw it.
using TextMeasure = std::function<wxSize(const wxString &, const PictureFont &)>;

// A measure that asks the given device context.
TextMeasure MeasureOn(wxDC &dc);

class Picture {
 public:
  void AddRectangle(const wxRect &box, const wxColour &pen, int penWidth, const wxColour &brush);
  // With transparentBrush only the outline is drawn.
  void AddEllipse(const wxRect &box, const wxColour &pen, int penWidth, const wxColour &brush,
                  bool transparentBrush = false);
  void AddLine(wxPoint from, wxPoint to, const wxColour &pen, int penWidth = 1,
               wxPenStyle style = wxPENSTYLE_SOLID);
  void AddText(const wxString &text, wxPoint at, const PictureFont &font, const wxColour &colour,
               double angle = 0, const wxColour &background = *wxBLACK);

  const std::vector<PictureOp> &Ops() const { return ops_; }
  std::vector<PictureOp> OfKind(PictureOp::Kind kind) const;
  bool Empty() const { return ops_.empty(); }

  // Draws every operation in order on dc.
  void Replay(wxDC &dc) const;

 private:
  void AddShape(PictureOp::Kind kind, const wxRect &box, const wxColour &pen, int penWidth, const wxColour &brush,
                bool transparentBrush);

  std::vector<PictureOp> ops_;
};

// A bitmap of the given size, cleared to black, that draw paints through a
// memory device context: what a canvas's paint handler puts on the screen in
// one piece, so it never flickers. An empty size gives no bitmap (IsOk false):
// a bitmap of width or height 0 is not valid.
wxBitmap PaintOffScreen(const wxSize &size, const std::function<void(wxMemoryDC &, const wxSize &)> &draw);

// Pixel of a floating coordinate: truncated toward zero; 0 for a value that
// is not finite or lies beyond the int range, so no conversion is undefined.
int PixelOf(double v);
