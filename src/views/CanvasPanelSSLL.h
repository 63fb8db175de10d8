// The SS/LL signal result canvas: the frame with its components coloured by
// their own tests and every failing scan line drawn red from its emitter to
// its detector; hovering near a line shows its signal against the limit.
#pragma once

#include <optional>
#include <vector>

#include "views/FrameDrawing.h"
#include "views/HoverCanvas.h"

// A failing scan line of one side.
struct ScanLineRow {
  int emitter;
  int detector;
  float signal;
};

// What the view reads of the SS/LL step, copied once. A side whose list the
// step could not give has no value.
struct SSLLValues {
  std::optional<std::vector<ScanLineRow>> longSides;
  std::optional<std::vector<ScanLineRow>> shortSides;
  int limitLL = 0;
  int limitSS = 0;
  std::vector<bool> emitterPass;         // the emitter's signal level passed
  std::vector<bool> detectorSignalPass;  // the detector's signal level passed
  std::vector<bool> detectorNoisePass;   // the detector's noise passed

  // A detector is drawn green only when both of its checks passed.
  std::vector<bool> DetectorPass() const;
};

// The picture with its scan lines and the hover text at `point`.
struct SSLLDrawing {
  FrameDrawing frame;
  wxString hover;
};

// Distance from point to the straight line through a and b; no value when a
// and b are the same pixel.
std::optional<double> DistanceToLine(const wxPoint &point, const wxPoint &a, const wxPoint &b);

SSLLDrawing DrawSSLL(const wxSize &size, const FrameLayout &layout, const SSLLValues &values, const wxPoint &point);

class CanvasPanelSSLL : public HoverCanvas {
 public:
  explicit CanvasPanelSSLL(wxWindow *parent);

  void SetData(const FrameLayout &layout, const SSLLValues &values);
  void FillErrorText() override;
  void OnPaint(wxPaintEvent &event) override;

  SSLLDrawing Draw(const wxSize &size, const wxPoint &point) const { return DrawSSLL(size, m_layout, m_values, point); }

 protected:
  void WriteHeading() override;

 private:
  FrameLayout m_layout;
  SSLLValues m_values;
};
