#include "tools/devserver/DevServerOptions.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

#include "tools/devserver/config/ConfigCatalog.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw OptionsError{message}; }

}  // namespace

DevServerOptions ParseDevServerOptions(const std::vector<std::string>& args) {
  DevServerOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> value;
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
    }
    if (option == "--help" || option == "-h") {
      o.help = true;
      continue;
    }
    if (option == "--reuse-port") {
      if (value) Fail("option --reuse-port takes no value");
      o.reusePort = true;
      continue;
    }
    if (option == "--dashboard-token" || option == "--token") {
      Fail("the dashboard token is never given on the command line, where every user can read it:"
           " set BRIMPLE_DASHBOARD_TOKEN or give --dashboard-token-file FILE");
    }
    static const char* const kValued[] = {"--port",    "--bind",      "--config",    "--app", "--config-dir",
                                          "--db",      "--country",   "--log-level",
                                          "--dashboard-token-file", "--max-connections-per-address",
                                          "--trusted-proxy", "--sequential-tuning"};
    bool known = false;
    for (const char* name : kValued) known = known || option == name;
    if (!known) Fail("unknown option '" + option + "' (see --help)");
    if (!value) {
      if (i + 1 >= args.size()) Fail("option " + option + " needs a value");
      value = args[++i];
    }
    const std::string& v = *value;
    if (option == "--port") {
      int port = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535) {
        Fail("option --port: '" + v + "' is not a port number from 0 to 65535");
      }
      o.port = port;
    } else if (option == "--max-connections-per-address") {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n > 100000) {
        Fail("option --max-connections-per-address: '" + v + "' is not a number from 0 (no limit) to 100000");
      }
      o.maxConnectionsPerAddress = n;
    } else if (option == "--sequential-tuning") {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n < 10 || n > 100000000) {
        Fail("option --sequential-tuning: '" + v + "' is not a number of devices from 10 to 100000000");
      }
      o.sequentialTuning = static_cast<double>(n);
    } else if (option == "--trusted-proxy") {
      in6_addr v6{};
      in_addr v4{};
      if (inet_pton(AF_INET, v.c_str(), &v4) != 1 && inet_pton(AF_INET6, v.c_str(), &v6) != 1) {
        Fail("option --trusted-proxy: '" + v + "' is not an IP address");
      }
      o.trustedProxies.push_back(v);
    } else if (option == "--bind") {
      if (v.empty()) Fail("option --bind needs an address");
      o.bind = v;
    } else if (option == "--config") {
      if (v.empty()) Fail("option --config needs a file");
      o.config = v;
    } else if (option == "--app") {
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) Fail("option --app needs NAME=FILE");
      const std::string name = v.substr(0, eq);
      if (!ConfigCatalog::IsAppName(name)) {
        Fail("option --app: '" + name + "' is not an app name (letters, digits, '-', '_', '.')");
      }
      o.apps.emplace_back(name, v.substr(eq + 1));
    } else if (option == "--config-dir") {
      if (v.empty()) Fail("option --config-dir needs a folder");
      o.configDirs.push_back(v);
    } else if (option == "--db") {
      if (v.empty()) Fail("option --db needs a file or a postgresql:// address");
      o.db = v;
    } else if (option == "--dashboard-token-file") {
      if (v.empty()) Fail("option --dashboard-token-file needs a file");
      o.dashboardTokenFile = v;
    } else if (option == "--country") {
      if (v.size() != 2 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
          !std::isalpha(static_cast<unsigned char>(v[1]))) {
        Fail("option --country: '" + v + "' is not a two-letter country code");
      }
      o.country = {static_cast<char>(std::toupper(static_cast<unsigned char>(v[0]))),
                   static_cast<char>(std::toupper(static_cast<unsigned char>(v[1])))};
    } else {
      engine::LogLevel level;
      if (!engine::ParseLogLevel(v, level)) {
        Fail("option --log-level: '" + v + "' is not one of debug, info, warning, error, none");
      }
      o.logLevel = v;
    }
  }
  return o;
}

std::string DevServerHelp() {
  return R"(Usage: brimple-devserver [options]

The studio's development backend: serves each game's configuration, collects
its beacons, answers its country lookup and shows a dashboard of what happened.

  GET  /APP/config.json       the settings document of the game APP (--app, --config-dir),
                              re-read when it changes
  POST /p1                    beacon batches, stored one row per beacon: {"stored":N,"duplicates":M}
  GET  /                      the country: {"cc":"XX"}
  GET  /dashboard             the dashboard, in a browser
  GET  /api/experiments       the experiment readout as JSON: arms, metrics, tests, split check
  GET  /healthz               200 while the database answers, else 503
  GET  /metrics               counters in the Prometheus text format

Options:
  --port N            port to listen on (default 8080; 0 picks a free one)
  --bind ADDRESS      address to listen on (default 127.0.0.1, this machine only)
  --app NAME=FILE     serve FILE as /NAME/config.json; may be repeated
  --config-dir DIR    serve each DIR/NAME.json as /NAME/config.json (a file added later is
                      served without a restart); may be repeated
  --config FILE       the same as --app brimple=FILE
                      Without any of the three: the documents shipped with the program
                      (share/brimple-devserver/apps: brimple, hello-zembralib).
  --db FILE|URI       SQLite file (default devserver.sqlite in the backend's own data folder:
                      $BRIMPLE_DEVSERVER_DATA_DIR, else $XDG_DATA_HOME/brimple-devserver, else
                      ~/.local/share/brimple-devserver; one an earlier version left in the
                      game's data folder is moved there on the first start),
                      or postgresql://user[:password]@host[:port]/database for PostgreSQL
  --country CC        country code the lookup answers (default XX, unknown)
  --log-level LEVEL   debug, info, warning, error or none (default info)
  --reuse-port        share the port with other brimple-devserver processes started with
                      --reuse-port too (SO_REUSEPORT: the kernel spreads connections between
                      them; give them all one PostgreSQL --db). Without it, a port in use
                      is an error (exit 1).
  --dashboard-token-file FILE
                      the token the dashboard, /api/... and /metrics need when --bind is not
                      a loopback address (else $BRIMPLE_DASHBOARD_TOKEN; without either the
                      server does not start there); at least 16 characters, e.g. from
                      `openssl rand -hex 16`. A browser opens /dashboard?token=TOKEN
                      once and keeps it in a cookie; scripts send Authorization: Bearer TOKEN.
  --max-connections-per-address N
                      connections one client address may hold open at once (default 64);
                      past it a new one is answered 503 and closed. 0: no limit, for a
                      collector behind a TCP balancer, where every connection comes from it
  --trusted-proxy ADDRESS
                      a proxy (HTTP, adding X-Forwarded-For) whose connections count under
                      the client address it names instead of its own; may be repeated
  --sequential-tuning N
                      the devices (both arms together) at which the experiment readout's
                      always-valid intervals are narrowest (default 5000; see the README)
  --help              this text

Each beacon is stored once, keyed by its installation (the commons' hostname) and
its record_num: a batch posted again is answered 200 {"stored":0,"duplicates":N}.

Stops on Ctrl+C (SIGINT) or SIGTERM once every batch it accepted is committed.
)";
}

}  // namespace devserver
