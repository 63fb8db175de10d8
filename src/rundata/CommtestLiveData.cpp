/*
 * Moves each new state in and copies it out under one mutex, so no snapshot mixes two updates.
 */
#include "rundata/CommtestLiveData.h"

#include <utility>

void CommtestLiveData::Publish(CommtestLiveState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(state);
}

CommtestLiveState CommtestLiveData::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}
