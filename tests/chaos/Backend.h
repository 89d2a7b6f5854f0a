#pragma once
// brimple-devserver as the chaos test runs it: on one SQLite file and,
// after its first start, on one port, so a restart after a kill -9 serves
// the same database where the proxy expects it. Its warnings and errors are
// kept for the report.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/chaos/Child.h"

namespace chaos {

class Backend {
 public:
  Backend(std::string exe, std::string db) : exe_(std::move(exe)), db_(std::move(db)) {}
  ~Backend() { Kill(); }

  // Starts it (again); false when it would not listen.
  bool Start() {
    std::lock_guard guard(use_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      {
        std::lock_guard lock(mutex_);
        listening_ = false;
      }
      child_ = std::make_unique<Child>(
          std::vector<std::string>{exe_, "--port", std::to_string(port_), "--db", db_},
          [this](const std::string& line, Child::Clock::time_point) { OnLine(line); });
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return listening_ || child_->Poll().has_value(); });
      if (listening_) return true;
      lock.unlock();
      child_.reset();  // it ended (the port still held by the last one): again
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Kill() {
    std::lock_guard guard(use_);
    if (!child_) return;
    child_->Kill();
    child_->Wait();
    child_.reset();
  }
  // SIGTERM: it commits what it accepted and ends. Its exit code.
  int Stop() {
    std::lock_guard guard(use_);
    if (!child_) return -1;
    child_->Signal(SIGTERM);
    const int code = child_->WaitAtMost(std::chrono::seconds(30));
    child_.reset();
    return code;
  }
  int port() const { return port_; }
  std::vector<std::string> Complaints() {
    std::lock_guard lock(mutex_);
    return complaints_;
  }

 private:
  void OnLine(const std::string& line) {
    static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
    std::smatch m;
    std::lock_guard lock(mutex_);
    if (std::regex_search(line, m, listening)) {
      port_ = std::stoi(m[1].str());
      listening_ = true;
      changed_.notify_all();
    } else if ((line.rfind("[error]", 0) == 0 || line.rfind("[warning]", 0) == 0) && complaints_.size() < 50) {
      complaints_.push_back(line);
    }
  }

  const std::string exe_;
  const std::string db_;
  std::atomic<int> port_{0};
  std::mutex use_;  // one start, kill or stop at a time
  std::unique_ptr<Child> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  std::vector<std::string> complaints_;
};

}  // namespace chaos
