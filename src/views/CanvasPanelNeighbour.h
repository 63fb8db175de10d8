// The component-signal result canvas: the frame with every emitter and
// detector green when its signal level, saturation and (when shown) its
// same-side neighbour merit passed, red otherwise; hovering over a component
// lists those values against their limits.
#pragma once

#include <cmath>
#include <vector>

#include "views/FrameDrawing.h"
#include "views/HoverCanvas.h"

class SystemGeometry;

// One component's results of the signal-level step. A component the step
// has no entry for reads as failed with zeros.
struct ComponentSignalEntry {
  bool passed = false;
  int level = 0, limit = 0;
  bool saturationPassed = false;
  float saturation = 0, saturationLimit = 0;
};

// One row of the neighbour step; a component without a row of its own is
// judged by this default row (failed, merit not a number).
struct NeighbourRow {
  float merit = NAN;
  int result = 0;
};

// What the view reads of the signal-level and neighbour steps and of the
// geometry, copied once.
struct ComponentSignalValues {
  std::vector<ComponentSignalEntry> emitters;
  std::vector<ComponentSignalEntry> detectors;
  bool hasNeighbour = false;
  std::vector<NeighbourRow> emitterRows;  // as many as the step delivered
  std::vector<NeighbourRow> detectorRows;
  float meritLimit = 0;
  // The neighbour step judged every component against the merit limit;
  // otherwise only those at the ends of their side.
  bool completeTest = true;
  std::vector<bool> emitterAtSideEnd;
  std::vector<bool> detectorAtSideEnd;

  // Fills the side-end flags from the geometry: emitters by the emitter
  // predicate, detectors by the detector one (a detector index may lie
  // beyond the emitters).
  void TakeSideEnds(const SystemGeometry &geometry);
};

// Pass flags of the emitters and detectors as the view colours them.
std::vector<bool> ComponentPass(const ComponentSignalValues &values, bool emitters);

// The hover lines of every component within reach of `point`, emitters
// first, each kind in index order.
wxString ComponentHoverText(const FrameDrawing &drawing, const ComponentSignalValues &values, const wxPoint &point);

class CanvasPanelNeighbour : public HoverCanvas {
 public:
  explicit CanvasPanelNeighbour(wxWindow *parent);

  void SetData(const FrameLayout &layout, const ComponentSignalValues &values);
  void FillErrorText() override;
  void OnPaint(wxPaintEvent &event) override;

  FrameDrawing Draw(const wxSize &size) const;

 protected:
  void WriteHeading() override;

 private:
  FrameLayout m_layout;
  ComponentSignalValues m_values;
  std::vector<bool> m_emitterPass;
  std::vector<bool> m_detectorPass;
};
