// What the result views and the warp analyser read of the test steps, copied
// once into the views' plain records.
#pragma once

#include "views/CanvasPanelConeWarp.h"
#include "views/CanvasPanelNeighbour.h"
#include "views/CanvasPanelSE.h"
#include "views/CanvasPanelSSLL.h"
#include "views/CanvasPanelSdiff.h"

class ConeWarp;
class DetectorNoiseTest;
class SameSideNeighbour;
class SdiffNoise;
class SignalLevelED;
class SignalLevelSSLL;
class SystemGeometry;

// The cone-warp step's outcome, warp indices, limits and checks. Without a
// step: not run and no measurement.
ConeWarpValues ConeWarpViewValues(const ConeWarp *step);

// Both noise checks of every detector of the geometry.
DetectorNoiseValues DetectorNoiseViewValues(const SystemGeometry &geometry, const DetectorNoiseTest &noise);

// Signal level and saturation of every emitter and detector of the geometry;
// with a neighbour step also its rows, limit and completeness.
ComponentSignalValues ComponentSignalViewValues(const SystemGeometry &geometry, const SignalLevelED &signal,
                                                const SameSideNeighbour *neighbour);

// The failing scan lines of both sides with their limits, and the components
// coloured by their signal level and (detectors) their noise.
SSLLValues SSLLViewValues(const SystemGeometry &geometry, const SignalLevelSSLL &ssll, const SignalLevelED &signal,
                          const DetectorNoiseTest &noise);

// The Sdiff values and their limits.
SdiffValues SdiffViewValues(const SdiffNoise &sdiff);
