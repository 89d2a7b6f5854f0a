#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, run on its own thread
// for the life of the object, plus a raw socket server that records the exact
// bytes of each request head (httplib sorts headers, so order needs this).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace zcoretest {

class TestHttpServer {
 public:
  TestHttpServer() = default;
  ~TestHttpServer() { Stop(); }

  httplib::Server& server() { return server_; }

  void Start() {
    // Enough workers that a test's requests are all in their handlers at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Idle keep-alive connections would hold stop() for their whole time-out.
    server_.set_keep_alive_max_count(1);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    ReleaseSlowHandlers();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Blocks a handler until the test ends (or `limit` passes), without an
  // uninterruptible sleep, so Stop() never waits long.
  void WaitUntilReleased(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++holding_;
    released_.notify_all();
    released_.wait_for(lock, limit, [this] { return releasedFlag_; });
    --holding_;
    ++goneOn_;
  }
  // Handlers blocked in WaitUntilReleased now; and those that went on to
  // answer (released, or past their limit).
  int Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  int GoneOn() {
    std::lock_guard lock(mutex_);
    return goneOn_;
  }
  // Waits until `n` handlers are blocked at once (false after `limit`).
  bool WaitUntilHolding(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [&] { return holding_ >= n; });
  }
  void ReleaseSlowHandlers() {
    {
      std::lock_guard lock(mutex_);
      releasedFlag_ = true;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool releasedFlag_ = false;
  int holding_ = 0;
  int goneOn_ = 0;
};

// Accepts connections one at a time, keeps each request head as sent and
// answers "200 OK" with `body`.
class RawHeadServer {
 public:
  explicit RawHeadServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 8);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawHeadServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string received;
      char buffer[4096];
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(received.substr(0, received.find("\r\n\r\n")));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace zcoretest
