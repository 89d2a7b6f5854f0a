// One client address cannot take the connections every other needs: past
// its limit its new connections are refused while another address is
// served; behind a trusted proxy the address it forwards counts; and a
// connection kept busy with cheap requests is still closed in time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

// A connection to 127.0.0.1:`port` from the loopback address `source`.
int ConnectFrom(const char* source, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends `request` on `s` and reads one answer (head and body), or what came
// before the connection ended.
std::string Exchange(int s, const std::string& request) {
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  const timeval timeout{60, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::smatch length;
      const std::string headers = answer.substr(0, head);
      if (std::regex_search(headers, length, std::regex("Content-Length: (\\d+)")) &&
          answer.size() >= head + 4 + std::stoul(length[1])) {
        return answer;
      }
    }
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Post(const std::string& body, const std::string& extraHeaders = "") {
  return "POST /p1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool IsStatus(const std::string& answer, int status) {
  return answer.rfind("HTTP/1.1 " + std::to_string(status), 0) == 0;
}

struct FrontFixture {
  explicit FrontFixture(const std::function<void(devserver::DevServer::Settings&)>& adjust) {
    devserver::DevServer::Settings settings{"127.0.0.1", 0, dev.config, dev.store, "XX"};
    adjust(settings);
    server = std::make_unique<devserver::DevServer>(settings);
    server->Start();
  }
  ~FrontFixture() { server->Stop(); }
  int port() const { return server->port(); }
  RunningDevServer dev;
  std::unique_ptr<devserver::DevServer> server;
};

TEST(FairConnections, AnAddressAtItsLimitIsRefusedAndAnotherIsServed) {
  FrontFixture f([](auto& s) { s.maxConnectionsPerAddress = 8; });
  // Eight silent connections from one address: accepted in the order made.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(ConnectFrom("127.0.0.2", f.port()));
  for (const int s : held) ASSERT_GE(s, 0);

  const int ninth = ConnectFrom("127.0.0.2", f.port());
  const std::string refused = Exchange(ninth, Post(Batch({{.record_num = 1}}, Commons("ninth"))));
  // Answered 503 before the request was read, or reset for it: never stored.
  EXPECT_TRUE(refused.empty() || IsStatus(refused, 503)) << refused;
  ::close(ninth);

  const int other = ConnectFrom("127.0.0.3", f.port());
  EXPECT_TRUE(IsStatus(Exchange(other, Post(Batch({{.record_num = 1}}, Commons("other")))), 200));
  ::close(other);

  // One of the eight goes: the address is served again.
  ::close(held.back());
  held.pop_back();
  bool served = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; !served && std::chrono::steady_clock::now() < until;) {
    const int again = ConnectFrom("127.0.0.2", f.port());
    served = IsStatus(Exchange(again, Post(Batch({{.record_num = 2}}, Commons("again")))), 200);
    ::close(again);
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
  for (const int s : held) ::close(s);
  f.dev.store->RollUp();
  EXPECT_EQ(f.dev.store->CountBeacons(), 2);
}

TEST(FairConnections, BehindATrustedProxyTheForwardedAddressCounts) {
  FrontFixture f([](auto& s) {
    s.maxConnectionsPerAddress = 2;
    s.trustedProxies = {"127.0.0.4"};
  });
  const std::string client = "X-Forwarded-For: 203.0.113.50, 198.51.100.7\r\n";
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(ConnectFrom("127.0.0.4", f.port()));
    EXPECT_TRUE(IsStatus(Exchange(held.back(), Post(Batch({{.record_num = i}}, Commons("p")), client)), 200));
  }
  const int third = ConnectFrom("127.0.0.4", f.port());
  const std::string refused = Exchange(third, Post(Batch({{.record_num = 9}}, Commons("p")), client));
  EXPECT_TRUE(IsStatus(refused, 503)) << refused;
  EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
  ::close(third);
  // Another client behind the same proxy, and the proxy's own address
  // beyond the limit: both served.
  const int fourth = ConnectFrom("127.0.0.4", f.port());
  EXPECT_TRUE(IsStatus(Exchange(fourth, Post(Batch({{.record_num = 3}}, Commons("p")), "X-Forwarded-For: 198.51.100.8\r\n")), 200));
  // An address that is not trusted gains nothing by naming another.
  std::vector<int> untrusted;
  for (int i = 0; i < 3; ++i) untrusted.push_back(ConnectFrom("127.0.0.5", f.port()));
  const std::string last = Exchange(untrusted.back(), Post(Batch({{.record_num = 1}}, Commons("u")), "X-Forwarded-For: 198.51.100.9\r\n"));
  EXPECT_FALSE(IsStatus(last, 200)) << last;
  for (const int s : untrusted) ::close(s);
  ::close(fourth);
  for (const int s : held) ::close(s);
}

TEST(FairConnections, AConnectionKeptBusyWithCheapRequestsIsClosedAtTheEndOfItsLifetime) {
  FrontFixture f([](auto& s) { s.connectionLifetime = 200ms; });
  const int s = ConnectFrom("127.0.0.2", f.port());
  bool closed = false;
  int answered = 0;
  for (const auto until = std::chrono::steady_clock::now() + 60s; !closed && std::chrono::steady_clock::now() < until;) {
    const std::string answer = Exchange(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    answered += IsStatus(answer, 200);
    closed = answer.empty() || answer.find("Connection: close") != std::string::npos;
  }
  EXPECT_TRUE(closed) << answered << " answers, none closing";
  ::close(s);
}

}  // namespace
}  // namespace devtest
