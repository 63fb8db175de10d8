#include "views/ErrorTextCtrl.h"

#include <wx/dc.h>

wxBEGIN_EVENT_TABLE(ErrorTextCtrl, wxRichTextCtrl)
  EVT_SET_FOCUS(ErrorTextCtrl::OnSetFocus)
wxEND_EVENT_TABLE()

ErrorTextCtrl::ErrorTextCtrl(wxWindow *parent, wxWindowID id, const wxString &value, const wxPoint &pos,
                             const wxSize &size, long style, const wxValidator &validator, const wxString &name)
    : wxRichTextCtrl(parent, id, value, pos, size, style, validator, name) {
  // The arrow, not the text cursor: the operator reads, never edits.
  SetCursor(wxNullCursor);
  // Texts are written by the program only; an undo history of every hover
  // text would only grow.
  BeginSuppressUndo();
}

ErrorTextCtrl::~ErrorTextCtrl() { m_background = wxNullBitmap; }

void ErrorTextCtrl::SetBackgroundBitmap(const wxBitmap &bitmap, int x, int y) {
  const bool moved = !m_background.IsOk() || x != m_offsetX || y != m_offsetY ||
                     bitmap.GetSize() != m_background.GetSize();
  if (!m_background.IsSameAs(bitmap)) m_background = bitmap;
  m_offsetX = x;
  m_offsetY = y;
  // The canvas hands over its picture from its paint handler. Under GTK 3 the
  // overlays are drawn inside the canvas's own drawing, right after that
  // handler, so they show the new picture without being refreshed; a refresh
  // on every picture would repaint the canvas again, for ever. Only a new
  // place or size (or the first picture) asks for a repaint.
  if (moved) {
    Refresh(true);
    Layout();
  }
}

void ErrorTextCtrl::SetupScrollbars(bool, bool) {
  // Never a scroll bar, whatever the length of the text.
  SetScrollbars(0, 0, 0, 0, 0, 0, true);
}

void ErrorTextCtrl::PaintBackground(wxDC &dc) {
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (m_background.IsOk()) dc.DrawBitmap(m_background, -m_offsetX, -m_offsetY, false);
}

void ErrorTextCtrl::OnSetFocus(wxFocusEvent &) {
  // Not passed on: the rich-text control would show its caret.
}
