// brimple-devserver: the studio's development backend on one machine.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/DataFolder.h"
#include "tools/devserver/http/DashboardAccess.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/DevServerOptions.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "brimple-devserver: %s\n", message.c_str());
  return 1;
}

// The game's default settings document: the one in the source tree the
// program was built from, so that an edit there is served at once; else the
// copy the build put next to the program.
std::filesystem::path DefaultConfigPath() {
  std::error_code ec;
  const auto source = std::filesystem::path(BRIMPLE_SOURCE_ASSETS) / "defaultConfig.json";
  if (std::filesystem::exists(source, ec)) return source;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()) / "assets" / "defaultConfig.json";
}

}  // namespace

int main(int argc, char** argv) {
  devserver::DevServerOptions options;
  try {
    options = devserver::ParseDevServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const devserver::OptionsError& e) {
    std::fprintf(stderr, "brimple-devserver: %s\n", e.message.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(devserver::DevServerHelp().c_str(), stdout);
    return 0;
  }
  if (options.logLevel) {
    engine::LogLevel level;
    engine::ParseLogLevel(*options.logLevel, level);
    engine::Log::SetLevel(level);
  }

  // SIGINT and SIGTERM are taken by one thread of ours (sigwait), so no
  // handler runs in the middle of a transaction; the mask is inherited by
  // every thread started after this.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<devserver::ConfigDocument> config;
  std::shared_ptr<devserver::BeaconStore> store;
  try {
    config = std::make_shared<devserver::ConfigDocument>(options.config ? std::filesystem::path(*options.config)
                                                                        : DefaultConfigPath());
    const std::string db =
        options.db ? *options.db : (engine::DataFolder::Resolve() / "devserver.sqlite").string();
    store = devserver::OpenBeaconStore(db);
    engine::Log::Info("storing beacons in " + store->Describe());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  devserver::DevServer::Settings settings{options.bind, options.port, config, store, options.country,
                                          options.reusePort};
  settings.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
  settings.trustedProxies = options.trustedProxies;
  settings.readout.inference.tuningDevices = options.sequentialTuning;
  std::unique_ptr<devserver::DevServer> server;
  try {
    if (options.dashboardTokenFile) {
      settings.dashboardToken = devserver::ReadTokenFile(*options.dashboardTokenFile);
    } else if (const char* token = std::getenv("BRIMPLE_DASHBOARD_TOKEN"); token && *token) {
      devserver::CheckToken(token, "BRIMPLE_DASHBOARD_TOKEN");
      settings.dashboardToken = token;
    }
    server = std::make_unique<devserver::DevServer>(settings);
    server->Bind();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (!devserver::IsLoopbackAddress(options.bind)) {
    engine::Log::Warning("listening on " + options.bind +
                         ": other machines can reach this server; the dashboard, /api/... and /metrics need the token");
  }
  engine::Log::Info("listening on " + server->Url("") + "; dashboard at " + server->Url("/dashboard"));

  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    engine::Log::Info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                      " once the requests in flight are answered");
    server->Stop();
  });
  server->Run();
  // Run() ends only through Stop(); should it end otherwise, wake the waiter.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();

  const auto accepted = server->acceptedBatches();
  server.reset();
  store.reset();  // closes the database: every stored batch is committed
  engine::Log::Info("stopped; " + std::to_string(accepted) + " batches stored");
  return 0;
}
