// The server's worker pool: a full backlog holds the accepting thread back
// instead of growing, and stopping runs every job it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/devserver/BoundedTaskQueue.h"

namespace devtest {
namespace {

TEST(BoundedTaskQueue, AFullBacklogMakesTheProducerWaitAndStoppingRunsEveryJob) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> ran{0};
  auto queue = std::make_unique<devserver::BoundedTaskQueue>(/*threads=*/1, /*maxQueued=*/2);
  const auto blockingJob = [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    ++ran;
  };
  // One job runs (and blocks), two wait in the backlog.
  for (int i = 0; i < 3; ++i) queue->enqueue(blockingJob);

  std::atomic<bool> fourthAccepted{false};
  std::thread producer([&] {
    queue->enqueue([&] { ++ran; });
    fourthAccepted = true;
  });
  // The producer stays blocked while the backlog is full: give it every
  // chance to get through, then look.
  for (int i = 0; i < 1000 && !fourthAccepted; ++i) std::this_thread::yield();
  EXPECT_FALSE(fourthAccepted);

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  producer.join();
  EXPECT_TRUE(fourthAccepted);
  queue->shutdown();
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace devtest
