/*
 * Has the owner draw into an off-screen bitmap, then copies the finished picture to the window;
 * without an owner the panel stays black.
 */
#include "station/CustomPanel.h"

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "station/ProdStationBase.h"

wxBEGIN_EVENT_TABLE(CustomPanel, wxPanel)
  EVT_ERASE_BACKGROUND(CustomPanel::OnEraseBackground)
  EVT_PAINT(CustomPanel::OnPaint)
wxEND_EVENT_TABLE()

CustomPanel::CustomPanel(wxWindow *parent, ProdStationBase *owner)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      owner_(owner) {
  Hide();
}

// For 1920 x 1080, q is 270: a 540-pixel square at (690, 270).
wxRect CustomPanel::DefaultCircle(const wxSize &size) {
  const int q = size.GetHeight() / 4;
  return wxRect(size.GetWidth() / 2 - q, size.GetHeight() / 2 - q, 2 * q, 2 * q);
}

void CustomPanel::OnPaint(wxPaintEvent &event) {
  // Made before the size check, because a paint handler must always create one.
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  // A bitmap of size 0 asserts: an empty panel paints nothing.
  if (size.GetWidth() <= 0 || size.GetHeight() <= 0) return;
  wxBitmap bitmap(size.GetWidth(), size.GetHeight());
  wxMemoryDC memory(bitmap);
  memory.SetBackground(*wxBLACK_BRUSH);
  memory.Clear();
  if (owner_) owner_->PaintCustomPanel(memory, size);
  // Releases the bitmap before another context draws it.
  memory.SelectObject(wxNullBitmap);
  dc.DrawBitmap(bitmap, 0, 0, false);
}
