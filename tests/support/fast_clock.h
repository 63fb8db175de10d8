// The real clock run faster, for whole runs on the simulated device that
// cannot use the virtual clock: the library's signal-processing tester
// works on the process clock, and whoever waits for it counts the time-out
// in its own sleeps, so those sleeps last factor times longer instead (a
// sanitized build on a busy machine still measures within the time-out).
// Every other wait of the device code and of the simulated device takes
// 1/factor of its time.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/clock.h"

class FastClock final : public platform::Clock {
 public:
  // slowSleeps: while it holds, sleeps last factor times longer.
  FastClock(uint64_t factor, std::function<bool()> slowSleeps)
      : factor_(factor), slowSleeps_(std::move(slowSleeps)) {}
  uint64_t now_us() override { return real_.now_us() * factor_; }
  void sleep_us(uint64_t us) override { real_.sleep_us(slowSleeps_() ? us * factor_ : us / factor_); }
  uint64_t schedule_at_us(uint64_t when_us, Callback fn) override {
    return real_.schedule_at_us(when_us / factor_, std::move(fn));
  }
  bool cancel(uint64_t id) override { return real_.cancel(id); }
  bool wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, uint64_t timeout_us,
                const std::function<bool()> &pred) override {
    return real_.wait_for(lock, cv, timeout_us == kForever ? kForever : timeout_us / factor_, pred);
  }

 private:
  platform::RealClock real_;
  uint64_t factor_;
  std::function<bool()> slowSleeps_;
};

// Every case of a test suite on one fast clock: called from SetUpTestSuite,
// so the clock is in place before any case makes a device; TearDownTestSuite
// takes it away again with platform::clock_install(nullptr).
inline void install_suite_fast_clock(uint64_t factor, std::function<bool()> slowSleeps) {
  platform::clock_install(std::make_shared<FastClock>(factor, std::move(slowSleeps)));
}
