#pragma once
// The game scene on the headless engine, as the player meets it: the real
// scene builder, the real configuration record (tuned per test), scripted
// taps through the headless platform, and what the player would see and hear
// read back from the scene. Frames advance the virtual clock by 1/60 s.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/ui/Image.h"
#include "game/GradientQuad.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/Text.h"
#include "game/AudioManager.h"
#include "game/Brick.h"
#include "game/GameScene.h"
#include "game/RC.h"
#include "game/StackGame.h"
#include "game/UIManager.h"
#include "packages/haptics/Haptics.h"
#include "packages/haptics/RecordingHapticsBackend.h"
#include "packages/mobile_services/MobileServices.h"
#include "tests/game/TestConfig.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/GeoLocationUtils.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {

// One analytics event as the facade recorded it, with the game time it came at.
struct Event {
  std::string name;
  nlohmann::ordered_json data;
  float time;
};

// Collects the analytics events while it lives.
class EventLog {
 public:
  EventLog() {
    id_ = zembra::ZembraAnalyticsBase::AddListener(
        [this](const std::string& level, const std::string& name, const nlohmann::ordered_json& data) {
          if (level != "info") return;
          events.push_back({name, data, engine::Engine::HasCurrent() ? engine::Time::time() : 0.0f});
        });
  }
  ~EventLog() { zembra::ZembraAnalyticsBase::RemoveListener(id_); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  int Count(const std::string& name) const { return static_cast<int>(Named(name).size()); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.name);
    return out;
  }

  std::vector<Event> events;

 private:
  std::uint64_t id_;
};

// Settings of the configuration record for a test; the scene values are the
// fixture's `values`.
struct GameSettings {
  double anim_load_delay = 0.2;
  double anim_load_title_duration = 0.2;
  float tap_sleep = 0.2f;
};

class GameTest : public ::testing::Test {
 protected:
  static constexpr float kFrame = 1.0f / 60.0f;

  using Settings = GameSettings;

  GameTest() {
    engine::Application::SetPersistentDataPath(dir.path());
    zembra::haptics::Haptics::SetEnabled(true);
    auto backend = std::make_unique<zembra::haptics::RecordingHapticsBackend>();
    haptics_ = backend.get();
    zembra::haptics::Haptics::SetBackend(std::move(backend));
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    zembra::mobile_services::MobileServices::Reset();
    engine::Random::InitState(7);
  }
  ~GameTest() override {
    engine_.reset();
    zembra::haptics::Haptics::SetBackend(nullptr);
  }

  // Builds the engine and loads the game scene; runs the first frame (the
  // controller starts and the first intro begins).
  void Launch(const Settings& settings = {}) {
    // Telemetry off: the game's events still become beacons, but nothing is
    // posted, so no request can outlive the test or reach a local backend.
    zembra::BeaconSender::SetLoggingServerUrl("");
    zembra::GeoLocationUtils::SetGeoLocationUrl("");
    auto platform = std::make_unique<engine::HeadlessPlatform>();
    platform_ = platform.get();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    Config& conf = EnsureTestConfig();
    conf.targetFrameRate = 60;
    conf.anim_load_delay = settings.anim_load_delay;
    conf.anim_load_title_duration = settings.anim_load_title_duration;
    conf.tap_sleep = settings.tap_sleep;
    GameScene::AddToBuildList(engine_->scenes(), values);
    if (seed) engine::Random::InitState(*seed);
    engine_->Start();
    game = GameScene::FindController();
    ASSERT_NE(game, nullptr);
    ui = game->uiManager.get();
    ASSERT_NE(ui, nullptr);
    Frames(1);
  }

  // Launches and runs until the first round waits for its tap.
  void LaunchReady(const Settings& settings = {}) {
    Launch(settings);
    ASSERT_TRUE(RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }));
  }

  // Launches, waits for the round and starts it with a tap.
  void LaunchPlaying(const Settings& settings = {}) {
    LaunchReady(settings);
    TapAndStep();
    ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayActive);
  }

  void Frames(int n) { engine_->RunFrames(n); }
  bool RunUntil(const std::function<bool()>& pred, int maxFrames = 2000) { return engine_->RunUntil(pred, maxFrames); }
  // Frames until the game clock reaches t.
  void RunTo(float t) {
    while (engine::Time::time() + 1e-4f < t) engine_->Step();
  }
  float Now() const { return engine::Time::time(); }

  // A tap through the platform, seen by the game in the next frame; runs that frame.
  void TapAndStep() {
    platform_->TapNextFrame();
    Frames(1);
  }
  void SpaceAndStep() {
    platform_->KeyNextFrame(engine::Key::Space);
    Frames(1);
  }

  Brick* Moving() const { return game->ls ? game->ls->movingBrick.get() : nullptr; }
  const BrickData& Top() const { return game->ls->bricksData.back(); }
  // Puts the moving brick at (x, z) over the tower (its height unchanged).
  void Hold(float x, float z) {
    Brick* b = Moving();
    ASSERT_NE(b, nullptr);
    b->transform().SetPosition(engine::Vec3(x, b->transform().position().y, z));
  }
  // Places the moving brick at (x, z) with a tap through the platform, after
  // the input pause. The tap is read in the next frame, after that frame's
  // physics step has moved the brick once more, so it is held one step short.
  void PlaceAt(float x, float z) {
    RunUntil([this] { return Now() > game->nextAllowedInput; });
    const engine::Vec3 step = Moving()->MovementDir * (game->BrickSpeed * engine::Time::fixedDeltaTime());
    Hold(x - step.x, z - step.z);
    TapAndStep();
  }
  // A perfect placement: inside the snap window, on the approach side.
  void PlacePerfect() {
    const BrickData& below = Top();
    const engine::Vec3 dir = Moving()->MovementDir;
    PlaceAt(below.centerOfMassX - 0.1f * dir.x, below.centerOfMassZ - 0.1f * dir.z);
  }
  // A placement that stands but is not perfect (0.3 off on the sliding axis).
  void PlaceOff(float by = 0.3f) {
    const BrickData& below = Top();
    const engine::Vec3 dir = Moving()->MovementDir;
    PlaceAt(below.centerOfMassX + by * dir.x, below.centerOfMassZ + by * dir.z);
  }

  SoundConfig* Sound(const std::string& name) const {
    AudioManager* player = AudioManager::instance.get();
    return player ? player->Find(name) : nullptr;
  }
  bool Playing(const std::string& name) const {
    SoundConfig* s = Sound(name);
    return s && s->source && s->source->isPlaying();
  }

  static bool CanvasShown(const engine::Handle<engine::Canvas>& canvas) {
    if (!canvas) return false;
    auto* group = canvas->gameObject().GetComponent<engine::CanvasGroup>();
    return canvas->gameObject().activeInHierarchy() && (!group || group->alpha > 0.99f);
  }
  static bool CanvasHidden(const engine::Handle<engine::Canvas>& canvas) {
    return !canvas || !canvas->gameObject().activeInHierarchy();
  }
  int StoredTopScore() const { return engine::PlayerPrefs::GetInt(StackGame::kTopScoreKey, 0); }

  testsupport::TempDir dir;
  GameSceneValues values;
  // Seeds the shared random source right before the scene loads.
  std::optional<std::uint64_t> seed;
  EventLog events;
  std::unique_ptr<engine::Engine> engine_;
  engine::HeadlessPlatform* platform_ = nullptr;
  StackGame* game = nullptr;
  UIManager* ui = nullptr;
  zembra::haptics::RecordingHapticsBackend* haptics_ = nullptr;
};

}  // namespace gametest
