/*
 * Holds a loopback port that never serves, and draws which runs quit early or play at the bound.
 * Both draws take a second number from the generator only when the first one hits, so changing
 * their order or ranges changes everything later drawn from the same seed.
 */
#include "tests/chaos/StartupQuit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace chaos {

SilentPort::SilentPort(bool refusing) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but not listening, a port refuses connections and no one else takes it.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (!refusing && ::listen(fd_, 64) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot open a silent port on 127.0.0.1");
  }
  // The bind asked for port 0, so the system chose a free one and only getsockname can tell which.
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::chrono::milliseconds> DrawStartupQuit(std::mt19937_64& random) {
  if (std::uniform_int_distribution<int>(0, 5)(random) != 0) return std::nullopt;
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random));
}

std::optional<std::uint64_t> DrawBoundRun(std::mt19937_64& random) {
  if (std::uniform_int_distribution<int>(0, 7)(random) != 0) return std::nullopt;
  return std::uniform_int_distribution<std::uint64_t>(1000, 3000)(random);
}

}  // namespace chaos
