#pragma once
// The library's one wall clock: Unix time in milliseconds (UTC).
#include <cstdint>

namespace zembra {

class TimeUtils {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC, truncated toward zero.
  static std::int64_t UnixTimeMs();
};

}  // namespace zembra
