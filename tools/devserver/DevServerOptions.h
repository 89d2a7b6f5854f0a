#pragma once
// The brimple-devserver command line.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

struct DevServerOptions {
  int port = 8080;
  std::string bind = "127.0.0.1";
  // The settings documents: --config FILE (app brimple), --app NAME=FILE and
  // --config-dir DIR; none of them: the documents shipped with the program.
  std::optional<std::string> config;
  std::vector<std::pair<std::string, std::string>> apps;  // NAME, FILE
  std::vector<std::string> configDirs;
  std::optional<std::string> db;      // default: devserver.sqlite in the backend's own data folder
  std::string country = "XX";
  std::optional<std::string> logLevel;
  bool reusePort = false;
  std::optional<std::string> dashboardTokenFile;
  std::size_t maxConnectionsPerAddress = 64;  // 0: no limit
  std::vector<std::string> trustedProxies;
  // The devices at which the readout's always-valid intervals are narrowest.
  double sequentialTuning = 5000;
  bool help = false;
};

// One line naming the option that is wrong.
struct OptionsError {
  std::string message;
};

DevServerOptions ParseDevServerOptions(const std::vector<std::string>& args);
std::string DevServerHelp();

}  // namespace devserver
