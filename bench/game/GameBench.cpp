// The game's hot paths: the tower's balance test after a placement, and the
// whole headless frame of a round in play above a standing tower of 100,
// 1,000 and 10,000 bricks (physics step, sliding brick, controller, tweens,
// UI and the rest of the scene). A standing tower should cost next to
// nothing: the 10,000-brick frame is meant to stay under 30 us and within
// twice the 100-brick one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <memory>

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
// through the turn loop, in play with a sliding brick.
class TallTower {
 public:
  explicit TallTower(int bricks) {
    std::filesystem::create_directories(dir_);
    engine::Application::SetPersistentDataPath(dir_);
    zembra::haptics::Haptics::SetBackend(std::make_unique<zembra::haptics::NullHapticsBackend>());
    auto platform = std::make_unique<engine::HeadlessPlatform>();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(dir_ / "prefs.json"));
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
  ~TallTower() {
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  engine::Engine& engine() { return *engine_; }
  StackGame& game() { return *game_; }

 private:
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "brimple-game-bench";
  std::unique_ptr<engine::Engine> engine_;
  StackGame* game_ = nullptr;
};

void BM_WholeHeadlessFrame(benchmark::State& state) {
  TallTower tower(static_cast<int>(state.range(0)));
  if (tower.game().ls->bricksData.size() != static_cast<std::size_t>(state.range(0)) + 1)
    state.SkipWithError("the tower did not build");
  for (auto _ : state) tower.engine().Step();
  const engine::FrameTimings& t = tower.engine().lastFrameTimings();
  state.counters["physics_us"] = t.physicsMs * 1000.0;
  state.counters["logic_us"] = t.gameLogicMs() * 1000.0;
}
BENCHMARK(BM_WholeHeadlessFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
