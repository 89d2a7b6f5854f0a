/*
 * Serves the telemetry endpoints from one listening socket: it stores posted beacon batches, hands
 * out settings documents per app, and renders the dashboard, experiment, health and metrics
 * answers. Bind opens the socket and gives it to an HttpFront whose callback is Dispatch; Run then
 * drives that front, on the caller's thread or on the one Start creates. Dispatch decides access
 * first, then consults the route table that the constructor filled, and then tries the per-app
 * settings path. The handlers share settings_ and metrics_, and Refused counts and logs requests
 * turned away. front_ is reached from several threads, so it is read and replaced under
 * frontMutex_.
 */
#include "tools/devserver/DevServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Log.h"
#include "tools/devserver/http/DashboardAccess.h"
#include "tools/devserver/dashboard/DashboardPage.h"
#include "tools/devserver/readout/ExperimentReadout.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

// DELETE kInstallationsPath + <hostname>: one installation out of the store.
constexpr const char* kInstallationsPath = "/api/installations/";

// Wall-clock milliseconds since the Unix epoch. The value can step back when the system clock is
// set, so it is not for measuring durations.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Members in the order written: {"stored":N,"duplicates":M} reads as documented.
void Json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  // dump() in its default mode throws on a string that is not valid UTF-8; within a routed
  // handler, Dispatch turns that into a 500.
  res.set_content(body.dump(), "application/json");
}

void JsonError(httplib::Response& res, int status, const std::string& message) {
  Json(res, status, {{"error", message}});
}

// A query value as it may appear in the log and the database: valid UTF-8
// (what PostgreSQL accepts as text) of at most 200 bytes, with every control
// character and every byte that is not part of a valid sequence shown as
// '?', so no forged log lines either.
std::string QueryValue(const httplib::Request& req, const char* key) {
  constexpr std::size_t kMaxBytes = 200;
  // A missing parameter reads as an empty string, so the result is then empty too, not an error.
  const std::string raw = req.get_param_value(key);
  std::string out;
  for (std::size_t i = 0; i < raw.size() && out.size() < kMaxBytes;) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4
    // is 0xE, so three. A stray continuation byte such as 0x80 matches nothing and gets 0, which
    // is invalid.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= raw.size();
    // Continuation bytes must look like 10xxxxxx. The length test above has already shown that
    // raw[i + k] lies inside the string.
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      // No overlong forms, surrogates or values past U+10FFFF.
      const auto c1 = static_cast<unsigned char>(raw[i + 1]);
      // The second byte settles the borderline lead bytes: E0 80 AF, an overlong '/', fails
      // because 0x80 < 0xA0, and ED A0 80, the surrogate U+D800, fails because 0xA0 >= 0xA0.
      valid = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
                (c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90));
    }
    if (!valid) {
      out += '?';
      // Only the bad lead byte is skipped, so reading resumes at the very next one: the bytes E2
      // 41 42 come out as "?AB".
      ++i;
      continue;
    }
    // Ends early instead of cutting a character in half: with 199 bytes written, a two-byte
    // character would make 201, so the result stays at 199.
    if (out.size() + length > kMaxBytes) break;
    if (length == 1 && (c < 0x20 || c == 0x7f)) {
      out += '?';
    } else {
      out.append(raw, i, length);
    }
    i += length;
  }
  return out;
}

// SO_REUSEADDR alone lets a restarted server bind while connections of the
// last one linger in TIME_WAIT, but never beside a server that listens.
// SO_REUSEPORT (asked for) lets several listen together, the kernel
// spreading the connections between them.
void SetListenOptions(int socket, bool reusePort) {
  const int yes = 1;
  // The kernel looks at these options when the socket is bound, so they must be set before bind().
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (reusePort) setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
}

std::string WhyNot(int error, bool reusePort) {
  return error == EADDRINUSE      ? std::string(reusePort ? "the port is in use by a server that does not share it"
                                                          : "the port is in use (collectors that should share it"
                                                            " each start with --reuse-port)")
         : error == EADDRNOTAVAIL ? std::string("not an address of this machine")
         : error == EACCES        ? std::string("permission denied (ports below 1024 need privileges)")
                                  : std::string(std::strerror(error));
}

