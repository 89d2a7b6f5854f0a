#include "zembralib/core/TimeUtils.h"

#include <chrono>

namespace zembra {

std::int64_t TimeUtils::UnixTimeMs() {
  // system_clock counts from the Unix epoch; duration_cast truncates toward zero.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

}  // namespace zembra
