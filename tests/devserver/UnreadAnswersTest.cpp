// A client that sends requests and never reads the answers: the answer
// waits in the front, not in a worker, and the connection is closed once
// the client has not taken it within the write time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tools/devserver/http/HttpFront.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

// A front with one worker on a free loopback port, answering /big with
// more than any socket buffer holds and anything else with "small".
struct OneWorkerFront {
  explicit OneWorkerFront(std::chrono::milliseconds writeTimeout) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(s, 64);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    devserver::HttpFront::Limits limits;
    limits.workers = 1;
    limits.writeTimeout = writeTimeout;
    front = std::make_unique<devserver::HttpFront>(s, limits, [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.path == "/big" ? std::string(64 << 20, 'b') : std::string("small"), "text/plain");
    });
    thread = std::thread([this] { front->Run(); });
  }
  ~OneWorkerFront() {
    front->Stop();
    thread.join();
  }
  int port = 0;
  std::unique_ptr<devserver::HttpFront> front;
  std::thread thread;
};

// A connection that asks for /big and reads nothing, with a small receive
// buffer so that the answer stays on the server's side.
int AskWithoutReading(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  return s;
}

TEST(UnreadAnswers, AClientThatNeverReadsHoldsNoWorker) {
  // A write time-out far beyond the test: only a worker that is free can
  // answer the second client.
  OneWorkerFront front(10min);
  const int stuck = AskWithoutReading(front.port);
  for (int i = 0; i < 3; ++i) {
    const std::string answer = RawExchange(front.port, "GET /small HTTP/1.1\r\nHost: x\r\n\r\n", 60s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("small"), std::string::npos);
  }
  ::close(stuck);
}

TEST(UnreadAnswersDeadline, AClientThatDoesNotTakeItsAnswerInTimeIsClosed) {
  OneWorkerFront front(2s);
  const int stuck = AskWithoutReading(front.port);
  // Waits for states, not for time: the connection is taken, then closed
  // by the front while its answer is still unread.
  const auto waitFor = [&](std::size_t open) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (front.front->openConnections() != open && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    return front.front->openConnections() == open;
  };
  ASSERT_TRUE(waitFor(1));
  ASSERT_TRUE(waitFor(0));
  // Read now, the client finds a part of the answer and then its end.
  std::size_t received = 0;
  char buffer[1 << 16];
  const timeval timeout{60, 0};
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ssize_t n = 0;
  while ((n = ::recv(stuck, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::size_t>(n);
  EXPECT_LE(n, 0);
  EXPECT_LT(received, std::size_t{64} << 20);
  ::close(stuck);
}

}  // namespace
}  // namespace devtest
