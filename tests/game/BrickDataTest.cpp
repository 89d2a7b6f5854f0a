// The two record tests: static balance with its tolerance, and the perfect fit.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "game/BrickData.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Unit sides put the footprint's edge 0.5 from the centre, so each limit below is 0.5 plus a
// tolerance.
BrickData Record(float x, float z, float epsion = 0.0f) {
  BrickData r;
  r.centerOfMassX = x;
  r.centerOfMassZ = z;
  r.lengthX = 1.0f;
  r.lengthZ = 1.0f;
  r.mass = 1.0f;
  r.Epsion = epsion;
  return r;
}

struct StableCase {
  float x, z, epsion;
  bool stable;
};

TEST(BrickDataTest, StableOntopOfHasInclusiveBoundsWidenedByTheUpperRecordsTolerance) {
  const BrickData lower = Record(0.0f, 0.0f);
  // With tolerance 0.05 the limit is 0.55: 0.55 itself passes and 0.5501 fails, on either side of
  // both axes. The corner (0.5, 0.5) passes because each axis is checked on its own; its
  // straight-line distance is about 0.71.
  const StableCase cases[] = {
      {0.55f, 0.0f, 0.05f, true},   {-0.55f, 0.0f, 0.05f, true},  {0.5501f, 0.0f, 0.05f, false},
      {-0.5501f, 0.0f, 0.05f, false}, {0.0f, 0.55f, 0.05f, true},  {0.0f, -0.55f, 0.05f, true},
      {0.0f, 0.5501f, 0.05f, false}, {0.0f, -0.5501f, 0.05f, false}, {0.5f, 0.5f, 0.0f, true},
      {-0.5f, -0.5f, 0.0f, true},   {0.5001f, 0.0f, 0.0f, false}, {0.0f, -0.5001f, 0.0f, false},
  };
  for (const StableCase& c : cases) {
    EXPECT_EQ(Record(c.x, c.z, c.epsion).IsStableOntopOf(lower), c.stable)
        << "x=" << c.x << " z=" << c.z << " e=" << c.epsion;
  }
}

TEST(BrickDataTest, StableOntopOfUsesTheUpperTolerance) {
  // A lower record's own tolerance plays no part.
  BrickData lower = Record(0.0f, 0.0f, 0.5f);
  // If the lower record's 0.5 counted, the limit would be 1.0 and 0.52 would pass.
  EXPECT_FALSE(Record(0.52f, 0.0f, 0.0f).IsStableOntopOf(lower));
  lower.centerOfMassX = 1.0f;  // the footprint follows the lower centre
  // The offset is 1.52 - 1.0 = 0.52, inside 0.55 only thanks to the upper record's 0.05.
  EXPECT_TRUE(Record(1.52f, 0.0f, 0.05f).IsStableOntopOf(lower));
}

// Comparisons with NaN are false, so stability must need its bounds checks to succeed; a test for
// being outside would let NaN through.
TEST(BrickDataTest, NotANumberIsNeverStable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BrickData lower = Record(0.0f, 0.0f);
  EXPECT_FALSE(Record(nan, 0.0f, 0.05f).IsStableOntopOf(lower));
  EXPECT_FALSE(Record(0.0f, nan, 0.05f).IsStableOntopOf(lower));
  EXPECT_FALSE(Record(0.0f, 0.0f, nan).IsStableOntopOf(lower));
  EXPECT_FALSE(Record(0.0f, 0.0f, 0.05f).IsStableOntopOf(Record(nan, 0.0f)));
}

TEST(BrickDataTest, ExactFitIsWithinAThousandthOnBothAxes) {
  const BrickData below = Record(0.0f, 0.0f);
  EXPECT_TRUE(Record(0.0f, 0.0f).IsExactFitOn(below));
  EXPECT_TRUE(Record(0.0009f, -0.0009f).IsExactFitOn(below));
  // 0.001 as a 32-bit float is a little above 0.001 in 64 bits: not a fit.
  EXPECT_FALSE(Record(0.001f, 0.0f).IsExactFitOn(below));
  // A negative offset catches a comparison that forgets the absolute value.
  EXPECT_FALSE(Record(0.0f, -0.001f).IsExactFitOn(below));
  EXPECT_FALSE(Record(0.0f, 0.5f).IsExactFitOn(below));
}

// Records filled only in part, like the shifted brick below in BrickMotionTest, rely on these
// zeros.
TEST(BrickDataTest, DefaultRecordIsAllZero) {
  const BrickData r;
  EXPECT_EQ(r.pos, engine::Vec3(0.0f));
  EXPECT_EQ(r.Epsion, 0.0f);
  EXPECT_EQ(r.centerOfMassX, 0.0f);
  EXPECT_EQ(r.centerOfMassZ, 0.0f);
  EXPECT_EQ(r.lengthX, 0.0f);
  EXPECT_EQ(r.lengthZ, 0.0f);
  EXPECT_EQ(r.mass, 0.0f);
  EXPECT_FALSE(r.brick);
}

}  // namespace
