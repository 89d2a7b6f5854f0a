// UI drawing in a real window: canvas-group alpha, solid and icon images,
// pressed buttons, label alignment and immediate-mode labels.
#include <SDL.h>
#include <gtest/gtest.h>

#include "PixelSupport.h"
#include "WindowTestSupport.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Screenshot.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/GUI.h"
#include "zembralib/engine/ui/Icons.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "tests/support/TempDir.h"

using namespace zembra::engine;
using rendertest::Png;

namespace {

// Draws "F3" style lines from OnGUI.
class OverlayLines : public Component {
 public:
  void OnGUI() override { GUI::LayoutLabel("Frame 16.7 ms\nFixed 16.7 ms", 24, {1.0f, 1.0f, 0.0f, 1.0f}); }
};

Image& MakeImage(GameObject& parent, Vec2 anchor, Vec2 size, Color color) {
  auto& image = GameObject::Create("Image", &parent.transform()).AddComponent<Image>();
  image.anchor = anchor;
  image.size = size;
  image.color = color;
  return image;
}

}  // namespace

TEST(UiPixelTest, GroupsImagesButtonsLabelsAndGuiLabels) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
  testsupport::TempDir dir;
  SdlPlatformOptions options;
  options.vsync = false;
  auto platform = std::make_unique<SdlPlatform>(options);
  SdlPlatform& sdl = *platform;
  Engine engine(std::move(platform));
  engine.targetFrameRate = 1000;
  engine.Start();

  auto& cam = GameObject::Create("Camera").AddComponent<Camera>();
  cam.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
  GameObject::Create("Overlay").AddComponent<OverlayLines>();

  auto& canvas = GameObject::Create("Canvas");
  canvas.AddComponent<Canvas>();
  // A white square at half group alpha: grey over black.
  auto& faded = GameObject::Create("Faded", &canvas.transform());
  faded.AddComponent<CanvasGroup>().alpha = 0.5f;
  MakeImage(faded, {0.25f, 0.75f}, {120, 120}, {1, 1, 1, 1});
  // A red circle: red at the centre, black in the corner of its box.
  MakeImage(canvas, {0.75f, 0.75f}, {120, 120}, {1, 0, 0, 1}).shape = Image::Shape::Circle;
  // A green play icon: green in the middle of the triangle, black at the top-right of the box.
  MakeImage(canvas, {0.25f, 0.5f}, {120, 120}, {0, 1, 0, 1}).SetIcon(Icons::Play());
  // A pressed button looks darker than its normal white.
  auto& pressed = MakeImage(canvas, {0.75f, 0.5f}, {120, 120}, {1, 1, 1, 1});
  pressed.gameObject().AddComponent<Button>();
  // Labels aligned left and right in wide rectangles.
  auto label = [&](float y, Text::Alignment a) {
    auto& t = GameObject::Create("Label", &canvas.transform()).AddComponent<Text>();
    t.text = "ab";
    t.fontSize = 60;
    t.alignment = a;
    t.anchor = {0.5f, y};
    t.size = {500, 80};
    return &t;
  };
  label(0.25f, Text::Left);
  label(0.12f, Text::Right);

  engine.RunFrames(2);
  // Hold the button down for the screenshot frame.
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.windowID = SDL_GetWindowID(sdl.window());
  press.button.button = SDL_BUTTON_LEFT;
  press.button.state = SDL_PRESSED;
  press.button.x = 405;
  press.button.y = 480;
  SDL_PushEvent(&press);
  engine.Step();
  const auto shot = dir / "ui.png";
  Screenshot::Capture(shot);
  engine.Step();
  const Png png = rendertest::LoadPng(shot);
  if (const char* keep = std::getenv("BRIMPLE_KEEP_UI_SCREENSHOT"))
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(png.width, 540);

  EXPECT_NEAR(png.At({135, 720}).r, 0.5f, 0.03f);
  EXPECT_GT(png.At({405, 720}).r, 0.95f);
  EXPECT_LT(png.At({405 - 58, 720 + 58}).r, 0.05f);
  EXPECT_GT(png.At({135 - 15, 480}).g, 0.9f);
  EXPECT_LT(png.At({135 + 55, 480 + 55}).g, 0.05f);
  const Vec3 held = png.At({405, 480});
  EXPECT_LT(held.r, 0.9f);
  EXPECT_GT(held.r, 0.5f);

  // Left-aligned text sits in the left part of its rectangle, right-aligned in the right.
  auto inkColumns = [&](float y) {
    float minX = 1e9f, maxX = -1e9f;
    for (int x = 0; x < 540; ++x)
      for (int dy = -30; dy <= 30; dy += 3)
        if (png.At({static_cast<float>(x), y + dy}).r > 0.8f) {
          minX = std::min(minX, static_cast<float>(x));
          maxX = std::max(maxX, static_cast<float>(x));
        }
    return std::pair{minX, maxX};
  };
  const auto [leftMin, leftMax] = inkColumns(240);
  const auto [rightMin, rightMax] = inkColumns(115);
  EXPECT_NEAR(leftMin, 20.0f, 8.0f);
  EXPECT_LT(leftMax, 200.0f);
  EXPECT_NEAR(rightMax, 520.0f, 8.0f);
  EXPECT_GT(rightMin, 340.0f);

  // The GUI labels: yellow ink in the top-left corner, on two lines.
  int yellowTop = 0, yellowSecond = 0;
  for (int x = 0; x < 200; ++x) {
    for (int y = 0; y < 30; ++y) {
      const Vec3 c = png.At({static_cast<float>(x), 959.0f - y});
      yellowTop += (c.r > 0.8f && c.g > 0.8f && c.b < 0.3f) ? 1 : 0;
      const Vec3 d = png.At({static_cast<float>(x), 959.0f - 30 - y});
      yellowSecond += (d.r > 0.8f && d.g > 0.8f && d.b < 0.3f) ? 1 : 0;
    }
  }
  EXPECT_GT(yellowTop, 100);
  EXPECT_GT(yellowSecond, 100);
}
