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

#include "engine/core/Log.h"
#include "tools/devserver/BoundedTaskQueue.h"
#include "tools/devserver/DashboardPage.h"
#include "tools/devserver/ExperimentReadout.h"

namespace devserver {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Members in the order written: {"stored":N,"duplicates":M} reads as documented.
void Json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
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
  const std::string raw = req.get_param_value(key);
  std::string out;
  for (std::size_t i = 0; i < raw.size() && out.size() < kMaxBytes;) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= raw.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      // No overlong forms, surrogates or values past U+10FFFF.
      const auto c1 = static_cast<unsigned char>(raw[i + 1]);
      valid = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
                (c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90));
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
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

// Connections waiting for a worker before the accepting thread waits too.
constexpr std::size_t kMaxQueuedConnections = 256;

// SO_REUSEADDR alone lets a restarted server bind while connections of the
// last one linger in TIME_WAIT, but never beside a server that listens.
// SO_REUSEPORT (asked for) lets several listen together, the kernel
// spreading the connections between them.
void SetListenOptions(int socket, bool reusePort) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (reusePort) setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
}

// Why binding `host`:`port` fails, found by trying it with a socket of our
// own: the server's library answers only that it failed.
std::string WhyBindFails(const std::string& host, int port, bool reusePort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    return std::string("the address cannot be resolved: ") + gai_strerror(rc);
  }
  std::string why = "no address to bind";
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s < 0) continue;
    SetListenOptions(s, reusePort);
    const bool bound = bind(s, a->ai_addr, a->ai_addrlen) == 0;
    const int error = errno;
    close(s);
    if (bound) {
      why = "the port could not be opened";
      continue;
    }
    why = error == EADDRINUSE      ? std::string(reusePort ? "the port is in use by a server that does not share it"
                                                           : "the port is in use (collectors that should share it"
                                                             " each start with --reuse-port)")
          : error == EADDRNOTAVAIL ? std::string("not an address of this machine")
          : error == EACCES        ? std::string("permission denied (ports below 1024 need privileges)")
                                   : std::string(std::strerror(error));
    break;
  }
  freeaddrinfo(found);
  return why;
}

