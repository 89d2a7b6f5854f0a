/*
 * Reads the system clock unless a process-wide atomic holds a fixed time, which then answers on
 * every thread.
 */
#include "zembralib/core/TimeUtils.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace zembra {

namespace {

// Marks that no time is fixed, which leaves 0 and ordinary negative times usable as fixed values.
constexpr std::int64_t kSystemClock = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> fixedUnixTimeMs{kSystemClock};

}  // namespace

std::int64_t TimeUtils::UnixTimeMs() {
  if (const std::int64_t fixed = fixedUnixTimeMs.load(std::memory_order_relaxed); fixed != kSystemClock) return fixed;
  // system_clock counts from the Unix epoch; duration_cast truncates toward zero.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

void TimeUtils::SetForTesting(std::optional<std::int64_t> unixTimeMs) {
  fixedUnixTimeMs.store(unixTimeMs.value_or(kSystemClock), std::memory_order_relaxed);
}

}  // namespace zembra
