#pragma once
// The three endpoints of the development backend on one cpp-httplib server
// on 127.0.0.1 (a free port): the configuration document, the logging
// endpoint "/p1", which records every batch it receives, and the country
// lookup "/". Posts can be held (the handler waits until released) to keep
// a post in flight, or answered with any body. Given a certificate, it
// serves https (cpp-httplib's SSLServer) instead of http.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include <nlohmann/json.hpp>

#include "tests/support/TestCertificate.h"

namespace testsupport {

class TelemetryServer {
 public:
  explicit TelemetryServer(const TestCertificate* tls = nullptr)
      : server_(tls ? std::make_unique<httplib::SSLServer>(tls->CertFile().c_str(), tls->KeyFile().c_str())
                    : std::make_unique<httplib::Server>()),
        scheme_(tls ? "https" : "http") {
    server_->Post("/p1", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      rawPosts_.push_back(request.body);
      contentTypes_.push_back(request.get_header_value("Content-Type"));
      changed_.notify_all();
      const std::size_t index = rawPosts_.size();
      changed_.wait_for(lock, kLongestHold, [&] { return stopping_ || index > holdPostsUpTo_; });
      ++answeredPosts_;
      if (!scripted_.empty()) {
        const Answer answer = scripted_.front();
        scripted_.erase(scripted_.begin());
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (!answer.body.empty()) response.set_content(answer.body, "application/json");
        return;
      }
      response.set_content(postAnswer_, "application/json");
    });
    server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++geoRequests_;
      changed_.wait_for(lock, kLongestHold, [&] { return stopping_ || !holdGeo_; });
      response.status = geoStatus_;
      response.set_content(geoAnswer_, "application/json");
    });
    server_->Get("/brimple/config.json", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++configRequests_;
      configQueries_.push_back(request.params);
      response.set_content(configDocument_, "application/json");
    });
    server_->set_keep_alive_max_count(1);
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TelemetryServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string Url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A held request is answered after this even if never released, so a
  // client that never gives up ends (and shows in AnsweredPosts()).
  static constexpr std::chrono::seconds kLongestHold{30};

  // Posts number 1..n (counting from the first) wait until ReleasePosts().
  void HoldPosts(std::size_t n) {
    std::lock_guard lock(mutex_);
    holdPostsUpTo_ = n;
  }
  void ReleasePosts() {
    {
      std::lock_guard lock(mutex_);
      holdPostsUpTo_ = 0;
    }
    changed_.notify_all();
  }
  // Country lookups wait until released.
  void HoldGeo(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holdGeo_ = hold;
    }
    changed_.notify_all();
  }
  void AnswerPostsWith(std::string body) {
    std::lock_guard lock(mutex_);
    postAnswer_ = std::move(body);
  }
  // The next posts get these answers, one each, in order; then the usual one.
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  void ScriptPostAnswers(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(answers);
  }
  void AnswerGeoWith(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    geoAnswer_ = std::move(body);
    geoStatus_ = status;
  }
  void ServeConfig(std::string document) {
    std::lock_guard lock(mutex_);
    configDocument_ = std::move(document);
  }

  std::vector<std::string> RawPosts() const {
    std::lock_guard lock(mutex_);
    return rawPosts_;
  }
  // When each post arrived, taken before it is answered: a post sent in
  // answer to an earlier one arrives after that one's time.

  std::vector<std::string> ContentTypes() const {
    std::lock_guard lock(mutex_);
    return contentTypes_;
  }
  // Every batch received, parsed.
  std::vector<nlohmann::ordered_json> Posts() const {
    std::vector<nlohmann::ordered_json> out;
    for (const std::string& body : RawPosts()) out.push_back(nlohmann::ordered_json::parse(body));
    return out;
  }
  // Every beacon received, in order, with its "data" parsed into "data_json".
  std::vector<nlohmann::ordered_json> Beacons() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& post : Posts()) {
      for (auto beacon : post["beacons"]) {
        beacon["data_json"] = nlohmann::ordered_json::parse(beacon["data"].get<std::string>());
        out.push_back(std::move(beacon));
      }
    }
    return out;
  }
  // Posts answered so far (a held one once it is released).
  std::size_t AnsweredPosts() const {
    std::lock_guard lock(mutex_);
    return answeredPosts_;
  }
  int GeoRequests() const {
    std::lock_guard lock(mutex_);
    return geoRequests_;
  }
  // The query parameters of each configuration request, in order.
  std::vector<httplib::Params> ConfigQueries() const {
    std::lock_guard lock(mutex_);
    return configQueries_;
  }
  int ConfigRequests() const {
    std::lock_guard lock(mutex_);
    return configRequests_;
  }
  // Blocks until at least n posts have arrived (false after `limit`).
  bool WaitForPosts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return rawPosts_.size() >= n; });
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t holdPostsUpTo_ = 0;
  bool holdGeo_ = false;
  std::vector<std::string> rawPosts_;
  std::vector<std::string> contentTypes_;
  std::size_t answeredPosts_ = 0;
  std::string postAnswer_ = "{}";
  std::vector<Answer> scripted_;
  std::string geoAnswer_ = R"({"cc":"DE"})";
  int geoStatus_ = 200;
  std::string configDocument_ = "{}";
  int geoRequests_ = 0;
  int configRequests_ = 0;
  std::vector<httplib::Params> configQueries_;
};

}  // namespace testsupport
