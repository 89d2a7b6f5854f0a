// Slow and silent clients, on real sockets: they hold a connection each but
// never a worker, a request that does not arrive whole in time is answered
// 408 and closed, and past the bound on open connections new ones wait in
// the backlog instead of being refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void Send(int s, const std::string& text) { ::send(s, text.data(), text.size(), MSG_NOSIGNAL); }

// What the server sent on `s` within `wait`, up to its closing.
std::string ReadUntilClosed(int s, std::chrono::milliseconds wait) {
  std::string answer;
  const auto until = Clock::now() + wait;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

bool HasNothingToRead(int s) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

constexpr const char* kPartialPost =
    "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"common\"";

// Drips `text` into each socket, one byte per socket every `every`, until
// stopped.
class Trickler {
 public:
  Trickler(std::vector<int> sockets, std::chrono::milliseconds every) : sockets_(std::move(sockets)) {
    thread_ = std::thread([this, every] {
      const std::string text = kPartialPost;
      for (std::size_t i = 0; !stop_; i = (i + 1) % text.size()) {
        for (const int s : sockets_) Send(s, std::string(1, text[i]));
        for (auto slept = std::chrono::milliseconds(0); slept < every && !stop_; slept += std::chrono::milliseconds(10)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
  ~Trickler() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server of the test's own over `dev`'s store, with its own request time
// and bound on open connections.
std::unique_ptr<devserver::DevServer> ServerOver(RunningDevServer& dev, std::chrono::milliseconds requestTimeout,
                                                 std::size_t maxConnections) {
  devserver::DevServer::Settings settings{"127.0.0.1", 0, dev.config, dev.store, "XX"};
  settings.requestTimeout = requestTimeout;
  settings.maxConnections = maxConnections;
  settings.maxConnectionsPerAddress = 0;  // every client here is 127.0.0.1
  auto server = std::make_unique<devserver::DevServer>(settings);
  server->Start();
  return server;
}

httplib::Client ClientOf(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(30));
  return client;
}

// The connections the server says it holds open (its /metrics gauge); -1
// when it cannot be read.
int OpenConnections(int port) {
  const auto metrics = ClientOf(port).Get("/metrics");
  std::smatch m;
  static const std::regex gauge(R"(\nbrimple_open_connections (\d+))");
  if (!metrics || !std::regex_search(metrics->body, m, gauge)) return -1;
  return std::stoi(m[1]);
}

// The post and the page are answered while every slow connection is held
// open and unanswered: had they waited for a worker a slow one holds, the
// slow ones would have been answered (timed out) first. The slow ones'
// request time is long, so nothing but that could answer them meanwhile.
TEST(SlowClients, SilentAndTricklingConnectionsDoNotKeepOthersWaiting) {
  RunningDevServer dev;
  auto server = ServerOver(dev, std::chrono::seconds(120), 512);
  const int port = server->port();
  std::vector<int> silent;
  for (int i = 0; i < 200; ++i) {
    const int s = Connect(port);
    ASSERT_GE(s, 0);
    Send(s, kPartialPost);
    silent.push_back(s);
  }
  std::vector<int> trickling;
  for (int i = 0; i < 16; ++i) {
    trickling.push_back(Connect(port));
    ASSERT_GE(trickling.back(), 0);
  }
  {
    Trickler trickler(trickling, std::chrono::milliseconds(500));
    // Every slow one is in the server's hands (the gauge counts the
    // connection that reads it too).
    const int slow = static_cast<int>(silent.size() + trickling.size());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int open = 0;
    while ((open = OpenConnections(port)) <= slow && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(open, slow) << "the server never took the slow connections";

    auto client = ClientOf(port);
    const auto posted = client.Post("/p1", Batch({{}}), "application/json");
    ASSERT_TRUE(posted) << httplib::to_string(posted.error());
    EXPECT_EQ(posted->status, 200) << posted->body;

    const auto page = client.Get("/dashboard");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
  }
  // The slow ones were held, not dropped to make room: nothing was answered
  // to them yet.
  for (const int s : silent) EXPECT_TRUE(HasNothingToRead(s));
  for (const int s : trickling) EXPECT_TRUE(HasNothingToRead(s));
  for (const int s : silent) ::close(s);
  for (const int s : trickling) ::close(s);
  server->Stop();
  EXPECT_EQ(TableCounts(dev.dbPath())["beacons"], 1);
}

// A server of the test's own with a short request time and few connections.
std::unique_ptr<devserver::DevServer> TightServer(RunningDevServer& dev, std::size_t maxConnections) {
  return ServerOver(dev, std::chrono::milliseconds(600), maxConnections);
}

TEST(SlowClients, ARequestNotWholeInTimeIsAnswered408AndClosedEvenWhileItTrickles) {
  RunningDevServer dev;
  auto server = TightServer(dev, 64);
  const int trickling = Connect(server->port());
  const int silent = Connect(server->port());
  ASSERT_GE(trickling, 0);
  ASSERT_GE(silent, 0);
  Send(silent, "GET /dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  Trickler trickler({trickling}, std::chrono::milliseconds(100));
  for (const int s : {trickling, silent}) {
    const std::string answer = ReadUntilClosed(s, std::chrono::seconds(30));
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"error":)"), std::string::npos) << answer;
  }
  ::close(trickling);
  ::close(silent);
}

TEST(SlowClients, PastTheBoundNewConnectionsWaitInTheBacklogAndAreServedLater) {
  RunningDevServer dev;
  auto server = TightServer(dev, 4);
  // Four requests whose body never comes: each asks to be told to send it,
  // so its "100 Continue" says the server has taken the connection.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(Connect(server->port()));
    ASSERT_GE(held.back(), 0);
    Send(held.back(), "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n");
    pollfd p{held.back(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "connection " << i << " was not taken";
    char buffer[64];
    ASSERT_GT(::recv(held.back(), buffer, sizeof buffer, 0), 0);
  }
  // Connected (the kernel's backlog), and answered only once one of the four
  // is timed out, not refused.
  const int waiting = Connect(server->port());
  ASSERT_GE(waiting, 0);
  Send(waiting, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string answer = ReadUntilClosed(waiting, std::chrono::seconds(30));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"({"cc":"XX"})"), std::string::npos) << answer;
  int timedOutBefore = 0;
  for (const int s : held) timedOutBefore += HasNothingToRead(s) ? 0 : 1;
  EXPECT_GE(timedOutBefore, 1) << "served while all four held connections were still open";
  for (const int s : held) {
    const std::string timedOut = ReadUntilClosed(s, std::chrono::seconds(30));
    EXPECT_EQ(timedOut.rfind("HTTP/1.1 408", 0), 0u) << timedOut;
  }
  for (const int s : held) ::close(s);
  ::close(waiting);
}

// A client that sends its body only once asked to (libcurl does for large
// posts) is asked at once, not left to wait out its own time-out.
TEST(SlowClients, AClientThatWaitsToBeAskedForItsBodyIsAskedAtOnce) {
  RunningDevServer dev;
  const int s = Connect(dev.server->port());
  ASSERT_GE(s, 0);
  const std::string body = Batch({{}});
  Send(s, "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
          "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  char buffer[256];
  pollfd p{s, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(s, body);
  const std::string answer = ReadUntilClosed(s, std::chrono::seconds(30));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  ::close(s);
  EXPECT_EQ(TableCounts(dev.dbPath())["beacons"], 1);
}

// A client that closes its sending side after a whole request still gets
// its answer.
TEST(SlowClients, ARequestSentWholeBeforeTheClientStopsSendingIsAnswered) {
  RunningDevServer dev;
  const int s = Connect(dev.server->port());
  ASSERT_GE(s, 0);
  Send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ::shutdown(s, SHUT_WR);
  const std::string answer = ReadUntilClosed(s, std::chrono::seconds(30));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  ::close(s);
}

}  // namespace
}  // namespace devtest
