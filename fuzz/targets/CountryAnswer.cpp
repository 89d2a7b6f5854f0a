// The country lookup's answer, through the real lookup: a server on
// 127.0.0.1 answers with the input, and the code the lookup settles on must
// be the answer's "cc" text when the answer is a JSON object with one within
// the lookup's limits, and "XX" for anything else.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/JsonReference.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/telemetry/GeoLocationUtils.h"

namespace fuzz {

namespace {

// The lookup endpoint: answers every GET with the current input. Started
// once per process and never stopped: it must outlive every lookup.
class AnswerServer {
 public:
  AnswerServer() {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(answer_, "application/json");
    });
    // Without it each answer waits for the delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("country answer server: no port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    thread_.detach();
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void SetAnswer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_.assign(answer);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::string answer_;
  int port_ = 0;
};

AnswerServer& Server() {
  static AnswerServer* server = new AnswerServer();
  return *server;
}

std::string ExpectedCode(std::string_view answer) {
  const auto json = ExpectedAnswer(answer, zembra::GeoLocationUtils::MaxAnswerBytes, zembra::JsonLimits::kDefaultMaxDepth);
  if (!json || !json->is_object()) return zembra::GeoLocationUtils::ErrorCode;
  const auto cc = json->find("cc");
  if (cc == json->end() || !cc->is_string() || cc->get<std::string>().empty()) return zembra::GeoLocationUtils::ErrorCode;
  return cc->get<std::string>();
}

}  // namespace

void CountryAnswer(std::string_view input) {
  Sandbox();
  AnswerServer& server = Server();
  server.SetAnswer(input);
  zembra::GeoLocationUtils::ResetForTesting();
  zembra::GeoLocationUtils::SetGeoLocationUrl(server.Url());
  const std::string code = zembra::GeoLocationUtils::WaitForCountryCode().Get();
  Check(code == ExpectedCode(input), "the country lookup settled on '" + Excerpt(code) + "' for the answer " +
                                         Excerpt(input));
  Check(zembra::GeoLocationUtils::CountryCode() == code, "the kept country code is not the one the lookup gave");
}

}  // namespace fuzz
