#pragma once
// A program run by a test: its stderr collected on a thread (so the pipe
// never fills), waited for by content, its exit status awaited.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace devtest {

class ChildProcess {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  explicit ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                        bool captureStdout = false) {
    int err[2], out[2];
    // Close-on-exec, so that a child started later does not hold this one's
    // pipes open (its reader would then never see the end); the dup2 below
    // gives this child its own ends without the flag.
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, captureStdout ? out[1] : err[1], 1);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The given entries replace inherited ones of the same name.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(err[0]);
      ::close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    errReader_ = std::thread([this, fd = err[0]] { Drain(fd, stderr_); });
    outReader_ = std::thread([this, fd = out[0]] { Drain(fd, stdout_); });
  }
  ~ChildProcess() {
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // The exit code (128 + signal when killed).
  int Wait() {
    if (!waited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      waited_ = true;
      errReader_.join();
      outReader_.join();
    }
    return status_;
  }

  // Wait(), but kills the program first when it is still running after `limit`.
  int WaitAtMost(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!waited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        waited_ = true;
        errReader_.join();
        outReader_.join();
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        return Wait();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  // Waits until stderr matches `pattern` (or the program ended / time ran
  // out); returns the first capture group, empty when it never matched.
  std::string WaitForStderr(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const std::regex re(pattern);
    std::smatch match;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return std::regex_search(stderr_, match, re) || closed_ == 2; });
    if (!std::regex_search(stderr_, match, re)) return "";
    return match.size() > 1 ? match[1].str() : match[0].str();
  }

  std::string stderrText() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  std::string stdoutText() {
    std::lock_guard lock(mutex_);
    return stdout_;
  }

 private:
  void Drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      into.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stderr_, stdout_;
  int closed_ = 0;
  std::thread errReader_, outReader_;
};

}  // namespace devtest
