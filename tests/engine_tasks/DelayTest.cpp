// Delay and cancellation.
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::CancellationTokenSource;
using engine::Task;

TEST(DelayTest, CompletesNoEarlierThanAskedAndNotAbsurdlyLate) {
  const auto start = std::chrono::steady_clock::now();
  Task<> delay = engine::Delay(50ms);
  EXPECT_FALSE(delay.IsCompleted());
  Await(delay);
  const double elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 50.0);
  EXPECT_LT(elapsed, 2000.0);

  const auto start2 = std::chrono::steady_clock::now();
  Await(engine::Delay(0.05));  // the seconds form
  EXPECT_GE(MillisecondsSince(start2), 50.0);
}

Task<> RecordAfter(std::chrono::milliseconds delay, int label, std::mutex& mutex,
                   std::vector<int>& order) {
  co_await engine::Delay(delay);
  std::lock_guard lock(mutex);
  order.push_back(label);
}

TEST(DelayTest, ManyDelaysShareTheTimerAndEndInDeadlineOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<Task<>> tasks;
  for (int label : {3, 1, 2}) tasks.push_back(RecordAfter(label * 60ms, label, mutex, order));
  Await(engine::WhenAll(tasks));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DelayTest, ZeroCompletesAtOnceAndBadValuesAreArgumentErrors) {
  EXPECT_TRUE(engine::Delay(0ms).IsCompletedSuccessfully());
  EXPECT_TRUE(engine::Delay(0.0).IsCompletedSuccessfully());
  EXPECT_THROW(engine::Delay(-1ms), engine::ArgumentError);
  EXPECT_THROW(engine::Delay(-0.5), engine::ArgumentError);
  EXPECT_THROW(engine::Delay(std::nan("")), engine::ArgumentError);
}

TEST(DelayTest, CancellingTheTokenEndsTheDelayCancelledAtOnce) {
  CancellationTokenSource source;
  const auto start = std::chrono::steady_clock::now();
  Task<> delay = engine::Delay(30s, source.Token());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.Cancel();
  });
  EXPECT_THROW(Await(delay), engine::OperationCanceledError);
  canceller.join();
  EXPECT_TRUE(delay.IsCanceled());
  EXPECT_LT(MillisecondsSince(start), 5000.0);
}

TEST(DelayTest, CancelAfterAndAnAlreadyCancelledToken) {
  CancellationTokenSource later;
  later.CancelAfter(30ms);
  Task<> delay = engine::Delay(30s, later.Token());
  EXPECT_THROW(Await(delay), engine::OperationCanceledError);
  EXPECT_TRUE(later.IsCancellationRequested());

  CancellationTokenSource now;
  now.Cancel();
  EXPECT_TRUE(engine::Delay(1s, now.Token()).IsCanceled());
}

TEST(DelayTest, ADelayThatFinishesLeavesTheTokenUsable) {
  CancellationTokenSource source;
  Await(engine::Delay(5ms, source.Token()));
  source.Cancel();  // the finished delay's registration is gone: nothing to run
  EXPECT_TRUE(source.Token().IsCancellationRequested());
}

TEST(CancellationTokenTest, CallbacksRegistrationAndDefaultToken) {
  engine::CancellationToken none;
  EXPECT_FALSE(none.CanBeCanceled());
  EXPECT_FALSE(none.IsCancellationRequested());
  EXPECT_NO_THROW(none.ThrowIfCancellationRequested());

  CancellationTokenSource source;
  auto token = source.Token();
  int kept = 0, removed = 0, dropped = 0;
  auto keep = token.Register([&] { ++kept; });
  auto remove = token.Register([&] { ++removed; });
  { auto scoped = token.Register([&] { ++dropped; }); }  // unregistered on destruction
  EXPECT_TRUE(remove.Unregister());
  EXPECT_FALSE(remove.Unregister());
  source.Cancel();
  source.Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_THROW(token.ThrowIfCancellationRequested(), engine::OperationCanceledError);

  int late = 0;
  auto lateRegistration = token.Register([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs the callback at once";
}

TEST(CancellationTokenTest, UnregisterWaitsForACallbackRunningOnAnotherThread) {
  CancellationTokenSource source;
  std::atomic<bool> started{false}, finished{false};
  auto registration = source.Token().Register([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller([&] { source.Cancel(); });
  while (!started.load()) std::this_thread::yield();
  EXPECT_FALSE(registration.Unregister());
  EXPECT_TRUE(finished.load()) << "after Unregister returns the callback no longer runs";
  canceller.join();
}

}  // namespace
