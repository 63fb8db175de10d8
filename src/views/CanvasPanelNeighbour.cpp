/*
 * Judges emitters and detectors by their signal values, colours them in the frame drawing and
 * builds the hover text for those near the pointer. SetData fits the entries to the layout and
 * works out the pass lists once; painting and hovering then read that stored state. Entries,
 * neighbour rows and side-end flags are separate lists matched by component index and may differ
 * in length, so lookups past an end yield a default.
 */
#include "views/CanvasPanelNeighbour.h"

#include "comm/SystemGeometry.h"
#include "views/NumberText.h"
#include "views/OverlayText.h"

namespace {

template <typename T>
T EntryAt(const std::vector<T> &list, size_t i) {
  return i < list.size() ? list[i] : T{};
}

bool FlagAt(const std::vector<bool> &list, size_t i) { return i < list.size() && list[i]; }

}  // namespace

void ComponentSignalValues::TakeSideEnds(const SystemGeometry &geometry) {
  // Clearing first keeps a second call from appending to the old flags. With an invalid geometry
  // both lists stay empty, which the hover text reads as no component at a side end.
  emitterAtSideEnd.clear();
  detectorAtSideEnd.clear();
  if (!geometry.IsValid()) return;
  for (int i = 0; i < geometry.GetNumEmitters(); ++i) emitterAtSideEnd.push_back(geometry.IsEmitterAtSideEnd(i));
  for (int i = 0; i < geometry.GetNumDetectors(); ++i) detectorAtSideEnd.push_back(geometry.IsDetectorAtSideEnd(i));
}

std::vector<bool> ComponentPass(const ComponentSignalValues &values, bool emitters) {
  const auto &entries = emitters ? values.emitters : values.detectors;
  const auto &rows = emitters ? values.emitterRows : values.detectorRows;
  std::vector<bool> pass;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ComponentSignalEntry &e = entries[i];
    bool ok = e.passed && e.saturationPassed;
    // The neighbour result can only turn a pass into a failure, and counts only when neighbour
    // data exists. The merit itself is not compared with its limit here.
    if (values.hasNeighbour) ok = ok && EntryAt(rows, i).result != 0;
    pass.push_back(ok);
  }
  return pass;
}

wxString ComponentHoverText(const FrameDrawing &drawing, const ComponentSignalValues &values, const wxPoint &point) {
  wxString text;
  auto kind = [&](const std::vector<wxPoint> &centres, const char *name, const std::vector<ComponentSignalEntry> &entries,
                  const std::vector<NeighbourRow> &rows, const std::vector<bool> &atSideEnd) {
    for (size_t i = 0; i < centres.size(); ++i) {
      // There is no early exit, so components that lie close together each add their lines. The
      // reach comes from the drawing and so follows the size at which the frame was drawn.
      if (!WithinReach(point, centres[i], drawing.r)) continue;
      const int index = static_cast<int>(i);
      if (values.hasNeighbour) {
        const NeighbourRow row = EntryAt(rows, i);
        text += row.result != 0 ? "PASS " : "FAIL ";
        // The real merit limit is shown in a complete test or for a component at a side end.
        // Otherwise the line shows a limit of zero and "(off)", yet its PASS or FAIL still comes
        // from the row's result.
        if (values.completeTest || FlagAt(atSideEnd, i))
          text += CFormat("%s %d Merit [", name, index) + FixedText(row.merit, 3) + " > " +
                  FixedText(values.meritLimit, 3) + "]\n";
        else
          text += CFormat("%s %d Merit [", name, index) + FixedText(row.merit, 3) + " > " + FixedText(0.0, 3) +
                  "] (off)\n";
      }
      const ComponentSignalEntry e = EntryAt(entries, i);
      // The verdict is the stored flag, not a comparison made here. A passed emitter 3 with level
      // 120 and limit 100 reads "PASS Emitter 3 Signal Level [120 > 100]".
      text += e.passed ? "PASS " : "FAIL ";
      text += CFormat("%s %d Signal Level [%d > %d]\n", name, index, e.level, e.limit);
      text += e.saturationPassed ? "PASS " : "FAIL ";
      text += CFormat("%s %d Saturation [", name, index) + FixedText(e.saturation, 3) + " < " +
              FixedText(e.saturationLimit, 3) + "]\n";
    }
  };
  // Emitters are listed before detectors, whatever their distance from the pointer.
  kind(drawing.emitterCentres, "Emitter", values.emitters, values.emitterRows, values.emitterAtSideEnd);
  kind(drawing.detectorCentres, "Detector", values.detectors, values.detectorRows, values.detectorAtSideEnd);
  return text;
}

CanvasPanelNeighbour::CanvasPanelNeighbour(wxWindow *parent) : HoverCanvas(parent) {}

void CanvasPanelNeighbour::SetData(const FrameLayout &layout, const ComponentSignalValues &values) {
  m_layout = layout;
  m_values = values;
  // One entry per component of the geometry: missing entries read failed.
  m_values.emitters.resize(layout.emitters.size());
  m_values.detectors.resize(layout.detectors.size());
  // Has to follow the resizing, because ComponentPass returns one flag per entry: three entries
  // for five emitters would otherwise give only three flags. The lists are not updated elsewhere,
  // so changed values must come in through SetData.
  m_emitterPass = ComponentPass(m_values, true);
  m_detectorPass = ComponentPass(m_values, false);
}

void CanvasPanelNeighbour::WriteHeading() {
  overlay::BeginWhite(m_resultText);
  overlay::Underlined(m_resultText, overlay::kFrontView);
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText("FAIL - Component signal test");
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->WriteText("GREEN - Ok components");
  overlay::Paragraphs(m_resultText, 1);
  m_resultText->WriteText("RED - Low signal components");
  overlay::Paragraphs(m_resultText, 2);
  m_resultText->EndStyle();
}

void CanvasPanelNeighbour::FillErrorText() {
  WriteHeading();
  overlay::LegendBlock(m_legendText, overlay::kLegendHeading,
                       {"PET/Optical film", "Debris (dirt)", "Sealing", "ED PCBA"});
  overlay::InstructionBlock(
      m_instructionText,
      {"Ensure no object is touching the glass during test",
       "Check for assembly errors, debris (dirt) and local defects on PET/Optical film, sealing and ED PCBA at "
       "locations of affected components",
       "Replace ED PCBA with component(s) marked red"},
      false);
}

FrameDrawing CanvasPanelNeighbour::Draw(const wxSize &size) const {
  return DrawFrame(size, m_layout, m_emitterPass, m_detectorPass);
}

void CanvasPanelNeighbour::OnPaint(wxPaintEvent &) {
  // The first function makes the drawing for a size and the second answers a pointer position from
  // such a drawing, so the hover test uses drawn centres and not a second calculation.
  PaintFrame([this](const wxSize &size) { return Draw(size); },
             [this](const FrameDrawing &d, const wxPoint &p) { return ComponentHoverText(d, m_values, p); });
}
