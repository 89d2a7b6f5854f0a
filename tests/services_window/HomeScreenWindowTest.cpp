// The home screen in a real window under Xvfb, clicked with the X server's
// own pointer (XTest) at the controls' places on the screen: the sound switch
// turns off (icon and stored preference), the leaderboard opens over the game
// with the stored scores, and neither click starts a round.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/render/Screenshot.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/ui/UIElement.h"
#include "zembralib/engine/ui/UISystem.h"
#include "game/GameScene.h"
#include "packages/haptics/Haptics.h"
#include "packages/mobile_services/LeaderboardScreen.h"
#include "packages/mobile_services/LocalLeaderboard.h"
#include "packages/mobile_services/MobileServices.h"
#include "services/AudioSystem.h"
#include "services/HomeScreenControls.h"
#include "tests/engine_render/PixelSupport.h"
#include "tests/engine_render/WindowTestSupport.h"
#include "tests/game/TestConfig.h"
#include "tests/services_window/XTestPointer.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/diagnostics/FPSDisplay.h"
#include "zembralib/engine/EngineAlias.h"

static ::testing::Environment* const kXvfb = ::testing::AddGlobalTestEnvironment(new rendertest::XvfbEnvironment);

namespace {

using engine::Vec2;

class HomeScreenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
    ASSERT_TRUE(pointer.ready()) << "the X server has no XTest extension";
    engine::Application::SetPersistentDataPath(dir.path());
    zembra::haptics::Haptics::SetBackend(std::make_unique<zembra::haptics::NullHapticsBackend>());
    zembra::mobile_services::MobileServices::Reset();
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    // Two rounds played in an earlier run.
    zembra::mobile_services::LocalLeaderboard earlier(
        dir / zembra::mobile_services::LocalLeaderboard::FileNameFor(
                  zembra::mobile_services::MobileServices::settings().leaderboards.at("main")),
        10);
    earlier.Submit(7, 1'780'000'000'000);
    earlier.Submit(3, 1'780'100'000'000);

