// The component-noise result canvas: the frame with every detector green
// when both of its noise checks passed and red otherwise; hovering over a
// detector shows its two noise values against their limits.
#pragma once

#include <vector>

#include "views/FrameDrawing.h"
#include "views/HoverCanvas.h"

// One detector's results of the detector-noise step. A detector the step
// has no entry for reads as failed with zeros.
struct DetectorNoiseViewEntry {
  bool passed = false;
  bool nthPassed = false;
  int noise = 0, limit = 0;
  int nthNoise = 0, nthLimit = 0;
};

struct DetectorNoiseValues {
  std::vector<DetectorNoiseViewEntry> detectors;
  DetectorNoiseViewEntry At(int i) const {
    return i >= 0 && static_cast<size_t>(i) < detectors.size() ? detectors[i] : DetectorNoiseViewEntry{};
  }
};

// The hover lines of every detector within reach of `point`, lower index
// first.
wxString NoiseHoverText(const FrameDrawing &drawing, const DetectorNoiseValues &noise, const wxPoint &point);

class CanvasPanelSE : public HoverCanvas {
 public:
  explicit CanvasPanelSE(wxWindow *parent);

  void SetData(const FrameLayout &layout, const DetectorNoiseValues &noise);
  void FillErrorText() override;
  void OnPaint(wxPaintEvent &event) override;

  // The picture for a client area of `size`.
  FrameDrawing Draw(const wxSize &size) const;

 protected:
  void WriteHeading() override;

 private:
  FrameLayout m_layout;
  DetectorNoiseValues m_noise;
  std::vector<bool> m_detectorPass;
};
