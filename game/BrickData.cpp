/*
 * Compares two centres of mass axis by axis; a NaN difference counts as no fit.
 */
#include "game/BrickData.h"

#include <cmath>

bool BrickData::IsExactFitOn(const BrickData& other) const {
  const float dx = centerOfMassX - other.centerOfMassX;
  const float dz = centerOfMassZ - other.centerOfMassZ;
  return static_cast<double>(std::fabs(dx)) < 0.001 && static_cast<double>(std::fabs(dz)) < 0.001;
}
