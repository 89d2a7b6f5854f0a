#pragma once
// The backend's HTTP/1.1 front: one thread reads every connection with
// epoll until it holds a whole request (headers and body), and only then
// hands it to a worker. A slow or silent client therefore holds a little
// memory and a socket, never a worker: with any number of them trickling,
// the workers stay free for the clients that have sent their request.
//
// Bounds: a request must arrive whole within `requestTimeout` of its first
// byte (else 408 and the connection is closed); a connection that sends
// nothing is closed after `idleTimeout`; at most `maxConnections` are open,
// and past that new ones wait in the kernel's listen backlog.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

namespace devserver {

class HttpFront {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Limits {
    std::size_t maxBodyBytes = 5 * 1024 * 1024;
    std::size_t maxHeaderBytes = 16 * 1024;
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    std::size_t maxConnections = 512;
    std::size_t workers = 16;
  };

  // A request refused before it reached a handler (408, 413, …), for the
  // owner's log and counters: its status, a short code ("timeout") and the
  // reason the client was given. Called on the front's thread, before the
  // refusal is sent.
  using RefusalObserver =
      std::function<void(int status, const char* code, const std::string& reason, const std::string& remote)>;
  // Every request a worker answered: its status and the time from the
  // request being whole to its answer being ready. Called on the worker,
  // before the answer is written: a client that has read an answer finds it
  // counted.
  using AnswerObserver = std::function<void(int status, std::chrono::nanoseconds elapsed)>;

  // Takes the listening socket (bound and listening) and serves it from Run().
  HttpFront(int listenSocket, Limits limits, Handler handler);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  void OnRefusal(RefusalObserver observer) { onRefusal_ = std::move(observer); }
  void OnAnswer(AnswerObserver observer) { onAnswer_ = std::move(observer); }

  // Serves until Stop(); requests handed to the workers have been answered
  // when it returns.
  void Run();
  // Callable from any thread, also before Run().
  void Stop();

  std::size_t openConnections() const { return open_; }

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  void Accept();
  void Read(Connection& c);
  // Parses what `c` holds; hands a whole request to the workers, answers a
  // bad one, or waits for more.
  void Advance(Connection& c);
  void Refuse(Connection& c, int status, const char* code, const std::string& reason);
  void Close(int fd);
  void Sweep();
  void TakeBackReturned();
  void Work();
  void Answer(Connection& c, httplib::Request& req);
  void WatchListener(bool on);

  const int listen_;
  const Limits limits_;
  const Handler handler_;
  RefusalObserver onRefusal_;
  AnswerObserver onAnswer_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: a worker returned a connection, or Stop()
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> open_{0};
  // Owned by the front thread, except a connection handed to a worker,
  // which only that worker touches until it is returned.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;

  struct Job {
    Connection* connection;
    httplib::Request request;
  };
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::deque<Job> jobs_;
  std::vector<Connection*> returned_;  // keep-alive connections back from workers
  bool workersStopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace devserver
