// Large bodies sent slowly and held open: the server holds at most its
// receiving budget of them, refuses the rest with 503 before reading
// them, and its resident memory stays within the budget and a margin.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

// The process's resident memory, from /proc.
std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

TEST(BoundedMemory, BodiesHeldOpenStayWithinTheReceivingBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory makes the resident size say nothing about the server's";
#endif
  constexpr std::size_t kBudget = std::size_t{32} << 20;
  // What else the process may take meanwhile: the test's own buffers,
  // each connection's head and the allocator's slack.
  constexpr std::size_t kMargin = std::size_t{32} << 20;
  constexpr std::size_t kDeclared = 5'000'000, kSent = 4'900'000;
  constexpr int kConnections = 30;
  RunningDevServer dev;
  devserver::DevServer::Settings settings{"127.0.0.1", 0, dev.config, dev.store, "XX"};
  settings.maxConnectionsPerAddress = 0;
  settings.maxReceivingBytes = kBudget;
  settings.requestTimeout = std::chrono::minutes(10);
  devserver::DevServer server(settings);
  server.Start();
  const std::string body(kSent, 'x');
  const std::size_t before = ResidentBytes();

  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) {
    const int s = Connect(server.port());
    ASSERT_GE(s, 0);
    const std::string head = "POST /p1 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n";
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    // Returns once the server has read all but what the sockets' buffers
    // hold: the whole body of one taken, or discarded after its refusal.
    for (std::size_t at = 0; at < body.size();) {
      const ssize_t n = ::send(s, body.data() + at, body.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    sockets.push_back(s);
  }
  const std::size_t held = ResidentBytes();

  // A refusal was answered as its head arrived, long before its body was
  // sent; a body taken has no answer yet.
  int refused = 0, waiting = 0;
  for (const int s : sockets) {
    char buffer[512];
    const ssize_t n = ::recv(s, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (n > 0) {
      const std::string answer(buffer, static_cast<std::size_t>(n));
      EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
      EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
      ++refused;
    } else {
      ++waiting;
    }
  }
  EXPECT_EQ(waiting, static_cast<int>(kBudget / kDeclared));
  EXPECT_EQ(refused, kConnections - waiting);
  EXPECT_LE(held, before + kBudget + kMargin) << "resident " << (held >> 20) << " MB, " << (before >> 20)
                                             << " MB before";
  for (const int s : sockets) ::close(s);
  server.Stop();
}

}  // namespace
}  // namespace devtest
