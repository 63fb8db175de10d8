// The warp plot: the long-side signals over the horizontal position and the
// short-side signals over the vertical position, side by side, each with its
// test limit as a dashed line, and, when the run measured the cone warp, the
// warp indices with their limits and the verdict. A plain panel without text
// overlays; the host sets the fields once before the first paint.
#pragma once

#include <wx/panel.h>

#include <vector>

#include "testengine/SignalLevelSSLL.h"
#include "views/Picture.h"

class ConeWarp;
class SystemGeometry;

class CanvasPanelPL : public wxPanel {
 public:
  explicit CanvasPanelPL(wxWindow *parent);
  ~CanvasPanelPL() override;

  // Where the host took the data from (not read by the drawing).
  SignalLevelSSLL *signalStep = nullptr;
  ConeWarp *coneWarpStep = nullptr;
  SystemGeometry *geometry = nullptr;
  // The long-side rows (position along x) and the short-side rows (position
  // along y); the lists belong to the host and outlive the canvas.
  const std::vector<WarpalyzerPoint> *llSeries = nullptr;
  int llCount = 0;
  int llMaximum = 0;
  int llLimit = 0;
  const std::vector<WarpalyzerPoint> *ssSeries = nullptr;
  int ssCount = 0;
  int ssMaximum = 0;
  int ssLimit = 0;
  // The touch frame's bounding box: extent and smallest corner.
  float geometryWidth = 0;
  float geometryHeight = 0;
  float minimumX = 0;
  float minimumY = 0;
  // The cone-warp outcome.
  float ssWarp = 0, llWarp = 0;
  float ssUpperLimit = 0, llUpperLimit = 0;
  float ssLowerLimit = 0, llLowerLimit = 0;
  bool ssBelowLimit = false, ssAboveLow = false;
  bool llBelowLimit = false, llAboveLow = false;
  bool hasWarp = false;

  void OnPaint(wxPaintEvent &event);

  // The picture for a client area of `size`.
  Picture Draw(const wxSize &size, const TextMeasure &measure) const;

  // Axes, ticks and labels of one plot whose origin is (x0, y0), top y1 and
  // right end x1, width by height pixels; the value pair (u, v) lies at
  // x0 + (u + xOffset) * xScale, y0 - (v + yOffset) * yScale. h is the
  // client height the fonts are sized from. A scale that is not finite or
  // not positive draws the axes and their labels only.
  static void DrawPlot(Picture &picture, const TextMeasure &measure, int h, const wxString &xLabel,
                       const wxString &yLabel, int x0, int y0, int x1, int y1, int width, int height, double xOffset,
                       double xScale, double yOffset, double yScale);

 private:
  wxDECLARE_EVENT_TABLE();
};

// The step between ticks for a range n (at least 50).
int PlotTickStep(int n);
