/*
 * Gathers the signal points, limits, cone-warp values and frame size of one measurement into a
 * plain data block, then shows that block in a plot window. The gathering happens once, in the
 * constructor's initialiser list; the constructor body then hands the canvas the numbers by value
 * and the two series by pointer. Those pointers lead into data_, so its vectors must not be
 * replaced or resized while the canvas may draw.
 */
#include "station/WarpalyzerDialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "comm/SystemGeometry.h"
#include "station/StepViewValues.h"
#include "testengine/SignalLevelSSLL.h"
#include "views/CanvasPanelPL.h"

WarpalyzerPlotData MakeWarpalyzerPlotData(const SignalLevelSSLL *signal, const ConeWarp *coneWarp,
                                          const SystemGeometry *geometry) {
  WarpalyzerPlotData data;
  if (signal) {
    data.llLimit = signal->GetLimitLL();
    data.ssLimit = signal->GetLimitSS();
    // Index 0 is the long side, index 1 the short side; a null series leaves its vector empty and
    // its count 0.
    if (const std::vector<WarpalyzerPoint> *ll = signal->GetWarpalyzerData(0)) data.llPoints = *ll;
    if (const std::vector<WarpalyzerPoint> *ss = signal->GetWarpalyzerData(1)) data.ssPoints = *ss;
    data.llCount = static_cast<int>(data.llPoints.size());
    data.ssCount = static_cast<int>(data.ssPoints.size());
    // If either side has no points, the extremes of both sides keep their zeros, and the canvas
    // gets 0 as both maxima.
    ComputeWarpalyzerExtremes(data.llPoints.data(), data.llCount, data.ssPoints.data(), data.ssCount, data.ll,
                              data.ss);
  }
  data.warp = ConeWarpViewValues(coneWarp);
  if (geometry && geometry->IsValid()) {
    float maxX = 0, maxY = 0;
    geometry->GetBoundingBox(&data.minX, &maxX, &data.minY, &maxY);
    // The frame is kept as origin and size: x from -5 to 595 gives minX -5 and width 600.
    data.width = maxX - data.minX;
    data.height = maxY - data.minY;
  }
  return data;
}

WarpalyzerDialog::WarpalyzerDialog(wxWindow *parent, SignalLevelSSLL *signal, ConeWarp *coneWarp,
                                   SystemGeometry *geometry)
    : wxDialog(parent, wxID_ANY, "SS/LL Signal ", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog"),
      data_(MakeWarpalyzerPlotData(signal, coneWarp, geometry)) {
  if (parent) {
    const wxSize size = parent->GetSize();
    // Multiplying before dividing keeps the integer percentage from collapsing to 0: a parent of
    // 1920 by 1080 gives 1824 by 1026.
    SetSize(size.GetWidth() * 95 / 100, size.GetHeight() * 95 / 100);
  }
  canvas_ = new CanvasPanelPL(this);
  canvas_->signalStep = signal;
  canvas_->coneWarpStep = coneWarp;
  canvas_->geometry = geometry;
  canvas_->llSeries = &data_.llPoints;
  canvas_->llCount = data_.llCount;
  canvas_->llMaximum = data_.ll.largestSignal;
  canvas_->llLimit = data_.llLimit;
  canvas_->ssSeries = &data_.ssPoints;
  canvas_->ssCount = data_.ssCount;
  canvas_->ssMaximum = data_.ss.largestSignal;
  canvas_->ssLimit = data_.ssLimit;
  canvas_->geometryWidth = data_.width;
  canvas_->geometryHeight = data_.height;
  canvas_->minimumX = data_.minX;
  canvas_->minimumY = data_.minY;
  canvas_->ssWarp = data_.warp.ssWarp;
  canvas_->llWarp = data_.warp.llWarp;
  canvas_->ssUpperLimit = data_.warp.ssUpper;
  canvas_->llUpperLimit = data_.warp.llUpper;
  canvas_->ssLowerLimit = data_.warp.ssLower;
  canvas_->llLowerLimit = data_.warp.llLower;
  canvas_->ssBelowLimit = data_.warp.ssBelowLimit;
  canvas_->ssAboveLow = data_.warp.ssAboveLow;
  canvas_->llBelowLimit = data_.warp.llBelowLimit;
  canvas_->llAboveLow = data_.warp.llAboveLow;
  canvas_->hasWarp = data_.warp.hasMeasurement;
  // With wxID_OK the standard dialog handling ends the modal loop, so no handler is bound here.
  close_ = new wxButton(this, wxID_OK, "Close", wxDefaultPosition, wxSize(200, 100));

  auto *sizer = new wxFlexGridSizer(1);
  // Row 0, the canvas, takes all spare height; the button's row keeps its own.
  sizer->AddGrowableRow(0);
  sizer->AddGrowableCol(0);
  sizer->Add(canvas_, 1, wxEXPAND | wxALL, 10);
  sizer->Add(close_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  SetSizer(sizer);
  Layout();
}
