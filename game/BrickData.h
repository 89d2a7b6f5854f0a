#pragma once
// The record of one placed brick, or of a whole sub-tower in the tower's
// balance test: where its centre of mass lies, how large its footprint is and
// how heavy it is. All numbers are 32-bit floats and the tests below compute
// in 32-bit floats in a fixed order, so a placement is judged the same way on
// every machine.
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/EngineAlias.h"

class Brick;

class BrickData {
 public:
  engine::Vec3 pos{0.0f};       // final position after placement (snapped or not)
  float Epsion = 0.0f;          // tolerance applied when this record is the upper one
  float centerOfMassX = 0.0f;
  float centerOfMassZ = 0.0f;
  float lengthX = 0.0f;         // footprint of the supporting brick, 1 for every brick
  float lengthZ = 0.0f;
  float mass = 0.0f;            // 1 per brick; the sum for a sub-tower
  engine::Handle<Brick> brick;  // the brick described; empty for sub-tower records

  // Static balance: whether this record's centre of mass lies over the lower
  // record's footprint, widened by this record's Epsion. The bounds are
  // inclusive. A NaN anywhere makes the answer "not stable": a record whose
  // position is not a number cannot be standing on anything.
  bool IsStableOntopOf(const BrickData& lowerBrick) const {
    return IsStable(centerOfMassX, centerOfMassZ, Epsion, lowerBrick);
  }
  // The same test on the upper record's numbers alone (the tower's balance
  // test runs it for every sub-tower without building records).
  static bool IsStable(float centerOfMassX, float centerOfMassZ, float e, const BrickData& lowerBrick) {
    const float hx = lowerBrick.lengthX * 0.5f;
    const float hz = lowerBrick.lengthZ * 0.5f;
    // Each test is written as "not inside the bound" so that a NaN, which
    // compares false with everything, lands on the unstable side.
    const float maxX = e + (lowerBrick.centerOfMassX + hx);
    const float minX = (lowerBrick.centerOfMassX - hx) - e;
    if (!(centerOfMassX <= maxX) || !(centerOfMassX >= minX)) return false;
    const float maxZ = e + (lowerBrick.centerOfMassZ + hz);
    if (!(centerOfMassZ <= maxZ)) return false;
    const float minZ = (lowerBrick.centerOfMassZ - hz) - e;
    return centerOfMassZ >= minZ;
  }

  // Whether the two centres of mass agree to within 0.001 on both axes.
  // The differences are taken in 32-bit floats, then compared in 64 bits.
  bool IsExactFitOn(const BrickData& other) const;
};
