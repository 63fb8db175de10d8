/*
 * Records shapes, lines and texts as plain values in ops_ and draws them later on a device
 * context. The Add methods only append, so the order of the calls is the painting order and a
 * later operation covers an earlier one. MeasureOn and Replay both build their font through
 * PictureFont::Make, so a text is measured in the font it is drawn in. PaintOffScreen supplies a
 * memory context on which a picture can be replayed.
 */
#include "views/Picture.h"

#include <wx/brush.h>
#include <wx/font.h>

#include <climits>
#include <cmath>

PictureFont PictureFont::Points(int points) { return PictureFont{points < 1 ? 1 : points, false}; }

PictureFont PictureFont::Pixels(int height) { return PictureFont{height < 1 ? 1 : height, true}; }

wxFont PictureFont::Make() const {
  // wxFont reads an int as points and a wxSize as pixels; width 0 lets the toolkit choose the
  // width that suits the height.
  if (pixelHeight)
    return wxFont(wxSize(0, size), wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxEmptyString);
  return wxFont(size, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
}

TextMeasure MeasureOn(wxDC &dc) {
  // The lambda keeps dc by reference, so dc must outlive the returned measure. Each call also
  // leaves its font selected in dc.
  return [&dc](const wxString &text, const PictureFont &font) {
    dc.SetFont(font.Make());
    wxCoord w = 0, h = 0;
    dc.GetMultiLineTextExtent(text, &w, &h);
    return wxSize(w, h);
  };
}

void Picture::AddShape(PictureOp::Kind kind, const wxRect &box, const wxColour &pen, int penWidth,
                       const wxColour &brush, bool transparentBrush) {
  // penStyle keeps its default, so the outline is solid.
  PictureOp op;
  op.kind = kind;
  op.box = box;
  op.pen = pen;
  op.penWidth = penWidth;
  op.brush = brush;
  op.transparentBrush = transparentBrush;
  ops_.push_back(op);
}

void Picture::AddRectangle(const wxRect &box, const wxColour &pen, int penWidth, const wxColour &brush) {
  AddShape(PictureOp::Rectangle, box, pen, penWidth, brush, false);
}

void Picture::AddEllipse(const wxRect &box, const wxColour &pen, int penWidth, const wxColour &brush,
                         bool transparentBrush) {
  AddShape(PictureOp::Ellipse, box, pen, penWidth, brush, transparentBrush);
}

void Picture::AddLine(wxPoint from, wxPoint to, const wxColour &pen, int penWidth, wxPenStyle style) {
  PictureOp op;
  op.kind = PictureOp::Line;
  op.from = from;
  op.to = to;
  op.pen = pen;
  op.penWidth = penWidth;
  op.penStyle = style;
  ops_.push_back(op);
}

void Picture::AddText(const wxString &text, wxPoint at, const PictureFont &font, const wxColour &colour,
                      double angle, const wxColour &background) {
  PictureOp op;
  op.kind = PictureOp::Text;
  op.text = text;
  op.from = at;
  op.font = font;
  op.textColour = colour;
  op.angle = angle;
  op.textBackground = background;
  ops_.push_back(op);
}

std::vector<PictureOp> Picture::OfKind(PictureOp::Kind kind) const {
  // The result holds copies, so it stays valid when operations are added later, unlike a reference
  // into Ops().
  std::vector<PictureOp> out;
  for (const PictureOp &op : ops_)
    if (op.kind == kind) out.push_back(op);
  return out;
}

void Picture::Replay(wxDC &dc) const {
  for (const PictureOp &op : ops_) {
    switch (op.kind) {
      case PictureOp::Rectangle:
      case PictureOp::Ellipse:
        dc.SetPen(wxPen(op.pen, op.penWidth, op.penStyle));
        dc.SetBrush(op.transparentBrush ? *wxTRANSPARENT_BRUSH : wxBrush(op.brush));
        if (op.kind == PictureOp::Rectangle)
          dc.DrawRectangle(op.box);
        else
          dc.DrawEllipse(op.box);
        break;
      case PictureOp::Line:
        dc.SetPen(wxPen(op.pen, op.penWidth, op.penStyle));
        dc.DrawLine(op.from, op.to);
        break;
      case PictureOp::Text:
        dc.SetFont(op.font.Make());
        dc.SetTextForeground(op.textColour);
        dc.SetTextBackground(op.textBackground);
        // Without solid mode the context would ignore the text background colour.
        dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
        if (op.angle != 0)
          dc.DrawRotatedText(op.text, op.from, op.angle);
        else
          dc.DrawText(op.text, op.from);
        break;
    }
  }
}

int PixelOf(double v) {
  // The limits themselves count as out of range: exactly INT_MAX gives 0, as does 1e12, while -3.7
  // gives -3.
  if (!std::isfinite(v) || v >= static_cast<double>(INT_MAX) || v <= static_cast<double>(INT_MIN)) return 0;
  return static_cast<int>(v);
}

wxBitmap PaintOffScreen(const wxSize &size, const std::function<void(wxMemoryDC &, const wxSize &)> &draw) {
  if (size.GetWidth() <= 0 || size.GetHeight() <= 0) return wxBitmap();
  wxBitmap picture(size.GetWidth(), size.GetHeight());
  wxMemoryDC memory(picture);
  memory.SetBackground(*wxBLACK_BRUSH);
  memory.Clear();
  // Calling an empty std::function would throw; without one the bitmap just stays black.
  if (draw) draw(memory, size);
  // The bitmap must leave the memory context before the caller uses it, since wx does not allow a
  // bitmap to be selected into two contexts.
  memory.SelectObject(wxNullBitmap);
  return picture;
}
