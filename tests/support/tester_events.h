// The events a signal-processing tester reports, gathered from its worker
// thread. The tester's callback takes no user data, so the log is one per
// test program: pass `tester_events::record` as the callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tester_events {

inline std::mutex mutex;
inline std::condition_variable changed;
inline std::vector<int32_t> events;

inline void record(int32_t event) {
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back(event);
  changed.notify_all();
}

inline void clear() {
  std::lock_guard<std::mutex> lock(mutex);
  events.clear();
}

inline std::vector<int32_t> all() {
  std::lock_guard<std::mutex> lock(mutex);
  return events;
}

// Waits (real time, at most 10 s) until n events have come; the events then.
inline std::vector<int32_t> wait_for(size_t n) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(10), [n] { return events.size() >= n; });
  return events;
}

}  // namespace tester_events
