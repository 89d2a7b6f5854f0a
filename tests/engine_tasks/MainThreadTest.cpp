// MainThread: the posted-job queue run at the end of each frame.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::MainThread;
using engine::Task;

// The queue, the main-thread identity and the error handler are reached through static calls, so
// these tests share them. The fixture resets them around each test.
class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before RunPending, which throws InvalidOperationError on a thread that isn't the
    // main one.
    MainThread::SetCurrentAsMain();
    MainThread::RunPending();  // start from an empty queue
  }
  // A test's handler may capture its locals by reference, so it must not stay installed after the
  // test returns.
  void TearDown() override { MainThread::SetErrorHandler(nullptr); }

  // Runs the queue as the engine's frames would, until `done` or patience runs out.
  template <class Pred>
  bool PumpUntil(Pred done) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is tested before the time limit, so one that already holds returns true
    // without running a job.
    while (!done()) {
      if (std::chrono::steady_clock::now() - start > kPatience) return false;
      MainThread::RunPending();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(MainThreadTest, RunsJobsInPostingOrderAndOnlyThoseQueuedBeforeTheCall) {
  EXPECT_TRUE(MainThread::IsMainThread());
  std::vector<std::string> ran;
  MainThread::Post([&] { ran.push_back("a"); });
  MainThread::Post([&] {
    ran.push_back("b");
    MainThread::Post([&] { ran.push_back("posted by b"); });
  });
  MainThread::Post([&] { ran.push_back("c"); });
  // Three, not four: the job inside b is posted only when b runs.
  EXPECT_EQ(MainThread::PendingCount(), 3u);
  EXPECT_EQ(MainThread::RunPending(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(MainThread::RunPending(), 1u) << "a job posted while running waits for the next frame";
  EXPECT_EQ(ran.back(), "posted by b");
  EXPECT_EQ(MainThread::RunPending(), 0u);
}

TEST_F(MainThreadTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kJobs = 250;
  // Needs no lock: the posters only queue the jobs, and the jobs that write here run on this
  // thread, inside RunPending.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      EXPECT_FALSE(MainThread::IsMainThread());
      for (int i = 0; i < kJobs; ++i) MainThread::Post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  // All posters must be done first, because one RunPending call takes only what is already queued:
  // 4 * 250 = 1000 jobs.
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(MainThread::RunPending(), static_cast<std::size_t>(kThreads * kJobs));
  // How the threads interleave is left open; within one thread the numbers must read 0 to 249
  // without a gap.
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(one[i], i);
  }
}

TEST_F(MainThreadTest, AFailingJobGoesToTheErrorHandlerAndTheRestStillRun) {
  std::vector<std::string> errors;
  MainThread::SetErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  });
  bool after = false;
  MainThread::Post([] { throw engine::InvalidDataError("bad frame job"); });
  MainThread::Post([&] { after = true; });
  // The job that throws is counted as run too.
  EXPECT_EQ(MainThread::RunPending(), 2u);
  EXPECT_EQ(errors, (std::vector<std::string>{"bad frame job"}));
  EXPECT_TRUE(after);
}

TEST_F(MainThreadTest, RunPendingOffTheMainThreadIsRefused) {
  bool refused = false;
  std::thread([&] {
    // Caught inside the thread, since an exception leaving a thread's function ends the program.
    // The join makes the plain bool readable afterwards.
    try {
      MainThread::RunPending();
    } catch (const engine::InvalidOperationError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

Task<std::string> HopPoolThenMain() {
  co_await engine::ThreadPool::Shared().SwitchTo();
  std::string trail = MainThread::IsMainThread() ? "main" : "pool";
  co_await MainThread::SwitchTo();
  trail += MainThread::IsMainThread() ? ">main" : ">pool";
  co_return trail;
}

// The coroutine keeps a reference to `ran`, so the caller's vector must outlive the returned task.
Task<> SwitchWhileOnMain(std::vector<std::string>& ran) {
  co_await MainThread::SwitchTo();
  ran.push_back("resumed");
}

TEST_F(MainThreadTest, SwitchToResumesOnTheMainThreadAndAlwaysGoesThroughTheQueue) {
  Task<std::string> hop = HopPoolThenMain();
  // This thread has to pump. Blocking on the task here would hang, because its second switch
  // resumes only from the queue this thread runs.
  ASSERT_TRUE(PumpUntil([&] { return hop.IsCompleted(); }));
  EXPECT_EQ(hop.Get(), "pool>main");

  std::vector<std::string> ran;
  MainThread::Post([&] { ran.push_back("posted first"); });
  Task<> switched = SwitchWhileOnMain(ran);  // already on the main thread
  EXPECT_FALSE(switched.IsCompleted()) << "no shortcut: it waits for the queue";
  MainThread::RunPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted first", "resumed"}));
  EXPECT_TRUE(switched.IsCompleted());
}

}  // namespace
