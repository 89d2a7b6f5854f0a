#pragma once
// A TCP port of 127.0.0.1 that was free a moment ago, for a program that a
// test starts and that must be told its port (retry should it be taken).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

inline int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The address of a loopback port that the test bound and closed a moment
// ago: nothing listens there, and no other program's port is reached.
inline std::string ClosedLoopbackUrl(const std::string& path = "") {
  return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + path;
}

}  // namespace testsupport
