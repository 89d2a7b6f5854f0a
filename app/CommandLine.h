#pragma once
// The brimple command line: what the player or a script asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  bool headless = false;
  bool autoplay = false;
  std::optional<float> autoplaySpread;
  std::optional<int> rounds;
  std::optional<double> seconds;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> dataDir;
  std::optional<std::string> configUrl;
  std::optional<std::string> loggingUrl;
  std::optional<std::string> geoUrl;
  std::optional<std::string> screenshot;
  bool fpsOverlay = false;
  std::optional<std::string> frameLog;
  std::optional<std::string> logLevel;
  bool help = false;
  bool version = false;
};

// Thrown for an unknown option or a bad value; the message is one line that
// names the option.
struct CommandLineError {
  std::string message;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
// Why `file` cannot be written (it is a folder, its folder is missing or
// read-only...), or none when it can. Leaves nothing behind.
std::optional<std::string> WhyNotWritable(const std::string& file);
std::string CommandLineHelp();
