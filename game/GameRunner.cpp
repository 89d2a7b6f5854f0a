#include "game/GameRunner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <exception>

#include <nlohmann/json.hpp>

#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/FrameLog.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/render/Screenshot.h"
#include "game/DesktopControls.h"
#include "game/GameScene.h"
#include "game/RC.h"
#include "game/RunDirector.h"
#include "game/Zembralib.h"
#include "packages/haptics/Haptics.h"
#include "zembralib/telemetry/TrelvoTrackerCallbacks.h"
#include "zembralib/engine/EngineAlias.h"

std::string RoundSummaryJson(const StackGame::RoundSummary& summary) {
  nlohmann::ordered_json line;
  line["round"] = summary.round;
  line["score"] = summary.score;
  line["bricks"] = summary.bricks;
  line["perfects"] = summary.perfects;
  return line.dump();
}

namespace {
constexpr int kHeadlessDemoRounds = 3;
constexpr double kHeadlessIdleSeconds = 10.0;

// Whether the screenshot asked for was written by this run.
bool WrittenSince(const std::string& file, std::filesystem::file_time_type start) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  return !ec && written >= start && std::filesystem::file_size(file, ec) > 0 && !ec;
}
}  // namespace

int RunGame(const GameRunOptions& options, std::unique_ptr<engine::Platform> platform) {
  if (!platform) {
    std::fprintf(stderr, "brimple: no platform to run on\n");
    return 1;
  }
  const bool headless = options.headless || platform->IsHeadless();
  engine::Engine engine(std::move(platform));
  if (!options.frameLog.empty()) {
    try {
      engine::FrameLog::Attach(engine, options.frameLog);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brimple: %s\n", e.what());
      return 1;
    }
  }
  // Closing the window or a quit signal goes through the library's quit.
  engine.SetCloseHandler([] { Zembralib::Quit(); });
  if (headless) {
    // No sound device and nothing to rumble: keep the run quiet and fast.
    engine.AddSystem(std::make_unique<engine::AudioSystem>(engine::AudioBackend::Silent));
    zembra::haptics::Haptics::SetBackend(std::make_unique<zembra::haptics::NullHapticsBackend>());
  }

  engine::Engine::ClearStartupHooks();
  bool libraryStarted = true;
  engine::Engine::AddStartupHook([&libraryStarted] {
    try {
      Zembralib::Init();
    } catch (const std::exception& e) {
      libraryStarted = false;
      std::fprintf(stderr, "brimple: the library failed to start: %s\n", e.what());
    }
  });
  if (options.seed) {
    const std::uint64_t seed = *options.seed;
    engine::Engine::AddStartupHook([seed] { engine::Random::InitState(seed); });
  }

  GameSceneValues values;
  values.ShowFrameStats = options.fpsOverlay;
  if (options.autoplay) {
    values.Debug_AutoPlace = true;
    values.Debug_AutoPlace_Thresh = options.autoplaySpread.value_or(GameRunOptions::kDefaultAutoplaySpread);
  }
  GameRunOptions run = options;
  if (headless && !run.rounds && !run.seconds) {
    // Nobody can quit a headless run: give it an end. The demo plays a few
    // rounds; without the auto-player nothing happens after the intro.
    if (run.autoplay) {
      run.rounds = kHeadlessDemoRounds;
    } else {
      run.seconds = kHeadlessIdleSeconds;
    }
  }
  const bool unattended = run.autoplay || run.rounds || run.seconds;
  engine.scenes().AddToBuildList(GameScene::kName, [values, options = run, unattended, headless](engine::Scene& scene) {
    GameScene::Build(scene, values);
    engine::GameObject::Create("DesktopControls").AddComponent<DesktopControls>().quit = [] { Zembralib::Quit(); };
    // Install attribution, started with the key of the game's configuration.
    engine::GameObject::Create("TrelvoTrackerCallbacks").AddComponent<zembra::TrelvoTrackerCallbacks>().developerKey =
        [] { return RC::conf().trelvo_dev_key; };
    if (!unattended) return;
    auto& director = engine::GameObject::Create("RunDirector").AddComponent<RunDirector>();
    director.tapForPlayer = options.autoplay;
    director.roundsToPlay = options.rounds.value_or(0);
    director.quit = [] { Zembralib::Quit(); };
    director.secondsToRun = options.seconds.value_or(0.0);
    // A round limit alone must end the run even when the auto-player never
    // misses (a small spread); a time limit alone decides when given.
    if (headless && options.autoplay && options.rounds && !options.seconds) {
      director.placementLimit = GameRunOptions::kRoundPlacementLimit;
    }
    director.onRoundLost = [](const StackGame::RoundSummary& summary) {
      std::printf("%s\n", RoundSummaryJson(summary).c_str());
      std::fflush(stdout);
    };
  });

  engine.Start();
  if (!libraryStarted) return 1;
  // The renderer exists once the platform is attached (at start).
  const bool screenshot = !options.screenshot.empty() && !headless;
  const auto start = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
  if (screenshot) engine::Screenshot::CaptureOnQuit(options.screenshot);
  engine.Run();
  engine::Engine::ClearStartupHooks();
  if (screenshot && !WrittenSince(options.screenshot, start)) {
    std::fprintf(stderr, "brimple: the screenshot %s was not written\n", options.screenshot.c_str());
    return 1;
  }
  return 0;
}
