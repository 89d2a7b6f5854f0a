// Many awaits from many threads at once: nothing lost, nothing deadlocked.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::Task;
using engine::TaskCompletionSource;

Task<long> AwaitAndAdd(Task<int> task, engine::AsyncSemaphore& semaphore, long& guarded) {
  const int value = co_await task;
  // Also hammer the semaphore: the plain `guarded` counter is only safe if
  // it really admits one at a time (ThreadSanitizer checks that).
  co_await semaphore.WaitAsync();
  guarded += value;
  semaphore.Release();
  co_return value;
}

TEST(StressTest, TenThousandAwaitsAcrossThreadsAllComplete) {
  constexpr int kSources = 200, kAwaitersPerSource = 50;  // 10,000 awaits
  std::vector<TaskCompletionSource<int>> sources(kSources);
  engine::AsyncSemaphore semaphore;
  long guarded = 0;

  // Awaiters are created on two threads while four others complete the
  // sources, so some awaits find the task pending and some already done.
  std::vector<std::vector<Task<long>>> awaiters(2);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int a = 0; a < 2; ++a) {
    threads.emplace_back([&, a] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kAwaitersPerSource / 2; ++i) {
        for (int s = 0; s < kSources; ++s) {
          awaiters[a].push_back(AwaitAndAdd(sources[s].GetTask(), semaphore, guarded));
        }
      }
    });
  }
  for (int c = 0; c < 4; ++c) {
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      for (int s = c; s < kSources; s += 4) sources[s].SetResult(s);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  long sum = 0;
  for (auto& list : awaiters) {
    Task<std::vector<long>> all = engine::WhenAll(list);
    for (long value : Await(all)) sum += value;
  }
  const long expected = static_cast<long>(kAwaitersPerSource) * (kSources - 1) * kSources / 2;
  EXPECT_EQ(sum, expected);
  EXPECT_EQ(guarded, expected);
  EXPECT_EQ(semaphore.CurrentCount(), 1);
}

Task<int> Chain(int depth) {
  if (depth == 0) {
    co_await engine::ThreadPool::Shared().SwitchTo();
    co_return 0;
  }
  co_return 1 + co_await Chain(depth - 1);
}

TEST(StressTest, ADeepChainOfAwaitsDoesNotGrowTheStack) {
  // Each level resumes on the pool rather than inside the one below it, so a
  // deep chain unwinds without recursion.
  EXPECT_EQ(Await(Chain(2000)), 2000);
}

}  // namespace
