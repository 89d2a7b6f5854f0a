#pragma once
// A set of worker threads that run posted jobs, started as the jobs need
// them (a job that finds no free worker starts one), up to the pool's size. Task continuations,
// timer callbacks and wait callbacks all run here, never on the completing
// thread's stack.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zembra::engine {

class ThreadPool {
 public:
  // At most `threads` workers (at least one), started as jobs need them.
  explicit ThreadPool(std::size_t threads);
  // Shuts down (see Shutdown).
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process-wide pool: up to max(2, hardware threads) workers, started as
  // jobs need them, and shut down when the process exits. The object itself stays valid
  // to the very end, so late posts are dropped rather than touching freed memory.
  static ThreadPool& Shared();

  // Runs every job still queued (including those the draining jobs post),
  // then joins the workers; later posts are dropped. Idempotent.
  void Shutdown();

  // Queues a job. Thread-safe. A job that throws is reported on stderr; the
  // worker carries on. Jobs posted after the pool has shut down are dropped.
  void Post(std::function<void()> job);

  std::size_t Size() const { return threadCount_; }

  // True when called from one of this pool's workers.
  bool IsPoolThread() const;

  // `co_await pool.SwitchTo();` continues the coroutine on a worker.
  struct SwitchAwaiter {
    ThreadPool* pool;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
      pool->Post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
  };
  SwitchAwaiter SwitchTo() { return SwitchAwaiter{this}; }

 private:
  void WorkerLoop();
  bool SpinForWork();
  static void RunJob(std::function<void()>& job) noexcept;

  const std::size_t threadCount_;
  // The hot atomics polled by searching workers sit on their own cache
  // lines, away from the lock that posters and takers write.
  alignas(64) std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  // Mirror of jobs_.size(), read without the lock by spinning workers.
  alignas(64) std::atomic<std::size_t> queued_{0};
  // Workers awake and looking for work (spinning before they sleep).
  alignas(64) std::atomic<int> searching_{0};
  alignas(64) std::size_t sleeping_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zembra::engine
