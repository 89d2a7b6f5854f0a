#pragma once
// A fault-injecting HTTP proxy in front of the development backend, on raw
// sockets so it can do what no well-behaved server does: refuse connections
// for a while, accept one and never read it, hold an answer past the game's
// post time limit, or answer after the batch was stored with something that
// is not JSON.
//
// Each POST /p1 draws one fault from a seeded generator (or none: it is
// forwarded and the backend's answer relayed). One fault marks a beacon of
// the batch as refused for good: from then on every batch holding it gets a
// 400, so the sender must split its way down to that beacon alone. What the proxy did is
// counted by kind, and so is what it saw that a well-behaved sender never
// does (a redirect followed, any request but POST /p1, a body that is not
// a batch): the chaos test fails on those.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"

namespace chaos {

enum class Fault {
  Pass,               // forwarded; the backend's answer (or a reset when it is away)
  Http500,            // a text body
  Http503,            // a JSON body
  Http429,            // with Retry-After, in seconds or as an HTTP date
  Hang,               // the request is read and never answered (held past the time limit)
  HangAfterStore,     // forwarded, then the answer is held past the time limit
  Blackhole,          // a connection accepted and never read
  Refused,            // the connection is reset and the port refuses connections for a while
  Redirect301,        // to another path of the proxy; following it as a GET is a fault
  GarbageAfterStore,  // forwarded; a 2xx answer replaced by text that is not JSON
  Http413,            // payload too large, without forwarding
  Poison400,          // one beacon of the batch is refused for good: a 400 to every batch that holds it
  RetryAfterZero,     // 503 with "Retry-After: 0": no reason to post again at once
  RetryAfterPast,     // 429 with a Retry-After date in the past (a client clock ahead of the server's)
  Http404,            // the endpoint's path is wrong: the batch is kept whole, whatever its size
  Http401,            // not authorised: kept whole too
  kCount
};
const char* FaultName(Fault fault);

// A lone beacon the proxy refused for good (a 413 or 400 to a batch of one):
// the game drops it and reports it, so its number is missing for a known
// reason.
struct RefusedBeacon {
  std::string hostname;
  std::string runId;
  std::int64_t recordNum = 0;
  std::string event;
  std::string data;       // the beacon's data text
  std::int64_t atUnixMs = 0;  // when it was refused
};

struct ProxyStats {
  std::map<Fault, std::int64_t> faults;
  std::int64_t backendUnreachable = 0;  // forwards that found the backend away
  std::int64_t backendStored = 0;       // "stored" of the backend's answers
  std::int64_t backendDuplicates = 0;   // "duplicates" of the backend's answers
  bool backendReportsDuplicates = false;
  std::vector<RefusedBeacon> refused;
  std::int64_t poisoned = 0;  // beacons chosen to be refused for good
  std::vector<std::string> protocolFaults;  // what a correct sender never does
};

class FaultProxy {
 public:
  // Listens on 127.0.0.1 at a port it holds for its whole life (also while
  // it refuses connections); forwards to 127.0.0.1:backendPort.
  FaultProxy(std::uint64_t seed, int backendPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p1"; }
  // Off: every request passes, and the port no longer refuses.
  void SetFaults(bool on);
  ProxyStats Stats() const;
  // Ends every connection and the listener.
  void Stop();

 private:
  struct Request;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  bool OpenListener();
  void Serve(int fd, bool blackhole);
  bool Handle(int fd, const Request& request);  // false: the connection is finished
  // The answers that say "the endpoint is not taking beacons" with no
  // useful wait: a Retry-After of 0 or in the past, 404, 401.
  bool AnswerNotTaking(int fd, Fault fault, bool keepAlive);
  Fault Draw();
  std::int64_t Uniform(std::int64_t low, std::int64_t high);  // [low, high]
  void Count(Fault fault);
  void Note(const std::string& protocolFault);
  void ReadBackendAnswer(const std::string& body);
  // Waits until the peer closes, `limit` passes or the proxy stops.
  void Hold(int fd, std::chrono::milliseconds limit);
  bool Stopping() const { return stopping_.load(); }

  const int backendPort_;
  // Bound, never listening: while the listener is closed to refuse
  // connections, no other program can take the port.
  const testsupport::LoopbackPort held_ = testsupport::LoopbackPort::ForAListener();
  const int port_ = held_.port();
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> faultsOn_{true};

  mutable std::mutex mutex_;  // the generator, the stats, the refusal window
  std::mt19937_64 random_;
  ProxyStats stats_;
  std::chrono::steady_clock::time_point refuseUntil_{};
  std::set<std::pair<std::string, std::int64_t>> poisoned_;  // (hostname, record_num)

  std::thread acceptor_;
  std::list<std::unique_ptr<Connection>> connections_;  // the acceptor's only
};

}  // namespace chaos
