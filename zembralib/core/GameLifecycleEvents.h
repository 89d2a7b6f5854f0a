#pragma once
// The moment the application started, fixed once per process.
#include <cstdint>

namespace zembra {

class GameLifecycleEvents {
 public:
  // Unix milliseconds of the process start: computed on first read as now
  // minus the engine's real time since start-up, then kept. Any thread.
  static std::int64_t StartUnixTimeMs();
};

}  // namespace zembra
