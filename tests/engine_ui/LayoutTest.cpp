// Layout in reference pixels, canvas scaling, and canvas-group alpha.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "zembralib/engine/ui/UISystem.h"

using namespace zembra::engine;
using uitest::UiFixture;

namespace {

// Compares the corners with a small tolerance, as layout is float arithmetic. Coordinates grow
// upwards, so min is the lower left corner.
void ExpectRect(const UIRect& r, Vec2 min, Vec2 max) {
  EXPECT_NEAR(r.min.x, min.x, 1e-3f);
  EXPECT_NEAR(r.min.y, min.y, 1e-3f);
  EXPECT_NEAR(r.max.x, max.x, 1e-3f);
  EXPECT_NEAR(r.max.y, max.y, 1e-3f);
}

// The drawable record the renderer would get for an element.
UISystem::Drawable DrawableOf(const UIElement& e) {
  UISystem::Drawable found{};
  bool seen = false;
  // Matches by address, so the element must be the very object in the scene. If it is not drawn,
  // the check below fails the test and the caller gets an empty record.
  UISystem::Get().ForEachDrawable([&](const UISystem::Drawable& d) {
    if (d.element == &e) {
      found = d;
      seen = true;
    }
  });
  EXPECT_TRUE(seen);
  return found;
}

}  // namespace

TEST(LayoutTest, AnchorPivotOffsetAndSize) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  auto& go = GameObject::Create("TopRight", &canvas.transform());
  auto& image = go.AddComponent<Image>();
  image.anchor = {1.0f, 1.0f};
  image.pivot = {1.0f, 1.0f};
  image.offset = {-10.0f, -20.0f};
  image.size = {80.0f, 40.0f};
  // The anchor is the canvas corner (540, 960), and the offset moves the pivot to (530, 940). As
  // the pivot is the image's own top right corner, its 80 x 40 extend left and down from there, to
  // (450, 900).
  ExpectRect(image.rect(), {450.0f, 900.0f}, {530.0f, 940.0f});

  // A child is placed in its parent's rectangle, not the canvas's.
  auto& child = GameObject::Create("Child", &go.transform()).AddComponent<Text>();
  child.anchor = {0.0f, 0.0f};
  child.pivot = {0.0f, 0.0f};
  child.size = {10.0f, 10.0f};
  ExpectRect(child.rect(), {450.0f, 900.0f}, {460.0f, 910.0f});

  // Scaling an object scales its subtree around its pivot.
  go.transform().localScale = Vec3(2.0f, 2.0f, 1.0f);
  // Doubled to 160 x 80 around the fixed pivot (530, 940), the image now starts at (370, 860). The
  // child follows that corner and grows from 10 to 20 units. No frame runs in between, so rect()
  // reflects the change at once.
  ExpectRect(image.rect(), {370.0f, 860.0f}, {530.0f, 940.0f});
  ExpectRect(child.rect(), {370.0f, 860.0f}, {390.0f, 880.0f});
}

TEST(LayoutTest, CanvasScalesToTheScreenAndKeepsEdgesAnchored) {
  struct Case {
    Vec2 screen;
    float scale;
  };
  // The scale is the smaller of width / 540 and height / 960. For 1920 x 1080 these are 3.56 and
  // 1.125, so the height decides and the canvas becomes wider than 540 units.
  const Case cases[] = {{{540, 960}, 1.0f}, {{1080, 1920}, 2.0f}, {{1920, 1080}, 1.125f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen.x);
    UiFixture f(c.screen);
    auto& canvas = f.MakeCanvas();
    auto* cv = canvas.GetComponent<Canvas>();
    EXPECT_FLOAT_EQ(cv->scaleFactor(), c.scale);
    auto& go = GameObject::Create("Corner", &canvas.transform());
    auto& image = go.AddComponent<Image>();
    // Anchor and pivot are both the lower right corner, so the image must touch the screen's right
    // and bottom edges at any scale. At 1.125 its 50 units become 56.25 pixels.
    image.anchor = image.pivot = {1.0f, 0.0f};
    image.size = {50.0f, 50.0f};
    const auto d = DrawableOf(image);
    EXPECT_NEAR(d.screenMax.x, c.screen.x, 1e-2f);
    EXPECT_NEAR(d.screenMin.y, 0.0f, 1e-2f);
    EXPECT_NEAR(d.screenMax.x - d.screenMin.x, 50.0f * c.scale, 1e-2f);

    // A click in screen pixels lands on the scaled element.
    int clicks = 0;
    go.AddComponent<Button>().AddListener([&] { ++clicks; });
    // Ten pixels in from the corner lies inside the image in every case, the smallest being 50
    // pixels wide.
    f.Click({c.screen.x - 10.0f, 10.0f});
    EXPECT_EQ(clicks, 1);
  }
}

TEST(CanvasGroupTest, AlphaMultipliesDownTheTree) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  canvas.AddComponent<CanvasGroup>().alpha = 0.5f;
  auto& panel = GameObject::Create("Panel", &canvas.transform());
  auto& panelGroup = panel.AddComponent<CanvasGroup>();
  panelGroup.alpha = 0.4f;
  auto& label = GameObject::Create("Label", &panel.transform()).AddComponent<Text>();
  label.text = "12";
  label.color.a = 0.5f;
  auto& outside = GameObject::Create("Other", &canvas.transform()).AddComponent<Image>();

  // The groups multiply: 0.5 on the canvas times 0.4 on the panel is 0.2. The label's own 0.5 is
  // left out, otherwise this would be 0.1. The image outside the panel sees only the canvas's 0.5.
  EXPECT_FLOAT_EQ(label.groupAlpha(), 0.2f);
  EXPECT_FLOAT_EQ(DrawableOf(label).alpha, 0.2f);  // the label's own alpha is applied by the drawer
  EXPECT_FLOAT_EQ(DrawableOf(outside).alpha, 0.5f);

  // The fade drives the group's public field.
  panelGroup.alpha = 0.0f;
  EXPECT_FLOAT_EQ(DrawableOf(label).alpha, 0.0f);
  // A disabled group component no longer counts.
  panelGroup.SetEnabled(false);
  EXPECT_FLOAT_EQ(DrawableOf(label).alpha, 0.5f);
}

TEST(CanvasGroupTest, InactiveCanvasObjectDrawsNothing) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  GameObject::Create("Image", &canvas.transform()).AddComponent<Image>();
  int drawn = 0;
  UISystem::Get().ForEachDrawable([&](const UISystem::Drawable&) { ++drawn; });
  // Only the image counts, as the canvas object itself yields no drawable. The later counts follow
  // SetActive directly, without a frame in between.
  EXPECT_EQ(drawn, 1);
  canvas.SetActive(false);
  drawn = 0;
  UISystem::Get().ForEachDrawable([&](const UISystem::Drawable&) { ++drawn; });
  EXPECT_EQ(drawn, 0);
  canvas.SetActive(true);
  drawn = 0;
  UISystem::Get().ForEachDrawable([&](const UISystem::Drawable&) { ++drawn; });
  EXPECT_EQ(drawn, 1);
}
