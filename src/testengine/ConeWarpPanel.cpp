/*
 * Draws the operator's picture to scale from one state record: status text, jig ring, result face,
 * measured position and countdown. DrawConeWarp needs only a device context, a size and a state,
 * so it works the same on any surface; OnPaint gives it an off-screen bitmap and a copy of the
 * state. Later items cover earlier ones, so the order of the blocks matters.
 */
#include "testengine/ConeWarpPanel.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/pen.h>

namespace {

// Pixels from a float, truncated toward zero.
int Px(double v) { return static_cast<int>(v); }

void Circle(wxDC &dc, int cx, int cy, int r) { dc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r); }

wxFont FontOfHeight(int pixels) {
  // Width 0 lets the system choose the character width that suits the height.
  return wxFont(wxSize(0, pixels), wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
}

}  // namespace

void DrawConeWarp(wxDC &dc, int w, int h, const ConeWarpDisplayState &st) {
  if (w <= 0 || h <= 0) return;
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();

  // Below 25 pixels of height the font size would be 0. A height of 1080 gives 43-pixel text at y
  // 216.
  if (!st.statusText.empty() && h / 25 > 0) {
    dc.SetFont(FontOfHeight(h / 25));
    dc.SetTextForeground(*wxWHITE);
    dc.SetTextBackground(*wxBLACK);
    const wxSize extent = dc.GetTextExtent(st.statusText);
    dc.DrawText(st.statusText, w / 2 - extent.GetWidth() / 2, Px(0.2 * h));
  }

  // Pixels per millimetre of the display; nothing is to scale without it.
  if (!(st.displayWidth > 0)) return;
  // One scale serves both axes, so circles stay round: 1920 pixels over 1200 mm give 1.6 pixels
  // per mm, and a radius of 50 mm becomes 80 pixels.
  const double s = static_cast<double>(w) / st.displayWidth;
  const int cx = Px(st.centreX * s), cy = Px(st.centreY * s);
  const int rp = Px(s * st.coneRadius);

  if (!st.jigHidden) {
    const wxColour colour = st.jigState == 1 ? *wxGREEN : st.jigState == 2 ? *wxBLUE : *wxRED;
    // A state outside 0 to 2 draws no ring, but the black disc below is still painted.
    const bool known = st.jigState >= 0 && st.jigState <= 2;
    dc.SetPen(known ? wxPen(colour) : *wxTRANSPARENT_PEN);
    dc.SetBrush(known ? wxBrush(colour) : *wxTRANSPARENT_BRUSH);
    Circle(dc, cx, cy, Px((st.coneRadius + 25) * s));
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    // Black over the coloured disc leaves a ring 25 mm wide. At 1.6 pixels per mm and a 50 mm
    // radius, the discs measure 120 and 80 pixels in radius.
    Circle(dc, cx, cy, rp);
  }

  if (!st.resultHidden) {
    // On a small panel 4 mm may truncate to 0 pixels, so the width is held at 1 or more.
    dc.SetPen(wxPen(*wxYELLOW, std::max(1, Px(4 * s)), wxPENSTYLE_SOLID));
    dc.SetBrush(*wxBLACK_BRUSH);
    const int a = Px(100 * s);
    const int x0 = Px(cx - 50 * s);
    // Angles run anticlockwise from three o'clock: 225 to 315 is the bottom of the ellipse, a
    // smile, and 45 to 135 the top, a frown. The boxes differ by 80 mm so that both mouths lie
    // below the eyes.
    if (st.resultPass)
      dc.DrawEllipticArc(x0, Px(cy - (st.coneRadius + 155) * s), a, a, 225, 315);
    else
      dc.DrawEllipticArc(x0, Px(cy - (st.coneRadius + 75) * s), a, a, 45, 135);
    dc.SetBrush(*wxYELLOW_BRUSH);
    const int ey = Px(cy - (110 + st.coneRadius) * s) - 2;
    dc.DrawEllipse(Px(cx + 20 * s) - 2, ey, 4, 4);
    dc.DrawEllipse(Px(cx - 20 * s) - 2, ey, 4, 4);
  }

  if (!st.positionHidden) {
    dc.SetPen(wxPen(*wxRED, 2, wxPENSTYLE_LONG_DASH));
    // No fill, so the jig ring stays visible under the dashed circle.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    Circle(dc, Px(st.positionX * s), Px(st.positionY * s), rp);
  }

  if (!st.countdownHidden && h / 10 > 0) {
    dc.SetPen(wxPen(*wxYELLOW, 2, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetFont(FontOfHeight(h / 10));
    dc.SetTextForeground(*wxYELLOW);
    const wxString number = wxString::Format("%d", st.countdownNumber);
    const wxSize extent = dc.GetTextExtent(number);
    // Centred on the jig circle in both directions.
    dc.DrawText(number, cx - extent.GetWidth() / 2, cy - extent.GetHeight() / 2);
  }
}

ConeWarpPanel::ConeWarpPanel(wxWindow *parent, float displayWidth, float displayHeight, float centreX,
                             float centreY, float radius, int id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, wxS("panel")) {
  state_.displayWidth = displayWidth;
  state_.displayHeight = displayHeight;
  state_.centreX = centreX;
  state_.centreY = centreY;
  state_.coneRadius = radius;
  // Tells wxWidgets that the paint handler covers the whole area, so it does not clear the
  // background first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &ConeWarpPanel::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &ConeWarpPanel::OnEraseBackground, this);
  Bind(wxEVT_KEY_DOWN, &ConeWarpPanel::OnKeyDown, this);
}

ConeWarpPanel::~ConeWarpPanel() = default;

void ConeWarpPanel::OnPaint(wxPaintEvent &) {
  // Must be created even when nothing is drawn; otherwise Windows considers the area still invalid
  // and keeps sending paint events.
  wxPaintDC paint(this);
  const wxSize size = GetClientSize();
  if (size.GetWidth() <= 0 || size.GetHeight() <= 0) return;
  // One copy for the whole picture, so a setter on another thread cannot change it halfway
  // through.
  const ConeWarpDisplayState state = GetState();
  // Drawn off screen and copied in one step: a full-screen panel must not flicker.
  wxBitmap bitmap(size.GetWidth(), size.GetHeight());
  wxMemoryDC memory(bitmap);
  DrawConeWarp(memory, size.GetWidth(), size.GetHeight(), state);
  // The bitmap has to be released from the memory context before it can be drawn elsewhere.
  memory.SelectObject(wxNullBitmap);
  paint.DrawBitmap(bitmap, 0, 0);
}

// Left without Skip, so the default erasing, which would flicker, does not happen.
void ConeWarpPanel::OnEraseBackground(wxEraseEvent &) {}

void ConeWarpPanel::OnKeyDown(wxKeyEvent &event) {
  // Key events normally stop at the focused window; one level of propagation lets the parent
  // dialog see them as well.
  event.ResumePropagation(1);
  event.Skip();
}
