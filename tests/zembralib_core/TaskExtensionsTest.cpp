/*
 * Checks how tasks are bounded by time and how events are turned into tasks, along with a small
 * null check. The tests hold a task open through a completion source or an unset event, let a
 * limit pass or release it, and look at the outcome. The two kinds of limit end differently:
 * WithTimeout fails with a timeout error, while AsTask ends as cancelled. Lower bounds on elapsed
 * time are a few milliseconds short of the limit, to allow for timer rounding.
 */
#include "zembralib/core/TaskExtensions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/core/ObjectExtensions.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using std::chrono::milliseconds;
using zembra::TaskExtensions;

// Waits for `done` to hold, checking every millisecond; false after a
// deadline far past anything the library takes.
template <class Done>
bool Eventually(Done done) {
  // The steady clock is used because changes to the system time do not move it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(WithTimeout, FailsWithATimeoutWhenTheTaskIsTooSlowAndLeavesItRunning) {
  engine::TaskCompletionSource<int> slow;
  // Taken before the limit starts to run, so the measured span cannot come out shorter than the
  // real wait.
  const auto start = std::chrono::steady_clock::now();
  auto limited = TaskExtensions::WithTimeout(slow.GetTask(), 100);
  EXPECT_THROW(limited.Get(), engine::TimeoutError);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(95));  // not before its limit
  // The task was not cancelled: it still completes, unobserved.
  EXPECT_TRUE(slow.TrySetResult(1));
}

TEST(WithTimeout, PassesOnTheTasksOwnOutcome) {
  EXPECT_EQ(TaskExtensions::WithTimeout(engine::Task<int>::FromResult(4), 1000).Get(), 4);
  auto failing = engine::Task<int>::FromException(std::make_exception_ptr(std::runtime_error("own")));
  // The task's own exception type must come through, not a timeout error.
  EXPECT_THROW(TaskExtensions::WithTimeout(failing, 1000).Get(), std::runtime_error);

  engine::TaskCompletionSource<std::string> later;
  auto unlimited = TaskExtensions::WithTimeout(later.GetTask(), TaskExtensions::kNoTimeout);
  // Running out of time in Wait only returns false; the task stays usable and delivers its result
  // below.
  EXPECT_FALSE(unlimited.Wait(milliseconds(50)));
  later.SetResult("done");
  EXPECT_EQ(unlimited.Get(), "done");
}

TEST(AsTask, CompletesForASetEventAndIsCancelledWhenTheLimitPasses) {
  engine::ManualResetEvent set(true);
  EXPECT_NO_THROW(TaskExtensions::AsTask(set).Get());

  engine::ManualResetEvent never;
  const auto start = std::chrono::steady_clock::now();
  auto waiting = TaskExtensions::AsTask(never, milliseconds(50));
  EXPECT_THROW(waiting.Get(), engine::OperationCanceledError);
  // The task must be in the cancelled state, not merely failed with a cancellation exception.
  EXPECT_TRUE(waiting.IsCanceled());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(45));
  // The registration is removed once the task has completed.
  EXPECT_TRUE(Eventually([&] { return never.RegisteredWaitCount() == 0; })) << never.RegisteredWaitCount();
}

TEST(AsTask, ALaterSetReleasesTheWaitAndRemovesTheRegistration) {
  engine::ManualResetEvent event;
  auto waiting = TaskExtensions::AsTask(event);
  EXPECT_FALSE(waiting.Wait(milliseconds(30)));
  // Confirms that the wait really was registered; otherwise the zero expected at the end would
  // prove nothing.
  EXPECT_EQ(event.RegisteredWaitCount(), 1u);
  event.Set();
  EXPECT_NO_THROW(waiting.Get());
  // Polled because the registration may be removed slightly after the task completes, and a single
  // look could come too early.
  EXPECT_TRUE(Eventually([&] { return event.RegisteredWaitCount() == 0; })) << event.RegisteredWaitCount();
}

TEST(ThrowIfNull, ReturnsThePresentObjectAndThrowsTheMessageOtherwise) {
  auto object = std::make_shared<int>(3);
  EXPECT_EQ(zembra::ObjectExtensions::ThrowIfNull(object, "missing"), object);
  const std::string* absent = nullptr;
  try {
    zembra::ObjectExtensions::ThrowIfNull(absent, "defaultConfig.json is missing");
    // Reached only if nothing was thrown. FAIL() records the failure and returns from the test
    // without throwing, so the handler below does not catch it.
    FAIL();
  } catch (const engine::Error& e) {
    EXPECT_STREQ(e.what(), "defaultConfig.json is missing");
  }
  // An optional counts as null when it is empty; a filled one comes back in a form that can be
  // dereferenced.
  EXPECT_EQ(*zembra::ObjectExtensions::ThrowIfNull(std::optional<std::string>("text"), "m"), "text");
  EXPECT_THROW(zembra::ObjectExtensions::ThrowIfNull(std::optional<std::string>(), "m"), engine::Error);
}

}  // namespace
