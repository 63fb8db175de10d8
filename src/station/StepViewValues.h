// What the result views and the warp analyser read of the test steps, copied
// once into the views' plain records.
#pragma once

#include "views/CanvasPanelConeWarp.h"

class ConeWarp;

// The cone-warp step's outcome, warp indices, limits and checks. Without a
// step: not run and no measurement.
ConeWarpValues ConeWarpViewValues(const ConeWarp *step);
