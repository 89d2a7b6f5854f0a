/*
 * Keeps posted jobs in one mutex-guarded vector, which RunPending swaps out whole and runs in
 * order on its own thread. A job that throws is caught there and its error passed to the installed
 * handler, or to stderr when there is none. The identity check rests on a stored thread id,
 * separate from the queue and its lock.
 */
#include "zembralib/engine/tasks/MainThread.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine {

namespace {

struct MainQueue {
  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  std::function<void(std::exception_ptr)> errorHandler;
};

MainQueue& Queue() {
  // Never freed: pool jobs draining at exit may still post here.
  static MainQueue* const queue = new MainQueue;
  return *queue;
}

// A default-constructed id stands for no thread, so it doubles as "no main thread set yet".
std::atomic<std::thread::id> mainThreadId{};

void ReportToStderr(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[error] Main-thread job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[error] Main-thread job failed with an unknown error\n");
  }
}

}  // namespace

void MainThread::SetCurrentAsMain() { mainThreadId.store(std::this_thread::get_id()); }

bool MainThread::IsMainThread() {
  const auto main = mainThreadId.load();
  return main != std::thread::id() && main == std::this_thread::get_id();
}

void MainThread::Post(std::function<void()> job) {
  if (!job) return;
  auto& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.jobs.push_back(std::move(job));
}

std::size_t MainThread::PendingCount() {
  auto& queue = Queue();
  std::lock_guard lock(queue.mutex);
  return queue.jobs.size();
}

void MainThread::SetErrorHandler(std::function<void(std::exception_ptr)> handler) {
  auto& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.errorHandler = std::move(handler);
}

std::size_t MainThread::RunPending() {
  const auto main = mainThreadId.load();
  // Until a main thread is set, any thread may run the queue.
  if (main != std::thread::id() && main != std::this_thread::get_id()) {
    throw InvalidOperationError("MainThread::RunPending called off the main thread");
  }
  auto& queue = Queue();
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(queue.mutex);
    // The swap keeps the lock short: jobs run unlocked, so they can call Post themselves, and what
    // they post lands in the emptied queue.
    jobs.swap(queue.jobs);
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
      std::function<void(std::exception_ptr)> handler;
      {
        std::lock_guard lock(queue.mutex);
        // Copied under the lock but called outside it, so a handler may call Post or
        // SetErrorHandler without deadlock.
        handler = queue.errorHandler;
      }
      try {
        if (handler) {
          handler(std::current_exception());
        } else {
          ReportToStderr(std::current_exception());
        }
      } catch (...) {
        ReportToStderr(std::current_exception());  // a failing handler loses nothing
      }
    }
    job = nullptr;  // release what the job captured before the next one runs
  }
  // Failed jobs count too: three jobs of which the second throws still give 3.
  return jobs.size();
}

}  // namespace zembra::engine
