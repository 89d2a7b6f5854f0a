#include "tools/devserver/http/HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace devserver {

struct HttpFront::Connection {
  int fd = -1;
  std::string remote;
  int remotePort = -1;
  std::string counted;            // the address it counts under; empty: none
  Clock::time_point opened{};
  std::string in;                 // bytes read and not yet part of a handed-out request
  std::size_t headerEnd = 0;      // past the blank line ending the headers; 0: not yet seen
  std::size_t bodyLength = 0;
  std::size_t reserved = 0;       // of the receiving budget, for the request being read or answered
  httplib::Request request;       // the headers parsed so far
  bool started = false;           // a byte of the next request has arrived
  bool sentContinue = false;
  bool busy = false;              // handed to a worker, which alone touches it until returned
  bool peerClosed = false;        // the client will send nothing more
  bool closing = false;           // answered with "close": only discards input until the client closes
  std::string out;                // the answer, while the socket has not taken all of it
  std::size_t outSent = 0;
  bool writeFailed = false;
  bool keepAlive = true;          // of the answer being written
  bool sending = false;           // the front thread sends the rest of the answer (busy too)
  Clock::time_point writeBy{};
  Clock::time_point firstByte{};  // of the request being read
  Clock::time_point idleSince{};
  Clock::time_point closeBy{};
};

namespace {

// Bytes taken from a socket per read.
constexpr std::size_t kReadChunk = 64 * 1024;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A Content-Length the body can be read by: digits only, within 64 bits.
bool IsReadableLength(const std::string& value) {
  if (value.empty() || value.size() > 19) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A character of a token (RFC 9110 §5.6.2): what a method and a header
// field name are made of; no space, no separator, no control character.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

// Why the first `n` bytes of a head do not end every line with CRLF (a bare
// LF, or a CR followed by something else), or null. A CR that is the last
// byte read so far may still be followed by its LF.
const char* LineEndError(const std::string& in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) return "a line ends with a bare LF instead of CRLF";
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] != '\n') return "a CR inside a line";
  }
  return nullptr;
}

// Request line and headers, up to the blank line. Returns an error text, or
// "" when they parse.
std::string ParseHead(const std::string& head, httplib::Request& req) {
  std::size_t pos = 0;
  const auto nextLine = [&](std::string& line) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) return false;
    line = head.substr(pos, end - pos);
    pos = end + 2;
    return true;
  };
  std::string line;
  if (!nextLine(line)) return "no request line";
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
    return "the request line is not METHOD TARGET VERSION";
  }
  req.method = line.substr(0, sp1);
  if (!IsToken(req.method)) return "the method is not a token";
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return "not HTTP/1.x";
  if (req.target.empty() || req.target[0] != '/') return "the target is not a path";
  const std::size_t query = req.target.find('?');
  req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
  if (query != std::string::npos) httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
  while (nextLine(line) && !line.empty()) {
    // A line continuing the one before (obsolete folding) would join two
    // headers into one here and not in a proxy before us: refused.
    if (line[0] == ' ' || line[0] == '\t') return "a header line is folded onto the one before";
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return "a header line without a name";
    // "Name : value" is not the header "Name" (RFC 9112 §5.1): a proxy may
    // read it as one, so it is refused rather than passed over.
    if (!IsToken(std::string_view(line).substr(0, colon))) return "a header name is not a token (space before the colon?)";
    const std::string value = Trim(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        })) {
      return "a header value holds a control character";
    }
    req.headers.emplace(line.substr(0, colon), value);
  }
  return "";
}

std::string RefusalBody(const std::string& reason) { return nlohmann::json{{"error", reason}}.dump(); }

std::string Serialize(const httplib::Response& res, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + ReasonPhrase(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Connection")) continue;
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += res.body;
  return out;
}

// Sends of `data` from `sent` what a non-blocking socket takes now; false
// when the connection is broken.
bool SendSome(int fd, const std::string& data, std::size_t& sent) {
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

}  // namespace

HttpFront::HttpFront(int listenSocket, Limits limits, Handler handler)
    : listen_(listenSocket), limits_(limits), handler_(std::move(handler)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) throw std::runtime_error(std::string("cannot set up polling: ") + std::strerror(errno));
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
  const int flags = ::fcntl(listen_, F_GETFL);
  ::fcntl(listen_, F_SETFL, flags | O_NONBLOCK);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i) workers_.emplace_back([this] { Work(); });
}

HttpFront::~HttpFront() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    workersStopping_ = true;
  }
  jobReady_.notify_all();
  for (auto& t : workers_) t.join();
  for (auto& [fd, c] : connections_) ::close(fd);
  ::close(epoll_);
  ::close(wake_);
  ::close(listen_);
}

