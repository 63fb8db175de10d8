/*
 * Shows which detectors failed their noise checks, as colours in the frame picture and as text
 * under the pointer. SetData copies the layout and the results and reduces them to one pass flag
 * per detector, which Draw hands to DrawFrame; the hover text goes back to the full results for
 * the numbers. Both use the detector's index in the layout as the key into the noise list, so the
 * two must be in the same order.
 */
#include "views/CanvasPanelSE.h"

#include "views/NumberText.h"
#include "views/OverlayText.h"

// A detector the noise list does not reach still gets its two lines, as FAIL with zeros, because
// At returns a default entry. PASS or FAIL comes from the stored flags, not from comparing the
// numbers shown.
wxString NoiseHoverText(const FrameDrawing &drawing, const DetectorNoiseValues &noise, const wxPoint &point) {
  wxString text;
  for (size_t i = 0; i < drawing.detectorCentres.size(); ++i) {
    if (!WithinReach(point, drawing.detectorCentres[i], drawing.r)) continue;
    const DetectorNoiseViewEntry e = noise.At(static_cast<int>(i));
    text += e.passed ? "PASS " : "FAIL ";
    text += CFormat("Detector %d Noise [%d < %d]\n", static_cast<int>(i), e.noise, e.limit);
    text += e.nthPassed ? "PASS " : "FAIL ";
    text += CFormat("Detector %d Noise Nth [%d < %d]\n", static_cast<int>(i), e.nthNoise, e.nthLimit);
  }
  return text;
}

CanvasPanelSE::CanvasPanelSE(wxWindow *parent) : HoverCanvas(parent) {}

void CanvasPanelSE::SetData(const FrameLayout &layout, const DetectorNoiseValues &noise) {
  m_layout = layout;
  m_noise = noise;
  // Cleared first so that a second call does not append to old flags; the loop follows the layout,
  // giving one flag per drawn detector.
  m_detectorPass.clear();
  for (size_t i = 0; i < layout.detectors.size(); ++i) {
    const DetectorNoiseViewEntry e = noise.At(static_cast<int>(i));
    m_detectorPass.push_back(e.passed && e.nthPassed);
  }
}

void CanvasPanelSE::WriteHeading() {
  overlay::BeginWhite(m_resultText);
  overlay::Underlined(m_resultText, overlay::kFrontView);
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->SetFontScale(0.9, false);
  m_resultText->WriteText("FAIL - Component noise test");
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText("GREEN - Ok components");
  overlay::Paragraphs(m_resultText, 1);
  m_resultText->WriteText("RED - Noisy components");
  m_resultText->EndStyle();
  overlay::Paragraphs(m_resultText, 2);
}

void CanvasPanelSE::FillErrorText() {
  WriteHeading();
  overlay::LegendBlock(m_legendText, overlay::kLegendHeading, {"Grounding", "Ambient light", "IR system", "ED PCBA"});
  overlay::InstructionBlock(
      m_instructionText,
      {"Block or turn off any light source close to the system during test",
       "Turn off or remove any other IR touch system running in the vicinity of the system during test",
       "Ensure that the TC PCBA is sufficiently grounded to the system and the touch sensor frame",
       "Replace ED PCBA with component(s) marked red"});
}

FrameDrawing CanvasPanelSE::Draw(const wxSize &size) const {
  // Every emitter passes in this view: only the detectors were judged.
  return DrawFrame(size, m_layout, std::vector<bool>(m_layout.emitters.size(), true), m_detectorPass);
}

void CanvasPanelSE::OnPaint(wxPaintEvent &) {
  // The hover lookup uses the centres and reach of the drawing it is handed, so it follows the
  // picture's size.
  PaintFrame([this](const wxSize &size) { return Draw(size); },
             [this](const FrameDrawing &d, const wxPoint &p) { return NoiseHoverText(d, m_noise, p); });
}
