#pragma once
// The development backend's HTTP side: configuration, beacon collector,
// country lookup and dashboard. Requests are read whole by an event-driven
// front (HttpFront) and answered by its workers through the route table.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tools/devserver/store/BeaconStore.h"
#include "tools/devserver/config/ConfigCatalog.h"
#include "tools/devserver/readout/ExperimentReadout.h"
#include "tools/devserver/http/HttpFront.h"
#include "tools/devserver/http/ServiceMetrics.h"

namespace devserver {

// Bodies larger than this are refused (413) without being stored.
constexpr std::size_t kMaxBodyBytes = 5 * 1024 * 1024;
// Connections the kernel completes and keeps for us before we accept them:
// a burst of connects waits there instead of for a SYN retransmit (~1 s).
constexpr int kListenBacklog = 1024;

// The app of a configuration path ("/hello-zembralib/config.json" gives
// "hello-zembralib"); none for any other path.
std::optional<std::string> ConfigAppOf(const std::string& path);

// Handlers by method and path. A path that is not there is answered 404 by
// DevServer::Dispatch; a known path asked with the wrong method has a
// handler of its own that answers 405.
class RouteTable {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void Get(const std::string& path, Handler handler) { routes_[{"GET", path}] = std::move(handler); }
  void Post(const std::string& path, Handler handler) { routes_[{"POST", path}] = std::move(handler); }
  // Every path that starts with `prefix` and goes on past it ("/api/installations/<hostname>").
  void Under(const std::string& method, const std::string& prefix, Handler handler) {
    prefixes_[{method, prefix}] = std::move(handler);
  }
  // The handler for `req`, or null.
  const Handler* Find(const httplib::Request& req) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, Handler> prefixes_;
};

class DevServer {
 public:
  struct Settings {
    std::string bind = "127.0.0.1";
    int port = 8080;  // 0: any free port
    // The settings documents, by app: /<app>/config.json.
    std::shared_ptr<ConfigCatalog> config;
    std::shared_ptr<BeaconStore> store;
    std::string country = "XX";
    // Shares the port with other servers that ask for it too (SO_REUSEPORT);
    // without it a port in use is an error.
    bool reusePort = false;
    // How long a whole request may take to arrive, from its first byte.
    std::chrono::milliseconds requestTimeout{10000};
    // Connections open at once (reading, or being answered); more wait in
    // the listen backlog.
    std::size_t maxConnections = 512;
    // Connections one client address may hold at once (0: no limit), and
    // the proxies whose X-Forwarded-For names the client instead (see
    // HttpFront::Limits).
    std::size_t maxConnectionsPerAddress = 64;
    std::vector<std::string> trustedProxies{};
    // The bodies being received and answered at once, by their declared
    // lengths; past it a new one is answered 503 with Retry-After.
    std::size_t maxReceivingBytes = std::size_t{256} << 20;
    // How much of a beacon's experiments the readout takes (the beacon is
    // stored whole, the rest counted).
    BatchLimits batchLimits{};
    // How long a connection is kept open, however busy.
    std::chrono::milliseconds connectionLifetime{60000};
    // Needed off loopback for the dashboard, /api/… and /metrics (see
    // DashboardAccess.h); the server refuses to start there without one.
    std::string dashboardToken{};
  };

  // Throws std::runtime_error (one line) for an address other than loopback
  // without a dashboard token.
  explicit DevServer(Settings settings);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds the listening socket; throws std::runtime_error when it cannot
  // (one line saying why: the port is in use, the address is not this
  // machine's, …). Returns the port.
  int Bind();
  // Serves until Stop(); every request in flight has been answered (and its
  // batch committed) when it returns.
  void Run();
  // Bind() and Run() on a thread of the server's own.
  void Start();
  // Stops serving; callable from any thread, also before Run() began.
  void Stop();

  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  std::uint64_t acceptedBatches() const { return metrics_.batchesStored(); }
  std::uint64_t refusedBatches() const {
    return metrics_.refused("invalid_batch") + metrics_.refused("store_failed");
  }

 private:
  void Routes();
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void ServeConfig(const httplib::Request& req, httplib::Response& res, const std::string& app);
  void Collect(const httplib::Request& req, httplib::Response& res);
  void ServeDashboard(const httplib::Request& req, httplib::Response& res);
  void ServeExperiments(const httplib::Request& req, httplib::Response& res);
  void DeleteInstallation(const httplib::Request& req, httplib::Response& res);
  // The readout of `aggregates` under the settings served now.
  std::vector<ExperimentReadout> ReadExperiments(const std::vector<ExperimentAggregate>& aggregates);
  void ServeHealth(httplib::Response& res);
  // False (and `res` the refusal) when `req` needs the token and lacks it.
  bool Admitted(const httplib::Request& req, httplib::Response& res);
  // Counts a refusal and logs it as one line of key=value pairs.
  void Refused(int status, const char* reason, const std::string& detail, const std::string& remote,
               const std::string& method, const std::string& path);

  Settings settings_;
  bool loopback_ = true;
  RouteTable server_;  // the handlers the front's workers call
  int port_ = 0;
  std::unique_ptr<HttpFront> front_;  // made by Bind()
  std::mutex frontMutex_;
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
  ServiceMetrics metrics_;
};

}  // namespace devserver
