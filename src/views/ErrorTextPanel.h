// The base of every result canvas: a black picture area a subclass paints,
// with three read-only text overlays laid over its middle 75 %: the result
// text and the legend (left column, 3:2) and the rework instructions (right
// column). Painting goes through one off-screen bitmap; every mouse event
// repaints, so a subclass can draw hover information from the pointer.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <functional>

#include "views/ErrorTextCtrl.h"

class wxMemoryDC;

class ErrorTextPanel : public wxPanel {
 public:
  ErrorTextPanel(wxWindow *parent, wxWindowID id = wxID_ANY, const wxPoint &pos = wxDefaultPosition,
                 const wxSize &size = wxDefaultSize, long style = wxTAB_TRAVERSAL, const wxString &name = "panel");

  virtual void OnPaint(wxPaintEvent &event);
  // Writes the three texts; the dialog calls it once after setting the data.
  virtual void FillErrorText() = 0;

  void SetTextFont(wxFont font);
  void SetTextBackground(const wxBitmap &picture, int x, int y);
  wxPanel *GetTextPanel() const { return m_textPanel; }
  void HideErrorText(bool hide);

  ErrorTextCtrl *ResultText() const { return m_resultText; }
  ErrorTextCtrl *LegendText() const { return m_legendText; }
  ErrorTextCtrl *InstructionText() const { return m_instructionText; }

 protected:
  // The painting protocol: a black bitmap of the client size, `draw` paints
  // the picture into it, the bitmap goes onto the window in one operation,
  // and with showThroughTexts the overlays get the picture behind them.
  // A client area without width or height paints nothing.
  void PaintPicture(const std::function<void(wxMemoryDC &, const wxSize &)> &draw, bool showThroughTexts);

  void OnSize(wxSizeEvent &event);
  void OnEraseBackground(wxEraseEvent &event);
  void OnMouse(wxMouseEvent &event);

  ErrorTextCtrl *m_resultText;
  ErrorTextCtrl *m_legendText;
  ErrorTextCtrl *m_instructionText;
  wxPanel *m_textPanel;
  wxPanel *m_leftPanel;

 private:
  wxDECLARE_EVENT_TABLE();
};
