// SDL's video start is tried again when the X server drops the connection:
// an Xvfb without -noreset does that to connections arriving while it resets
// (after its last client left), and SDL reports "x11 not available" of a
// server that answers a moment later. The test's server is reached through
// a relay of its own that drops the first connections it is given.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "WindowTestSupport.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Listens as X display :N (an abstract socket, nothing on disk), closes the
// first `drops` connections at once, and relays the rest to the real server.
class DroppingXRelay {
 public:
  DroppingXRelay(const std::string& upstreamDisplay, int drops) : drops_(drops) {
    upstream_ = "/tmp/.X11-unix/X" + upstreamDisplay.substr(upstreamDisplay.find(':') + 1);
    for (int n = 600 + ::getpid() % 300; n < 1000 && listen_ < 0; ++n) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
        listen_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
    if (listen_ >= 0) acceptor_ = std::thread([this] { Accept(); });
  }
  ~DroppingXRelay() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_);
    std::lock_guard lock(mutex_);
    for (auto& relay : relays_) {
      ::shutdown(relay.client, SHUT_RDWR);
      ::shutdown(relay.server, SHUT_RDWR);
    }
    for (auto& relay : relays_) {
      relay.pump.join();
      ::close(relay.client);
      ::close(relay.server);
    }
  }
  const std::string& display() const { return display_; }
  int accepted() const { return accepted_; }

 private:
  struct Relay {
    int client, server;
    std::thread pump;
  };

  void Accept() {
    while (!stopping_) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (accepted_++ < drops_) {
        // As a resetting server does: the client's setup request is taken,
        // then the connection closes before any answer.
        pollfd request{client, POLLIN, 0};
        char buffer[4096];
        if (::poll(&request, 1, 2000) > 0) {
          const ssize_t taken = ::read(client, buffer, sizeof buffer);
          (void)taken;  // whatever came, no answer follows
        }
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, upstream_.c_str(), sizeof address.sun_path - 1);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      relays_.push_back({client, server, {}});
      Relay& relay = relays_.back();
      relay.pump = std::thread([client, server] { Pump(client, server); });
    }
  }

  // Bytes both ways until either side closes.
  static void Pump(int a, int b) {
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t sent = 0; sent < n;) {
          // A side that has gone must not raise SIGPIPE in the test program.
          const ssize_t w = ::send(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (w <= 0) return;
          sent += w;
        }
      }
    }
  }

  std::string upstream_, display_;
  int listen_ = -1;
  const int drops_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Relay> relays_;
};

TEST(SdlVideoStart, ADroppedConnectionIsTriedAgainWithOneLinePerRetry) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
  const std::string real = std::getenv("DISPLAY");
  struct Case {
    int drops;
    bool available;
    std::size_t retries;
  };
  // SDL opens one connection per failed start; three retries at most.
  for (const Case c : {Case{0, true, 0}, Case{1, true, 1}, Case{3, true, 3}, Case{4, false, 3}}) {
    SCOPED_TRACE(c.drops);
    DroppingXRelay relay(real, c.drops);
    ASSERT_FALSE(relay.display().empty());
    ::setenv("DISPLAY", relay.display().c_str(), 1);
    testsupport::LogCapture log;
    std::string why;
    EXPECT_EQ(engine::SdlPlatform::DisplayAvailable(&why), c.available) << why;
    ::setenv("DISPLAY", real.c_str(), 1);
    std::size_t retries = 0;
    for (const auto& line : log.Of(engine::LogType::Log))
      if (line.find("SDL video did not start (x11 not available); trying again in") != std::string::npos) ++retries;
    EXPECT_EQ(retries, c.retries);
    if (!c.available) {
      EXPECT_EQ(why, "x11 not available");  // SDL's own words (the tests name the x11 driver)
    }
  }
}

}  // namespace
