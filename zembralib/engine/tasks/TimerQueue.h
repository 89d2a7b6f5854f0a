#pragma once
// One timer thread for the whole process: callbacks ordered by deadline in a
// single queue, so a thousand pending delays cost one thread, not a thousand.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zembra::engine {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Identifies one scheduled callback; a default id names nothing.
  struct TimerId {
    Clock::time_point deadline{};
    std::uint64_t sequence = 0;
    auto operator<=>(const TimerId&) const = default;
  };

  // The process-wide timer thread. At exit it stops before the pool drains;
  // the object stays valid, so a late Schedule is accepted and never fires.
  static TimerQueue& Shared();

  TimerQueue();
  // Stops the thread; callbacks still pending are dropped.
  ~TimerQueue();

  // Joins the timer thread; pending callbacks stay queued and never run. Idempotent.
  void Stop();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `callback` on the timer thread once `deadline` has passed. The
  // callback must be short and must not block: it only completes a task or
  // posts to the thread pool.
  TimerId Schedule(Clock::time_point deadline, std::function<void()> callback);
  TimerId ScheduleAfter(std::chrono::nanoseconds delay, std::function<void()> callback);

  // Removes a callback that has not started; false when it already ran, is
  // running, or was never scheduled.
  bool Cancel(const TimerId& id);

  // A deadline `delay` from now, saturating instead of overflowing for huge delays.
  static Clock::time_point DeadlineAfter(std::chrono::nanoseconds delay);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<TimerId, std::function<void()>> timers_;
  std::uint64_t nextSequence_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zembra::engine
