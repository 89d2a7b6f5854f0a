/*
 * Ends TLS on a loopback port and passes each GET or POST on to the proxy over plain HTTP. The
 * constructor sets the handlers, binds, then serves on its own thread, returning once the server
 * runs; the destructor stops it and joins.
 */
#include "tests/chaos/TlsFront.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace chaos {

namespace {

// Longer than the proxy's hold, so a hang reaches the game as a hang.
constexpr std::chrono::seconds kRelayTimeout{12};

}  // namespace

TlsFront::TlsFront(const testsupport::TestCertificate& certificate, int proxyPort)
    : server_(std::make_unique<httplib::SSLServer>(certificate.CertFile().c_str(), certificate.KeyFile().c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("the TLS front cannot use the test certificate");
  const auto relay = [proxyPort](const httplib::Request& request, httplib::Response& response) {
    // Each request gets its own client, so requests handled on different server threads share no
    // connection.
    httplib::Client proxy("127.0.0.1", proxyPort);
    proxy.set_read_timeout(kRelayTimeout);
    proxy.set_write_timeout(kRelayTimeout);
    const std::string contentType = request.get_header_value("Content-Type");
    const httplib::Result answer = request.method == "POST"
                                       ? proxy.Post(request.target, request.body, contentType)
                                       : proxy.Get(request.target);
    if (!answer) {
      response.status = 502;
      response.set_content("{\"error\":\"the proxy behind the TLS front did not answer\"}", "application/json");
      return;
    }
    response.status = answer->status;
    // The client does not follow redirects by default, so a redirect's status and Location reach
    // the game unchanged.
    for (const char* header : {"Retry-After", "Location"}) {
      if (answer->has_header(header)) response.set_header(header, answer->get_header_value(header));
    }
    response.set_content(answer->body, answer->get_header_value("Content-Type"));
  };
  server_->Post(".*", relay);
  server_->Get(".*", relay);
  // Binding before the thread starts means the port is known by the time url() can be called.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsFront::~TlsFront() {
  // Stopping comes first: the thread stays in listen_after_bind until then, and join would wait
  // forever.
  server_->stop();
  thread_.join();
}

}  // namespace chaos
