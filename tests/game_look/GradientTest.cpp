// Colour gradients, the circular lookup, the library's modulo functions and
// the gradient asset.
#include <array>
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/render/ColorGradient.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "game/GameLookBuilders.h"
#include "game/GradientsSO.h"
#include "tests/support/LogCapture.h"
#include "zembralib/core/MathExtensions.h"
#include "zembralib/core/MiscExtensions.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Color;
using engine::ColorGradient;
using zembra::MathExtensions;
using zembra::MiscExtensions;

// Black to white: the red channel reads back the position evaluated.
ColorGradient Ramp() { return ColorGradient({{{0, 0, 0, 1}, 0.0f}, {{1, 1, 1, 1}, 1.0f}}, {{1.0f, 0.0f}}); }

TEST(ColorGradientTest, BlendsBetweenKeysAndHoldsTheEnds) {
  // Keys given out of order, with the ends inside 0..1.
  ColorGradient g({{{0, 0, 1, 1}, 0.75f}, {{1, 0, 0, 1}, 0.25f}}, {{0.2f, 0.0f}, {1.0f, 1.0f}});
  const struct {
    float t;
    Color expected;
  } cases[] = {
      {-1.0f, {1, 0, 0, 0.2f}},  {0.0f, {1, 0, 0, 0.2f}},      {0.25f, {1, 0, 0, 0.4f}},
      {0.5f, {0.5f, 0, 0.5f, 0.6f}}, {0.75f, {0, 0, 1, 0.8f}}, {1.0f, {0, 0, 1, 1}},
      {2.0f, {0, 0, 1, 1}},       {NAN, {1, 0, 0, 0.2f}},
  };
  for (const auto& c : cases) {
    const Color got = g.Evaluate(c.t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-5f) << "t=" << c.t << " channel " << i;
  }
}

TEST(ColorGradientTest, MissingKeysGiveWhiteAndOpaque) {
  EXPECT_EQ(ColorGradient().Evaluate(0.3f), Color(1, 1, 1, 1));
  ColorGradient oneKey({{{0.2f, 0.4f, 0.6f, 0.0f}, 0.5f}}, {});
  EXPECT_EQ(oneKey.Evaluate(0.0f), Color(0.2f, 0.4f, 0.6f, 1.0f));  // colour keys carry no alpha
}

