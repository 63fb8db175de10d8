/*
 * Draws a frame and derives the hover text from that same drawing and the pointer position. The
 * text is compared with the last one written, and the control is rewritten only on a difference.
 */
#include "views/HoverCanvas.h"

#include <wx/dcmemory.h>
#include <wx/utils.h>

#include "views/OverlayText.h"

HoverCanvas::HoverCanvas(wxWindow *parent) : ErrorTextPanel(parent) {}

wxPoint HoverCanvas::PointerInClient() const {
  if (m_pointer) return m_pointer();
  return ScreenToClient(wxGetMousePosition());
}

void HoverCanvas::UpdateMeasurementText(const wxString &text) {
  // The remembered text starts out empty, so an empty first text returns here without writing the
  // heading.
  if (text == m_hoverText) return;
  m_resultText->Freeze();
  m_resultText->Clear();
  WriteHeading();
  if (!text.empty()) {
    m_resultText->SetInsertionPointEnd();
    overlay::BeginWhite(m_resultText);
    m_resultText->WriteText(text);
    m_resultText->EndStyle();
  }
  m_resultText->Thaw();
  m_hoverText = text;
}

void HoverCanvas::PaintFrame(const std::function<FrameDrawing(const wxSize &)> &draw,
                             const std::function<wxString(const FrameDrawing &, const wxPoint &)> &hover) {
  // Stays without centres if draw is not called, so hover must accept an empty drawing.
  FrameDrawing drawing;
  PaintPicture(
      [&](wxMemoryDC &dc, const wxSize &size) {
        drawing = draw(size);
        drawing.picture.Replay(dc);
      },
      false);
  UpdateMeasurementText(hover(drawing, PointerInClient()));
}