// A socket bound to `host`:`port` and listening with our backlog, or an
// exception saying in one line why there is none.
int ListenOn(const std::string& host, int port, bool reusePort) {
  const std::string where = "cannot listen on " + host + ":" + std::to_string(port) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // getaddrinfo reports through its return value, with its own codes, hence gai_strerror and not
  // strerror. On failure there is no list to free.
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error(where + "the address cannot be resolved: " + gai_strerror(rc));
  }
  // Holds the reason of the latest bind or listen failure; this first text survives only if no
  // address got that far.
  std::string why = "no address to bind";
  int listening = -1;
  // Stops at the first address that works, so a name resolving to both an IPv6 and an IPv4 address
  // listens on just one of them.
  for (addrinfo* a = found; a && listening < 0; a = a->ai_next) {
    // SOCK_CLOEXEC keeps the socket from being inherited by a program this process might execute,
    // which would hold the port open.
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    SetListenOptions(s, reusePort);
    if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, kListenBacklog) == 0) {
      listening = s;
    } else {
      // errno is read before close(), which may overwrite it.
      why = WhyNot(errno, reusePort);
      close(s);
    }
  }
  // Freed before the throw below, so a failed start does not leak the list.
  freeaddrinfo(found);
  if (listening < 0) throw std::runtime_error(where + why);
  return listening;
}

