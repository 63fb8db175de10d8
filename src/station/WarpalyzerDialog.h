// The warp analyser: the short-side and long-side signals of the last
// measurement as two plots, with the cone-warp verdict, so that an operator
// can judge a bent glass. Opened modally from the station's hot key; the
// dialog gathers its data once, the plot canvas only draws it.
//
//   WarpalyzerDialog dialog(frame, &ssllStep, &coneWarp, &geometry);
//   dialog.ShowModal();
#pragma once

#include <wx/dialog.h>

#include <climits>
#include <vector>

#include "testengine/SignalLevelSSLL.h"
#include "views/CanvasPanelConeWarp.h"

class ConeWarp;
class SystemGeometry;
class wxButton;
class CanvasPanelPL;

// Largest and smallest signal and position of one series of scan lines.
struct WarpalyzerExtremes {
  int largestSignal = 0;
  int smallestSignal = 0;
  float largestPosition = 0;
  float smallestPosition = 0;
};

// Everything the plot shows; what has no source stays 0 (null, false).
struct WarpalyzerPlotData {
  // The two series: position along the side (mm) and signal, as the
  // short/long-side step keeps them, and their extremes.
  std::vector<WarpalyzerPoint> llPoints;
  std::vector<WarpalyzerPoint> ssPoints;
  int llCount = 0;
  int ssCount = 0;
  WarpalyzerExtremes ll;
  WarpalyzerExtremes ss;
  int llLimit = 0;
  int ssLimit = 0;
  // The cone-warp outcome; hasMeasurement false without a cone-warp step.
  ConeWarpValues warp;
  // The touch frame's bounding box.
  float minX = 0;
  float minY = 0;
  float width = 0;
  float height = 0;
};

// The extremes of both series, walked together. Nothing is computed unless
// both series have points (the plot scales one side against the other).
// Point: a position (float) and a signal (int).
template <class Point>
bool ComputeWarpalyzerExtremes(const Point *ll, int llCount, const Point *ss, int ssCount, WarpalyzerExtremes &llOut,
                               WarpalyzerExtremes &ssOut) {
  if (!ll || !ss || llCount <= 0 || ssCount <= 0) return false;
  WarpalyzerExtremes start;
  start.largestSignal = INT_MIN;
  start.smallestSignal = INT_MAX;
  start.largestPosition = -2147483648.0f;
  start.smallestPosition = 2147483648.0f;
  llOut = ssOut = start;
  auto take = [](WarpalyzerExtremes &e, const Point &p) {
    if (p.signal > e.largestSignal) e.largestSignal = p.signal;
    if (p.signal < e.smallestSignal) e.smallestSignal = p.signal;
    if (p.position > e.largestPosition) e.largestPosition = p.position;
    if (p.position < e.smallestPosition) e.smallestPosition = p.position;
  };
  const int longer = llCount > ssCount ? llCount : ssCount;
  for (int i = 0; i < longer; ++i) {
    if (i < llCount) take(llOut, ll[i]);
    if (i < ssCount) take(ssOut, ss[i]);
  }
  return true;
}

// The plot data from the sources, each of which may be null. A geometry that
// holds nothing leaves the frame fields 0.
WarpalyzerPlotData MakeWarpalyzerPlotData(const SignalLevelSSLL *signal, const ConeWarp *coneWarp,
                                          const SystemGeometry *geometry);

class WarpalyzerDialog : public wxDialog {
 public:
  // The sources outlive the dialog; each may be null.
  WarpalyzerDialog(wxWindow *parent, SignalLevelSSLL *signal, ConeWarp *coneWarp, SystemGeometry *geometry);

  const WarpalyzerPlotData &GetPlotData() const { return data_; }
  CanvasPanelPL *GetCanvas() const { return canvas_; }
  wxButton *GetCloseButton() const { return close_; }

 private:
  WarpalyzerPlotData data_;
  CanvasPanelPL *canvas_;  // a child window
  wxButton *close_;
};
