#include "game/BrickData.h"

#include <cmath>

bool BrickData::IsStableOntopOf(const BrickData& lowerBrick) const {
  const float e = Epsion;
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

bool BrickData::IsExactFitOn(const BrickData& other) const {
  const float dx = centerOfMassX - other.centerOfMassX;
  const float dz = centerOfMassZ - other.centerOfMassZ;
  return static_cast<double>(std::fabs(dx)) < 0.001 && static_cast<double>(std::fabs(dz)) < 0.001;
}
