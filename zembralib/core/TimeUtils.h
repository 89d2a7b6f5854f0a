#pragma once
// The library's one wall clock: Unix time in milliseconds (UTC).
#include <cstdint>
#include <optional>

namespace zembra {

class TimeUtils {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC, truncated toward zero.
  static std::int64_t UnixTimeMs();

  // Tests: while set, UnixTimeMs gives this time instead of the system
  // clock's, on every thread; none gives the system clock back. The session
  // rule, the beacons' stamps and the section timings all read this clock,
  // so a test can place absences and records to the millisecond.
  static void SetForTesting(std::optional<std::int64_t> unixTimeMs);
};

}  // namespace zembra
