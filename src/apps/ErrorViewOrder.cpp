/*
 * Turns the failure-flag word into a list of views by testing its bits in opening order, while a
 * shrinking remainder tells each view whether another one follows.
 */
#include "apps/ErrorViewOrder.h"

std::vector<ErrorViewStep> ErrorViewOrder(int f) {
  using namespace FailureFlag;
  std::vector<ErrorViewStep> views;
  if (f & Communication) {
    views.push_back({ErrorViewKind::Communication, false, false});
    return views;
  }
  const int componentViews = ComponentSignal | ShortLongSide | Neighbour | ConeWarp | DetectorNoise;
  if (f & componentViews) {
    // What may still follow at each point.
    int rest = f & (ComponentSignal | ShortLongSide | Neighbour | ConeWarp | DisplayOffset);
    if (f & DetectorNoise) views.push_back({ErrorViewKind::ComponentNoise, false, rest != 0});
    // With 0x124 the remainder drops from 0x124 to 0x100 here, so the neighbour view opens with
    // its step and "more follows" set, and the display offset view comes last.
    if (f & (ComponentSignal | Neighbour)) {
      rest &= ~(ComponentSignal | Neighbour);
      views.push_back({ErrorViewKind::Neighbour, (f & Neighbour) != 0, rest != 0});
    }
    if (f & ShortLongSide) {
      rest &= ~ShortLongSide;
      views.push_back({ErrorViewKind::ShortLongSide, false, rest != 0});
    }
    if (f & ConeWarp) views.push_back({ErrorViewKind::ConeWarp, false, (rest & ~ConeWarp) != 0});
    if (f & DisplayOffset) views.push_back({ErrorViewKind::DisplayOffset, false, false});
    return views;
  }
  if (f & SdiffNoise) views.push_back({ErrorViewKind::Sdiff, false, (f & DisplayOffset) != 0});
  if (f & DisplayOffset) views.push_back({ErrorViewKind::DisplayOffset, false, false});
  return views;
}
