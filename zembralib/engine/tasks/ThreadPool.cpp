#include "zembralib/engine/tasks/ThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace zembra::engine {

namespace {

// Identifies the pool a worker belongs to, for IsPoolThread.
thread_local const ThreadPool* currentPool = nullptr;

// How long an idle worker keeps polling before it sleeps on the condition
// variable. Short: it only saves the wake-up cost when jobs arrive in bursts.
constexpr int kSpinRounds = 64;
constexpr int kMaxSearching = 2;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads)
    : threadCount_(std::max<std::size_t>(threads, 1)) {
  workers_.reserve(threadCount_);
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // No worker starts once stopping is set (Post checks it under the lock).
  for (auto& worker : workers_) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // shut down from one of its own jobs; cannot join itself
    } else if (worker.joinable()) {
      worker.join();
    }
  }
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  stopped_ = true;
  dropped.swap(jobs_);
}

ThreadPool& ThreadPool::Shared() {
  // Never freed: jobs and timers may still reach the pool while other
  // statics are destroyed at exit. The guard drains and joins it then.
  static ThreadPool* const pool =
      new ThreadPool(std::max(2u, std::thread::hardware_concurrency()));
  static const struct ShutdownAtExit {
    ~ShutdownAtExit() { pool->Shutdown(); }
  } guard;
  return *pool;
}

bool ThreadPool::IsPoolThread() const { return currentPool == this; }

void ThreadPool::Post(std::function<void()> job) {
  bool wakeOne;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    // Workers start when there is work for them: more jobs wait than
    // workers are free to take them, up to the pool's size.
    const std::size_t idle = sleeping_ + static_cast<std::size_t>(searching_.load());
    if (!stopping_ && workers_.size() < threadCount_ && jobs_.size() > idle) {
      workers_.emplace_back([this] { WorkerLoop(); });
    }
    // A worker that is awake and searching will take the job; waking a
    // sleeper as well would only cost a system call and a lock fight.
    wakeOne = sleeping_ > 0 && searching_.load() == 0;
  }
  if (wakeOne) wake_.notify_one();
}

void ThreadPool::RunJob(std::function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[error] Thread-pool job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[error] Thread-pool job failed with an unknown error\n");
  }
}

bool ThreadPool::SpinForWork() {
  for (int i = 0; i < kSpinRounds; ++i) {
    if (queued_.load(std::memory_order_acquire) > 0) return true;
    for (int j = 0; j < 16; ++j) CpuRelax();
  }
  std::this_thread::yield();
  return queued_.load(std::memory_order_acquire) > 0;
}

void ThreadPool::WorkerLoop() {
  currentPool = this;
  // Jobs are taken in small batches so one lock round trip serves several
  // trivial jobs; the batch is capped so a burst still spreads over workers.
  std::vector<std::function<void()>> batch;
  for (;;) {
    bool more = false;
    {
      std::unique_lock lock(mutex_);
      while (jobs_.empty()) {
        if (stopping_) return;  // stopping and drained
        // Search a little before sleeping. The search is announced so Post
        // can skip the wake-up; the queue is checked again under the lock
        // after the announcement is withdrawn, so no job is left unseen.
        // At most a couple search at once: more spinners only fight over the
        // lock without taking jobs any faster.
        if (searching_.load() < kMaxSearching) {
          lock.unlock();
          searching_.fetch_add(1);
          SpinForWork();
          searching_.fetch_sub(1);
          lock.lock();
          if (!jobs_.empty() || stopping_) continue;
        }
        ++sleeping_;
        wake_.wait(lock);
        --sleeping_;
      }
      const std::size_t take = std::clamp<std::size_t>(jobs_.size() / threadCount_, 1, 32);
      for (std::size_t i = 0; i < take; ++i) {
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      }
      queued_.store(jobs_.size(), std::memory_order_release);
      // Work left over and nobody searching: pass the wake-up along.
      more = !jobs_.empty() && sleeping_ > 0 && searching_.load() == 0;
    }
    if (more) wake_.notify_one();
    for (auto& job : batch) RunJob(job);
    batch.clear();
  }
}

}  // namespace zembra::engine
