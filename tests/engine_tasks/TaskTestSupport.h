#pragma once
// Small helpers shared by the task library's tests.
#include <gtest/gtest.h>

#include <chrono>

#include "zembralib/engine/tasks/Tasks.h"
#include "zembralib/engine/EngineAlias.h"

namespace tasks_test {

using namespace std::chrono_literals;

// Generous: a loaded two-core machine under ThreadSanitizer still finishes
// well inside this, and a deadlock fails the test instead of hanging it.
inline constexpr auto kPatience = 10s;

// Waits (bounded) for `task` and returns its outcome.
template <class T>
T Await(const engine::Task<T>& task) {
  if (!task.Wait(kPatience)) {
    ADD_FAILURE() << "task did not complete in time";
    throw std::runtime_error("task did not complete in time");
  }
  return task.Get();
}

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace tasks_test