void HttpFront::Stop() {
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

void HttpFront::WatchListener(bool on) {
  if (on == listening_) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = listen_;
  ::epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_, &e);
  listening_ = on;
}

void HttpFront::Run() {
  WatchListener(true);
  std::vector<epoll_event> events(256);
  auto lastSweep = Clock::now();
  while (!stop_) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < n && !stop_; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_) {
        Accept();
      } else if (fd == wake_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
        TakeBackReturned();
      } else if (const auto it = connections_.find(fd); it != connections_.end()) {
        if (it->second->sending) {
          Write(*it->second);
        } else {
          Read(*it->second);
        }
      }
    }
    if (Clock::now() - lastSweep >= std::chrono::milliseconds(50)) {
      Sweep();
      lastSweep = Clock::now();
    }
  }
  // New connections get a refusal from the kernel from now on, not a wait.
  WatchListener(false);
  ::shutdown(listen_, SHUT_RDWR);
  // Every request handed out is answered before Run() returns.
  {
    std::lock_guard lock(mutex_);
    workersStopping_ = true;
  }
  jobReady_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  for (auto& [fd, c] : connections_) ::close(fd);
  connections_.clear();
  open_ = 0;
}

void HttpFront::Accept() {
  while (connections_.size() < limits_.maxConnections) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a connection reset before we took it
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->idleSince = Clock::now();
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      c->remotePort = ntohs(a->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      c->remotePort = ntohs(a->sin6_port);
    }
    c->remote = text;
    c->opened = c->idleSince;
    if (!IsTrustedProxy(c->remote) && !CountUnder(*c, c->remote)) {
      // Nothing is read from it: an answer, and closed.
      static const std::string kTooMany = [] {
        httplib::Response res;
        res.status = 503;
        res.set_header("Retry-After", "1");
        res.set_content(RefusalBody("too many connections from this address"), "application/json");
        return Serialize(res, false);
      }();
      // Counted and logged before it is sent, like every refusal.
      if (onRefusal_) {
        onRefusal_(503, "too_many_connections", "too many connections from this address", c->remote);
      }
      ::send(fd, kTooMany.data(), kTooMany.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    connections_.emplace(fd, std::move(c));
    open_ = connections_.size();
  }
  // At the bound: the next connections wait in the listen backlog.
  WatchListener(false);
}

void HttpFront::ReleaseBody(Connection& c) {
  receivingBytes_ -= c.reserved;
  receiving_ = receivingBytes_;
  c.reserved = 0;
}

bool HttpFront::IsTrustedProxy(const std::string& address) const {
  return std::find(limits_.trustedProxies.begin(), limits_.trustedProxies.end(), address) !=
         limits_.trustedProxies.end();
}

bool HttpFront::CountUnder(Connection& c, const std::string& address) {
  if (limits_.maxPerAddress == 0) return true;
  std::size_t& n = perAddress_[address];
  if (n >= limits_.maxPerAddress) return false;
  ++n;
  c.counted = address;
  return true;
}

void HttpFront::Close(int fd) {
  if (const auto it = connections_.find(fd); it != connections_.end()) {
    ReleaseBody(*it->second);
    const auto counted = perAddress_.find(it->second->counted);
    if (counted != perAddress_.end() && --counted->second == 0) perAddress_.erase(counted);
  }
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  connections_.erase(fd);
  open_ = connections_.size();
  if (!stop_ && connections_.size() < limits_.maxConnections) WatchListener(true);
}

void HttpFront::Read(Connection& c) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.closing) continue;  // discarded: the answer is out
      c.in.append(buffer, static_cast<std::size_t>(n));
      // Enough for the request being read (and a little of the next):
      // the rest stays in the kernel until this one is answered.
      const std::size_t wanted = (c.headerEnd ? c.headerEnd + c.bodyLength : 0) + limits_.maxHeaderBytes;
      if (c.in.size() > wanted) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 || c.closing) {
      Close(c.fd);  // an error, or the end after our last answer
      return;
    }
    // The client closed its side: a request it sent whole is still
    // answered (and the connection closed after it), a partial one is not.
    c.peerClosed = true;
    break;
  }
  Advance(c);
  if (c.peerClosed && !c.busy) Close(c.fd);
}

