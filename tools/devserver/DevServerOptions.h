#pragma once
// The brimple-devserver command line.
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct DevServerOptions {
  int port = 8080;
  std::string bind = "127.0.0.1";
  std::optional<std::string> config;  // default: the game's assets/defaultConfig.json
  std::optional<std::string> db;      // default: devserver.sqlite in the data folder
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
