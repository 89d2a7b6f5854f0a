// ManualResetEvent: blocking and registered waits, time-outs, unregistering.
#include <atomic>
#include <thread>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::ManualResetEvent;
using engine::Task;

// Polls (bounded) until `done` holds.
template <class Pred>
bool Eventually(Pred done) {
  // Returns false once kPatience has passed, so callers assert on the result before checking
  // anything that depends on it.
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > kPatience) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ManualResetEventTest, WaitAsyncTimesOutAsCancelledAndUnregisters) {
  ManualResetEvent event;
  // Taken before the wait is made, so the measured time covers the full 50 ms limit.
  const auto start = std::chrono::steady_clock::now();
  Task<> wait = event.WaitAsync(50ms);
  EXPECT_EQ(event.RegisteredWaitCount(), 1u);
  EXPECT_THROW(Await(wait), engine::OperationCanceledError);
  EXPECT_TRUE(wait.IsCanceled());
  EXPECT_GE(MillisecondsSince(start), 50.0);
  // The time-out itself removed the wait; nothing here unregistered it.
  EXPECT_EQ(event.RegisteredWaitCount(), 0u);
  event.Set();  // nothing left to fire
}

TEST(ManualResetEventTest, AlreadySetCompletesAtOnce) {
  ManualResetEvent event(true);
  Task<> wait = event.WaitAsync(50ms);
  // An event that is already set gives back a finished task and registers nothing, so the 50 ms
  // limit plays no part.
  EXPECT_TRUE(wait.IsCompletedSuccessfully());
  EXPECT_TRUE(event.WaitOne(0ms));
  EXPECT_EQ(event.RegisteredWaitCount(), 0u);
}

TEST(ManualResetEventTest, SetCompletesPendingWaitsAndResetArmsAgain) {
  ManualResetEvent event;
  Task<> unlimited = event.WaitAsync();
  // The limit of 30 s is longer than the 10 s Await allows, so this wait can pass only through
  // Set, not by timing out.
  Task<> limited = event.WaitAsync(30s);
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    event.Set();
  });
  Await(unlimited);
  Await(limited);
  setter.join();
  EXPECT_TRUE(event.IsSet());
  EXPECT_EQ(event.RegisteredWaitCount(), 0u);

  event.Reset();
  EXPECT_FALSE(event.IsSet());
  // False means the wait timed out: after Reset the earlier Set no longer counts.
  EXPECT_FALSE(event.WaitOne(10ms));
}

TEST(ManualResetEventTest, RegisteredCallbackFiresOnceOnThePool) {
  ManualResetEvent event;
  std::atomic<int> calls{0};
  // Both flags start at the opposite of what is expected, so the checks below pass only if the
  // callback really wrote them.
  std::atomic<bool> timedOut{true}, onPool{false};
  auto registration = event.RegisterWaitForSingleObject(
      [&](bool didTimeOut) {
        timedOut = didTimeOut;
        onPool = engine::ThreadPool::Shared().IsPoolThread();
        // Raised last: once the test sees calls == 1, both flags have been written.
        calls.fetch_add(1);
      },
      100ms);
  EXPECT_TRUE(registration.IsRegistered());
  event.Set();
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  EXPECT_FALSE(timedOut.load());
  EXPECT_TRUE(onPool.load());
  EXPECT_FALSE(registration.IsRegistered());
  EXPECT_FALSE(registration.Unregister()) << "safe after it fired";
  std::this_thread::sleep_for(150ms);  // past the time limit: the timer was removed
  EXPECT_EQ(calls.load(), 1);
}

TEST(ManualResetEventTest, TimeOutCallbackAndUnregisterBeforeFiring) {
  ManualResetEvent event;
  std::atomic<int> timeouts{0};
  auto timing = event.RegisterWaitForSingleObject(
      [&](bool didTimeOut) {
        // Only a time-out is counted; a call caused by Set would leave the counter at 0 and fail
        // the wait below.
        if (didTimeOut) timeouts.fetch_add(1);
      },
      20ms);
  ASSERT_TRUE(Eventually([&] { return timeouts.load() == 1; }));
  EXPECT_FALSE(timing.IsRegistered());

  std::atomic<int> never{0};
  auto removed = event.RegisterWaitForSingleObject([&](bool) { never.fetch_add(1); }, 20ms);
  // True because the registration is removed before its 20 ms have passed, so the callback has not
  // been fired.
  EXPECT_TRUE(removed.Unregister());
  EXPECT_FALSE(removed.IsRegistered());
  // Tries both ways the removed callback could still fire: first its time limit passes, then the
  // event is set.
  std::this_thread::sleep_for(60ms);
  event.Set();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(never.load(), 0);
  EXPECT_EQ(timeouts.load(), 1);
}

TEST(ManualResetEventTest, AlreadySetRegistrationFiresSoonAndBadArgumentsAreRejected) {
  ManualResetEvent event(true);
  std::atomic<int> calls{0};
  auto registration =
      event.RegisterWaitForSingleObject([&](bool timedOut) { calls += timedOut ? 100 : 1; }, std::nullopt);
  // Already false when the call returns, even if the pool has yet to run the callback.
  EXPECT_FALSE(registration.IsRegistered());
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));

  // Arguments are checked although the event is set and the wait would end at once.
  EXPECT_THROW(event.RegisterWaitForSingleObject(nullptr, std::nullopt), engine::ArgumentError);
  EXPECT_THROW(event.RegisterWaitForSingleObject([](bool) {}, -1ms), engine::ArgumentError);
}

}  // namespace
