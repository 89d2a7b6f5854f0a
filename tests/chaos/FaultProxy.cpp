/*
 * Stands between a sender and a backend on loopback, passing each posted batch on or answering it
 * with a randomly drawn fault, and keeps the tallies a test compares afterwards. One acceptor
 * thread owns the listener and the list of connections, and gives each accepted connection a
 * thread of its own. That thread parses requests out of a byte buffer, picks a fault for each, and
 * then forwards, answers, stalls or resets. Counters, the random generator, the poisoned set and
 * the refusal deadline are shared between threads and used under one mutex. Stopping is a flag
 * that the waiting loops look at in short slices, so the threads can be joined.
 */
#include "tests/chaos/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>

#include <nlohmann/json.hpp>

namespace chaos {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than the game's 5 s limit for one post.
constexpr auto kHoldTime = 8s;
// A kept-alive connection with nothing more to say is closed after this.
constexpr auto kIdleTime = 15s;
// Checked before each further read, so a head that never ends cannot grow the buffer without
// bound; one read may overshoot it by up to 64 KiB.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// One in this many new connections is accepted and never read.
constexpr int kBlackholePerMille = 30;

// Per mille of the posts, in the order of Fault (Blackhole is drawn per connection).
constexpr int kWeights[] = {
    450,  // Pass
    50,   // Http500
    50,   // Http503
    60,   // Http429
    20,   // Hang
    20,   // HangAfterStore
    0,    // Blackhole
    40,   // Refused
    50,   // Redirect301
    90,   // GarbageAfterStore
    100,  // Http413
    10,   // Poison400
    20,   // RetryAfterZero
    20,   // RetryAfterPast
    10,   // Http404
    10,   // Http401
};
// Catches a fault added to the enum without a weight. It does not check the sum: the weights must
// still add up to 1000, because Draw takes a number from 0 to 999 and hands any remainder to Pass.
static_assert(sizeof(kWeights) / sizeof(kWeights[0]) == static_cast<std::size_t>(Fault::kCount));

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Loops because send may take only part of the bytes. False means the peer is gone or the send
// failed, possibly after some bytes went out.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it the SIGPIPE
    // would end the whole test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The next close sends a reset rather than an orderly end.
void ResetOnClose(int fd) {
  // Lingering switched on with a time of zero seconds is what makes close drop the connection with
  // a reset. The setting only takes effect at the close, which Serve does after Handle returns
  // false.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// An IMF-fixdate `secondsAhead` from now, for a Retry-After in its date form.
std::string HttpDate(int secondsAhead) {
  const std::time_t t = std::time(nullptr) + secondsAhead;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Builds the whole answer first and sends it in one go. Each line in extraHeaders must bring its
// own CRLF, since the Connection line follows directly. A failed send is not reported: the
// connection's next read finds the peer gone.
void Respond(int fd, int status, const std::string& body, const std::string& contentType, bool keepAlive,
             const std::string& extraHeaders = "") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extraHeaders;
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += body;
  SendAll(fd, out);
}

// An answer that arrived whole. contentType stays empty when the backend sent none, and the Pass
// case then fills in application/json.
struct BackendAnswer {
  int status = 0;
  std::string contentType;
  std::string body;
};

}  // namespace

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// fault is added. kCount, or a value outside the enum, gives "?".
const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Pass: return "passed";
    case Fault::Http500: return "http_500";
    case Fault::Http503: return "http_503";
    case Fault::Http429: return "http_429_retry_after";
    case Fault::Hang: return "hang";
    case Fault::HangAfterStore: return "hang_after_store";
    case Fault::Blackhole: return "accepted_never_answered";
    case Fault::Refused: return "connections_refused";
    case Fault::Redirect301: return "redirect_301";
    case Fault::GarbageAfterStore: return "garbage_after_store";
    case Fault::Http413: return "http_413";
    case Fault::Poison400: return "beacon_refused_400";
    case Fault::RetryAfterZero: return "http_503_retry_after_0";
    case Fault::RetryAfterPast: return "http_429_retry_after_past_date";
    case Fault::Http404: return "http_404";
    case Fault::Http401: return "http_401";
    case Fault::kCount: break;
  }
  return "?";
}

