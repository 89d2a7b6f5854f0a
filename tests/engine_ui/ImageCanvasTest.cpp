// Icons drawn by code.
#include <gtest/gtest.h>

#include "zembralib/engine/ui/Icons.h"
#include "zembralib/engine/ui/ImageCanvas.h"

using namespace zembra::engine;

TEST(ImageCanvasTest, ShapesCoverWhatTheySayAndBlend) {
  ImageCanvas c(64, 64);
  c.FillCircle({0.5f, 0.5f}, 0.26f, {1, 0, 0, 1});
  EXPECT_EQ(c.Pixel(32, 32), Color(1, 0, 0, 1));
  EXPECT_EQ(c.Pixel(2, 2).a, 0.0f);
  // Edge pixels are partly covered (antialiased).
  const float edge = c.Pixel(48, 32).a;
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(edge, 1.0f);

  // Half-transparent blue over red blends.
  c.FillRect({0.4f, 0.4f}, {0.6f, 0.6f}, {0, 0, 1, 0.5f});
  const Color mixed = c.Pixel(32, 32);
  EXPECT_NEAR(mixed.r, 0.5f, 0.01f);
  EXPECT_NEAR(mixed.b, 0.5f, 0.01f);
  EXPECT_NEAR(mixed.a, 1.0f, 0.01f);

  // Rows go from the bottom: a rectangle low in the picture has low rows.
  ImageCanvas low(16, 16);
  low.FillRect({0.0f, 0.0f}, {1.0f, 0.25f}, {1, 1, 1, 1});
  EXPECT_EQ(low.Pixel(8, 1).a, 1.0f);
  EXPECT_EQ(low.Pixel(8, 14).a, 0.0f);
}

TEST(ImageCanvasTest, BuiltInIconsDrawSomethingInsideTheirBox) {
  const std::pair<const char*, Image::IconPainter> icons[] = {
      {"SoundOn", Icons::SoundOn()},         {"SoundOff", Icons::SoundOff()},
      {"VibrationOn", Icons::VibrationOn()}, {"VibrationOff", Icons::VibrationOff()},
      {"Leaderboard", Icons::Leaderboard()}, {"Share", Icons::Share()},
      {"Star", Icons::Star()},               {"Play", Icons::Play()},
      {"Restart", Icons::Restart()},         {"Close", Icons::Close()},
  };
  for (const auto& [name, paint] : icons) {
    SCOPED_TRACE(name);
    ImageCanvas c(48, 48);
    paint(c);
    int covered = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) covered += c.Pixel(x, y).a > 0.5f ? 1 : 0;
    EXPECT_GT(covered, 48 * 48 / 20);  // visible
    EXPECT_LT(covered, 48 * 48 * 3 / 4);  // a shape, not a filled square
  }
}