// Asks the kernel for the port actually bound, which differs from the requested one when that was
// 0. Returns -1 if the socket's address cannot be read.
int PortOf(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

// Takes the app name out of "/<app>/config.json", or gives nullopt. "/game/config.json" has 17
// characters and the suffix 12, so substr(1, 4) yields "game". The length test demands at least
// one character of name; which names are acceptable is left to ConfigCatalog::IsAppName.
std::optional<std::string> ConfigAppOf(const std::string& path) {
  static constexpr std::string_view kSuffix = "/config.json";
  if (path.size() <= kSuffix.size() + 1 || path[0] != '/' || !path.ends_with(kSuffix)) return std::nullopt;
  std::string app = path.substr(1, path.size() - 1 - kSuffix.size());
  if (!ConfigCatalog::IsAppName(app)) return std::nullopt;
  return app;
}

// An exact method and path wins over a prefix, and among prefixes the first match in table order
// wins. The path must be longer than the prefix, so a bare "/api/installations/" finds nothing.
// The result points into the table, so it must not outlive a change to it.
const RouteTable::Handler* RouteTable::Find(const httplib::Request& req) const {
  if (const auto it = routes_.find({req.method, req.path}); it != routes_.end()) return &it->second;
  for (const auto& [key, handler] : prefixes_) {
    const auto& [method, prefix] = key;
    if (method == req.method && req.path.size() > prefix.size() && req.path.compare(0, prefix.size(), prefix) == 0) {
      return &handler;
    }
  }
  return nullptr;
}

// Throws when the config or store is absent, or when the address is not loopback and no dashboard
// token is set. Admitted relies on both the loopback_ flag and that token rule, so neither may be
// relaxed alone. A token given for a loopback address is still checked, although Admitted will not
// ask for it.
DevServer::DevServer(Settings settings) : settings_(std::move(settings)) {
  if (!settings_.config || !settings_.store) throw std::invalid_argument("DevServer needs a config and a store");
  loopback_ = IsLoopbackAddress(settings_.bind);
  if (!loopback_ && settings_.dashboardToken.empty()) {
    throw std::runtime_error("listening on " + settings_.bind +
                             " needs a dashboard token: set BRIMPLE_DASHBOARD_TOKEN or give --dashboard-token-file FILE");
  }
  if (!settings_.dashboardToken.empty()) CheckToken(settings_.dashboardToken, "the dashboard token");
  Routes();
}

// The thread runs code that uses this object, so it is stopped and joined before any member goes;
// destroying a joinable std::thread would also terminate the process.
DevServer::~DevServer() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

// Needs Bind to have run first, because port_ is the port the socket really got, not the one in
// the settings.
std::string DevServer::Url(const std::string& path) const {
  return "http://" + settings_.bind + ":" + std::to_string(port_) + path;
}

// Opens the socket, builds the front around it and returns the real port. An address that cannot
// be had throws here, before the front exists.
int DevServer::Bind() {
  const int socket = ListenOn(settings_.bind, settings_.port, settings_.reusePort);
  port_ = PortOf(socket);
  HttpFront::Limits limits;
  limits.maxBodyBytes = kMaxBodyBytes;
  limits.requestTimeout = settings_.requestTimeout;
  limits.maxConnections = settings_.maxConnections;
  limits.maxPerAddress = settings_.maxConnectionsPerAddress;
  limits.trustedProxies = settings_.trustedProxies;
  limits.maxConnectionAge = settings_.connectionLifetime;
  limits.maxReceivingBytes = settings_.maxReceivingBytes;
  // Workers only ever run handlers on whole requests, so a few per core
  // keep the database busy without holding a slow client each.
  limits.workers = std::max<std::size_t>(16, std::thread::hardware_concurrency());
  auto front = std::make_unique<HttpFront>(socket, limits,
                                           [this](const auto& req, auto& res) { Dispatch(req, res); });
  // The front's own refusals arrive without a method or path; the empty strings make Refused leave
  // both out of its line.
  front->OnRefusal([this](int status, const char* code, const std::string& reason, const std::string& remote) {
    Refused(status, code, reason, remote, "", "");
  });
  front->OnAnswer([this](int, std::chrono::nanoseconds elapsed) { metrics_.Answered(elapsed); });
  // The lock covers only the publishing of the finished front, which Run, Stop and the metrics
  // route read under the same mutex.
  std::lock_guard lock(frontMutex_);
  front_ = std::move(front);
  return port_;
}

void DevServer::Run() {
  HttpFront* front = nullptr;
  {
    // Only the pointer is fetched under the lock. Holding it while the front runs would block
    // Stop, which needs the same mutex to end that run.
    std::lock_guard lock(frontMutex_);
    front = front_.get();
  }
  // Does nothing without an earlier Bind, or when Stop came first.
  if (front && !stopRequested_) front->Run();
}

// Bind runs on the caller's thread, so its exception reaches the caller and the port is known on
// return; thrown on the new thread, it would terminate the process.
void DevServer::Start() {
  Bind();
  thread_ = std::thread([this] { Run(); });
}

// The flag is set before the lock is taken, so a Run that has not yet begun sees it and returns.
// Nothing here clears it again, so a stopped server does not restart.
void DevServer::Stop() {
  stopRequested_ = true;
  std::lock_guard lock(frontMutex_);
  if (front_) front_->Stop();
}

// Fills the table once, from the constructor; Find later reads it without a lock, so routes must
// not be added while requests are being served.
void DevServer::Routes() {
  server_.Post("/p1", [this](const auto& req, auto& res) { Collect(req, res); });
  server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    Json(res, 200, {{"cc", settings_.country}});
  });
  server_.Get("/dashboard", [this](const auto& req, auto& res) { ServeDashboard(req, res); });
  server_.Get("/api/experiments", [this](const auto& req, auto& res) { ServeExperiments(req, res); });
  server_.Under("DELETE", kInstallationsPath, [this](const auto& req, auto& res) { DeleteInstallation(req, res); });
  server_.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) { ServeHealth(res); });
  server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    std::size_t open = 0;
    {
      std::lock_guard lock(frontMutex_);
      // Before Bind there is no front, and the count stays 0. The lock is released before the text
      // is rendered.
      if (front_) open = front_->openConnections();
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(metrics_.Render(open), "text/plain; version=0.0.4; charset=utf-8");
  });
  server_.Get("/dashboard.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(DashboardScript(), "text/javascript; charset=utf-8");
  });
  // A known path asked with the wrong method says which one it takes.
  const auto wrongMethod = [this](const char* allowed) {
    // The inner handler keeps the bare pointer, so `allowed` must outlive the table; the callers
    // pass string literals.
    return [this, allowed](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Allow", allowed);
      JsonError(res, 405, std::string("this endpoint takes ") + allowed);
      Refused(405, "wrong_method", std::string("this endpoint takes ") + allowed, req.remote_addr, req.method,
              req.path);
    };
  };
  // Only the pairs listed here answer 405. Another method on these paths, such as PUT on "/p1",
  // finds no handler and ends as a 404 in Dispatch.
  server_.Get("/p1", wrongMethod("POST"));
  server_.Post("/", wrongMethod("GET"));
  server_.Post("/dashboard", wrongMethod("GET"));
  server_.Post("/api/experiments", wrongMethod("GET"));
  for (const char* method : {"GET", "POST"}) server_.Under(method, kInstallationsPath, wrongMethod("DELETE"));
}

