// Renders a small scene in a real SDL window under Xvfb (Mesa's software GL),
// writes a screenshot and checks its pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "PixelSupport.h"
#include "WindowTestSupport.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Light.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/RenderStats.h"
#include "zembralib/engine/render/Screenshot.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Text.h"
#include "tests/support/TempDir.h"

using namespace zembra::engine;

static ::testing::Environment* const kXvfb = ::testing::AddGlobalTestEnvironment(new rendertest::XvfbEnvironment);

namespace {

using rendertest::LoadPng;
using rendertest::Luma;
using rendertest::Png;

class ScenePixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
    SdlPlatformOptions options;
    options.width = 540;
    options.height = 960;
    options.vsync = false;
    engine_ = std::make_unique<Engine>(std::make_unique<SdlPlatform>(options));
    engine_->targetFrameRate = 1000;  // no pacing in tests
    engine_->Start();
  }
  void TearDown() override { engine_.reset(); }

  // An isometric orthographic camera looking at the origin from above -x, -z.
  Camera& MakeCamera() {
    auto& go = GameObject::Create("Camera");
    auto& camera = go.AddComponent<Camera>();
    camera.orthographicSize = 3.0f;
    camera.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
    camera.nearClipPlane = -50.0f;
    camera.farClipPlane = 100.0f;
    go.transform().localRotation = EulerDegrees({30.0f, 45.0f, 0.0f});
    go.transform().localPosition = -go.transform().forward() * 20.0f;
    return camera;
  }

  std::unique_ptr<Engine> engine_;
};

}  // namespace

