// A result canvas whose result text ends in a hover text: what lies under
// the mouse pointer, rebuilt on every paint after a fixed heading.
#pragma once

#include <functional>

#include "views/ErrorTextPanel.h"
#include "views/FrameDrawing.h"

class HoverCanvas : public ErrorTextPanel {
 public:
  explicit HoverCanvas(wxWindow *parent);

  // Replaces everything after the heading by `text` (white); an empty text
  // only removes the previous one. Unchanged text is left alone, so the
  // rich text is not laid out again on every repaint. The heading is written
  // anew: cutting paragraphs off the end of a rich text leaves empty ones.
  void UpdateMeasurementText(const wxString &text);

  // Where the pointer is, in client coordinates; by default the mouse.
  // Tests give a fixed point instead of moving the shared pointer.
  void SetPointerSource(std::function<wxPoint()> source) { m_pointer = std::move(source); }

 protected:
  wxPoint PointerInClient() const;
  // Writes the fixed heading of the result text; the hover text follows it.
  virtual void WriteHeading() = 0;

  // The painting of a frame view: the drawing for the client size goes onto
  // the window, then the hover text is made from it and the pointer.
  void PaintFrame(const std::function<FrameDrawing(const wxSize &)> &draw,
                  const std::function<wxString(const FrameDrawing &, const wxPoint &)> &hover);

 private:
  std::function<wxPoint()> m_pointer;
  wxString m_hoverText;
};