// Access is decided before any lookup, so no handler runs for a request that Admitted turned away;
// the 401 is already in the response by then.
void DevServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  if (!Admitted(req, res)) return;
  const RouteTable::Handler* handler = server_.Find(req);
  if (!handler) {
    // Settings paths contain the app's name, so they are recognised by shape, and only after the
    // fixed routes have had their chance.
    if (const auto app = ConfigAppOf(req.path)) {
      if (req.method == "GET") {
        ServeConfig(req, res, *app);
      } else {
        res.set_header("Allow", "GET");
        JsonError(res, 405, "this endpoint takes GET");
        Refused(405, "wrong_method", "this endpoint takes GET", req.remote_addr, req.method, req.path);
      }
      return;
    }
    JsonError(res, 404, "no such endpoint");
    Refused(404, "not_found", "no such endpoint", req.remote_addr, req.method, req.path);
    return;
  }
  try {
    (*handler)(req, res);
  } catch (const std::exception& e) {
    engine::Log::Error("request " + req.method + " " + req.path + " failed: " + e.what());
    // The handler may have set headers or content before it threw; a fresh response keeps them out
    // of the 500. The cause goes to the log, not to the client.
    res = httplib::Response();
    JsonError(res, 500, "internal error");
  }
}

void DevServer::ServeConfig(const httplib::Request& req, httplib::Response& res, const std::string& app) {
  const std::shared_ptr<ConfigDocument> document = settings_.config->Find(app);
  if (!document) {
    JsonError(res, 404, "no settings document for the app " + app);
    Refused(404, "not_found", "no settings document for the app " + app, req.remote_addr, req.method, req.path);
    return;
  }
  // Taken once, so the version logged and recorded is that of the text sent, even if the file
  // changes meanwhile.
  const ConfigDocument::Served served = document->Current();
  // The values are positional and must follow the member order of ConfigRequest. The query values
  // go through QueryValue because they reach both the log and the store.
  ConfigRequest request{NowMs(),          QueryValue(req, "device_id"),   QueryValue(req, "system"),
                        QueryValue(req, "env"), QueryValue(req, "app_version"), served.version};
  engine::Log::Info("config request: device_id=" + request.device_id + " system=" + request.system +
                    " env=" + request.env + " app_version=" + request.app_version + " -> version " +
                    served.version);
  try {
    settings_.store->StoreConfigRequest(request);
  } catch (const std::exception& e) {
    // The game still gets its document; only the dashboard misses a count.
    engine::Log::Error(std::string("cannot record a config request: ") + e.what());
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(*served.text, "application/json");
}

void DevServer::Collect(const httplib::Request& req, httplib::Response& res) {
  BeaconBatch batch;
  try {
    // Only a format error becomes a 400 with its reason; any other exception passes on to Dispatch
    // and ends as a 500.
    batch = ParseBeaconBatch(req.body, settings_.batchLimits);
  } catch (const BatchFormatError& e) {
    Refused(400, "invalid_batch", e.what(), req.remote_addr, req.method, req.path);
    JsonError(res, 400, e.what());
    return;
  }
  StoreResult result;
  try {
    result = settings_.store->StoreBatch(batch, NowMs());
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("cannot store a beacon batch: ") + e.what());
    // The log line above has the actual cause; the refusal and the client get only this general
    // text.
    Refused(500, "store_failed", "the batch could not be stored", req.remote_addr, req.method, req.path);
    JsonError(res, 500, "the batch could not be stored");
    return;
  }
  // Counted only once the store has accepted the batch, so failed attempts do not show up as
  // stored beacons.
  metrics_.BatchStored(result.stored, result.duplicates);
  engine::Log::Debug("stored " + std::to_string(result.stored) + " beacons from " + batch.common.hostname +
                     (result.duplicates ? " (" + std::to_string(result.duplicates) + " duplicates)" : ""));
  // A batch stored before (a retry whose answer was lost) is delivered all
  // the same: 200, with nothing new stored.
  Json(res, 200, {{"stored", result.stored}, {"duplicates", result.duplicates}});
}

