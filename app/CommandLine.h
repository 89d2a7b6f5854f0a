#pragma once
// The brimple command line: what the player or a script asked for.
#include <cstdint>
#include <functional>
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
  std::optional<std::string> caFile;
  // The most beacons the telemetry outbox keeps waiting (default 100,000).
  std::optional<std::uint64_t> outboxLimit;
  std::optional<std::string> screenshot;
  bool fpsOverlay = false;
  std::optional<std::string> frameLog;
  std::optional<std::string> logLevel;
  bool help = false;
  bool version = false;
  // Check the command line, the environment's settings and the output files,
  // then exit without playing (the script behind `make run` asks first).
  bool dryRun = false;
};

// The auto-player's widest target half-width. The brick slides between -2.2
// and +2.2 (GameSceneValues::BrickTurnaroundDistance), and a brick placed a
// whole width (1) off the one below misses it: beyond this every brick would
// miss, or be aimed where the brick never comes.
inline constexpr float kMaxAutoplaySpread = 2.0f;

// Thrown for an unknown option or a bad value; the message is one line that
// names the option.
struct CommandLineError {
  std::string message;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The three endpoints in effect: each from the command line, else from its
// environment variable (BRIMPLE_CONFIG_URL, BRIMPLE_LOGGING_URL,
// BRIMPLE_GEO_URL; set but empty turns the service off), else the build's
// default. A variable's value gets the checks of the option; a bad one
// throws CommandLineError naming the variable.
struct Endpoints {
  std::string config, logging, geo;
};
using EnvironmentLookup = std::function<const char*(const char* name)>;
Endpoints ResolveEndpoints(const CommandLine& cl, const EnvironmentLookup& environment, const Endpoints& defaults);

// The file of CA certificates that TLS endpoints are verified against: from
// --ca-file, else BRIMPLE_CA_FILE, else "" (the system's certificate store;
// a variable set but empty means that too). The file must be readable; a
// bad one throws CommandLineError naming the option or the variable.
std::string ResolveCaFile(const CommandLine& cl, const EnvironmentLookup& environment);

// A run that could never end by itself is refused: a headless run has no
// player, so without the auto-player no round is ever lost and --rounds
// alone would wait for ever. Throws CommandLineError naming the option.
// Asked once the platform is chosen (a missing display makes the run a
// headless auto-play demo).
void CheckTheRunEnds(const CommandLine& cl);

// The files the run will write (--screenshot when there is a window,
// --frame-log), checked now rather than at the end; throws CommandLineError
// naming the option.
void CheckOutputFiles(const CommandLine& cl);
// Why `file` cannot be written (it is a folder, its folder is missing or
// read-only...), or none when it can. Leaves nothing behind.
std::optional<std::string> WhyNotWritable(const std::string& file);
std::string CommandLineHelp();
