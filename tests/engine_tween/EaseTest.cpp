/*
 * Compares EaseValue with a table of expected values at both ends and three inner points of each
 * listed curve, and checks progress outside the range.
 */
#include <gtest/gtest.h>

#include "zembralib/engine/tween/Ease.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Ease;

namespace {

struct EaseCase {
  Ease ease;
  float quarter, half, threeQuarters;
};

// For example, OutCubic at a quarter is 1 - 0.75^3 = 0.578125. OutBack rises above 1 on its way,
// so results must not be clamped, only progress.
const EaseCase kCases[] = {
    {Ease::Linear, 0.25f, 0.5f, 0.75f},
    {Ease::InQuad, 0.0625f, 0.25f, 0.5625f},
    {Ease::OutQuad, 0.4375f, 0.75f, 0.9375f},
    {Ease::InOutQuad, 0.125f, 0.5f, 0.875f},
    {Ease::InCubic, 0.015625f, 0.125f, 0.421875f},
    {Ease::OutCubic, 0.578125f, 0.875f, 0.984375f},
    {Ease::InOutCubic, 0.0625f, 0.5f, 0.9375f},
    {Ease::OutBack, 0.8174f, 1.0877f, 1.0641f},
};

}  // namespace

TEST(Ease, EndpointsAndInnerPointsOfEveryCurve) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.ease));
    EXPECT_FLOAT_EQ(engine::EaseValue(c.ease, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(engine::EaseValue(c.ease, 1.0f), 1.0f);
    // The tolerance allows for OutBack's values, which are rounded to four decimals.
    EXPECT_NEAR(engine::EaseValue(c.ease, 0.25f), c.quarter, 1e-4);
    EXPECT_NEAR(engine::EaseValue(c.ease, 0.5f), c.half, 1e-4);
    EXPECT_NEAR(engine::EaseValue(c.ease, 0.75f), c.threeQuarters, 1e-4);
    // Progress outside [0, 1] is held at the ends.
    EXPECT_FLOAT_EQ(engine::EaseValue(c.ease, -0.5f), 0.0f);
    EXPECT_FLOAT_EQ(engine::EaseValue(c.ease, 2.0f), 1.0f);
  }
}

TEST(Ease, DefaultIsOutQuad) { EXPECT_EQ(engine::kDefaultEase, Ease::OutQuad); }
