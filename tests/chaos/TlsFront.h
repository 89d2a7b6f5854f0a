#pragma once
// An https front for an installation's fault proxy: cpp-httplib's SSLServer
// with a certificate made when the run starts, relaying every request to the
// proxy and its answer back (status, body, Content-Type, Retry-After and
// Location), so the game's posts meet the proxy's faults over TLS. What the
// proxy does to a connection (a reset, a refusal, a hang) reaches the game
// as a 502 or a hang of its own: to the game, the same "not taking beacons".
#include <memory>
#include <string>
#include <thread>

#include "tests/support/TestCertificate.h"

namespace httplib {
class SSLServer;
}

namespace chaos {

class TlsFront {
 public:
  // Listens on 127.0.0.1 at a free port; relays to 127.0.0.1:proxyPort.
  TlsFront(const testsupport::TestCertificate& certificate, int proxyPort);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/p1"; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace chaos