struct FaultProxy::Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

namespace {

// Reads more bytes into `buffer`; false at the end of the connection, an
// error, the deadline or the stop.
template <class StopFn>
bool ReadSome(int fd, std::string& buffer, Clock::time_point deadline, StopFn stopping) {
  // The stop and the deadline are looked at between polls of at most 100 ms, so a silent peer
  // delays a shutdown by about that long and no more.
  while (!stopping() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) return false;
    if (ready == 0) continue;
    char chunk[64 * 1024];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero is the peer's orderly end and a negative value an error; callers treat both as the end
    // of the connection.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// The backend's answer to a batch posted on a connection of its own; none
// when it is away (refused, killed in the middle, or too slow).
template <class StopFn>
std::optional<BackendAnswer> Forward(int backendPort, const std::string& body, StopFn stopping) {
  // Every call opens a fresh socket, so a backend that was restarted between two batches leaves no
  // stale connection behind here.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(backendPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<BackendAnswer> answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Connection: close matters: the loop below reads until the backend closes, and on a
    // kept-alive connection it would sit there until the 30 s deadline.
    std::string request = "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backendPort) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n";
    request += body;
    std::string in;
    if (SendAll(s, request)) {
      const auto deadline = Clock::now() + 30s;
      while (ReadSome(s, in, deadline, stopping)) {
      }
    }
    const std::size_t headEnd = in.find("\r\n\r\n");
    // The size check makes the fixed offset below valid: in "HTTP/1.1 200 OK" the status starts at
    // index 9 and ends at 11.
    if (in.rfind("HTTP/1.", 0) == 0 && headEnd != std::string::npos && in.size() > 12) {
      BackendAnswer a;
      a.status = std::atoi(in.c_str() + 9);
      const std::string head = Lower(in.substr(0, headEnd));
      // Without a Content-Length the body is whatever came before the close, so the completeness
      // check below then passes by itself.
      std::size_t length = in.size() - headEnd - 4;
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text: CRLF, the 14 letters of the name and the colon.
        // strtoull skips the blanks after it.
        length = static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
      }
      if (const auto at = head.find("\r\ncontent-type:"); at != std::string::npos) {
        const auto end = head.find("\r\n", at + 2);
        // The position was found in the lower-cased head but the value is cut from the original
        // bytes, which keeps its case. The offsets agree because lowering changes no lengths and
        // both start at 0. 15 covers CRLF, the name and the colon.
        a.contentType = in.substr(at + 15, (end == std::string::npos ? head.size() : end) - at - 15);
        a.contentType.erase(0, a.contentType.find_first_not_of(' '));
      }
      // A body cut short means the backend died while answering.
      if (in.size() - headEnd - 4 >= length) {
        a.body = in.substr(headEnd + 4, length);
        answer = std::move(a);
      }
    }
  }
  ::close(s);
  return answer;
}

}  // namespace

// Each fault starts at zero so that the statistics list even those never drawn. The listener is
// opened before the thread starts, so a failure reaches the caller as an exception and the port
// already listens when the constructor returns.
FaultProxy::FaultProxy(std::uint64_t seed, int backendPort) : backendPort_(backendPort), random_(seed) {
  for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) stats_.faults[static_cast<Fault>(f)] = 0;
  if (!OpenListener()) throw std::runtime_error("the fault proxy cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() { Stop(); }

// The flag must be set before the join, or the acceptor would never leave its loop. The acceptor
// joins the connection threads in turn, so nothing uses this object once Stop returns. A second
// call, such as the destructor's, finds nothing to join.
void FaultProxy::Stop() {
  stopping_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
}

// Switching off also ends a refusal in progress, because AcceptLoop tests this flag along with the
// time, and it lets poisoned beacons through. A fault already being acted out runs to its end.
void FaultProxy::SetFaults(bool on) { faultsOn_.store(on); }

// Returns a copy taken under the lock, so the numbers agree with each other while connections go
// on counting.
ProxyStats FaultProxy::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

// Called at the start and again after each refusal period, binding port_ on loopback. SO_REUSEADDR
// lets the bind succeed while earlier connections of that port are still in TIME_WAIT.
bool FaultProxy::OpenListener() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    return false;
  }
  listener_ = s;
  return true;
}

