// brimple: the game's executable. Parses the command line, sets up the data
// folder and the log, picks the platform and runs the game.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "app/CommandLine.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/QuitSignals.h"
#include "engine/core/Random.h"
#include "engine/platform/headless/HeadlessPlatform.h"
#include "engine/platform/sdl/SdlPlatform.h"
#include "engine/storage/DataFolder.h"
#include "game/GameRunner.h"
#include "game/Zembralib.h"

namespace {

// Endpoints: the command line, else the environment, else the build's default.
std::string Endpoint(const std::optional<std::string>& fromCommandLine, const char* envName,
                     const char* buildDefault) {
  if (fromCommandLine) return *fromCommandLine;
  if (const char* env = std::getenv(envName); env && *env) return env;
  return buildDefault;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (cl.logLevel) {
    engine::LogLevel level;
    engine::ParseLogLevel(*cl.logLevel, level);
    engine::Log::SetLevel(level);
  }
  try {
    engine::DataFolder::Setup(cl.dataDir ? std::optional<std::filesystem::path>(*cl.dataDir) : std::nullopt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brimple: %s\n", e.what());
    return 1;
  }
  if (cl.seed) engine::Random::InitState(*cl.seed);

  if (!cl.headless) {
    std::string why;
    if (!engine::SdlPlatform::DisplayAvailable(&why)) {
      std::fprintf(stderr, "brimple: no display available (%s); running the headless auto-play demo\n", why.c_str());
      cl.headless = true;
      cl.autoplay = true;
    }
  }
  if (cl.headless && cl.screenshot) {
    std::fprintf(stderr, "brimple: --screenshot needs a window; no screenshot will be written\n");
    cl.screenshot.reset();
  }
  const std::string configUrl = Endpoint(cl.configUrl, "BRIMPLE_CONFIG_URL", BRIMPLE_DEFAULT_CONFIG_URL);
  const std::string loggingUrl = Endpoint(cl.loggingUrl, "BRIMPLE_LOGGING_URL", BRIMPLE_DEFAULT_LOGGING_URL);
  const std::string geoUrl = Endpoint(cl.geoUrl, "BRIMPLE_GEO_URL", BRIMPLE_DEFAULT_GEO_URL);
  Zembralib::SetConfigEndpoint(configUrl);
  Zembralib::SetLoggingEndpoint(loggingUrl);
  Zembralib::SetGeoEndpoint(geoUrl);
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
  return RunGame(options, std::move(platform));
}
