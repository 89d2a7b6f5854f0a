/*
 * Turns the engine's running time into a fixed Unix start time. The first call computes it,
 * concurrent callers wait for that, and later changes of the wall clock do not move it.
 */
#include "zembralib/core/GameLifecycleEvents.h"

#include <mutex>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/core/TimeUtils.h"

namespace zembra {

std::int64_t GameLifecycleEvents::StartUnixTimeMs() {
  static std::once_flag once;
  static std::int64_t startUnixTimeMs = -1;
  std::call_once(once, [] {
    // Without a running engine the process start is taken as now.
    const float sinceStartup =
        engine::Engine::HasCurrent() ? static_cast<float>(engine::Time::realtimeSinceStartup()) : 0.0f;
    const float sinceStartupMs = sinceStartup * 1000.0f;
    // With 2.5 s since start-up, 2500 ms are taken off the current time.
    startUnixTimeMs = TimeUtils::UnixTimeMs() - static_cast<std::int64_t>(sinceStartupMs);
  });
  return startUnixTimeMs;
}

}  // namespace zembra