// Runs on the acceptor thread, which alone touches connections_, so the list needs no lock. Each
// round reaps finished connections, opens or closes the listener as the refusal period demands,
// and accepts at most one connection.
void FaultProxy::AcceptLoop() {
  while (!Stopping()) {
    // done is the last thing a connection thread sets, so the join here returns almost at once and
    // does not hold up accepting.
    connections_.remove_if([](const std::unique_ptr<Connection>& c) {
      if (!c->done.load()) return false;
      c->thread.join();
      return true;
    });
    bool refusing;
    {
      std::lock_guard lock(mutex_);
      refusing = faultsOn_.load() && Clock::now() < refuseUntil_;
    }
    if (refusing) {
      // Closed, the port answers every connection attempt with a refusal.
      if (listener_ >= 0) ::close(listener_);
      listener_ = -1;
      std::this_thread::sleep_for(20ms);
      continue;
    }
    if (listener_ < 0 && !OpenListener()) {
      std::this_thread::sleep_for(50ms);  // not expected while the port is held: try again
      continue;
    }
    // The 50 ms timeout bounds how late the loop notices a stop or a new refusal period when
    // nobody connects.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The draw is from 1 to 1000 and 30 values qualify, so 3% of connections are left unanswered.
    // With faults off nothing is drawn.
    const bool blackhole = faultsOn_.load() && Uniform(1, 1000) <= kBlackholePerMille;
    auto connection = std::make_unique<Connection>();
    // The thread keeps a plain pointer. It stays valid when the unique_ptr moves into the list,
    // since the Connection itself does not move and is destroyed only after its thread is joined.
    Connection* c = connection.get();
    connection->thread = std::thread([this, fd, blackhole, c] {
      Serve(fd, blackhole);
      c->done.store(true);
    });
    connections_.push_back(std::move(connection));
  }
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  // These threads use this object, so all must end before it goes. They see the same stop flag in
  // their own waits.
  for (auto& c : connections_) c->thread.join();
  connections_.clear();
}

// Both bounds are included. The lock is needed because connection threads share one generator;
// which request gets which number therefore depends on the order they arrive in, even with the
// same seed.
std::int64_t FaultProxy::Uniform(std::int64_t low, std::int64_t high) {
  std::lock_guard lock(mutex_);
  return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
}

// Walks the weights, subtracting each until the rest fits. A draw of 520 leaves 70 after Pass and
// 20 after Http500, which is below 50, so Http503 is chosen. A weight of 0 can never match.
Fault FaultProxy::Draw() {
  int draw = static_cast<int>(Uniform(0, 999));
  for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) {
    if (draw < kWeights[f]) return static_cast<Fault>(f);
    draw -= kWeights[f];
  }
  return Fault::Pass;
}

void FaultProxy::Count(Fault fault) {
  std::lock_guard lock(mutex_);
  ++stats_.faults[fault];
}

// Keeps the first 100 notes only, so a sender that repeats one mistake cannot fill memory.
void FaultProxy::Note(const std::string& protocolFault) {
  std::lock_guard lock(mutex_);
  if (stats_.protocolFaults.size() < 100) stats_.protocolFaults.push_back(protocolFault);
}

// Adds up what the backend says it did with a batch. An answer that is not a JSON object, or a
// count that is missing or not an integer, changes nothing. The separate flag tells "no
// duplicates" from "never reported".
void FaultProxy::ReadBackendAnswer(const std::string& body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return;
  std::lock_guard lock(mutex_);
  if (answer.contains("stored") && answer["stored"].is_number_integer()) {
    stats_.backendStored += answer["stored"].get<std::int64_t>();
  }
  if (answer.contains("duplicates") && answer["duplicates"].is_number_integer()) {
    stats_.backendReportsDuplicates = true;
    stats_.backendDuplicates += answer["duplicates"].get<std::int64_t>();
  }
}

