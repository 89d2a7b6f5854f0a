// brimple: the game's executable. Parses the command line, sets up the data
// folder and the log, picks the platform and runs the game.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "app/CommandLine.h"
#include "game/DefaultEndpoints.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/QuitSignals.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/storage/DataFolder.h"
#include "game/GameRunner.h"
#include "game/Zembralib.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// A data folder of its own for one run, removed when the process exits: after
// the objects that live until then (the desktop leaderboards, whose writer
// threads may still be saving the last round) are gone. Removed any earlier,
// a file written beside the removal keeps the folder in the temp folder.
class ThrowawayFolder {
 public:
  // Makes the folder and has it removed at exit; throws std::runtime_error.
  static std::filesystem::path Make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brimple-autoplay-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a throwaway data folder in " +
                               std::filesystem::temp_directory_path().string() + ": " + std::strerror(errno));
    }
    Path() = pattern;
    // Registered before the run makes its static objects, so it runs after they are destroyed.
    std::atexit(Remove);
    return Path();
  }

 private:
  static std::filesystem::path& Path() {
    static std::filesystem::path* path = new std::filesystem::path;  // outlives the static objects
    return *path;
  }
  static void Remove() {
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Who the program is comes first: the data folder and every environment
  // variable read below are named after it.
  Zembralib::Configure();
  CommandLine cl;
  try {
    cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const CommandLineError& e) {
    std::fprintf(stderr, "brimple: %s\n", e.message.c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(CommandLineHelp().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("brimple %s\n", BRIMPLE_VERSION);
    return 0;
  }
  Endpoints endpoints;
  std::string caFile;
  try {
    const auto environment = [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
    endpoints = ResolveEndpoints(cl, environment,
                                 {brimple::kDefaultEndpoints.config, brimple::kDefaultEndpoints.logging,
                                  brimple::kDefaultEndpoints.geo});
    caFile = ResolveCaFile(cl, environment);
  } catch (const CommandLineError& e) {
    std::fprintf(stderr, "brimple: %s\n", e.message.c_str());
    return 2;
  }
  if (cl.logLevel) {
    engine::LogLevel level;
    engine::ParseLogLevel(*cl.logLevel, level);
    engine::Log::SetLevel(level);
  }
  if (cl.seed) engine::Random::InitState(*cl.seed);

  // A dry run answers whether the run would start, and says nothing else.
  if (!cl.headless) {
    std::string why;
    if (!engine::SdlPlatform::DisplayAvailable(&why)) {
      if (!cl.dryRun) std::fprintf(stderr, "brimple: %s; running the headless auto-play demo\n", why.c_str());
      cl.headless = true;
      cl.autoplay = true;
    }
  }
  if (cl.headless && cl.screenshot) {
    if (!cl.dryRun) std::fprintf(stderr, "brimple: --screenshot needs a window; no screenshot will be written\n");
    cl.screenshot.reset();
  }
  // Found out now rather than after the whole run.
  try {
    CheckTheRunEnds(cl);
    CheckOutputFiles(cl);
  } catch (const CommandLineError& e) {
    std::fprintf(stderr, "brimple: %s\n", e.message.c_str());
    return 2;
  }
  if (cl.dryRun) return 0;
  // A demo must never touch the player's best score, switches or counters.
  bool throwaway = false;
  std::optional<std::filesystem::path> dataDir;
  if (cl.dataDir) {
    dataDir = *cl.dataDir;
  } else if (cl.autoplay) {
    try {
      dataDir = ThrowawayFolder::Make();
      throwaway = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brimple: %s\n", e.what());
      return 1;
    }
  }
  try {
    engine::DataFolder::Setup(dataDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brimple: %s\n", e.what());
    return 1;
  }
  if (throwaway) {
    engine::DataFolder::MarkThrowaway();
    engine::Log::Info("Auto-play without --data-dir: using the throwaway data folder " + dataDir->string());
  }
  Zembralib::SetConfigEndpoint(endpoints.config);
  Zembralib::SetLoggingEndpoint(endpoints.logging);
  Zembralib::SetGeoEndpoint(endpoints.geo);
  Zembralib::SetCaFile(caFile);
  if (cl.outboxLimit) zembra::BeaconSender::SetOutboxLimits(zembra::outbox::OutboxLimits().maxBytes, *cl.outboxLimit);
  // Ctrl-C and a polite kill quit like closing the window: telemetry first.
  engine::QuitSignals::Install();
  GameRunOptions options;
  options.headless = cl.headless;
  options.autoplay = cl.autoplay;
  options.autoplaySpread = cl.autoplaySpread;
  options.rounds = cl.rounds;
  options.seconds = cl.seconds;
  options.seed = cl.seed;
  options.screenshot = cl.screenshot.value_or("");
  options.fpsOverlay = cl.fpsOverlay;
  options.frameLog = cl.frameLog.value_or("");
  std::unique_ptr<engine::Platform> platform;
  if (cl.headless) {
    platform = std::make_unique<engine::HeadlessPlatform>();
  } else {
    try {
      platform = std::make_unique<engine::SdlPlatform>();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brimple: cannot open the game window: %s\n", e.what());
      return 1;
    }
  }
  // The library's quit has said what its last flush could not deliver, and
  // that a throwaway folder takes it along.
  return RunGame(options, std::move(platform));
}
