// Which result views a run's failures open, and in which order.
//
// A communication failure shows only its own view: the other results of such
// a run say nothing about the unit. Otherwise the component views come first
// (detector noise, then component signal and neighbour together in one view,
// then short/long side), then cone warp, then display offset. The Sdiff-noise
// view opens only when none of those component views is due, since a frame
// with failing components always shows Sdiff noise as well.
#pragma once

#include <vector>

// Bits of the run's failure-flag word.
namespace FailureFlag {
inline constexpr int Communication = 0x002;
inline constexpr int ComponentSignal = 0x004;
inline constexpr int SdiffNoise = 0x008;
inline constexpr int ShortLongSide = 0x010;
inline constexpr int Neighbour = 0x020;
inline constexpr int ConeWarp = 0x040;
inline constexpr int DetectorNoise = 0x080;
inline constexpr int DisplayOffset = 0x100;
}  // namespace FailureFlag

enum class ErrorViewKind { Communication, ComponentNoise, Neighbour, ShortLongSide, ConeWarp, DisplayOffset, Sdiff };

struct ErrorViewStep {
  ErrorViewKind kind;
  // The neighbour view shows the neighbour step's merits only when that test
  // failed; otherwise it shows the component signal levels alone.
  bool withNeighbourStep = false;
  // Another view follows: the view's button reads "Next Error", not "Close".
  bool moreFollows = false;

  bool operator==(const ErrorViewStep &) const = default;
};

// The views for the failure-flag word, in the order they open.
std::vector<ErrorViewStep> ErrorViewOrder(int failureFlags);
