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
// and past that new ones wait in the kernel's listen backlog. A worker
// hands its answer to the socket without waiting; what the socket does not
// take at once the front thread sends as the client reads, and a client
// that has not taken its answer within `writeTimeout` is closed: one that
// never reads holds a buffer and a socket, never a worker.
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
    // Connections one client address may hold open at once; past it a new
    // one is answered 503 and closed, so one client cannot take the
    // connections every other needs. 0: no limit (behind a balancer that
    // hides the clients' addresses, where every connection comes from it).
    std::size_t maxPerAddress = 64;
    // Proxies whose connections count under the client address they name
    // (the last entry of X-Forwarded-For) instead of their own.
    std::vector<std::string> trustedProxies;
    // A connection's lifetime: past it, the next answer closes it and an
    // idle one is closed, so a client cannot hold a connection for ever by
    // sending a cheap request now and then.
    std::chrono::milliseconds maxConnectionAge{60000};
    // The bodies being received and answered, together, by their declared
    // lengths: a request whose body would pass it is answered 503 with
    // Retry-After at once, before its body is read, so slow uploads cannot
    // take the memory of the machine.
    std::size_t maxReceivingBytes = std::size_t{256} << 20;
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
  std::size_t receivingBytes() const { return receiving_; }

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  void Accept();
  void Read(Connection& c);
  // Sends what is left of `c`'s answer; once all is out, reads the next
  // request (or closes, after an answer that said so).
  void Write(Connection& c);
  void Answered(Connection& c);
  // Gives back what `c`'s body held of the receiving budget.
  void ReleaseBody(Connection& c);
  // Parses what `c` holds; hands a whole request to the workers, answers a
  // bad one, or waits for more.
  void Advance(Connection& c);
  void Refuse(Connection& c, int status, const char* code, const std::string& reason);
  void Close(int fd);
  // Counts `c` under `address`; false (and not counted) when the address
  // holds its limit of connections already.
  bool CountUnder(Connection& c, const std::string& address);
  bool IsTrustedProxy(const std::string& address) const;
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
  std::atomic<std::size_t> receiving_{0};  // receivingBytes_, for other threads
  // Owned by the front thread, except a connection handed to a worker,
  // which only that worker touches until it is returned.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  // Open connections per client address (front thread only).
  std::unordered_map<std::string, std::size_t> perAddress_;
  // The declared lengths of the bodies being received or answered.
  std::size_t receivingBytes_ = 0;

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
