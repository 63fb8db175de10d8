/*
 * Draws the failing scan lines over the coloured frame and collects the hover text in the same
 * pass. DrawSSLL does all of this from its arguments alone; the canvas only stores copies of the
 * layout and the values and supplies the size and the pointer position. Since the text depends on
 * the line positions, each paint works out picture and text together, and OnPaint passes the text
 * on afterwards.
 */
#include "views/CanvasPanelSSLL.h"

#include <wx/dcmemory.h>

#include <cmath>
#include <cstdlib>

#include "views/NumberText.h"
#include "views/OverlayText.h"

// Divides the cross product by the length of a to b. For a (0, 0), b (10, 0) and point (3, 4) the
// cross product is -40 and the length 10, giving 4. The line has no ends here: point (50, 4) gives
// 4 as well. Equal points would divide by zero, hence the empty result.
std::optional<double> DistanceToLine(const wxPoint &point, const wxPoint &a, const wxPoint &b) {
  const long long dx = b.x - a.x, dy = b.y - a.y;
  if (dx == 0 && dy == 0) return std::nullopt;
  const long long cross = static_cast<long long>(a.y - point.y) * dx - static_cast<long long>(a.x - point.x) * dy;
  return std::fabs(static_cast<double>(cross)) / std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// The result is as long as the signal list. A detector without a noise flag fails: three signal
// flages and two noise flags make the third one false.
std::vector<bool> SSLLValues::DetectorPass() const {
  std::vector<bool> pass;
  for (size_t i = 0; i < detectorSignalPass.size(); ++i)
    pass.push_back(detectorSignalPass[i] && i < detectorNoisePass.size() && detectorNoisePass[i]);
  return pass;
}

SSLLDrawing DrawSSLL(const wxSize &size, const FrameLayout &layout, const SSLLValues &values, const wxPoint &point) {
  SSLLDrawing out;
  out.frame = DrawFrame(size, layout, values.emitterPass, values.DetectorPass());
  const wxColour red(255, 0, 0);
  // Handles one side of the frame. A missing list adds its message to the hover text wherever the
  // pointer is, while an empty list adds nothing.
  auto side = [&](const std::optional<std::vector<ScanLineRow>> &rows, int limit, const char *missing) {
    if (!rows) {
      out.hover += missing;
      return;
    }
    const auto &emitters = out.frame.emitterCentres;
    const auto &detectors = out.frame.detectorCentres;
    for (const ScanLineRow &row : *rows) {
      // A row naming a component the frame does not have (or a frame that
      // could not be drawn) is skipped.
      if (row.emitter < 0 || static_cast<size_t>(row.emitter) >= emitters.size() || row.detector < 0 ||
          static_cast<size_t>(row.detector) >= detectors.size())
        continue;
      const wxPoint e = emitters[row.emitter], d = detectors[row.detector];
      out.frame.picture.AddLine(e, d, red);
      std::optional<double> distance = DistanceToLine(point, e, d);
      // Lines closer than 5 pixels each add a text line, so crossing lines are listed together. A
      // line whose ends share a pixel has no distance and adds none.
      if (distance && *distance < 5.0)
        out.hover += "Scan line value = " + TruncText(row.signal) + CFormat(" [>%d]\n", limit);
    }
  };
  side(values.longSides, values.limitLL, "Error getting ll scanline data\n");
  side(values.shortSides, values.limitSS, "Error getting ss scanline data\n");
  return out;
}

CanvasPanelSSLL::CanvasPanelSSLL(wxWindow *parent) : HoverCanvas(parent) {}

void CanvasPanelSSLL::SetData(const FrameLayout &layout, const SSLLValues &values) {
  m_layout = layout;
  m_values = values;
}

void CanvasPanelSSLL::WriteHeading() {
  overlay::BeginWhite(m_resultText);
  m_resultText->WriteText(overlay::kFrontView);
  overlay::Paragraphs(m_resultText, 1);
  overlay::Underlined(m_resultText, "Screen shows visualization of scan line(s) below limit");
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText("FAIL - SS/LL signal test");
  m_resultText->EndStyle();
  overlay::Paragraphs(m_resultText, 2);
}

void CanvasPanelSSLL::FillErrorText() {
  WriteHeading();
  overlay::LegendBlock(m_legendText, "Items thay may cause the issue",
                       {"Blocking object", "Mechanics", "Glass", "PET/Optical film", "Dirt (debris)", "Sealing",
                        "ED PCBA"});

  struct Step {
    const char *text;
    std::vector<const char *> subPoints;
  };
  const Step steps[] = {
      {"Ensure no object is touching the glass during test", {}},
      {"Check integrated glass warp along displayed scan lines (in red) - no convex shape allowed",
       {"If glass is convex - determine if it is glass or perimiter mechanics that is convex and replace part",
        "If glass is concave - go to bullet 3 "}},
      {"Check for assembly errors, debris (dirt) and local defects on PET/Optical film, sealing and ED PCBA at "
       "locations of affected components",
       {}},
  };
  wxRichTextCtrl *text = m_instructionText;
  overlay::BeginWhite(text);
  overlay::Paragraphs(text, 1);
  overlay::Underlined(text, overlay::kInstructionTitle);
  overlay::Paragraphs(text, 2);
  text->SetFontScale(0.9, false);
  text->WriteText(overlay::kInstructionSentence);
  overlay::Paragraphs(text, 2);
  // Only main steps advance the number, so the sub-points leave the third step as 3. The text "go
  // to bullet 3" depends on that order.
  int number = 1;
  for (const Step &step : steps) {
    overlay::NumberedStep(text, number++, step.text);
    for (const char *sub : step.subPoints) overlay::BulletItem(text, sub, 100, 50);
  }
  text->EndStyle();
}

void CanvasPanelSSLL::OnPaint(wxPaintEvent &) {
  // Filled by the callback through a reference and read after PaintPicture returns; if the
  // callback does not run, the hover text is empty.
  SSLLDrawing drawing;
  const wxPoint pointer = PointerInClient();
  PaintPicture(
      [&](wxMemoryDC &dc, const wxSize &size) {
        drawing = Draw(size, pointer);
        drawing.frame.picture.Replay(dc);
      },
      true);
  UpdateMeasurementText(drawing.hover);
}
