// What the board-communication test's canvas paints: one plain copy of the
// tool's live state, handed from the tool to the canvas under one lock. The
// tool publishes a new copy whenever the state changes; the canvas takes a
// snapshot when it paints and never reads the tool itself.
#pragma once

#include <wx/string.h>

#include <mutex>
#include <vector>

#include "rundata/CommtestStatistics.h"

class SystemGeometry;

struct CommtestLiveState {
  // The test kind now shown (CommtestKind).
  int phase = kCommtestSearch;
  // Controllers the bridge enumerated; boards numbered this or higher are
  // beyond the chain (0: none are).
  unsigned scanIcCount = 0;
  // The state flags and the number of positions they were sized for; entries
  // at or beyond flagCount count as absent.
  std::vector<int> boardStates;
  std::vector<int> linkStates;
  unsigned flagCount = 0;
  // Remaining time of the board-communication test, milliseconds.
  int remainingMs = 0;
  // The T key's state: while set the board-communication test shows the
  // countdown, while clear the counter table.
  bool errorTextShown = false;
  // The counter table, one row per enumerated controller.
  wxString counterText;
  // The frame to draw, owned by the tool; null until its initialisation
  // loaded it.
  const SystemGeometry *geometry = nullptr;
};

class CommtestLiveData {
 public:
  void Publish(CommtestLiveState state);
  CommtestLiveState Snapshot() const;

 private:
  mutable std::mutex mutex_;
  CommtestLiveState state_;
};
