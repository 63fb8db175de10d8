// Clock seam: virtual time, scheduled callbacks, waits, installation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

using platform::Clock;
using platform::ScopedClock;
using platform::VirtualClock;

TEST(VirtualClock, SleepRunsDueCallbacksInOrderAtTheirTimes) {
  auto clock = std::make_shared<VirtualClock>();
  std::vector<std::pair<int, uint64_t>> ran;  // (tag, time seen by the callback)
  // Scheduled out of order on purpose: the due time decides, and for equal times the order of
  // scheduling.
  clock->schedule_at_us(300000, [&] { ran.push_back({3, clock->now_us()}); });
  clock->schedule_at_us(100000, [&] { ran.push_back({1, clock->now_us()}); });
  clock->schedule_at_us(100000, [&] { ran.push_back({2, clock->now_us()}); });  // tie: after 1
  uint64_t late = clock->schedule_at_us(900000, [&] { ran.push_back({9, clock->now_us()}); });

  // Moves the time to 100 ms for the two due callbacks, then on to 250 ms. The callback at 300 ms
  // stays pending.
  clock->sleep_ms(250);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (std::pair<int, uint64_t>{1, 100000}));
  EXPECT_EQ(ran[1], (std::pair<int, uint64_t>{2, 100000}));
  EXPECT_EQ(clock->now_us(), 250000u);

  EXPECT_TRUE(clock->cancel(late));
  // The id was used up by the first cancel, so the second finds nothing.
  EXPECT_FALSE(clock->cancel(late));
  clock->sleep_ms(1000);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[2], (std::pair<int, uint64_t>{3, 300000}));
  EXPECT_EQ(clock->now_ms(), 1250u);
  EXPECT_EQ(clock->pending(), 0u);
}

TEST(VirtualClock, CallbackMayScheduleAndSleep) {
  auto clock = std::make_shared<VirtualClock>();
  std::vector<uint64_t> times;
  clock->schedule_in_ms(10, [&] {
    times.push_back(clock->now_ms());
    clock->schedule_in_ms(10, [&] { times.push_back(clock->now_ms()); });  // due at 20
    // Moves the time from 10 to 15 ms, so the nested callback is not due yet; the outer sleep runs
    // it at 20.
    clock->sleep_ms(5);                                                  // inside a callback
  });
  clock->sleep_ms(100);
  EXPECT_EQ(times, (std::vector<uint64_t>{10, 20}));
  // The outer sleep ends at the time fixed when it began, so the 5 ms slept inside do not add up
  // to 105.
  EXPECT_EQ(clock->now_ms(), 100u);
}

TEST(VirtualClock, WaitEndsWhenACallbackMakesTheConditionTrue) {
  auto clock = std::make_shared<VirtualClock>();
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  clock->schedule_in_ms(300, [&] {
    // The callback takes the mutex held by the waiting thread, so wait_for has to release it while
    // callbacks run, or this would deadlock.
    std::lock_guard<std::mutex> l(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  // The limit is in microseconds, here one second. The wait ends at 300 ms, when the condition
  // becomes true, and does not use up the rest.
  EXPECT_TRUE(clock->wait_for(lock, cv, 1000 * 1000, [&] { return ready; }));
  EXPECT_EQ(clock->now_ms(), 300u);

  ready = false;
  // Nothing is scheduled now, so the whole second passes: 300 + 1000 = 1300 ms.
  EXPECT_FALSE(clock->wait_for(lock, cv, 1000 * 1000, [&] { return ready; }));
  EXPECT_EQ(clock->now_ms(), 1300u);
  // A wait without end and nothing scheduled cannot succeed: it gives up at once.
  EXPECT_FALSE(clock->wait_for(lock, cv, Clock::kForever, [&] { return ready; }));
  EXPECT_EQ(clock->now_ms(), 1300u);
}

TEST(VirtualClock, SleepOnWorkerThreadRunsCallbacksWithoutRealWait) {
  auto clock = std::make_shared<VirtualClock>();
  ScopedClock scoped(clock);
  std::atomic<int> fired{0};
  for (int i = 1; i <= 50; ++i) clock->schedule_in_ms(static_cast<uint64_t>(i) * 1000, [&] { ++fired; });
  std::thread worker([] {
    // The free function uses the installed clock, so the worker's sleeps move the shared virtual
    // time past all fifty callbacks, the last due at 50 s.
    for (int i = 0; i < 60; ++i) clock_sleep_ms(1000);  // one virtual minute
  });
  // Joined before the count is read and before the scoped clock is removed, since the worker still
  // needs that clock.
  worker.join();
  EXPECT_EQ(fired.load(), 50);
  EXPECT_EQ(clock_now_ms(), 60000u);
}

TEST(ClockSeam, ScopedClockInstallsAndRestores) {
  std::shared_ptr<Clock> before = platform::clock_get();
  {
    // Starts at 5000 microseconds, which is 5 ms, hence 30005 ms after the sleep.
    auto v = std::make_shared<VirtualClock>(5000);
    ScopedClock scoped(v);
    EXPECT_EQ(platform::clock_get(), v);
    EXPECT_EQ(clock_now_us(), 5000u);
    clock_sleep_ms(30000);  // costs nothing real
    EXPECT_EQ(clock_now_ms(), 30005u);
  }
  EXPECT_EQ(platform::clock_get(), before);
  EXPECT_NE(dynamic_cast<platform::RealClock *>(before.get()), nullptr);
}

TEST(RealClock, ScheduledCallbackAndWait) {
  platform::RealClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  clock.schedule_in_ms(2, [&] {
    std::lock_guard<std::mutex> l(m);
    ready = true;
    cv.notify_all();
  });
  // Due in a minute, so it cannot run before it is cancelled.
  uint64_t cancelled = clock.schedule_in_ms(60000, [] { ADD_FAILURE() << "cancelled callback ran"; });
  EXPECT_TRUE(clock.cancel(cancelled));
  std::unique_lock<std::mutex> lock(m);
  // Five seconds is only an upper bound for a slow machine; the callback normally ends the wait
  // after about 2 ms.
  EXPECT_TRUE(clock.wait_for(lock, cv, 5 * 1000 * 1000, [&] { return ready; }));
  bool never = false;
  // Waits one real millisecond. The condition stays false, so an early wakeup must not count as
  // success.
  EXPECT_FALSE(clock.wait_for(lock, cv, 1000, [&] { return never; }));
}