void HttpFront::Advance(Connection& c) {
  if (c.closing) return;
  if (!c.started) {
    // Blank lines between requests are allowed and ignored.
    const std::size_t start = c.in.find_first_not_of("\r\n");
    c.in.erase(0, start == std::string::npos ? c.in.size() : start);
    if (c.in.empty()) return;
    c.started = true;
    c.firstByte = Clock::now();
  }
  if (!c.headerEnd) {
    const std::size_t end = c.in.find("\r\n\r\n");
    // Checked as the bytes arrive: a head whose lines end in a bare LF
    // would never show the blank line looked for, and wait for its time-out.
    if (const char* error = LineEndError(c.in, std::min(end == std::string::npos ? c.in.size() : end + 4,
                                                        limits_.maxHeaderBytes + 4))) {
      return Refuse(c, 400, "bad_request", std::string("bad request: ") + error);
    }
    if (end == std::string::npos) {
      if (c.in.size() > limits_.maxHeaderBytes) Refuse(c, 431, "headers_too_large", "the request headers are larger than 16 kB");
      return;
    }
    if (end + 4 > limits_.maxHeaderBytes) return Refuse(c, 431, "headers_too_large", "the request headers are larger than 16 kB");
    c.request = httplib::Request();
    if (const std::string error = ParseHead(c.in.substr(0, end + 2), c.request); !error.empty()) {
      return Refuse(c, 400, "bad_request", "bad request: " + error);
    }
    // The length is read before any body: one that cannot be read is
    // refused at once, instead of a body being waited for.
    const std::size_t lengths = c.request.get_header_value_count("Content-Length");
    const std::string length = c.request.get_header_value("Content-Length");
    for (std::size_t i = 0; i < lengths; ++i) {
      const std::string value = c.request.get_header_value("Content-Length", i);
      if (!IsReadableLength(value)) return Refuse(c, 400, "bad_length", "the Content-Length is not a length in bytes");
      // Two lengths: a proxy before us may have read the other one.
      if (value != length) return Refuse(c, 400, "bad_length", "the Content-Length headers disagree");
    }
    if (c.request.has_header("Transfer-Encoding")) {
      return Refuse(c, 411, "length_required", "send the body with a Content-Length");
    }
    const unsigned long long declared = lengths ? std::stoull(length) : 0;
    if (declared > limits_.maxBodyBytes) return Refuse(c, 413, "too_large", "the body is larger than 5 MB");
    c.bodyLength = static_cast<std::size_t>(declared);
    if (receivingBytes_ + c.bodyLength > limits_.maxReceivingBytes) {
      return Refuse(c, 503, "busy", "the server is receiving as much as it can hold: send again in a moment");
    }
    receivingBytes_ += c.bodyLength;
    receiving_ = receivingBytes_;
    c.reserved = c.bodyLength;
    // A large body: one allocation for the whole request and the read that
    // ends it, not a buffer doubled again and again past the body's size.
    if (c.bodyLength > kReadChunk) c.in.reserve(end + 4 + c.bodyLength + limits_.maxHeaderBytes + kReadChunk);
    c.headerEnd = end + 4;
    c.request.remote_addr = c.remote;
    c.request.remote_port = c.remotePort;
    if (IsTrustedProxy(c.remote)) {
      // The proxy appends the address it took the request from.
      const std::string forwarded = c.request.get_header_value("X-Forwarded-For");
      const std::string client = Trim(forwarded.substr(forwarded.rfind(',') + 1));
      if (!client.empty()) {
        if (c.counted.empty() && !CountUnder(c, client)) {
          return Refuse(c, 503, "too_many_connections", "too many connections from this address");
        }
        c.request.remote_addr = client;
      }
    }
    c.sentContinue = false;
  }
  if (c.in.size() < c.headerEnd + c.bodyLength) {
    if (!c.sentContinue && EqualsNoCase(c.request.get_header_value("Expect"), "100-continue")) {
      c.sentContinue = true;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
    return;
  }
  // Whole: hand it to a worker, and read nothing more from this connection
  // until it is answered.
  // The buffer becomes the body (the worker frees it with the request);
  // what follows it, a pipelined request's start, gets a small one.
  std::string rest = c.in.substr(c.headerEnd + c.bodyLength);
  c.in.resize(c.headerEnd + c.bodyLength);
  c.in.erase(0, c.headerEnd);
  c.request.body = std::move(c.in);
  c.in = std::move(rest);
  c.headerEnd = 0;
  c.started = false;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  c.busy = true;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{&c, std::move(c.request)});
  }
  jobReady_.notify_one();
}

