#include "zembralib/engine/tasks/TimerQueue.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "zembralib/engine/tasks/ThreadPool.h"

namespace zembra::engine {

TimerQueue& TimerQueue::Shared() {
  // The pool comes first, so its exit guard runs after ours: timers stop
  // firing before the pool drains (guards run in reverse order of creation).
  ThreadPool::Shared();
  static TimerQueue* const queue = new TimerQueue;  // never freed, see header
  static const struct StopAtExit {
    ~StopAtExit() { queue->Stop(); }
  } guard;
  return *queue;
}

TimerQueue::TimerQueue() : thread_([this] { Loop(); }) {}

TimerQueue::~TimerQueue() {
  Stop();
  std::map<TimerId, std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(timers_);
}

void TimerQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from a timer callback
    } else {
      thread_.join();
    }
  }
}

TimerQueue::Clock::time_point TimerQueue::DeadlineAfter(std::chrono::nanoseconds delay) {
  const auto now = Clock::now();
  if (delay <= std::chrono::nanoseconds::zero()) return now;
  if (delay > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

TimerQueue::TimerId TimerQueue::ScheduleAfter(std::chrono::nanoseconds delay,
                                              std::function<void()> callback) {
  return Schedule(DeadlineAfter(delay), std::move(callback));
}

TimerQueue::TimerId TimerQueue::Schedule(Clock::time_point deadline,
                                         std::function<void()> callback) {
  TimerId id;
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    id = TimerId{deadline, nextSequence_++};
    auto it = timers_.emplace(id, std::move(callback)).first;
    earliest = it == timers_.begin();
  }
  // Only a new earliest deadline changes how long the timer thread sleeps.
  if (earliest) changed_.notify_one();
  return id;
}

bool TimerQueue::Cancel(const TimerId& id) {
  std::function<void()> removed;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  removed = std::move(it->second);
  timers_.erase(it);
  return true;
}

void TimerQueue::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (first->first.deadline > Clock::now()) {
      // A copy: the node may be cancelled (erased) while we sleep. Capped so a
      // far deadline never feeds a huge value to the wait.
      const Clock::time_point wakeAt =
          std::min(first->first.deadline, Clock::now() + std::chrono::hours(1));
      changed_.wait_until(lock, wakeAt);
      continue;
    }
    std::function<void()> callback = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    try {
      callback();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[error] Timer callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[error] Timer callback failed with an unknown error\n");
    }
    callback = nullptr;
    lock.lock();
  }
}

}  // namespace zembra::engine
