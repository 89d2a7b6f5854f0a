#pragma once
// A program the chaos test starts: each line of its standard error (and, when
// asked, of its standard output; otherwise discarded) handed to a callback
// with the moment it arrived, and its end awaited or forced by its own
// process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace chaos {

class Child {
 public:
  using Clock = std::chrono::steady_clock;
  using LineHandler = std::function<void(const std::string& line, Clock::time_point at)>;

  Child(std::vector<std::string> argv, LineHandler onErrLine, LineHandler onOutLine = nullptr)
      : onErrLine_(std::move(onErrLine)), onOutLine_(std::move(onOutLine)) {
    int err[2], out[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (onOutLine_ && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (onOutLine_) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (out[1] >= 0) ::close(out[1]);
    if (rc != 0) {
      ::close(err[0]);
      if (out[0] >= 0) ::close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    errReader_ = std::thread([this, fd = err[0]] { Read(fd, onErrLine_); });
    if (out[0] >= 0) outReader_ = std::thread([this, fd = out[0]] { Read(fd, onOutLine_); });
  }
  ~Child() {
    if (!status_) {
      Kill();
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Kill() { Signal(SIGKILL); }
  void Signal(int signal) {
    if (!status_) ::kill(pid_, signal);
  }

  // The exit code (128 + the signal when killed), once it has ended.
  std::optional<int> Poll() {
    if (status_) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
    return status_;
  }
  int Wait() {
    if (!status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      Reap(status);
    }
    return *status_;
  }
  // Wait(), killing it first when it is still running after `limit`.
  int WaitAtMost(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!Poll()) {
      if (Clock::now() >= deadline) {
        Kill();
        return Wait();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *status_;
  }

 private:
  void Reap(int status) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Its pipes end with the program.
    errReader_.join();
    if (outReader_.joinable()) outReader_.join();
  }
  void Read(int fd, const LineHandler& onLine) {
    std::string pending;
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      const auto at = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0, end;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        onLine(pending.substr(start, end - start), at);
        start = end + 1;
      }
      pending.erase(0, start);
    }
    if (!pending.empty()) onLine(pending, Clock::now());
    ::close(fd);
  }

  LineHandler onErrLine_, onOutLine_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread errReader_, outReader_;
};

}  // namespace chaos