void HttpFront::Refuse(Connection& c, int status, const char* code, const std::string& reason) {
  httplib::Response res;
  res.status = status;
  res.set_content(RefusalBody(reason), "application/json");
  if (status == 503) res.set_header("Retry-After", "1");
  const std::string out = Serialize(res, false);
  // Counted and logged before it is sent, like an answer.
  if (onRefusal_) onRefusal_(status, code, reason, c.remote);
  // Small enough for the socket's buffer; a client that reads nothing
  // loses its answer, not our time.
  ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
  ::shutdown(c.fd, SHUT_WR);
  // Input is read and dropped for a moment, so that closing with unread
  // bytes does not reset the connection before the client reads the answer.
  c.closing = true;
  std::string().swap(c.in);
  ReleaseBody(c);
  c.closeBy = Clock::now() + std::chrono::seconds(2);
}

void HttpFront::Sweep() {
  const auto now = Clock::now();
  std::vector<int> expired;
  for (auto& [fd, c] : connections_) {
    // Being answered: by a worker (no deadline), or by the front thread,
    // which gives the client `writeTimeout` to take the answer.
    if (c->busy) {
      if (c->sending && now >= c->writeBy) expired.push_back(fd);
      continue;
    }
    if (c->closing) {
      if (now >= c->closeBy) expired.push_back(fd);
    } else if (c->started) {
      if (now - c->firstByte >= limits_.requestTimeout) {
        Refuse(*c, 408, "timeout", "the request did not arrive whole within " +
                            std::to_string(limits_.requestTimeout.count() / 1000.0).substr(0, 4) + " s");
      }
    } else if (now - c->idleSince >= limits_.idleTimeout || now - c->opened >= limits_.maxConnectionAge) {
      expired.push_back(fd);
    }
  }
  for (const int fd : expired) Close(fd);
}

void HttpFront::TakeBackReturned() {
  std::vector<Connection*> returned;
  {
    std::lock_guard lock(mutex_);
    returned.swap(returned_);
  }
  for (Connection* c : returned) {
    if (c->writeFailed || c->outSent == c->out.size()) {
      Answered(*c);
      continue;
    }
    // The rest of the answer goes out as the client reads it.
    c->sending = true;
    c->writeBy = Clock::now() + limits_.writeTimeout;
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLRDHUP;
    e.data.fd = c->fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &e);
  }
}

void HttpFront::Write(Connection& c) {
  c.writeFailed = !SendSome(c.fd, c.out, c.outSent);
  if (!c.writeFailed && c.outSent < c.out.size()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  Answered(c);
}

void HttpFront::Answered(Connection& c) {
  // The answer's buffer goes with it: a connection kept open holds no
  // answer's worth of memory.
  std::string().swap(c.out);
  c.outSent = 0;
  ReleaseBody(c);
  if (!c.keepAlive || c.writeFailed) {
    ::shutdown(c.fd, SHUT_WR);
    c.closing = true;
    std::string().swap(c.in);
    c.closeBy = Clock::now() + std::chrono::seconds(c.writeFailed ? 0 : 2);
  }
  c.writeFailed = false;
  c.sending = false;
  c.busy = false;
  c.idleSince = Clock::now();
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.fd = c.fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
  // A pipelined request may be whole already.
  Advance(c);
}

void HttpFront::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      jobReady_.wait(lock, [this] { return !jobs_.empty() || workersStopping_; });
      if (jobs_.empty()) return;  // stopping, and every request handed out is answered
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer(*job.connection, job.request);
  }
}

void HttpFront::Answer(Connection& c, httplib::Request& req) {
  const auto begin = Clock::now();
  httplib::Response res;
  try {
    handler_(req, res);
  } catch (...) {
    res = httplib::Response();
    res.status = 500;
    res.set_content(RefusalBody("internal error"), "application/json");
  }
  if (res.status < 0) res.status = 200;
  const bool asksClose = EqualsNoCase(req.get_header_value("Connection"), "close") ||
                         (req.version == "HTTP/1.0" && !EqualsNoCase(req.get_header_value("Connection"), "keep-alive"));
  const bool keepAlive = !asksClose && !c.peerClosed && !EqualsNoCase(res.get_header_value("Connection"), "close") &&
                         !stop_ && Clock::now() - c.opened < limits_.maxConnectionAge;
  c.out = Serialize(res, keepAlive);
  c.keepAlive = keepAlive;
  // Counted before it is written: a client that reads this answer and then
  // asks for the counters finds it among them.
  if (onAnswer_) onAnswer_(res.status, Clock::now() - begin);
  // What the socket takes now; the front thread sends the rest.
  c.writeFailed = !SendSome(c.fd, c.out, c.outSent);
  {
    std::lock_guard lock(mutex_);
    returned_.push_back(&c);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

}  // namespace devserver