// A Content-Length the body can be read by: digits only, within 64 bits.
bool IsReadableLength(const std::string& value) {
  if (value.empty() || value.size() > 19) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

DevServer::DevServer(Settings settings) : settings_(std::move(settings)) {
  if (!settings_.config || !settings_.store) throw std::invalid_argument("DevServer needs a config and a store");
  server_.set_payload_max_length(kMaxBodyBytes);
  // Slow or idle clients give their worker back after a few seconds.
  server_.set_read_timeout(std::chrono::seconds(5));
  server_.set_write_timeout(std::chrono::seconds(5));
  server_.set_keep_alive_timeout(5);
  server_.set_tcp_nodelay(true);
  const std::size_t threads = std::max<std::size_t>(16, std::thread::hardware_concurrency());
  server_.new_task_queue = [threads] { return new BoundedTaskQueue(threads, kMaxQueuedConnections); };
  // Called for the socket being bound (the server's library then listens
  // with a backlog of its own, which Bind() raises).
  server_.set_socket_options([this](int socket) {
    SetListenOptions(socket, settings_.reusePort);
    listenSocket_ = socket;
  });
  Routes();
}

DevServer::~DevServer() {
  Stop();
  if (thread_.joinable()) thread_.join();
  // A socket that was bound but never served: the HTTP library closes only
  // the one it listened on.
  if (!served_ && listenSocket_ >= 0) ::close(listenSocket_);
}

std::string DevServer::Url(const std::string& path) const {
  return "http://" + settings_.bind + ":" + std::to_string(port_) + path;
}

int DevServer::Bind() {
  if (settings_.port == 0) {
    port_ = server_.bind_to_any_port(settings_.bind);
  } else {
    port_ = server_.bind_to_port(settings_.bind, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    listenSocket_ = -1;  // closed by the library already
    throw std::runtime_error("cannot listen on " + settings_.bind + ":" + std::to_string(settings_.port) + ": " +
                             WhyBindFails(settings_.bind, settings_.port, settings_.reusePort));
  }
  // listen() again on a listening socket only sets its backlog.
  int listening = 0;
  socklen_t size = sizeof listening;
  if (listenSocket_ < 0 || getsockopt(listenSocket_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      !listening || listen(listenSocket_, kListenBacklog) != 0) {
    engine::Log::Warning("the listen backlog stays at the HTTP library's default: a burst of connections may wait");
  }
  return port_;
}

void DevServer::Run() {
  running_ = true;
  if (!stopRequested_) {
    served_ = true;
    server_.listen_after_bind();
  }
  running_ = false;
}

void DevServer::Start() {
  Bind();
  thread_ = std::thread([this] { Run(); });
  while (!server_.is_running() && !stopRequested_) std::this_thread::yield();
}

void DevServer::Stop() {
  stopRequested_ = true;
  // stop() only acts once the server listens; Run() may be just starting.
  while (running_) {
    server_.stop();
    if (running_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void DevServer::Routes() {
  // Before any body is read: a length that cannot be read is refused at
  // once, instead of the body being waited for. The answer asks the client
  // to close the connection, as what follows the headers cannot be told
  // from the next request.
  server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    bool readable = true;
    for (std::size_t i = 0; i < lengths && readable; ++i) {
      const std::string value = req.get_header_value("Content-Length", i);
      readable = IsReadableLength(value) && value == req.get_header_value("Content-Length", 0);
    }
    if (readable) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Connection", "close");
    JsonError(res, 400, "the Content-Length is not a length in bytes");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Get("/brimple/config.json", [this](const auto& req, auto& res) { ServeConfig(req, res); });
  server_.Post("/p1", [this](const auto& req, auto& res) { Collect(req, res); });
  server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    Json(res, 200, {{"cc", settings_.country}});
  });
  server_.Get("/dashboard", [this](const auto& req, auto& res) { ServeDashboard(req, res); });
  server_.Get("/api/experiments", [this](const auto& req, auto& res) { ServeExperiments(req, res); });
  server_.Get("/dashboard.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(DashboardScript(), "text/javascript; charset=utf-8");
  });
  // A known path asked with the wrong method says which one it takes.
  const auto wrongMethod = [](const char* allowed) {
    return [allowed](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", allowed);
      JsonError(res, 405, std::string("this endpoint takes ") + allowed);
    };
  };
  server_.Post("/brimple/config.json", wrongMethod("GET"));
  server_.Get("/p1", wrongMethod("POST"));
  server_.Post("/", wrongMethod("GET"));
  server_.Post("/dashboard", wrongMethod("GET"));
  server_.Post("/api/experiments", wrongMethod("GET"));
  // Every refusal (unknown path, body too large, …) answers JSON, which is
  // what the game parses.
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* reason = res.status == 413   ? "the body is larger than 5 MB"
                         : res.status == 404 ? "no such endpoint"
                         : res.status == 405 ? "method not allowed"
                                             : "bad request";
    JsonError(res, res.status, reason);
  });
  server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr e) {
    std::string what = "unknown error";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    engine::Log::Error("request " + req.method + " " + req.path + " failed: " + what);
    JsonError(res, 500, "internal error");
  });
}

void DevServer::ServeConfig(const httplib::Request& req, httplib::Response& res) {
  const ConfigDocument::Served served = settings_.config->Current();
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
    batch = ParseBeaconBatch(req.body);
  } catch (const BatchFormatError& e) {
    ++refusedBatches_;
    engine::Log::Warning(std::string("refused a beacon batch from ") + req.remote_addr + ": " + e.what());
    JsonError(res, 400, e.what());
    return;
  }
  StoreResult result;
  try {
    result = settings_.store->StoreBatch(batch, NowMs());
  } catch (const std::exception& e) {
    ++refusedBatches_;
    engine::Log::Error(std::string("cannot store a beacon batch: ") + e.what());
    JsonError(res, 500, "the batch could not be stored");
    return;
  }
  ++acceptedBatches_;
  engine::Log::Debug("stored " + std::to_string(result.stored) + " beacons from " + batch.common.hostname +
                     (result.duplicates ? " (" + std::to_string(result.duplicates) + " duplicates)" : ""));
  // A batch stored before (a retry whose answer was lost) is delivered all
  // the same: 200, with nothing new stored.
  Json(res, 200, {{"stored", result.stored}, {"duplicates", result.duplicates}});
}

void DevServer::ServeDashboard(const httplib::Request& req, httplib::Response& res) {
  DashboardData data = settings_.store->QueryDashboard(NowMs());
  data.experimentReadout = ReadExperiments();
  const bool mainOnly = req.get_param_value("part") == "main";
  res.set_header("Content-Security-Policy", DashboardContentPolicy());
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_content(mainOnly ? RenderDashboardMain(data) : RenderDashboardPage(data), "text/html; charset=utf-8");
}

std::vector<ExperimentReadout> DevServer::ReadExperiments() {
  const auto settings = settings_.config->Current().settings;
  return BuildExperimentReadout(settings_.store->ExperimentAggregates(), settings ? *settings : zembra::ConfigSettings{});
}

void DevServer::ServeExperiments(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  Json(res, 200, ExperimentReadoutJson(ReadExperiments()));
}

}  // namespace devserver
