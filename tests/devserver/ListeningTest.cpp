// The listening socket: a port in use is an error unless every server on it
// asked to share it, and a burst of connections fits the listen backlog.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <set>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

// A server of the test's own on `port` (0: any free one), bound but not yet
// serving.
std::unique_ptr<devserver::DevServer> BoundServer(RunningDevServer& dev, int port, bool reusePort,
                                                  const std::string& country = "XX") {
  auto server = std::make_unique<devserver::DevServer>(
      devserver::DevServer::Settings{"127.0.0.1", port, dev.config, dev.store, country, reusePort});
  server->Bind();
  return server;
}

TEST(Listening, APortInUseIsAnErrorUnlessEveryServerOnItShares) {
  RunningDevServer dev;  // listens without sharing
  const int port = dev.server->port();
  for (const bool reusePort : {false, true}) {
    SCOPED_TRACE(reusePort ? "the second one asks to share" : "neither shares");
    try {
      BoundServer(dev, port, reusePort);
      ADD_FAILURE() << "a second server bound a port in use";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << message;
      EXPECT_NE(message.find("in use"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST(Listening, ServersThatAllAskToShareAPortEachTakeConnections) {
  RunningDevServer dev;
  auto first = BoundServer(dev, 0, true, "AA");
  auto second = BoundServer(dev, first->port(), true, "BB");
  std::thread a([&] { first->Run(); });
  std::thread b([&] { second->Run(); });
  // The kernel spreads new connections over both: among 40, each gets some
  // (all 40 to one of two servers: about one chance in 5 × 10^11).
  std::set<std::string> answered;
  for (int i = 0; i < 40; ++i) {
    httplib::Client client("127.0.0.1", first->port());
    if (const auto r = client.Get("/")) answered.insert(r->body);
  }
  first->Stop();
  second->Stop();
  a.join();
  b.join();
  EXPECT_EQ(answered, (std::set<std::string>{R"({"cc":"AA"})", R"({"cc":"BB"})"}));
}

// Connections the kernel completes before the server accepts any: with the
// HTTP library's own backlog of 5, the rest of a burst would have its SYN
// dropped and sent again a second later (the socket's own count of
// retransmits says so, however long the machine takes).
TEST(Listening, ABurstOfConnectsCompletesBeforeTheServerAcceptsThem) {
  RunningDevServer dev;
  auto server = BoundServer(dev, 0, false);  // bound, never accepting
  int allowed = 200;
  std::ifstream("/proc/sys/net/core/somaxconn") >> allowed;
  const int burst = std::min(200, allowed);
  std::vector<pollfd> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < burst; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    sockets.push_back({s, POLLOUT, 0});
  }
  int connected = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (connected < burst && std::chrono::steady_clock::now() < until) {
    ::poll(sockets.data(), sockets.size(), 50);
    connected = 0;
    for (const auto& p : sockets) {
      int error = 1;
      socklen_t size = sizeof error;
      if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        ++connected;
      }
    }
  }
  int resent = 0;
  for (const auto& p : sockets) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(p.fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_total_retrans > 0) ++resent;
  }
  for (const auto& p : sockets) ::close(p.fd);
  EXPECT_EQ(connected, burst);
  EXPECT_EQ(resent, 0) << "connects whose SYN the backlog had no room for";
}

}  // namespace
}  // namespace devtest