// Returns at the limit, at the stop, or as soon as the peer gives up. Only POLLRDHUP is asked for,
// so unread bytes do not wake the poll and turn the wait into a busy loop.
void FaultProxy::Hold(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!Stopping() && Clock::now() < deadline) {
    // POLLRDHUP: the peer closed, whether or not its bytes were read.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

// Owns fd and closes it on every way out, which is also when a reset asked for by Handle happens.
// Requests on one connection are served in turn until Handle returns false, input ends or is
// malformed, or the proxy stops.
void FaultProxy::Serve(int fd, bool blackhole) {
  if (blackhole) {
    Count(Fault::Blackhole);
    Hold(fd, kHoldTime);
    ::close(fd);
    return;
  }
  const auto stopping = [this] { return Stopping(); };
  // Lives across requests: bytes read past the end of one request are the start of the next.
  std::string buffer;
  while (!Stopping()) {
    // One deadline covers the whole head, so a peer sending it byte by byte gains no time. The
    // body loop below instead renews its deadline with each read.
    const auto deadline = Clock::now() + kIdleTime;
    std::size_t headEnd;
    bool ok = true;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead || !ReadSome(fd, buffer, deadline, stopping)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    Request request;
    const std::string head = buffer.substr(0, headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
      Note("a request line that is not HTTP: " + line.substr(0, 80));
      break;
    }
    request.method = line.substr(0, sp1);
    request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // The head was cut before its blank line, so a request without headers has no CRLF at all and
    // the loop is skipped. For the same reason the last header ends at head.size().
    std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string header = head.substr(at, end - at);
      const std::size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Names are lowered so that lookups work however the sender writes them. A repeated header
        // keeps its last value.
        request.headers[Lower(header.substr(0, colon))] = value;
      }
      at = end + 2;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
      length = static_cast<std::size_t>(std::strtoull(it->second.c_str(), nullptr, 10));
    }
    if (length > kMaxBody) {
      Note("a body of " + std::to_string(length) + " bytes, over any batch's size");
      break;
    }
    // A client that sent this header may hold the body back until it is told to go on; without the
    // interim answer both sides would wait.
    if (auto it = request.headers.find("expect"); it != request.headers.end() && Lower(it->second) == "100-continue") {
      SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (buffer.size() < headEnd + 4 + length) {
      if (!ReadSome(fd, buffer, Clock::now() + kIdleTime, stopping)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    request.body = buffer.substr(headEnd + 4, length);
    // Removes exactly this request: the head, the 4 bytes of the blank line and the body.
    buffer.erase(0, headEnd + 4 + length);
    if (!Handle(fd, request)) break;
  }
  ::close(fd);
}

// Answers one request and returns whether the connection may carry another. False makes Serve
// close it, either because the sender asked for that or because the fault is a hang or a reset.
bool FaultProxy::Handle(int fd, const Request& request) {
  const auto stopping = [this] { return Stopping(); };
  bool keepAlive = true;
  if (auto it = request.headers.find("connection"); it != request.headers.end() && Lower(it->second) == "close") {
    keepAlive = false;
  }
  if (request.method != "POST" || request.path != "/p1") {
    Note(request.method + " " + request.path +
         (request.path.rfind("/moved", 0) == 0 ? " (the sender followed a redirect)" : ""));
    Respond(fd, 404, "{\"error\":\"no such endpoint\"}", "application/json", keepAlive);
    return keepAlive;
  }
  // With exceptions turned off, bad JSON gives a discarded value, for which is_object is false.
  // Such a body is noted but still goes through the faults or on to the backend.
  const nlohmann::json batch = nlohmann::json::parse(request.body, nullptr, false);
  const bool isBatch = batch.is_object() && batch.contains("beacons") && batch["beacons"].is_array() &&
                       batch.contains("common") && batch["common"].is_object();
  if (!isBatch) Note("a body that is not a beacon batch: " + request.body.substr(0, 80));

  Fault fault = faultsOn_.load() ? Draw() : Fault::Pass;
  // Identifies a beacon across batches by hostname and record number, so a poisoned one is
  // recognised when it is sent again in another batch. Only called once isBatch holds.
  const auto key = [&](const nlohmann::json& beacon) {
    return std::make_pair(batch["common"].value("hostname", ""), beacon.value("record_num", std::int64_t{-1}));
  };
  if (isBatch && faultsOn_.load() && !batch["beacons"].empty()) {
    std::lock_guard lock(mutex_);
    bool holdsPoison = false;
    // A beacon once poisoned makes every later batch holding it fail with 400 while faults are on,
    // whatever was drawn. The sender gets the others through only by separating them from it.
    for (const nlohmann::json& beacon : batch["beacons"]) holdsPoison = holdsPoison || poisoned_.count(key(beacon));
    if (holdsPoison) {
      fault = Fault::Poison400;
    } else if (fault == Fault::Poison400) {
      const auto& beacons = batch["beacons"];
      // Uses the generator directly because mutex_ is already held here; Uniform would lock it a
      // second time on the same thread.
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, beacons.size() - 1)(random_);
      poisoned_.insert(key(beacons[pick]));
      ++stats_.poisoned;
    }
  } else if (fault == Fault::Poison400) {
    // Without a beacon to poison, as in an empty batch or a body that is no batch, this fault has
    // no meaning and the request passes.
    fault = Fault::Pass;
  }
  // Counted after the override above, so the statistics show the fault acted out and not the one
  // drawn.
  Count(fault);
  // Records a refused beacon only when it was alone in its batch: a larger batch can still be
  // split and sent again. It runs before the answer goes out, so the record exists by the time the
  // sender learns of the refusal.
  const auto refuseIfAlone = [&] {
    if (!isBatch || batch["beacons"].size() != 1) return;
    const nlohmann::json& beacon = batch["beacons"][0];
    RefusedBeacon refused;
    refused.hostname = batch["common"].value("hostname", "");
    refused.runId = batch["common"].value("run_id", "");
    refused.recordNum = beacon.value("record_num", std::int64_t{-1});
    refused.event = beacon.value("event", "");
    refused.data = beacon.value("data", "");
    refused.atUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::lock_guard lock(mutex_);
    stats_.refused.push_back(std::move(refused));
  };
  // For the cases that need the backend when it gave no whole answer. The fault was already
  // counted, so such a request appears in both tallies.
  const auto unreachable = [&] {
    {
      std::lock_guard lock(mutex_);
      ++stats_.backendUnreachable;
    }
    // The game sees what it would see talking to the backend directly.
    ResetOnClose(fd);
    return false;
  };
  switch (fault) {
    // The last two labels only complete the switch: Draw never returns kCount, nor Blackhole with
    // its weight of 0.
    case Fault::Pass:
    case Fault::kCount:
    case Fault::Blackhole: {
      const auto answer = Forward(backendPort_, request.body, stopping);
      if (!answer) return unreachable();
      ReadBackendAnswer(answer->body);
      // The game's own batches are always well formed: a refusal by the
      // backend is a disagreement between the two, and would drop beacons.
      if (answer->status / 100 == 4) {
        Note("the backend answered " + std::to_string(answer->status) + ": " + answer->body.substr(0, 200));
      }
      Respond(fd, answer->status, answer->body, answer->contentType.empty() ? "application/json" : answer->contentType,
              keepAlive);
      return keepAlive;
    }
    case Fault::Http500:
      Respond(fd, 500, "Internal Server Error: the database is on fire", "text/plain", keepAlive);
      return keepAlive;
    case Fault::Http503:
      Respond(fd, 503, "{\"error\":\"unavailable, try later\"}", "application/json", keepAlive);
      return keepAlive;
    case Fault::Http429: {
      const int seconds = static_cast<int>(Uniform(1, 3));
      // One time in three the date form is sent. It has whole seconds only, hence the extra one:
      // at 12:00:00.9 a wait of 1 gives 12:00:02, which is 1.1 s away, where 12:00:01 would be
      // only 0.1 s.
      const std::string retryAfter = Uniform(0, 2) == 0 ? HttpDate(seconds + 1) : std::to_string(seconds);
      Respond(fd, 429, "{\"error\":\"slow down\"}", "application/json", keepAlive,
              "Retry-After: " + retryAfter + "\r\n");
      return keepAlive;
    }
    case Fault::Hang:
      Hold(fd, kHoldTime);
      return false;
    // The backend has the batch but the sender never hears so. Sending it again is what should
    // show up in the backend's count of duplicates.
    case Fault::HangAfterStore: {
      const auto answer = Forward(backendPort_, request.body, stopping);
      if (!answer) return unreachable();
      ReadBackendAnswer(answer->body);
      Hold(fd, kHoldTime);
      return false;
    }
    case Fault::Refused: {
      const auto refuseFor = std::chrono::milliseconds(Uniform(500, 3000));
      {
        std::lock_guard lock(mutex_);
        // AcceptLoop reads this on its next round and closes the listener, so new attempts fail
        // for 0.5 to 3 s. This connection is reset as well.
        refuseUntil_ = Clock::now() + refuseFor;
      }
      ResetOnClose(fd);
      return false;
    }
    case Fault::Redirect301:
      // The target is this same proxy, so a sender that follows the redirect arrives at a path
      // Handle does not accept and is noted there.
      Respond(fd, 301, "<html><body>Moved</body></html>", "text/html", keepAlive,
              "Location: http://127.0.0.1:" + std::to_string(port_) + "/moved/p1\r\n");
      return keepAlive;
    case Fault::GarbageAfterStore: {
      const auto answer = Forward(backendPort_, request.body, stopping);
      if (!answer) return unreachable();
      ReadBackendAnswer(answer->body);
      // Only a success is replaced by a page that is not JSON. A refusal or failure goes through
      // with its own status, so the sender is not told that an unstored batch was stored.
      if (answer->status / 100 == 2) {
        Respond(fd, 200, "<html><body>stored, probably</body></html>", "text/html", keepAlive);
      } else {
        Respond(fd, answer->status, answer->body, "application/json", keepAlive);
      }
      return keepAlive;
    }
    // Drawn at random and unrelated to the real size, so even a batch of one beacon can get it.
    case Fault::Http413:
      refuseIfAlone();
      Respond(fd, 413, "{\"error\":\"payload too large\"}", "application/json", keepAlive);
      return keepAlive;
    case Fault::Poison400:
      refuseIfAlone();
      Respond(fd, 400, "{\"error\":\"a beacon of the batch is refused\"}", "application/json", keepAlive);
      return keepAlive;
    case Fault::RetryAfterZero:
    case Fault::RetryAfterPast:
    case Fault::Http404:
    case Fault::Http401:
      return AnswerNotTaking(fd, fault, keepAlive);
  }
  return false;
}

// Refusals that never reach the backend, so the batch is still the sender's to deliver. The
// connection stays usable if the sender wanted it kept.
bool FaultProxy::AnswerNotTaking(int fd, Fault fault, bool keepAlive) {
  switch (fault) {
    case Fault::RetryAfterZero:
      Respond(fd, 503, "{\"error\":\"unavailable\"}", "application/json", keepAlive, "Retry-After: 0\r\n");
      break;
    case Fault::RetryAfterPast:
      // From a minute to a day behind: what a client clock ahead of the server's sees.
      Respond(fd, 429, "{\"error\":\"slow down\"}", "application/json", keepAlive,
              "Retry-After: " + HttpDate(-static_cast<int>(Uniform(60, 86400))) + "\r\n");
      break;
    case Fault::Http404:
      Respond(fd, 404, "<html><body>Not Found</body></html>", "text/html", keepAlive);
      break;
    default:
      Respond(fd, 401, "{\"error\":\"not authorised\"}", "application/json", keepAlive);
      break;
  }
  return keepAlive;
}

}  // namespace chaos