void DevServer::ServeDashboard(const httplib::Request& req, httplib::Response& res) {
  // One roll-up and one read for the whole page, the readout included.
  DashboardData data = settings_.store->QueryDashboard(NowMs());
  data.experimentReadout = ReadExperiments(data.experimentAggregates);
  data.apps = settings_.config->Apps();
  data.experimentsPerBeacon = static_cast<std::int64_t>(settings_.batchLimits.experimentsPerBeacon);
  data.experimentTextBytes = static_cast<std::int64_t>(settings_.batchLimits.experimentTextBytes);
  // "part=main" asks for the main part alone; any other value, or none, gets the whole page.
  const bool mainOnly = req.get_param_value("part") == "main";
  res.set_header("Content-Security-Policy", DashboardContentPolicy());
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_content(mainOnly ? RenderDashboardMain(data) : RenderDashboardPage(data), "text/html; charset=utf-8");
}

// Shared by the dashboard and "/api/experiments", so both judge aggregates by the same merged
// settings.
std::vector<ExperimentReadout> DevServer::ReadExperiments(const std::vector<ExperimentAggregate>& aggregates) {
  return BuildExperimentReadout(aggregates, settings_.config->MergedSettings());
}

void DevServer::DeleteInstallation(const httplib::Request& req, httplib::Response& res) {
  // Everything after the prefix is the hostname: "/api/installations/abc" gives "abc". It cannot
  // be empty, since Find requires a path longer than the prefix.
  const std::string hostname = req.path.substr(std::string_view(kInstallationsPath).size());
  res.set_header("Cache-Control", "no-store");
  const std::optional<std::int64_t> deleted = settings_.store->DeleteInstallation(hostname);
  // nullopt means an unknown installation; a count of 0 is still a success and answers 200.
  if (!deleted) {
    JsonError(res, 404, "no such installation");
    return;
  }
  engine::Log::Info("deleted an installation on request: " + std::to_string(*deleted) + " beacons");
  Json(res, 200, {{"hostname", hostname}, {"deleted_beacons", *deleted}});
}

void DevServer::ServeExperiments(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  Json(res, 200, ExperimentReadoutJson(ReadExperiments(settings_.store->ExperimentAggregates())));
}

// Returns true if the request may go on; otherwise the 401 is already written and the refusal
// recorded. On a loopback address no token is asked for.
bool DevServer::Admitted(const httplib::Request& req, httplib::Response& res) {
  if (loopback_ || !NeedsDashboardToken(req.path)) return true;
  const auto presented = FindPresentedToken(req);
  if (presented && TokensEqual(settings_.dashboardToken, presented->token)) {
    // Only a token from the query is turned into a cookie; one presented another way is accepted
    // without setting anything.
    if (presented->from == "query") {
      // A browser shows the token once; from then on the cookie carries it,
      // out of the reach of the page's scripts.
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + presented->token +
                                       "; HttpOnly; SameSite=Strict; Path=/");
    }
    return true;
  }
  res.set_header("WWW-Authenticate", "Bearer realm=\"brimple-devserver\"");
  const char* detail = presented ? "the dashboard token is not the right one"
                                 : "this page needs the dashboard token (?token=… once, or Authorization: Bearer …)";
  JsonError(res, 401, detail);
  Refused(401, "unauthorized", detail, req.remote_addr, req.method, req.path);
  return false;
}

// Healthy means that the store answers a ping. A failure gives 503 and a warning, but does not
// pass through Refused and so is not counted as a refusal.
void DevServer::ServeHealth(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  try {
    settings_.store->Ping();
    Json(res, 200, {{"status", "ok"}});
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("health check: the database does not answer: ") + e.what());
    Json(res, 503, {{"status", "the database does not answer"}});
  }
}

// Counts the refusal under `reason` and writes one warning line. `reason` goes into the line
// unquoted, so it must be a plain fixed word; variable text belongs in `detail`. An empty `method`
// leaves out the path as well.
void DevServer::Refused(int status, const char* reason, const std::string& detail, const std::string& remote,
                        const std::string& method, const std::string& path) {
  metrics_.Refused(reason);
  // Values are JSON strings: quoted, with control characters and invalid
  // bytes escaped, so a hostile path cannot forge a line or a field.
  const auto quoted = [](const std::string& text) {
    // -1 keeps the output on one line, and the replace handler substitutes invalid bytes where the
    // default would throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string line = "refused status=" + std::to_string(status) + " reason=" + reason + " remote=" + quoted(remote);
  // The cut is at 200 bytes and may split a character; quoted() then replaces the broken end.
  if (!method.empty()) line += " method=" + quoted(method) + " path=" + quoted(path.substr(0, 200));
  line += " detail=" + quoted(detail);
  engine::Log::Warning(line);
}

}  // namespace devserver
