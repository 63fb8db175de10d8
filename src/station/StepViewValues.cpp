#include "station/StepViewValues.h"

#include "testengine/ConeWarp.h"

ConeWarpValues ConeWarpViewValues(const ConeWarp *step) {
  ConeWarpValues values;
  if (!step) return values;
  values.state = step->GetState();
  values.hasMeasurement = step->GetWarp(values.ssWarp, values.llWarp);
  step->GetLimits(values.ssUpper, values.llUpper);
  step->GetLowLimits(values.ssLower, values.llLower);
  values.ssBelowLimit = step->IsWarpSSBelowLimit();
  values.llBelowLimit = step->IsWarpLLBelowLimit();
  values.ssAboveLow = step->IsWarpSSAboveLow();
  values.llAboveLow = step->IsWarpLLAboveLow();
  return values;
}
