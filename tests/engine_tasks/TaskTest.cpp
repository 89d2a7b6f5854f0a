// Task<T> itself: hot start, many awaiters, errors, where continuations run,
// the ready-made tasks, completion sources and Run.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::Task;
using engine::TaskCompletionSource;

// A type of its own, so the tests can tell that the original exception arrives with its type kept.
struct Boom : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Counting before the first await shows when the body starts. The result reads the counter again
// after the gate, so "brick-1" also proves that no second run had begun by then.
Task<std::string> CountedBody(std::atomic<int>& runs, Task<> gate) {
  runs.fetch_add(1);
  co_await gate;
  co_return std::string("brick-") + std::to_string(runs.load());
}

Task<std::string> AwaitAndCopy(Task<std::string> task) { co_return co_await task; }

TEST(TaskTest, HotTaskAwaitedByManyRunsOnceAndGivesEveryoneTheSameValue) {
  std::atomic<int> runs{0};
  TaskCompletionSource<> gate;
  Task<std::string> shared = CountedBody(runs, gate.GetTask());
  EXPECT_EQ(runs.load(), 1) << "a hot task starts before anyone awaits it";
  EXPECT_FALSE(shared.IsCompleted());

  std::vector<Task<std::string>> awaiters;
  // The gate is still closed, so these 64 all suspend on a pending task.
  for (int i = 0; i < 64; ++i) awaiters.push_back(AwaitAndCopy(shared));
  gate.SetResult();
  // The gate is open, but `shared` resumes on the pool, so these may find it either pending or
  // finished. Both must give the same value.
  for (int i = 0; i < 64; ++i) awaiters.push_back(AwaitAndCopy(shared));  // late awaiters

  for (auto& awaiter : awaiters) EXPECT_EQ(Await(awaiter), "brick-1");
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(shared.IsCompletedSuccessfully());
  EXPECT_EQ(shared.Get(), "brick-1");
}

// The co_await makes this a coroutine, so the throw is stored in the returned task instead of
// leaving the call.
Task<int> FailAfter(Task<> gate) {
  co_await gate;
  throw Boom("tower fell");
}

Task<std::string> AwaitAndDescribe(Task<int> task) {
  try {
    co_await task;
    co_return "no error";
  } catch (const Boom& e) {
    co_return std::string("Boom: ") + e.what();
  }
}

TEST(TaskTest, ErrorReachesEveryAwaiterAndBlockingGet) {
  TaskCompletionSource<> gate;
  Task<int> failing = FailAfter(gate.GetTask());
  std::vector<Task<std::string>> awaiters;
  // All 32 wait on one task, and each must get the error rethrown in its own coroutine; the first
  // to see it does not use it up.
  for (int i = 0; i < 32; ++i) awaiters.push_back(AwaitAndDescribe(failing));
  gate.SetResult();
  for (auto& awaiter : awaiters) EXPECT_EQ(Await(awaiter), "Boom: tower fell");

  EXPECT_TRUE(failing.IsFaulted());
  EXPECT_FALSE(failing.IsCanceled());
  EXPECT_FALSE(failing.IsCompletedSuccessfully());
  ASSERT_TRUE(failing.Exception());
  EXPECT_THROW(failing.Get(), Boom);
  EXPECT_EQ(Await(AwaitAndDescribe(failing)), "Boom: tower fell") << "awaiting after the fact";
}

Task<> ThrowsAtOnce() {
  throw Boom("before the first suspension");
  // Never reached, but it makes the function a coroutine. Without it the exception would be thrown
  // straight at the caller and no task would hold it.
  co_return;
}

TEST(TaskTest, UnobservedErrorStaysInTheTask) {
  Task<> task = ThrowsAtOnce();  // nobody awaits: no terminate, the error is kept
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_THROW(std::rethrow_exception(task.Exception()), Boom);
}

// Filled in by the coroutine after it resumes. It has no lock, so read it only once the awaiter's
// task has completed.
struct ResumeRecord {
  std::thread::id thread;
  bool onPool = false;
};

Task<> RecordWhereResumed(Task<int> task, ResumeRecord& record) {
  co_await task;
  record.thread = std::this_thread::get_id();
  record.onPool = engine::ThreadPool::Shared().IsPoolThread();
}

TEST(TaskTest, PendingAwaiterResumesOnThePoolNotOnTheCompletingThread) {
  TaskCompletionSource<int> source;
  ResumeRecord record;
  // The source is not completed yet, so the coroutine suspends here and must be resumed from
  // elsewhere.
  Task<> awaiter = RecordWhereResumed(source.GetTask(), record);
  std::thread::id completer;
  std::thread([&] {
    // Stored before SetResult and read only after the join, so the plain variable is not raced on.
    completer = std::this_thread::get_id();
    source.SetResult(7);
  }).join();
  Await(awaiter);
  EXPECT_TRUE(record.onPool);
  EXPECT_NE(record.thread, completer);
}

TEST(TaskTest, AwaitingACompletedTaskContinuesAtOnceOnTheSameThread) {
  ResumeRecord record;
  // A finished task does not suspend its awaiter, so the body runs to its end inside this call and
  // the pool is not involved.
  Task<> awaiter = RecordWhereResumed(Task<int>::FromResult(3), record);
  EXPECT_TRUE(awaiter.IsCompleted()) << "finished before the coroutine call returned";
  EXPECT_EQ(record.thread, std::this_thread::get_id());
  EXPECT_FALSE(record.onPool);
}

