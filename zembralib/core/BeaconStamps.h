#pragma once
// The order in which this process stamped its beacons: each beacon takes
// the next stamp when it is recorded (any thread, under the recording lock),
// long before the outbox writer gives it a record number. The experiment
// arms in effect are keyed by it, so a beacon numbered late (a full disk, a
// burst) keeps the arms of the moment it was recorded.
#include <atomic>
#include <cstdint>

namespace zembra {

class BeaconStamps {
 public:
  // The stamp of the beacon being recorded.
  static std::uint64_t Take() { return Counter().fetch_add(1, std::memory_order_relaxed); }
  // The stamp the next beacon will take.
  static std::uint64_t Peek() { return Counter().load(std::memory_order_relaxed); }
  static void ResetForTesting() { Counter().store(0); }

 private:
  static std::atomic<std::uint64_t>& Counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
  }
};

}  // namespace zembra
