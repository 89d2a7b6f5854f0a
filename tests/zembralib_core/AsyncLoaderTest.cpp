/*
 * Checks a loader that runs its getter once and hands the one outcome, value or error, to every
 * caller. WaitForValue returns the value or throws the stored error, while WaitForResult returns
 * both as data, with a flag for the first read. The tests cover callers racing during a fetch, a
 * task that fails later, and a getter that throws without giving a task; a call counter in each
 * proves that the getter ran once.
 */
#include "zembralib/core/AsyncLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "zembralib/engine/tasks/Delay.h"
#include "zembralib/engine/tasks/Run.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using zembra::AsyncLoader;

TEST(AsyncLoader, ConcurrentCallersShareOneFetch) {
  std::atomic<int> calls{0};
  // The fetch stays open until SetResult is called, so the test decides when it ends.
  engine::TaskCompletionSource<std::string> answer;
  AsyncLoader<std::string> loader([&] {
    ++calls;
    return answer.GetTask();
  });
  EXPECT_FALSE(loader.IsLoadComplete());
  // Callers from several threads at once, while the fetch is still running.
  std::vector<engine::Task<std::string>> waits;
  for (int i = 0; i < 3; ++i) waits.push_back(engine::Run([&] { return loader.WaitForValue(); }));
  std::vector<engine::Task<AsyncLoader<std::string>::Result>> results;
  for (int i = 0; i < 3; ++i) results.push_back(loader.WaitForResult());
  answer.SetResult("SE");
  int firstReads = 0;
  for (auto& wait : waits) EXPECT_EQ(wait.Get(), "SE");
  for (auto& result : results) {
    const auto r = result.Get();
    EXPECT_EQ(r.Value, "SE");
    EXPECT_FALSE(r.ThrownException);
    firstReads += r.IsFirstRead ? 1 : 0;
  }
  EXPECT_EQ(calls.load(), 1);
  // None is accepted as well as one, since the WaitForValue callers race for the same fetch and
  // get no flag back.
  EXPECT_LE(firstReads, 1);
  EXPECT_TRUE(loader.IsLoadComplete());

  const auto later = loader.WaitForResult().Get();
  EXPECT_EQ(later.Value, "SE");
  EXPECT_FALSE(later.IsFirstRead);
  EXPECT_FALSE(later.ThrownException);
}

TEST(AsyncLoader, AFailedFetchIsRememberedAndNeverRetried) {
  int calls = 0;
  // The error is thrown inside a coroutine, so it is stored in the task and does not leave the
  // getter call itself.
  AsyncLoader<int> loader([&]() -> engine::Task<int> {
    ++calls;
    co_await engine::Delay(std::chrono::milliseconds(5));
    throw std::runtime_error("lookup failed");
  });
  const auto first = loader.WaitForResult().Get();
  ASSERT_TRUE(first.ThrownException);
  EXPECT_TRUE(first.IsFirstRead);
  EXPECT_EQ(first.Value, 0);
  const auto second = loader.WaitForResult().Get();
  // Two exception_ptr values are equal only when they refer to the same exception object.
  EXPECT_EQ(second.ThrownException, first.ThrownException);  // the same error object
  EXPECT_FALSE(second.IsFirstRead);
  // WaitForValue fails with that very error object. (Identity only: the
  // error was made on a pool thread, so the test does not read it.)
  auto value = loader.WaitForValue();
  // Only addresses are kept. The handlers catch by reference, because a catch by value would give
  // the address of a copy.
  const std::exception* rethrown = nullptr;
  try {
    value.Get();
  } catch (const std::runtime_error& e) {
    rethrown = &e;
  }
  const std::exception* original = nullptr;
  try {
    std::rethrow_exception(first.ThrownException);
  } catch (const std::runtime_error& e) {
    original = &e;
  }
  ASSERT_NE(rethrown, nullptr);
  EXPECT_EQ(rethrown, original);
  EXPECT_EQ(calls, 1);
}

TEST(AsyncLoader, AGetterThatThrowsBeforeReturningATaskCountsAsAFailedFetch) {
  int calls = 0;
  // Without co_await or co_return this lambda is a plain function, so the throw leaves the call
  // before any task exists.
  AsyncLoader<int> loader([&]() -> engine::Task<int> {
    ++calls;
    throw std::logic_error("no task");
  });
  EXPECT_THROW(loader.WaitForValue().Get(), std::logic_error);
  // The second wait gets the stored error again, and the count below stays at 1.
  EXPECT_THROW(loader.WaitForValue().Get(), std::logic_error);
  EXPECT_TRUE(loader.IsLoadComplete());
  EXPECT_EQ(calls, 1);
}

}  // namespace
