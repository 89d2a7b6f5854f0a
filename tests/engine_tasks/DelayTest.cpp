// Delay and cancellation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::CancellationTokenSource;
using engine::Task;

// No earlier than asked: the delay's own promise. (How much later is the
// machine's load: tasks_bench's BM_DelayOneMillisecond.)
TEST(DelayTest, CompletesNoEarlierThanAsked) {
  const auto start = std::chrono::steady_clock::now();
  Task<> delay = engine::Delay(50ms);
  EXPECT_FALSE(delay.IsCompleted());
  Await(delay);
  EXPECT_GE(MillisecondsSince(start), 50.0);

  const auto start2 = std::chrono::steady_clock::now();
  Await(engine::Delay(0.05));  // the seconds form
  EXPECT_GE(MillisecondsSince(start2), 50.0);
}

// Made in the order 3, 1, 2, each with that many 60 ms: the shared timer ends
// them in the order of their deadlines. The order is taken where the timer
// completes each one (their awaiters resume on the pool, where two could
// swap). A round in which the machine held the test up between two calls
// long enough to blur which deadline comes first proves nothing, and is
// played again.
TEST(DelayTest, ManyDelaysShareTheTimerAndEndInDeadlineOrder) {
  using Clock = std::chrono::steady_clock;
  struct Made {
    int label;
    Clock::time_point earliest, latest;  // the deadline lies between
  };
  struct Seen {
    std::mutex mutex;
    std::vector<int> order;
    bool beforeWatched = false;  // a delay ended before its callback was in place
  };
  const std::thread::id self = std::this_thread::get_id();
  for (int round = 0; round < 10; ++round) {
    auto seen = std::make_shared<Seen>();
    std::vector<Made> made;
    std::vector<Task<>> tasks;
    for (int label : {3, 1, 2}) {
      const auto delay = label * 60ms;
      const auto before = Clock::now();
      tasks.push_back(engine::Delay(delay));
      tasks.back().State()->AddInlineCallback([seen, label, self] {
        std::lock_guard lock(seen->mutex);
        if (std::this_thread::get_id() == self) seen->beforeWatched = true;
        seen->order.push_back(label);
      });
      made.push_back({label, before + delay, Clock::now() + delay});
    }
    Await(engine::WhenAll(tasks));
    std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.earliest < b.earliest; });
    std::lock_guard lock(seen->mutex);
    bool clear = !seen->beforeWatched;
    for (std::size_t i = 1; i < made.size(); ++i) clear = clear && made[i - 1].latest < made[i].earliest;
    if (!clear) continue;
    std::vector<int> byDeadline;
    for (const Made& m : made) byDeadline.push_back(m.label);
    EXPECT_EQ(seen->order, byDeadline);
    return;
  }
  FAIL() << "every round was held up too long to tell the deadlines apart";
}

TEST(DelayTest, ZeroCompletesAtOnceAndBadValuesAreArgumentErrors) {
  EXPECT_TRUE(engine::Delay(0ms).IsCompletedSuccessfully());
  EXPECT_TRUE(engine::Delay(0.0).IsCompletedSuccessfully());
  // Negative and NaN durations throw straight from the call rather than giving back a failed task.
  EXPECT_THROW(engine::Delay(-1ms), engine::ArgumentError);
  EXPECT_THROW(engine::Delay(-0.5), engine::ArgumentError);
  EXPECT_THROW(engine::Delay(std::nan("")), engine::ArgumentError);
}

// At once: long before the hour it was asked for (Await gives up after
// kPatience).
TEST(DelayTest, CancellingTheTokenEndsTheDelayCancelledAtOnce) {
  CancellationTokenSource source;
  Task<> delay = engine::Delay(std::chrono::hours(1), source.Token());
  EXPECT_FALSE(delay.IsCompleted());
  std::thread canceller([&] { source.Cancel(); });
  EXPECT_THROW(Await(delay), engine::OperationCanceledError);
  canceller.join();
  EXPECT_TRUE(delay.IsCanceled());
}

TEST(DelayTest, CancelAfterAndAnAlreadyCancelledToken) {
  CancellationTokenSource later;
  later.CancelAfter(30ms);
  Task<> delay = engine::Delay(30s, later.Token());
  // The 30 s delay is longer than the patience of Await, so if the timed cancel did not work,
  // Await would give up with a different exception and this check would fail.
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
  // The returned registration has to stay in a variable even though it is not used again, because
  // destroying it removes the callback, as the scoped one below shows.
  auto keep = token.Register([&] { ++kept; });
  auto remove = token.Register([&] { ++removed; });
  { auto scoped = token.Register([&] { ++dropped; }); }  // unregistered on destruction
  EXPECT_TRUE(remove.Unregister());
  EXPECT_FALSE(remove.Unregister());
  source.Cancel();
  // A second cancel must not run the callbacks again, which is why kept is still 1 afterwards.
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
    // The flag tells the main thread that the callback is under way, so Unregister is called
    // during the sleep. It then returns false, being too late to prevent the call, and blocks
    // until finished has been set.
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
