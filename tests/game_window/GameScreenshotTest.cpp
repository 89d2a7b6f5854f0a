// The game scene in a real 540x960 window under Xvfb, played through the
// controller, with screenshots of the moments a player looks at: the first
// home screen, play, a perfect flash, a 60-brick tower, the lose screen and
// the second home screen with its banner. Each is checked for what must be
// visible in it, and again with the frame statistics shown, which must keep
// clear of the controls and labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/render/Screenshot.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "game/Brick.h"
#include "game/GameScene.h"
#include "game/SceneQuery.h"
#include "game/StackGame.h"
#include "packages/haptics/Haptics.h"
#include "tests/engine_render/PixelSupport.h"
#include "tests/engine_render/WindowTestSupport.h"
#include "tests/game/TestConfig.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/diagnostics/FPSDisplay.h"
#include "zembralib/engine/EngineAlias.h"

static ::testing::Environment* const kXvfb = ::testing::AddGlobalTestEnvironment(new rendertest::XvfbEnvironment);

namespace {

using engine::Vec2;
using engine::Vec3;
using rendertest::Png;

// A rectangle of the screenshot in pixels from its top-left corner.
struct Box {
  int x0, y0, x1, y1;
};

Vec3 Pixel(const Png& png, int x, int y) {
  const unsigned char* p = &png.rgb[(static_cast<std::size_t>(y) * png.width + x) * 3];
  return Vec3(p[0], p[1], p[2]) / 255.0f;
}

double Luminance(Vec3 c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double Contrast(Vec3 a, Vec3 b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels of white text (every channel near full), or of anything as bright.
int WhitePixels(const Png& png, Box b, float least = 0.94f) {
  int n = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) {
      const Vec3 c = Pixel(png, x, y);
      if (std::min({c.r, c.g, c.b}) > least) ++n;
    }
  return n;
}

// The white of text in the box against a background pixel next to it.
double TextContrast(const Png& png, Box text, int bx, int by) {
  Vec3 brightest(0.0f);
  for (int y = text.y0; y < text.y1; ++y)
    for (int x = text.x0; x < text.x1; ++x)
      if (Luminance(Pixel(png, x, y)) > Luminance(brightest)) brightest = Pixel(png, x, y);
  return Contrast(brightest, Pixel(png, bx, by));
}

float Distance(Vec3 a, Vec3 b) { return glm::length(a - b); }

// Along every edge in the box (neighbours on either side of a pixel that
// differ clearly, across or down), whether the pixel between them is a blend
// of the two sides: with smoothed edges most are, a staircase has none.
// Returns the share of edge pixels that are blends.
double BlendedEdgeShare(const Png& png, Box b) {
  int blended = 0, hard = 0;
  auto look = [&](Vec3 before, Vec3 at, Vec3 after) {
    if (Distance(before, after) < 0.2f) return;
    if (Distance(before, at) > 0.04f && Distance(at, after) > 0.04f) {
      ++blended;
    } else {
      ++hard;
    }
  };
  for (int y = std::max(b.y0, 1); y < std::min(b.y1, png.height - 1); ++y)
    for (int x = std::max(b.x0, 1); x < std::min(b.x1, png.width - 1); ++x) {
      look(Pixel(png, x - 1, y), Pixel(png, x, y), Pixel(png, x + 1, y));
      look(Pixel(png, x, y - 1), Pixel(png, x, y), Pixel(png, x, y + 1));
    }
  return blended + hard > 0 ? static_cast<double>(blended) / (blended + hard) : 0.0;
}

// The box around the top of the tower: the first row from `fromY` down that
// is not sky in the screen's middle column, and some rows below it.
Box TowerTop(const Png& png, int fromY) {
  const int x = png.width / 2;
  const Vec3 sky = Pixel(png, x, fromY);
  int y = fromY;
  while (y < png.height - 1 && Distance(Pixel(png, x, y), sky) < 0.1f) ++y;
  return Box{x - 70, y - 12, x + 70, y + 45};
}

class GameScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
    engine::Application::SetPersistentDataPath(dir.path());
    zembra::haptics::Haptics::SetBackend(std::make_unique<zembra::haptics::NullHapticsBackend>());
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    engine::SdlPlatformOptions options;
    options.width = 540;
    options.height = 960;
    options.vsync = false;
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::SdlPlatform>(options));
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    Config& conf = gametest::EnsureTestConfig();
    conf.targetFrameRate = 60;
    conf.anim_load_delay = 0.1;
    conf.anim_load_title_duration = 0.1;
    GameScene::AddToBuildList(engine_->scenes());
    engine::Random::InitState(5);
    engine_->Start();
    game = GameScene::FindController();
    ASSERT_NE(game, nullptr);
  }
  void TearDown() override {
    engine_.reset();
    zembra::haptics::Haptics::SetBackend(nullptr);
  }

  // Frames for `seconds` of the (real) game clock.
  void Wait(double seconds) { engine_->RunSeconds(seconds); }

  // $BRIMPLE_SCREENSHOT_DIR keeps the screenshots for a person to look at.
  Png Shot(const std::string& name) {
    const char* keep = std::getenv("BRIMPLE_SCREENSHOT_DIR");
    const auto path = (keep && *keep ? std::filesystem::path(keep) : dir.path()) / (name + ".png");
    engine::Screenshot::Capture(path);
    engine_->Step();
    Png png = rendertest::LoadPng(path);
    EXPECT_EQ(png.width, 540) << name;
    EXPECT_EQ(png.height, 960) << name;
    return png;
  }

  // Puts the sliding brick right over the top one and taps: a perfect placement.
  void PlacePerfect() {
    Brick* moving = game->ls->movingBrick.get();
    ASSERT_NE(moving, nullptr);
    const BrickData& top = game->ls->bricksData.back();
    moving->transform().SetPosition(Vec3(top.centerOfMassX, moving->transform().position().y, top.centerOfMassZ));
    game->OnTap();
    engine_->Step();
  }

  testsupport::TempDir dir;
  std::unique_ptr<engine::Engine> engine_;
  StackGame* game = nullptr;
};

