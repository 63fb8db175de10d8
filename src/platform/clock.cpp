/*
 * Runs timed callbacks and waits on two kinds of clock: one follows the system's steady clock with
 * a timer thread, the other moves only when a caller advances it. Each keeps its pending callbacks
 * in a sorted queue under its own mutex, which is released while a callback runs. Virtual sleeps
 * and waits both work through advance_to_us(). The functions at the end pass calls to the
 * installed clock, or else to a shared real one.
 */
#include "platform/clock.h"

#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace platform {

namespace {

// Pending callbacks ordered by (due time, id): ids grow, so ties keep the
// order in which they were scheduled.
using Key = std::pair<uint64_t, uint64_t>;
using Queue = std::map<Key, Clock::Callback>;

// Walks the whole queue, because the id is the second half of the key and cannot be looked up
// without the due time.
bool erase_id(Queue &queue, uint64_t id) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->first.second == id) {
      queue.erase(it);
      return true;
    }
  }
  return false;
}

// Stops at UINT64_MAX, which is also kForever, so now plus a kForever time-out stays kForever
// instead of wrapping to a time in the past.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

// ---------------------------------------------------------------- real clock

struct RealClock::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  Queue queue;
  uint64_t next_id = 1;
  bool stop = false;
  std::thread timer;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (queue.empty()) {
        cv.wait(lock);
        continue;
      }
      uint64_t due = queue.begin()->first.first;
      uint64_t now = steady_now_us();
      if (due > now) {
        // A newly scheduled callback or the destructor ends this wait early. The loop then looks
        // at the front again, so a callback due in 5 ms that arrives during a 50 ms wait runs
        // first.
        cv.wait_for(lock, std::chrono::microseconds(due - now));
        continue;
      }
      // Taken out of the queue before unlocking, so from here on cancel() returns false for it,
      // even if it has not started yet.
      Callback fn = std::move(queue.begin()->second);
      queue.erase(queue.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  static uint64_t steady_now_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

RealClock::RealClock() : impl_(std::make_unique<Impl>()) {}

RealClock::~RealClock() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so that the timer thread cannot miss it between testing stop and
    // starting to wait. Callbacks still queued are dropped, while one already running finishes
    // before join() returns.
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  if (impl_->timer.joinable()) impl_->timer.join();
}

uint64_t RealClock::now_us() { return Impl::steady_now_us(); }

void RealClock::sleep_us(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

uint64_t RealClock::schedule_at_us(uint64_t when_us, Callback fn) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The new thread blocks on the mutex held here until the entry is in the queue.
  if (!impl_->timer.joinable()) impl_->timer = std::thread([this] { impl_->run(); });
  uint64_t id = impl_->next_id++;
  impl_->queue.emplace(Key{when_us, id}, std::move(fn));
  impl_->cv.notify_all();
  return id;
}

bool RealClock::cancel(uint64_t id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return erase_id(impl_->queue, id);
}

bool RealClock::wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                         uint64_t timeout_us, const std::function<bool()> &pred) {
  // Handled apart because kForever does not fit the signed count of std::chrono::microseconds.
  if (timeout_us == kForever) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::microseconds(timeout_us), pred);
}

// ------------------------------------------------------------- virtual clock

struct VirtualClock::Impl {
  std::mutex mutex;
  uint64_t now = 0;
  Queue queue;
  uint64_t next_id = 1;
};

VirtualClock::VirtualClock(uint64_t start_us) : impl_(std::make_unique<Impl>()) { impl_->now = start_us; }

VirtualClock::~VirtualClock() = default;

uint64_t VirtualClock::now_us() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->now;
}

void VirtualClock::sleep_us(uint64_t us) { advance_to_us(saturating_add(now_us(), us)); }

void VirtualClock::advance_to_us(uint64_t when_us) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The front is read afresh after each callback. When advancing to 100, a callback at 30 that
  // schedules another for 60 has both run in this call.
  while (!impl_->queue.empty() && impl_->queue.begin()->first.first <= when_us) {
    auto it = impl_->queue.begin();
    // An overdue callback runs at the present time; time is not set back to its due time.
    if (it->first.first > impl_->now) impl_->now = it->first.first;
    Callback fn = std::move(it->second);
    impl_->queue.erase(it);
    lock.unlock();
    fn();
    lock.lock();
  }
  // A callback that slept, or another thread, may already have moved time beyond when_us.
  if (when_us > impl_->now) impl_->now = when_us;
}

uint64_t VirtualClock::schedule_at_us(uint64_t when_us, Callback fn) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  uint64_t id = impl_->next_id++;
  impl_->queue.emplace(Key{when_us, id}, std::move(fn));
  return id;
}

bool VirtualClock::cancel(uint64_t id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return erase_id(impl_->queue, id);
}

size_t VirtualClock::pending() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->queue.size();
}

uint64_t VirtualClock::next_due_us() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->queue.empty() ? kForever : impl_->queue.begin()->first.first;
}

bool VirtualClock::wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                            uint64_t timeout_us, const std::function<bool()> &pred) {
  const uint64_t deadline = saturating_add(now_us(), timeout_us);
  while (!pred()) {
    uint64_t now = now_us();
    // pred() was tested after the last advance, so a callback due exactly at the deadline can
    // still satisfy the wait.
    if (now >= deadline) return false;
    uint64_t next = next_due_us();
    if (next == kForever && deadline == kForever) return pred();
    // With now at 100, a time-out of 50 and callbacks due at 120 and 200, time goes to 120, pred()
    // is tested, and time then goes to 150.
    uint64_t target = next < deadline ? next : deadline;
    if (target < now) target = now;
    // Callbacks run on this thread and may lock the caller's mutex to change what pred() reads;
    // holding it here would deadlock.
    lock.unlock();
    advance_to_us(target);
    lock.lock();
  }
  return true;
}

// ------------------------------------------------------- process-wide clock

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_installed;

std::shared_ptr<Clock> real_clock() {
  static std::shared_ptr<Clock> real = std::make_shared<RealClock>();
  return real;
}
}  // namespace

std::shared_ptr<Clock> clock_get() {
  {
    // Guards only the pointer. The returned shared_ptr keeps the clock alive for the caller even
    // if another is installed meanwhile.
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_installed) return g_installed;
  }
  return real_clock();
}

std::shared_ptr<Clock> clock_install(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  std::shared_ptr<Clock> previous = std::move(g_installed);
  g_installed = std::move(clock);
  return previous;
}

}  // namespace platform

uint64_t clock_now_ms() { return platform::clock_get()->now_ms(); }
uint64_t clock_now_us() { return platform::clock_get()->now_us(); }
void clock_sleep_ms(uint64_t ms) { platform::clock_get()->sleep_ms(ms); }
