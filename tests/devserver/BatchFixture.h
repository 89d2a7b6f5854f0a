#pragma once
// Beacon batches built member by member as the game's sender writes them,
// a devserver running in the test's process, and direct looks into its
// SQLite file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/TempDir.h"
#include "tools/devserver/DevServer.h"

namespace devtest {

using ordered_json = nlohmann::ordered_json;

inline ordered_json Commons(const std::string& deviceId = "dev-1", std::int64_t runNum = 1,
                            const std::optional<std::string>& country = "DE") {
  ordered_json c;
  c["system"] = "brimple";
  c["component"] = "game";
  c["hostname"] = "Desktop__PC__" + deviceId;
  c["env"] = "dev";
  c["ver"] = "0.1.0";
  c["os_name"] = "Other";
  c["os_major"] = "Linux 6.1";
  c["ua_name"] = "LinuxPlayer";
  c["country"] = country ? ordered_json(*country) : ordered_json(nullptr);
  c["owner_company"] = "zembra";
  c["timezone_offset_min"] = 60;
  c["run_id"] = std::to_string(1700000000000 + runNum) + "__" + deviceId;
  c["run_num"] = runNum;
  return c;
}

struct BeaconSpec {
  std::string event = "app.keepalive";
  ordered_json data = ordered_json::object();
  std::int64_t record_num = 1;
  std::int64_t session_num = 1;
  std::optional<ordered_json> experiments = ordered_json{{"tapsleep_v1", "0.3"}};
  std::optional<ordered_json> fps_data = ordered_json{{"fps_avg", 60}, {"fps_duration", 1.5}};
  std::int64_t time_ms = -1;  // -1: now
};

// Whether a backend answers on `port` of 127.0.0.1 (its country lookup).
inline bool Answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  const auto r = client.Get("/");
  return r && r->status == 200;
}

inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline ordered_json Beacon(const BeaconSpec& s) {
  const std::int64_t t = s.time_ms < 0 ? NowMs() : s.time_ms;
  ordered_json b;
  b["level"] = "info";
  b["module"] = "default";
  b["event"] = s.event;
  b["data"] = s.data.dump();
  b["profiles"] = ordered_json{{"FetchGeo", {12, 1}}};
  b["experiments"] = s.experiments ? *s.experiments : ordered_json(nullptr);
  b["fps_data"] = s.fps_data ? *s.fps_data : ordered_json(nullptr);
  b["config_ver"] = "1.0.0";
  b["local_time"] = "12:00:00";
  b["local_date"] = "2026-12-24";
  b["record_num"] = s.record_num;
  b["time_ms"] = t;
  b["record_age_ms"] = 5000;
  b["session_num"] = s.session_num;
  b["session_ms"] = 1000;
  b["run_ms"] = 900;
  return b;
}

inline ordered_json BatchJson(const std::vector<ordered_json>& beacons, const ordered_json& commons = Commons()) {
  ordered_json doc;
  doc["beacons"] = beacons;
  doc["common"] = commons;
  doc["client_sending_time_ms"] = NowMs();
  return doc;
}

inline std::string Batch(const std::vector<BeaconSpec>& specs, const ordered_json& commons = Commons()) {
  std::vector<ordered_json> beacons;
  for (const auto& s : specs) beacons.push_back(Beacon(s));
  return BatchJson(beacons, commons).dump();
}

// Rows of every table of an SQLite database.
inline std::map<std::string, std::int64_t> TableCounts(const std::string& path) {
  std::map<std::string, std::int64_t> counts;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const auto& t : tables) {
    // Table names come from the database's own catalogue.
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM \"" + t + "\"").c_str(), -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) counts[t] = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return counts;
}

// One query on an SQLite file; each row's cells as text ("" for NULL).
inline std::vector<std::vector<std::string>> QueryRows(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* text = sqlite3_column_text(st, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Sends `request` as it is on a new connection to 127.0.0.1:`port` and
// answers the response: its head and as much body as its Content-Length
// says, or what came before the server closed, or before `wait` passed
// without a byte.
inline std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds wait) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval timeout{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    const auto complete = [&answer] {
      const auto head = answer.find("\r\n\r\n");
      if (head == std::string::npos) return false;
      std::smatch length;
      const std::string headers = answer.substr(0, head);
      if (!std::regex_search(headers, length, std::regex("\r\nContent-Length: *(\\d+)", std::regex::icase))) {
        return false;
      }
      return answer.size() >= head + 4 + std::stoul(length[1]);
    };
    for (ssize_t n; !complete() && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  return answer;
}

// GET /healthz until it answers other than `status`, for at most 30 s: the
// last such answer.
inline httplib::Result HealthOnceItIsNot(httplib::Client& client, int status) {
  httplib::Result answer = client.Get("/healthz");
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       answer && answer->status == status && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer = client.Get("/healthz");
  }
  return answer;
}

// The source tree: test programs set BRIMPLE_SOURCE_DIR at start; a
// benchmark falls back to the tree it was built from.
inline std::string SourceDir() {
  const char* dir = std::getenv("BRIMPLE_SOURCE_DIR");
  if (dir && *dir) return dir;
#ifdef BRIMPLE_SOURCE_DIR_FALLBACK
  return BRIMPLE_SOURCE_DIR_FALLBACK;
#else
  return ".";
#endif
}

// A devserver on a free loopback port with a copy of the game's default
// settings document, storing into `db` (a temporary SQLite file unless given).
class RunningDevServer {
 public:
  explicit RunningDevServer(const std::string& country = "XX", const std::string& db = "") {
    dir.Write("config.json", ReadFile(SourceDir() + "/assets/defaultConfig.json"));
    config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
    store = devserver::OpenBeaconStore(db.empty() ? dbPath() : db);
    devserver::DevServer::Settings settings{"127.0.0.1", 0, config, store, country};
    // Every client of these tests is 127.0.0.1, however many connections
    // it opens: no limit per address here.
    settings.maxConnectionsPerAddress = 0;
    server = std::make_unique<devserver::DevServer>(settings);
    server->Start();
  }
  ~RunningDevServer() { server->Stop(); }

  std::string dbPath() const { return (dir / "beacons.sqlite").string(); }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::TempDir dir;
  std::shared_ptr<devserver::ConfigCatalog> config;
  std::shared_ptr<devserver::BeaconStore> store;
  std::unique_ptr<devserver::DevServer> server;
};

}  // namespace devtest