// Screen regions of the layout (540 x 960, from the top-left).
constexpr Box kScore{150, 70, 390, 200};      // the score, at 86% of the height
constexpr Box kHint{120, 790, 420, 845};      // "Tap to play" / "Tap to restart", at 15%
constexpr Box kBanner{25, 870, 515, 945};     // the banner, 54 px above the bottom
constexpr Box kBestPanel{140, 280, 400, 430};  // "Best" and the best score, at 63%

TEST_F(GameScreenshotTest, WhatThePlayerSeesAtEachMoment) {
  ASSERT_TRUE(engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }, 600));
  Wait(0.7);  // the home screen's fade-in
  const Png home = Shot("home");
  EXPECT_GT(WhitePixels(home, kHint), 150) << "the hint shows";
  EXPECT_GE(TextContrast(home, kHint, 20, 817), 4.5);
  EXPECT_EQ(WhitePixels(home, kBanner), 0) << "no banner on the first home screen";

  game->OnTap();  // play
  for (int i = 0; i < 3; ++i) PlacePerfect();
  const Png flash = Shot("perfect");
  Wait(0.6);
  const Png play = Shot("play");
  EXPECT_GT(WhitePixels(play, kScore), 400) << "the score shows";
  EXPECT_GE(TextContrast(play, kScore, 20, 135), 4.5);
  // The flash: a white frame around the placed brick, gone a moment later.
  const Box tower{60, 250, 480, 800};
  EXPECT_GT(WhitePixels(flash, tower, 0.8f), WhitePixels(play, tower, 0.8f) + 1000);

  // The camera climbs a little each frame; for the test it climbs at once.
  const float cameraStep = game->CameraStep;
  game->CameraStep = 1.0f;
  while (game->ls->bricksData.size() < 61) PlacePerfect();
  Wait(1.0);
  game->CameraStep = cameraStep;
  const Png tall = Shot("tower60");
  EXPECT_GT(WhitePixels(tall, kScore), 400) << "the score shows over the tall tower";
  EXPECT_GE(TextContrast(tall, kScore, 20, 135), 4.5);
  // The top brick's upper edges slope across the pixel grid: multisampling
  // leaves blended pixels along them; without it they are a staircase.
  const Box towerTop = TowerTop(tall, 230);
  ASSERT_LT(towerTop.y1, 900) << "the tower's top is in view";
  const double smooth = BlendedEdgeShare(tall, towerTop);
  EXPECT_GT(smooth, 0.3) << "brick edges are smoothed";
  engine_->GetSystem<engine::GlRenderer>()->SetMultisampling(1);
  const Png stepped = Shot("tower60-single-sample");
  engine_->GetSystem<engine::GlRenderer>()->SetMultisampling(engine::GlRenderer::kDefaultSamples);
  const double steps = BlendedEdgeShare(stepped, towerTop);
  EXPECT_LT(steps, 0.1) << "the check tells a staircase from smooth edges";
  RecordProperty("blended_edge_share_msaa", std::to_string(smooth));
  RecordProperty("blended_edge_share_single", std::to_string(steps));

  // A brick dropped well off the tower topples it: the lose screen.
  Brick* moving = game->ls->movingBrick.get();
  const BrickData& top = game->ls->bricksData.back();
  moving->transform().SetPosition(Vec3(top.centerOfMassX + 0.9f, moving->transform().position().y, top.centerOfMassZ + 0.9f));
  game->OnTap();
  Wait(1.0);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  const Png lose = Shot("lose");
  EXPECT_GT(WhitePixels(lose, kBestPanel), 300) << "\"Best\" and the best score show";
  EXPECT_GE(TextContrast(lose, kBestPanel, 150, 300), 4.5);
  EXPECT_GT(WhitePixels(lose, kHint), 150) << "the restart hint shows";

  Wait(0.6);
  game->OnTap();  // restart: the second home screen, with the banner
  ASSERT_TRUE(engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }, 600));
  Wait(0.7);
  const Png again = Shot("home2");
  EXPECT_GT(WhitePixels(again, kBanner), 150) << "the banner shows its lines";
  EXPECT_GE(TextContrast(again, kBanner, 40, 907), 4.5);
}

