#pragma once
// Starts a private Xvfb X server on a free display for the test program and
// stops it (by its pid) at the end. A missing Xvfb is a failure, not a skip:
// the window tests are part of CI.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace rendertest {

class XvfbServer {
 public:
  XvfbServer() {
    const char* path = FindXvfb();
    if (!path) throw std::runtime_error("Xvfb is not installed (package xvfb, see scripts/install-deps)");
    for (int display = 90; display < 160 && pid_ <= 0; ++display) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        continue;
      TryStart(path, display);
    }
    if (pid_ <= 0) throw std::runtime_error("Xvfb did not start on any display from :90 to :159");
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

  void TryStart(const char* path, int display) {
    const std::string name = ":" + std::to_string(display);
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      // The server goes with the test program, even when that is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Quiet child: Xvfb chatters on stderr.
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execl(path, path, name.c_str(), "-screen", "0", "1280x1280x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;  // died: display taken meanwhile
      if (std::filesystem::exists(socket)) {
        pid_ = pid;
        display_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  int display_ = -1;
};

}  // namespace rendertest
