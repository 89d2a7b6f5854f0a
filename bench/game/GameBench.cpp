// The game's hot paths: the tower's balance test after a placement, and the
// whole headless frame of a round played on top of a tower of 100, 1,000 and
// 10,000 bricks: the auto-player slides and drops brick after brick (the
// turn loop, the balance test, the next brick's creation, the effects), the
// physics steps the tower's bodies, and the controller, tweens, UI and the
// rest of the scene run as in `brimple --headless --autoplay`. A standing
// tower should cost next to nothing and a placement should not walk it: the
// 10,000-brick frame is meant to stay under 30 us. What still grows with the
// tower is the balance test after each placement (every sub-tower weighed,
// BM_FindTopmostUnstableBrick) and, every few hundred placements, the
// rebuild of the resting bricks' collision tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "game/Brick.h"
#include "game/GameScene.h"
#include "game/LevelState.h"
#include "game/RC.h"
#include "game/StackGame.h"
#include "game/Zembralib.h"
#include "packages/haptics/Haptics.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// The data folder of this run, its own so that runs at the same time do not
// share one. The library the first tower starts writes there until the
// process ends, so the folder goes only then (the path is never freed, for
// the exit handler's sake).
const std::filesystem::path& DataDir() {
  static const std::filesystem::path* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "brimple-game-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + pattern);
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return made;
  }();
  return *dir;
}

// A tower of n bricks that stands: each brick a little off the one below,
// alternately left and right, so every sub-tower is tested and none fails.
void BM_FindTopmostUnstableBrick(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  StackGame game;
  game.ls = std::make_shared<LevelState>(nullptr);
  for (int i = 0; i < n; ++i) {
    BrickData r;
    r.centerOfMassX = (i % 2 == 0) ? 0.0f : 0.2f;
    r.centerOfMassZ = (i % 4 < 2) ? 0.0f : -0.2f;
    r.lengthX = r.lengthZ = r.mass = 1.0f;
    game.ls->bricksData.push_back(r);
  }
  for (auto _ : state) benchmark::DoNotOptimize(game.FindTopmostUnstableBrick());
  if (game.FindTopmostUnstableBrick() != -1) state.SkipWithError("the tower should stand");
}
BENCHMARK(BM_FindTopmostUnstableBrick)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The game scene on the headless engine with a tower of `bricks` placed
// by the game's turn loop (each brick put over the one below and dropped
// with a tap, a frame apart, so every placement is perfect), at rest in the
// physics world, in play with the next brick sliding.
class TallTower {
 public:
  explicit TallTower(int bricks) {
    engine::Application::SetPersistentDataPath(DataDir());
    zembra::haptics::Haptics::SetBackend(std::make_unique<zembra::haptics::NullHapticsBackend>());
    auto platform = std::make_unique<engine::HeadlessPlatform>();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
    const std::string prefs = "prefs-" + std::to_string(bricks) + ".json";
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(DataDir() / prefs));
    static const bool started = [] {
      // Every endpoint off: a benchmark reaches no port it did not open.
      Zembralib::SetConfigEndpoint("");
      Zembralib::SetLoggingEndpoint("");
      Zembralib::SetGeoEndpoint("");
      Zembralib::Init();
      Zembralib::RemoteConfig()->RemoteAttemptTask().Wait(std::chrono::seconds(10));
      engine::MainThread::RunPending();
      return true;
    }();
    (void)started;
    RC::conf().anim_load_delay = 0.1;
    RC::conf().anim_load_title_duration = 0.1;
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    GameScene::AddToBuildList(engine_->scenes());
    engine_->Start();
    game_ = GameScene::FindController();
    engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; });
    game_->OnTap();
    for (int i = 0; i < bricks; ++i) {
      Brick* moving = game_->ls->movingBrick.get();
      const BrickData& top = game_->ls->bricksData.back();
      moving->transform().SetPosition(engine::Vec3(top.centerOfMassX, moving->transform().position().y, top.centerOfMassZ));
      game_->OnTap();
      engine_->Step();
    }
    engine_->RunFrames(300);  // the camera settles, the effects end
  }
  ~TallTower() { engine_.reset(); }

  engine::Engine& engine() { return *engine_; }
  StackGame& game() { return *game_; }

 private:
  std::unique_ptr<engine::Engine> engine_;
  StackGame* game_ = nullptr;
};

// One frame per iteration, a fixed 3,000 of them (50 game seconds, about 60
// placements), so the tower grows by about 60 bricks at every size. Besides
// the mean frame: the mean of the frames that placed a brick, and the mean
// physics and game-logic stages of all frames.
void BM_WholeHeadlessFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double physicsMs = 0.0, logicMs = 0.0;
  TallTower tower(static_cast<int>(state.range(0)));
  StackGame& game = tower.game();
  if (game.ls->bricksData.size() != static_cast<std::size_t>(state.range(0)) + 1)
    state.SkipWithError("the tower did not build");
  tower.engine().AddFrameListener([&](const engine::FrameTimings& t) {
    physicsMs += t.physicsMs;
    logicMs += t.gameLogicMs();
  });
  // The auto-player as `--autoplay --autoplay-spread 0.05` plays, from a fixed seed.
  engine::Random::InitState(1);
  game.Debug_AutoPlace = true;
  game.Debug_AutoPlace_Thresh = 0.05f;
  const std::shared_ptr<LevelState> round = game.ls;
  double placementSeconds = 0.0;
  int placements = 0;
  for (auto _ : state) {
    const std::size_t bricks = round->bricksData.size();
    const Clock::time_point start = Clock::now();
    tower.engine().Step();
    if (round->bricksData.size() != bricks) {
      placementSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      ++placements;
    }
  }
  if (game.ls != round || round->isGameOver) state.SkipWithError("the auto-player lost the round");
  if (placements == 0) state.SkipWithError("no brick was placed");
  const double frames = static_cast<double>(state.iterations());
  state.counters["placements"] = placements;
  state.counters["placement_frame_us"] = placements > 0 ? placementSeconds / placements * 1e6 : 0.0;
  state.counters["physics_us"] = physicsMs * 1000.0 / frames;
  state.counters["logic_us"] = logicMs * 1000.0 / frames;
}
BENCHMARK(BM_WholeHeadlessFrame)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