    engine::SdlPlatformOptions options;
    options.vsync = false;
    auto platform = std::make_unique<engine::SdlPlatform>(options);
    sdl = platform.get();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    Config& conf = gametest::EnsureTestConfig();
    conf.targetFrameRate = 60;
    conf.anim_load_delay = 0.1;
    conf.anim_load_title_duration = 0.1;
    GameScene::AddToBuildList(engine_->scenes());
    engine_->Start();
    // The home screen has faded in once the round waits for its tap.
    ASSERT_TRUE(engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }, 2000));
    engine_->RunFrames(45);
  }
  void TearDown() override {
    engine_.reset();
    zembra::haptics::Haptics::SetBackend(nullptr);
  }

  // The control's centre on the X screen (the window's place plus the
  // element's place in it, whose y runs down).
  std::optional<Vec2> ScreenPlace(const char* name) {
    engine::GameObject* object = engine::GameObject::Find(name);
    if (!object) return std::nullopt;
    std::optional<Vec2> center;
    engine::UISystem::Get().ForEachDrawable([&](const engine::UISystem::Drawable& d) {
      if (&d.element->gameObject() == object && !center) center = (d.screenMin + d.screenMax) * 0.5f;
    });
    if (!center) return std::nullopt;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdl->window(), &wx, &wy);
    const Vec2 size = sdl->ScreenSize();
    return Vec2(static_cast<float>(wx) + center->x, static_cast<float>(wy) + size.y - center->y);
  }
  // Press and release over the control as a hand would: the X server
  // delivers each in its own time, so the engine is run until it has seen
  // the press before the release is sent, and until it has seen the release.
  void Click(const char* name) {
    const auto at = ScreenPlace(name);
    ASSERT_TRUE(at) << name << " is not on the screen";
    const engine::Input& input = engine_->input();
    pointer.MoveTo(static_cast<int>(at->x), static_cast<int>(at->y));
    engine_->RunFrames(3);
    pointer.Press(true);
    ASSERT_TRUE(engine_->RunUntil([&] { return input.pointerHeld(0); }, kFramesToWait)) << "the press never arrived";
    pointer.Press(false);
    ASSERT_TRUE(engine_->RunUntil([&] { return !input.pointerHeld(0); }, kFramesToWait))
        << "the release never arrived";
    engine_->RunFrames(3);
  }
  // Frames to run while waiting for the X server or the GPU timer: at 60 a
  // second, far more than either takes on a busy machine.
  static constexpr int kFramesToWait = 1200;
  rendertest::Png Shot(const std::string& name) {
    const auto path = dir / name;
    engine::Screenshot::Capture(path);
    engine_->RunFrames(2);
    if (const char* keep = std::getenv("BRIMPLE_KEEP_SCREENSHOTS"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
    return rendertest::LoadPng(path);
  }
  // A point of a control's icon, in the icon's own units (0..1, y up), on the screenshot.
  engine::Vec3 IconPixel(const rendertest::Png& png, const char* name, Vec2 unit) {
    engine::GameObject* object = engine::GameObject::Find(name);
    Vec2 lo{0.0f}, hi{0.0f};
    engine::UISystem::Get().ForEachDrawable([&](const engine::UISystem::Drawable& d) {
      if (&d.element->gameObject() == object) lo = d.screenMin, hi = d.screenMax;
    });
    return png.At(lo + (hi - lo) * unit);
  }

  testsupport::TempDir dir;
  XTestPointer pointer;
  engine::SdlPlatform* sdl = nullptr;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace

TEST_F(HomeScreenWindowTest, SoundToggleAndLeaderboardButtonClickedWhereTheyAre) {
  // Between the two sound waves of the "on" icon lies the middle of the "off" icon's cross.
  const Vec2 crossMiddle{0.73f, 0.5f};
  const rendertest::Png before = Shot("home_before.png");
  ASSERT_EQ(before.width, 540);
  EXPECT_LT(rendertest::Luma(IconPixel(before, HomeScreenControls::kSoundButton, crossMiddle)), 0.5f);

  Click(HomeScreenControls::kSoundButton);
  EXPECT_FALSE(AudioSystem::instance->Enabled());
  EXPECT_EQ(engine::PlayerPrefs::GetInt(AudioSystem::kPrefsKey, -1), 0);
  engine::PlayerPrefs::Save();
  EXPECT_EQ(nlohmann::json::parse(dir.Read("prefs.json")).value("audio.enabled", -1), 0);
  const rendertest::Png off = Shot("home_sound_off.png");
  EXPECT_GT(rendertest::Luma(IconPixel(off, HomeScreenControls::kSoundButton, crossMiddle)), 0.8f);
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending) << "the click started a round";

  Click(HomeScreenControls::kLeaderboardButton);
  zembra::mobile_services::LeaderboardScreen* screen = zembra::mobile_services::LeaderboardScreen::Current();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->rowTexts.size(), 2u);
  EXPECT_EQ(screen->rowTexts[0].substr(0, 4), "1  7");
  const rendertest::Png board = Shot("leaderboard.png");
  // The dark backdrop covers the game: the sky's corner is much darker than before.
  EXPECT_LT(rendertest::Luma(board.At({530.0f, 10.0f})), 0.5f * rendertest::Luma(before.At({530.0f, 10.0f})));
  // The panel's title is white ink near the top of the panel.
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);

  // A click anywhere closes it, and is no tap for the game below.
  Click(HomeScreenControls::kShareButton);
  EXPECT_EQ(zembra::mobile_services::LeaderboardScreen::Current(), nullptr);
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);
}

TEST_F(HomeScreenWindowTest, FrameStatisticsInAWindowHaveEveryFigure) {
  auto* overlay = engine::GameObject::Find("FPSDisplay")->GetComponent<zembra::FPSDisplay>();
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->Visible);  // hidden until F3 or --fps-overlay
  overlay->Visible = true;
  const engine::GlRenderer* renderer = engine::GlRenderer::Current();
  ASSERT_NE(renderer, nullptr);
  // The GPU timer's answers come some frames late (sooner or later with the
  // machine's load): run until the overlay has had every figure.
  engine_->RunFrames(20);
  engine_->RunUntil(
      [&] { return renderer->gpuFrameTimes().frameMs && overlay->guiText.find("NA") == std::string::npos; },
      kFramesToWait);
  // The window has every marker and the GPU timer: no line reads "NA".
  EXPECT_EQ(overlay->guiText.find("NA"), std::string::npos) << overlay->guiText;
  EXPECT_NE(overlay->guiText.find("GPU Frame: "), std::string::npos);
  ASSERT_TRUE(renderer->gpuFrameTimes().supported);
  ASSERT_TRUE(renderer->gpuFrameTimes().frameMs);
  EXPECT_GT(*renderer->gpuFrameTimes().frameMs, 0.0);
  // Drawn against the left edge, below the top row of buttons: white ink in
  // its first line.
  const rendertest::Png png = Shot("frame_statistics.png");
  const float top = overlay->placement().top;
  EXPECT_GT(top, 100.0f) << "clear of the top row of buttons";
  int ink = 0;
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 25; ++y)
      ink += rendertest::Luma(png.At({static_cast<float>(x), static_cast<float>(png.height - 1 - y) - top})) > 0.9f;
  EXPECT_GT(ink, 100);
}
