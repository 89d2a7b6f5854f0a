#pragma once
// The waits the delivery thread chose before its latest retries, newest
// last, so that a test or a diagnostic can see the backoff the sender
// really applies, without timing it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace zembra {

class RetryWaits {
 public:
  static constexpr std::size_t kKept = 16;

  static void Record(std::chrono::milliseconds wait) {
    std::lock_guard lock(Mutex());
    auto& waits = Waits();
    waits.push_back(wait);
    if (waits.size() > kKept) waits.pop_front();
  }
  static std::vector<std::chrono::milliseconds> Recent() {
    std::lock_guard lock(Mutex());
    return {Waits().begin(), Waits().end()};
  }
  static void Clear() {
    std::lock_guard lock(Mutex());
    Waits().clear();
  }

 private:
  // Never destroyed: the delivery thread may outlive static destruction.
  static std::mutex& Mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
  }
  static std::deque<std::chrono::milliseconds>& Waits() {
    static auto* waits = new std::deque<std::chrono::milliseconds>();
    return *waits;
  }
};

}  // namespace zembra