TEST(TaskTest, ReadyMadeTasks) {
  EXPECT_EQ(Task<int>::FromResult(42).Get(), 42);
  EXPECT_TRUE(Task<>::CompletedTask().IsCompletedSuccessfully());

  auto failed = Task<int>::FromException(std::make_exception_ptr(Boom("x")));
  EXPECT_TRUE(failed.IsFaulted());
  EXPECT_THROW(failed.Get(), Boom);

  auto canceled = Task<std::string>::Canceled();
  EXPECT_TRUE(canceled.IsCanceled());
  // Cancelled and faulted are separate states, although Get throws for both.
  EXPECT_FALSE(canceled.IsFaulted());
  EXPECT_THROW(canceled.Get(), engine::OperationCanceledError);

  // A faulted task needs an error to rethrow, so a null exception pointer is refused.
  EXPECT_THROW(Task<>::FromException(nullptr), engine::ArgumentError);
}

// The error is raised inside the coroutine, so it is kept in the returned task and appears when
// the test calls Get on that.
Task<int> AwaitInvalid() { co_return co_await Task<int>(); }

TEST(TaskTest, InvalidTaskIsReportedNotCrashed) {
  // A default-made Task refers to no work. Asking about its state is allowed and answers false,
  // while waiting for it or getting its value throws.
  Task<int> invalid;
  EXPECT_FALSE(invalid.Valid());
  EXPECT_FALSE(invalid.IsCompleted());
  EXPECT_THROW(invalid.Get(), engine::InvalidOperationError);
  EXPECT_THROW(invalid.Wait(1ms), engine::InvalidOperationError);
  EXPECT_THROW(AwaitInvalid().Get(), engine::InvalidOperationError);
}

TEST(TaskTest, WaitTimesOutOnAPendingTask) {
  TaskCompletionSource<> source;
  // A time-out is reported by the return value and leaves the task as it was, so it can still
  // complete below.
  EXPECT_FALSE(source.GetTask().Wait(20ms));
  source.SetResult();
  EXPECT_TRUE(source.GetTask().Wait(0ms));
}

TEST(TaskTest, OnCompletedRunsOnThePoolBeforeAndAfterCompletion) {
  TaskCompletionSource<int> source;
  std::atomic<int> calls{0};
  std::atomic<bool> allOnPool{true};
  // Captures locals by reference, so the test must see both calls before it returns. The count is
  // raised last, which means the flag is settled once the count reads 2.
  auto callback = [&] {
    if (!engine::ThreadPool::Shared().IsPoolThread()) allOnPool = false;
    calls.fetch_add(1);
  };
  source.GetTask().OnCompleted(callback);
  source.SetResult(1);
  source.GetTask().OnCompleted(callback);  // already complete: runs soon
  const auto start = std::chrono::steady_clock::now();
  while (calls.load() < 2 && std::chrono::steady_clock::now() - start < kPatience) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(allOnPool.load());
}

TEST(TaskCompletionSourceTest, FirstCompletionWinsAndSetFormsRefuseASecond) {
  TaskCompletionSource<int> source;
  // Each GetTask call hands out the same task, which is why the other tests can call it again
  // instead of keeping a copy.
  EXPECT_EQ(source.GetTask(), source.GetTask());
  EXPECT_TRUE(source.TrySetResult(1));
  EXPECT_FALSE(source.TrySetResult(2));
  EXPECT_FALSE(source.TrySetCanceled());
  EXPECT_FALSE(source.TrySetException(std::make_exception_ptr(Boom("late"))));
  EXPECT_THROW(source.SetResult(3), engine::InvalidOperationError);
  EXPECT_THROW(source.SetCanceled(), engine::InvalidOperationError);
  EXPECT_THROW(source.SetException(std::make_exception_ptr(Boom("late"))),
               engine::InvalidOperationError);
  // The refused attempts, with value 2, a cancellation and an error, have not changed the first
  // result.
  EXPECT_EQ(source.GetTask().Get(), 1);

  TaskCompletionSource<> canceled;
  canceled.SetCanceled();
  EXPECT_TRUE(canceled.GetTask().IsCanceled());
  EXPECT_THROW(canceled.SetResult(), engine::InvalidOperationError);
}

TEST(TaskCompletionSourceTest, RacingCompletersProduceExactlyOneWinner) {
  // One race may happen to run in sequence, so it is repeated 50 times with a new source each
  // round.
  for (int round = 0; round < 50; ++round) {
    TaskCompletionSource<int> source;
    std::atomic<int> winners{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&, i] {
        // Uses the Try form because losing is expected here; SetResult would throw in the three
        // losing threads.
        if (source.TrySetResult(i)) winners.fetch_add(1);
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(winners.load(), 1);
  }
}

Task<int> Doubled(int value) {
  co_await engine::ThreadPool::Shared().SwitchTo();
  co_return value * 2;
}

TEST(RunTest, RunsOnThePoolAndUnwrapsReturnedTasks) {
  Task<bool> onPool = engine::Run([] { return engine::ThreadPool::Shared().IsPoolThread(); });
  EXPECT_TRUE(Await(onPool));

  // The lambda returns a Task<int>, yet Run gives a Task<int> and not a task of a task. It
  // completes with the inner result, 21 * 2 = 42.
  Task<int> unwrapped = engine::Run([] { return Doubled(21); });
  EXPECT_EQ(Await(unwrapped), 42);

  std::atomic<bool> ran{false};
  Task<> voidTask = engine::Run([&] { ran = true; });
  // The lambda writes to a local by reference, so it must have finished before `ran` goes out of
  // scope.
  Await(voidTask);
  EXPECT_TRUE(ran.load());

  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  Task<int> failing = engine::Run([]() -> int { throw Boom("in the pool"); });
  EXPECT_THROW(Await(failing), Boom);
}

}  // namespace
