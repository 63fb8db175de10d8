// A read-only rich-text overlay of a result canvas. It paints the part of
// the canvas picture that lies behind it, never shows a scroll bar, a caret
// or the text cursor, so it reads as text written on the picture.
#pragma once

#include <wx/bitmap.h>
#include <wx/richtext/richtextctrl.h>

class ErrorTextCtrl : public wxRichTextCtrl {
 public:
  ErrorTextCtrl(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &value = wxEmptyString,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                long style = wxRE_MULTILINE, const wxValidator &validator = wxDefaultValidator,
                const wxString &name = "text");
  ~ErrorTextCtrl() override;

  // Keeps a shared copy of the canvas picture and the offset of this
  // control's top-left corner within it, then repaints.
  void SetBackgroundBitmap(const wxBitmap &bitmap, int x, int y);

  void SetupScrollbars(bool atTop = false, bool fromOnPaint = false) override;
  void PaintBackground(wxDC &dc) override;

  const wxBitmap &GetBackgroundBitmap() const { return m_background; }
  wxPoint GetBackgroundOffset() const { return wxPoint(m_offsetX, m_offsetY); }

 private:
  void OnSetFocus(wxFocusEvent &event);

  wxBitmap m_background;
  int m_offsetX = 0;
  int m_offsetY = 0;

  wxDECLARE_EVENT_TABLE();
};
