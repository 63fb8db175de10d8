// The clock seam: every sleep, time-out and "now" of the device code goes
// through the process-wide clock defined here.
//
// Programs run on the real clock (the default). Tests install a VirtualClock
// with ScopedClock: sleeping then costs no real time, and callbacks scheduled
// at virtual times (a simulated device appearing, leaving or answering) run
// when virtual time reaches them.
//
// Usage in device code:
//   clock_sleep_ms(100);                 // polls, retries
//   uint64_t t0 = clock_now_ms();        // elapsed-time checks
//   clock_get()->wait_for(lock, cv, timeout_us, pred);   // blocking waits
//
// Virtual time and threads: virtual time is one process-wide counter that
// only moves forward. A sleep never blocks: sleep(d) on any thread runs, on
// that thread and in due-time order (ties in scheduling order), every
// callback due up to now + d, then makes the time at least now + d and
// returns. Two threads sleeping at once both move the same counter, so
// their sleeps overlap; a test that wants a fixed interleaving drives the
// device from one thread. Callbacks run without any clock lock held, so they
// may schedule further callbacks or sleep themselves; they must lock their
// own data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
 public:
  using Callback = std::function<void()>;
  static constexpr uint64_t kForever = UINT64_MAX;

  virtual ~Clock() = default;

  // Microseconds since an arbitrary fixed start (monotonic).
  virtual uint64_t now_us() = 0;
  virtual void sleep_us(uint64_t us) = 0;

  // Runs fn once the clock reaches the given time (immediately on the next
  // advance when the time lies in the past). Returns an id for cancel().
  virtual uint64_t schedule_at_us(uint64_t when_us, Callback fn) = 0;
  // Drops a callback that has not run yet; returns whether it was pending.
  virtual bool cancel(uint64_t id) = 0;

  // Waits on cv (lock held by the caller, as with condition_variable) until
  // pred() is true or timeout_us has passed on this clock. Returns pred().
  // Whoever makes pred true must notify cv. On a virtual clock the wait
  // advances virtual time from one scheduled callback to the next; when none
  // is left before the deadline it jumps to the deadline (a kForever wait
  // with nothing scheduled gives up at once and returns pred()).
  virtual bool wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                        uint64_t timeout_us, const std::function<bool()> &pred) = 0;

  uint64_t now_ms() { return now_us() / 1000; }
  void sleep_ms(uint64_t ms) { sleep_us(ms * 1000); }
  uint64_t schedule_in_ms(uint64_t delay_ms, Callback fn) {
    return schedule_at_us(now_us() + delay_ms * 1000, std::move(fn));
  }
};

// Steady system clock; scheduled callbacks run on one timer thread that is
// started on first use.
class RealClock final : public Clock {
 public:
  RealClock();
  ~RealClock() override;
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  uint64_t schedule_at_us(uint64_t when_us, Callback fn) override;
  bool cancel(uint64_t id) override;
  bool wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                uint64_t timeout_us, const std::function<bool()> &pred) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deterministic test clock (see the header comment for the thread rules).
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint64_t start_us = 0);
  ~VirtualClock() override;
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  uint64_t schedule_at_us(uint64_t when_us, Callback fn) override;
  bool cancel(uint64_t id) override;
  bool wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                uint64_t timeout_us, const std::function<bool()> &pred) override;

  // Runs every callback due up to when_us, then sets the time to when_us
  // (never backwards). sleep_us(d) is advance_to_us(now + d).
  void advance_to_us(uint64_t when_us);
  // Number of callbacks not yet run, and the due time of the earliest one
  // (kForever when none).
  size_t pending();
  uint64_t next_due_us();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide clock: the installed one, else the shared real clock.
std::shared_ptr<Clock> clock_get();
// Installs a clock for the whole process (null restores the real clock) and
// returns the previous installation (null when none was installed).
std::shared_ptr<Clock> clock_install(std::shared_ptr<Clock> clock);

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(clock_install(std::move(clock))) {}
  ~ScopedClock() { clock_install(previous_); }
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform

// Shorthands on the process-wide clock.
uint64_t clock_now_ms();
uint64_t clock_now_us();
void clock_sleep_ms(uint64_t ms);