TEST(EvaluateCircularTest, WrapsAnyPositionIntoTheGradient) {
  const ColorGradient ramp = Ramp();
  const struct {
    float f, readsAt;
  } cases[] = {
      {0.0f, 0.0f},     {0.25f, 0.25f},   {1.25f, 0.25f},  {-0.1f, 0.9f},  {0.999f, 0.999f},
      {1.0f, 0.0f},     {1.001f, 0.001f}, {-1.0f, 0.0f},   {17.5f, 0.5f},  {0.05f - 0.1f, 0.95f},
      // Brick levels over 16 cycles: level 8 at the middle, 16 back at the start.
      {8.0f / 16.0f, 0.5f}, {16.0f / 16.0f, 0.0f}, {200.0f / 200.0f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(MiscExtensions::EvaluateCircular(ramp, c.f).r, c.readsAt, 1e-4f) << "f=" << c.f;
}

TEST(ModTest, IntegerResultsLieInZeroToM) {
  const struct {
    int val, m, expected;
  } cases[] = {
      {-1, 5, 4}, {7, 5, 2}, {-5, 5, 0}, {0, 3, 0}, {-11, 5, 4}, {4, 5, 4}, {9, 8, 1},
      {INT_MIN, 7, ((INT_MIN % 7) + 7) % 7}, {INT_MAX, INT_MAX, 0}, {5, -1, 0}, {INT_MIN, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MathExtensions::Mod(c.val, c.m), c.expected) << c.val << " mod " << c.m;
  EXPECT_THROW(MathExtensions::Mod(3, 0), engine::ArgumentError);
}

TEST(ModTest, FloatResultsLieInZeroToM) {
  const struct {
    float val;
    int m;
    float expected;
  } cases[] = {
      {-1.5f, 5, 3.5f}, {7.5f, 5, 2.5f}, {-5.0f, 5, 0.0f}, {0.25f, 1, 0.25f}, {-0.25f, 1, 0.75f}, {12.0f, 4, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(MathExtensions::Mod(c.val, c.m), c.expected) << c.val << " mod " << c.m;
  EXPECT_TRUE(std::isnan(MathExtensions::Mod(1.0f, 0)));
}

// CIE L*a*b* distance between two sRGB colours: how different they look.
double PerceivedDistance(const Color& a, const Color& b) {
  auto lab = [](const Color& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = lin(c.r), g = lin(c.g), bl = lin(c.b);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
  };
  const auto la = lab(a), lb = lab(b);
  return std::sqrt(std::pow(la[0] - lb[0], 2) + std::pow(la[1] - lb[1], 2) + std::pow(la[2] - lb[2], 2));
}

TEST(GradientsAssetTest, ShipsEightOrMoreGradientsWithDistinctNeighbouringLevels) {
  testsupport::LogCapture log;
  const GradientsSO list = GradientsSO::LoadAsset();
  EXPECT_TRUE(log.Of(engine::LogType::Error).empty()) << "the shipped asset must load";
  ASSERT_GE(list.Items.size(), 8u);
  ASSERT_EQ(list.Names.size(), list.Items.size());
  for (std::size_t i = 0; i < list.Items.size(); ++i) {
    const ColorGradient& g = list.Items[i];
    for (int level = 0; level < 16; ++level) {
      const Color here = MiscExtensions::EvaluateCircular(g, level / 16.0f);
      const Color next = MiscExtensions::EvaluateCircular(g, (level + 1) / 16.0f);
      EXPECT_EQ(here.a, 1.0f) << list.Names[i] << ": bricks must stay opaque";
      // About ten is a difference anyone sees at a glance on adjacent bricks.
      EXPECT_GT(PerceivedDistance(here, next), 9.0) << list.Names[i] << " levels " << level << "/" << level + 1;
    }
  }
}

TEST(GradientsAssetTest, BadDocumentsAreRefusedWithTheReason) {
  const std::string good = R"({"gradients": [{"colorKeys": [{"time": 0, "color": "#ff0000"}]}]})";
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"not json", "not JSON"},
      {good + '\0' + "garbage", "not JSON"},  // a NUL does not end the text
      {R"({"gradients": [{"colorKeys": [{"time": 1e400, "color": "#ff0000"}]}]})", "not JSON"},
      {"[]", "expected an object"},
      {R"({"gradients": []})", "non-empty"},
      {R"({"gradients": [{"colorKeys": [{"time": 0, "color": "#12345"}]}]})", "#rrggbb"},
      {R"({"gradients": [{"colorKeys": [{"time": 0, "color": "#zz0000"}]}]})", "not a hex colour"},
      {R"({"gradients": [{"colorKeys": [{"color": "#ff0000"}]}]})", "missing \"time\""},
      {R"({"gradients": [{"colorKeys": [{"time": 1.5, "color": "#ff0000"}]}]})", "0..1"},
      {R"({"gradients": [{"colorKeys": [{"time": 0, "color": [1, 0]}]}]})", "[r, g, b]"},
  };
  for (const auto& c : cases) {
    try {
      GradientsSO::FromJson(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const engine::InvalidDataError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(GradientsSO::FromJson(good + " \n"));  // whitespace may follow
  const GradientsSO ok = GradientsSO::FromJson(
      R"({"gradients": [{"name": "A", "colorKeys": [{"time": 0, "color": [0, 0.5, 1]}, {"time": 1, "color": "#FF0000"}]}]})");
  ASSERT_EQ(ok.Items.size(), 1u);
  EXPECT_EQ(ok.Names[0], "A");
  EXPECT_EQ(ok.Items[0].Evaluate(0.0f), Color(0, 0.5f, 1, 1));
  EXPECT_EQ(ok.Items[0].Evaluate(1.0f), Color(1, 0, 0, 1));
}

TEST(GradientsAssetTest, MissingAssetFallsBackToOneGradientAndSaysSo) {
  testsupport::LogCapture log;
  const GradientsSO list = GradientsSO::LoadAsset("no-such-gradients.json");
  EXPECT_EQ(list.Items.size(), 1u);
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "no-such-gradients.json"));
}

}  // namespace

// Relative luminance and the contrast ratio of the web's accessibility guidelines.
double Luminance(const Color& c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
double Contrast(const Color& a, const Color& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
Color Over(const Color& top, const Color& under) {
  Color out = top * top.a + under * (1.0f - top.a);
  out.a = 1.0f;
  return out;
}

// The score and the hints stand on the sky, "Best" and the best score on
// their panel, the banner's lines on the banner. The sky at any moment is a
// blend of gradient colours (between keys, between its two edges, in a
// round's cross-fade), and a blend is never brighter than the brightest
// colour blended, so walking the gradient finely finds the hardest sky.
TEST(GradientsAssetTest, WhiteTextKeepsItsContrastAtEveryLevelOfEveryGradient) {
  const GradientsSO list = GradientsSO::LoadAsset();
  ASSERT_GE(list.Items.size(), 8u);
  const Color text = GameLookBuilders::kLabelColor;
  ASSERT_EQ(text.a, 1.0f);
  constexpr int kSteps = 2000;  // ten per sky level (one pass is 200 levels)
  for (std::size_t i = 0; i < list.Items.size(); ++i) {
    double worstSky = 100.0, worstPanel = 100.0, worstBanner = 100.0;
    float worstAt = 0.0f;
    for (int step = 0; step < kSteps; ++step) {
      const float f = static_cast<float>(step) / kSteps;
      const Color sky = MiscExtensions::EvaluateCircular(list.Items[i], f) * GameLookBuilders::kSkyTint;
      const double onSky = Contrast(text, sky);
      if (onSky < worstSky) {
        worstSky = onSky;
        worstAt = f;
      }
      worstPanel = std::min(worstPanel, Contrast(text, Over(GameLookBuilders::kBestPanelColor, sky)));
      worstBanner = std::min(worstBanner, Contrast(text, Over(GameLookBuilders::kBannerColor, sky)));
    }
    EXPECT_GE(worstSky, 4.5) << list.Names[i] << " at position " << worstAt;
    EXPECT_GE(worstPanel, 4.5) << list.Names[i];
    EXPECT_GE(worstBanner, 4.5) << list.Names[i];
  }
}
