#pragma once
// A TCP port of 127.0.0.1 that the test holds for as long as the object
// lives: bound, never listening. A bind to port 0 (how every other test and
// program here finds a port) never lands on a held port, so nothing running
// beside the test takes it; a connection to it is refused.
//
// Closed(): nothing is ever to listen there (an endpoint that is down); no
// other socket can bind it at all.
// ForAListener(): a server that cannot bind port 0 itself listens there (a
// program the test starts and must tell its port, or a listener that closes
// and opens again on the same port); its socket shares the held one's
// address through SO_REUSEADDR, which brimple-devserver and PostgreSQL set.
// Any other server of a test binds port 0 and reads it back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

class LoopbackPort {
 public:
  static LoopbackPort Closed() { return LoopbackPort(false); }
  static LoopbackPort ForAListener() { return LoopbackPort(true); }

  LoopbackPort(LoopbackPort&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackPort& operator=(LoopbackPort&&) = delete;
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  explicit LoopbackPort(bool shared) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int yes = 1;
    if (shared) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      const std::string why = std::strerror(errno);
      ::close(fd_);
      throw std::runtime_error("cannot hold a loopback port: " + why);
    }
    port_ = ntohs(a.sin_port);
  }

  int fd_;
  int port_ = 0;
};

// The address of a port this process holds closed until it ends: nothing
// listens there, connections are refused, and no other program's port is
// reached. One port serves every caller.
inline std::string ClosedLoopbackUrl(const std::string& path = "") {
  static const LoopbackPort closed = LoopbackPort::Closed();
  return closed.Url(path);
}

}  // namespace testsupport
