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
#include "tools/devserver/DevServerDataFolder.h"
#include "tools/devserver/DevServerOptions.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "brimple-devserver: %s\n", message.c_str());
  return 1;
}

// The settings documents shipped with the program: apps/ beside it in a
// build folder, share/brimple-devserver/apps in an install (bin/ beside
// share/). Only the program's own location counts, never where it was built.
std::filesystem::path ShippedAppsFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  if (std::filesystem::is_directory(dir / "apps", ec)) return dir / "apps";
  return dir.parent_path() / "share" / "brimple-devserver" / "apps";
}

std::shared_ptr<devserver::ConfigCatalog> OpenCatalog(const devserver::DevServerOptions& options) {
  auto catalog = std::make_shared<devserver::ConfigCatalog>();
  // A later file for the same app replaces an earlier one; --config last.
  for (const auto& [name, file] : options.apps) catalog->AddApp(name, file);
  if (options.config) catalog->AddApp("brimple", *options.config);
  for (const auto& dir : options.configDirs) catalog->AddFolder(dir);
  if (!options.config && options.apps.empty() && options.configDirs.empty()) catalog->AddFolder(ShippedAppsFolder());
  return catalog;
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

  std::shared_ptr<devserver::ConfigCatalog> config;
  std::shared_ptr<devserver::BeaconStore> store;
  try {
    config = OpenCatalog(options);
    engine::Log::Info("serving " + config->Describe());
    // Earlier versions kept their database in the game's data folder.
    const std::string db = options.db ? *options.db : devserver::DefaultDatabase(engine::DataFolder::Resolve()).string();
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
