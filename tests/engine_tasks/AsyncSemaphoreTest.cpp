// AsyncSemaphore: one holder at a time, first come first served, no blocking.
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::AsyncSemaphore;
using engine::Task;

// Shared by the coroutines of one test. The mutex and atomics keep the record right even if
// waiters resume on different threads.
struct Admissions {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
};

// Leaves the count before Release. The other way round, the next waiter could enter while this one
// was still counted, and mostInside would show 2 with a correct semaphore.
Task<> EnterHoldLeave(AsyncSemaphore& semaphore, int label, Admissions& log) {
  co_await semaphore.WaitAsync();
  const int now = log.inside.fetch_add(1) + 1;
  int most = log.mostInside.load();
  // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends once the
  // stored value is at least now.
  while (now > most && !log.mostInside.compare_exchange_weak(most, now)) {
  }
  {
    std::lock_guard lock(log.mutex);
    log.order.push_back(label);
  }
  co_await engine::Delay(1ms);  // hold the slot across a suspension
  log.inside.fetch_sub(1);
  semaphore.Release();
}

TEST(AsyncSemaphoreTest, AdmitsOneAtATimeInArrivalOrder) {
  AsyncSemaphore semaphore;
  // Takes the only slot, so the twenty coroutines below all have to queue.
  ASSERT_TRUE(semaphore.WaitAsync().IsCompletedSuccessfully()) << "a free slot is taken at once";
  EXPECT_EQ(semaphore.CurrentCount(), 0);

  Admissions log;
  std::vector<Task<>> waiters;
  // Each call reaches its co_await and queues before the next is made, so the labels 0 to 19 are
  // the arrival order.
  for (int i = 0; i < 20; ++i) waiters.push_back(EnterHoldLeave(semaphore, i, log));
  for (auto& waiter : waiters) EXPECT_FALSE(waiter.IsCompleted()) << "queued, not blocking";
  EXPECT_FALSE(semaphore.TryWait());

  // This admits waiter 0 only; every later one is let in by the Release of the one before.
  semaphore.Release();  // let the queue go
  Await(engine::WhenAll(waiters));

  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(log.order, expected);
  EXPECT_EQ(log.mostInside.load(), 1);
  EXPECT_EQ(semaphore.CurrentCount(), 1);
}

TEST(AsyncSemaphoreTest, ReleaseHandsTheSlotOverSoANewcomerCannotJumpTheQueue) {
  AsyncSemaphore semaphore;
  ASSERT_TRUE(semaphore.TryWait());
  Task<> queued = semaphore.WaitAsync();
  semaphore.Release();
  // With a waiter queued, Release passes the slot straight on and the count stays 0, leaving
  // nothing for TryWait to take.
  EXPECT_FALSE(semaphore.TryWait()) << "the slot went to the queued waiter";
  EXPECT_EQ(semaphore.CurrentCount(), 0);
  Await(queued);
  semaphore.Release();
  EXPECT_EQ(semaphore.CurrentCount(), 1);
}

TEST(AsyncSemaphoreTest, CountingLimitsAndMisuse) {
  AsyncSemaphore semaphore;
  EXPECT_THROW(semaphore.Release(), engine::InvalidOperationError) << "over the maximum";

  AsyncSemaphore two(0, 2);
  EXPECT_FALSE(two.TryWait());
  two.Release();
  two.Release();
  EXPECT_EQ(two.CurrentCount(), 2);
  EXPECT_THROW(two.Release(), engine::InvalidOperationError);

  // Refused in turn: a start above the maximum, a negative start, and a maximum of zero.
  EXPECT_THROW(AsyncSemaphore(2, 1), engine::ArgumentError);
  EXPECT_THROW(AsyncSemaphore(-1, 1), engine::ArgumentError);
  EXPECT_THROW(AsyncSemaphore(0, 0), engine::ArgumentError);
}

TEST(AsyncSemaphoreTest, DestroyingTheSemaphoreCancelsQueuedWaiters) {
  Task<> queued;
  {
    AsyncSemaphore semaphore(0, 1);
    queued = semaphore.WaitAsync();
  }
  // The task outlives its semaphore and must end as cancelled, or whoever awaits it would hang.
  EXPECT_THROW(Await(queued), engine::OperationCanceledError);
}

}  // namespace