// The frame statistics (F3) at each of those moments: in a band of their
// own, clear of every control and label, and drawn where they say they are.
TEST_F(GameScreenshotTest, TheFrameStatisticsCoverNoControlAndNoLabel) {
  constexpr Box kTopButtons{15, 15, 525, 110};    // sound, vibration | no ads, missions, help
  constexpr Box kTitle{40, 170, 500, 300};        // "Brimple", at 76%
  constexpr Box kLowerButtons{80, 665, 460, 785};  // leaderboard, rate, share
  zembra::FPSDisplay* stats = FindFirstInScenes<zembra::FPSDisplay>();
  ASSERT_NE(stats, nullptr);
  stats->Visible = true;
  auto check = [&](const std::string& moment, std::initializer_list<Box> keepClear) {
    SCOPED_TRACE(moment);
    const Png png = Shot("stats-" + moment);
    const auto& at = stats->placement();
    ASSERT_GE(at.top, 0.0f);
    ASSERT_LE(at.top + at.height, 960.0f);
    const int top = static_cast<int>(at.top), bottom = static_cast<int>(at.top + at.height) + 1;
    // The lines run from the left edge; taken as the whole width, as the
    // longest ones nearly are.
    for (const Box& box : keepClear)
      EXPECT_TRUE(bottom <= box.y0 || top >= box.y1)
          << "rows " << top << "-" << bottom << " cross the box at rows " << box.y0 << "-" << box.y1;
    EXPECT_GE(at.fontSize, 10) << "still readable";
    EXPECT_GT(WhitePixels(png, Box{4, top, 240, bottom}), 300) << "the lines are where the overlay says";
  };
  ASSERT_TRUE(engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }, 600));
  Wait(0.7);
  check("home", {kTopButtons, kTitle, kLowerButtons, kHint});

  game->OnTap();
  for (int i = 0; i < 3; ++i) PlacePerfect();
  Wait(0.6);
  check("play", {kScore});

  Brick* moving = game->ls->movingBrick.get();
  const BrickData& top = game->ls->bricksData.back();
  moving->transform().SetPosition(Vec3(top.centerOfMassX + 0.9f, moving->transform().position().y, top.centerOfMassZ + 0.9f));
  game->OnTap();
  Wait(1.0);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  check("lose", {kBestPanel, kHint});

  Wait(0.6);
  game->OnTap();
  ASSERT_TRUE(engine_->RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }, 600));
  Wait(0.7);
  check("home2", {kTopButtons, kLowerButtons, kHint, kBanner});
}

}  // namespace
