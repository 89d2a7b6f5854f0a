#pragma once
// Starts a private Xvfb X server for the test program and stops it (by its
// pid) at the end. Xvfb picks a free display itself and reports it through a
// pipe once it accepts connections (-displayfd), so test programs running at
// the same time never share, or stop, each other's server. A missing Xvfb is
// a failure, not a skip: the window tests are part of CI.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace rendertest {

class XvfbServer {
 public:
  XvfbServer() {
    const char* path = FindXvfb();
    if (!path) throw std::runtime_error("Xvfb is not installed (package xvfb, see scripts/install-deps)");
    Start(path);
    if (pid_ <= 0) throw std::runtime_error("Xvfb did not start: " + failure_);
    setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  int display() const { return display_; }

 private:
  static const char* FindXvfb() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (access(p, X_OK) == 0) return p;
    return nullptr;
  }

  void Start(const char* path) {
    int fds[2];
    if (pipe(fds) != 0) {
      failure_ = "no pipe";
      return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      failure_ = "no fork";
      return;
    }
    if (pid == 0) {
      // The server goes with the test program, even when that is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      // Quiet child: Xvfb chatters on stderr.
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execl(path, path, "-displayfd", fd.c_str(), "-screen", "0", "1280x1280x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The display number, then a newline, once the server is ready.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;  // the server went away
      if (c == '\n') {
        if (!number.empty()) {
          pid_ = pid;
          display_ = std::stoi(number);
        }
        break;
      }
      if (c >= '0' && c <= '9') number += c;
    }
    close(fds[0]);
    if (pid_ <= 0) {
      failure_ = "it reported no display within 20 s";
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t pid_ = -1;
  int display_ = -1;
  std::string failure_;
};

// For benchmark programs that open windows: DISPLAY when it is set, else one
// private Xvfb for the whole program, else SDL's offscreen (EGL) driver.
// The first call decides; ReleaseBenchDisplay() stops the Xvfb at the end.
inline std::unique_ptr<XvfbServer>& BenchXvfb() {
  static std::unique_ptr<XvfbServer> server;
  return server;
}
inline void EnsureBenchDisplay() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("DISPLAY")) return;
  try {
    BenchXvfb() = std::make_unique<XvfbServer>();
  } catch (const std::exception&) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
}
inline void ReleaseBenchDisplay() { BenchXvfb().reset(); }

}  // namespace rendertest