TEST_F(ScenePixelTest, IsometricLitBoxesGradientQuadSpriteLabelAndParticles) {
  testsupport::TempDir dir;
  Camera& camera = MakeCamera();

  auto& sun = GameObject::Create("Light");
  sun.AddComponent<Light>().intensity = 0.6f;
  sun.transform().localRotation = EulerDegrees({50.0f, 60.0f, 0.0f});
  RenderSettings::ambientLight = {0.4f, 0.4f, 0.4f, 1.0f};

  // Sky: a vertex-coloured quad under the camera filling the view, red below, blue above.
  auto& sky = GameObject::Create("Sky", &camera.transform());
  auto& skyRenderer = sky.AddComponent<MeshRenderer>();
  skyRenderer.mesh = Mesh::Quad();
  skyRenderer.lit = false;
  skyRenderer.sortingOrder = -10;
  skyRenderer.mesh->colors = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
  sky.transform().localPosition = {0.0f, 0.0f, 60.0f};
  sky.transform().localScale = {2.0f * camera.orthographicSize * camera.aspect(), 2.0f * camera.orthographicSize, 1.0f};

  // Three boxes sharing the cube mesh (one draw), one of them a flat brick.
  const Color orange{1.0f, 0.55f, 0.1f, 1.0f};
  auto box = [&](Vec3 at, Vec3 scale, Color color) -> MeshRenderer& {
    auto& go = GameObject::Create("Box");
    go.transform().localPosition = at;
    go.transform().localScale = scale;
    auto& r = go.AddComponent<MeshRenderer>();
    r.mesh = Mesh::Cube();
    r.color = color;
    return r;
  };
  box({0.0f, 0.0f, 0.0f}, {1.2f, 1.2f, 1.2f}, orange);
  box({1.8f, -0.5f, -1.0f}, {1.0f, 0.3f, 1.0f}, {0.2f, 0.8f, 0.3f, 1.0f});
  auto& hidden = box({-1.0f, -1.6f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1, 1, 1, 1});
  hidden.SetEnabled(false);  // switched off: must not show

  // A white disc facing the camera, and a few particles.
  auto& spriteGo = GameObject::Create("Sprite");
  spriteGo.transform().localPosition = {-0.8f, 2.2f, 0.8f};
  auto& sprite = spriteGo.AddComponent<SpriteRenderer>();
  sprite.shape = SpriteShape::Circle;
  sprite.billboard = true;
  sprite.size = {0.6f, 0.6f};
  auto& dustGo = GameObject::Create("Dust");
  dustGo.transform().localPosition = {0.7f, -2.2f, -0.7f};  // below the boxes, right of centre
  auto& dust = dustGo.AddComponent<ParticleSystem>();
  dust.rateOverTime = 0.0f;
  dust.startSize = ParticleSystem::MinMax(0.15f, 0.3f);
  dust.startLifetime = 100.0f;
  dust.shapeRadius = 0.6f;
  dust.fadeInFraction = 0.0f;  // visible from their first frame
  dust.Emit(30);

  // A label at the top of the screen.
  auto& canvas = GameObject::Create("Canvas");
  canvas.AddComponent<Canvas>();
  auto& label = GameObject::Create("Score", &canvas.transform()).AddComponent<Text>();
  label.text = "42";
  label.fontSize = 120.0f;
  label.anchor = {0.5f, 1.0f};
  label.pivot = {0.5f, 1.0f};
  label.offset = {0.0f, -40.0f};
  label.size = {300.0f, 150.0f};

  engine_->RunFrames(3);
  const auto shot = dir / "scene.png";
  Screenshot::Capture(shot);
  engine_->RunFrames(1);
  ASSERT_TRUE(std::filesystem::exists(shot));
  if (const char* keep = std::getenv("BRIMPLE_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);

  const Png png = LoadPng(shot);
  ASSERT_EQ(png.width, 540);
  ASSERT_EQ(png.height, 960);

  // The quad's gradient: vertices 0, 1 at the bottom (red), 2, 3 at the top (blue).
  const Vec3 bottom = png.At({10.0f, 4.0f}), top = png.At({10.0f, 955.0f}), middle = png.At({10.0f, 480.0f});
  EXPECT_GT(bottom.r, 0.9f);
  EXPECT_LT(bottom.b, 0.1f);
  EXPECT_GT(top.b, 0.9f);
  EXPECT_LT(top.r, 0.1f);
  EXPECT_NEAR(middle.r, 0.5f, 0.08f);
  EXPECT_NEAR(middle.b, 0.5f, 0.08f);

  // The orange box shows three faces, each orange, each shaded differently, the top brightest.
  const Vec3 topFace = png.At(Vec2(camera.WorldToScreenPoint({0.0f, 0.6f, 0.0f})));
  const Vec3 xFace = png.At(Vec2(camera.WorldToScreenPoint({-0.6f, 0.0f, 0.0f})));
  const Vec3 zFace = png.At(Vec2(camera.WorldToScreenPoint({0.0f, 0.0f, -0.6f})));
  for (const Vec3& face : {topFace, xFace, zFace}) {
    EXPECT_GT(face.r, face.g);
    EXPECT_GT(face.g, face.b);
    EXPECT_GT(face.r, 0.3f);
  }
  EXPECT_GT(Luma(topFace), Luma(xFace) + 0.03f);
  EXPECT_GT(Luma(topFace), Luma(zFace) + 0.03f);
  EXPECT_GT(std::abs(Luma(xFace) - Luma(zFace)), 0.03f);
  // The lit colour is the material colour times (ambient + light): not brighter than the material.
  EXPECT_LE(topFace.r, orange.r + 0.01f);

  // The switched-off box leaves the gradient showing.
  const Vec2 hiddenAt = Vec2(camera.WorldToScreenPoint({-1.0f, -1.6f, 1.0f}));
  ASSERT_TRUE(hiddenAt.x > 0 && hiddenAt.x < 540 && hiddenAt.y > 0 && hiddenAt.y < 960);
  const Vec3 whereHidden = png.At(hiddenAt);
  EXPECT_LT(whereHidden.g, 0.1f);

  // The sprite is white at its centre.
  const Vec2 spriteAt = Vec2(camera.WorldToScreenPoint(spriteGo.transform().position()));
  ASSERT_TRUE(spriteAt.x > 0 && spriteAt.x < 540 && spriteAt.y > 0 && spriteAt.y < 960);
  const Vec3 spriteCentre = png.At(spriteAt);
  EXPECT_GT(Luma(spriteCentre), 0.9f);

  // Particles: light billboards over the gradient.
  int brightParticles = 0;
  for (const auto& p : dust.particles())
    brightParticles += Luma(png.At(Vec2(camera.WorldToScreenPoint(p.position)))) > 0.6f ? 1 : 0;
  EXPECT_GT(brightParticles, 20);

  // The label: white text pixels inside its rectangle, gradient around them.
  int white = 0, other = 0;
  for (int y = 960 - 190; y < 960 - 40; y += 2)
    for (int x = 120; x < 420; x += 2) {
      const Vec3 c = png.At({static_cast<float>(x), static_cast<float>(y)});
      (c.g > 0.85f && c.r > 0.85f && c.b > 0.85f ? white : other)++;
    }
  EXPECT_GT(white, 300);
  EXPECT_GT(other, white);

  // Everything in a handful of draws: sky, boxes (one instanced draw), sprites and particles, label, copy to the window.
  const RenderStats& stats = RenderStats::lastFrame();
  EXPECT_EQ(stats.meshRenderers, 3);  // sky + two boxes
  EXPECT_EQ(stats.sprites, 31);
  EXPECT_LE(stats.drawCalls, 6);
}

TEST_F(ScenePixelTest, ScreenshotAtQuitHoldsTheLastFrame) {
  testsupport::TempDir dir;
  Camera& camera = MakeCamera();
  camera.backgroundColor = {0.0f, 1.0f, 0.0f, 1.0f};
  engine_->RunFrames(2);
  const auto shot = dir / "last.png";
  Screenshot::CaptureOnQuit(shot);
  engine_->RunFrames(1);
  camera.backgroundColor = {1.0f, 0.0f, 1.0f, 1.0f};  // the last frame's colour
  engine_->RunFrames(1);
  EXPECT_FALSE(std::filesystem::exists(shot));
  engine_->RequestQuit();
  engine_->RunFrames(1);
  ASSERT_TRUE(engine_->hasQuit());
  ASSERT_TRUE(std::filesystem::exists(shot));
  const Png png = LoadPng(shot);
  const Vec3 c = png.At({270.0f, 480.0f});
  EXPECT_GT(c.r, 0.9f);
  EXPECT_LT(c.g, 0.1f);
  EXPECT_GT(c.b, 0.9f);
}
