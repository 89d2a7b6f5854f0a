#pragma once
// Delay: a task that completes after a time, or ends cancelled when its token
// is cancelled first. All delays share one timer thread.
#include <chrono>
#include <concepts>

#include "zembralib/engine/tasks/CancellationToken.h"
#include "zembralib/engine/tasks/Task.h"

namespace zembra::engine {

// Completes after `delay` (at once for zero). A negative delay is an
// ArgumentError; an already cancelled token gives a cancelled task.
Task<> Delay(std::chrono::milliseconds delay, CancellationToken token = {});
// The same in (fractional) seconds, rounded up to the next microsecond.
Task<> Delay(double seconds, CancellationToken token = {});
// A bare integer would silently mean seconds; say the unit instead.
template <std::integral I>
Task<> Delay(I, CancellationToken = {}) = delete;

}  // namespace zembra::engine
