#include "services/MathUtils.h"

#include <cmath>

float MathUtils::Clamp0360(float eulerAngles) {
  // The ceiling is taken to a whole number and multiplied back in floating point.
  const float turns = static_cast<float>(static_cast<long long>(std::ceil(eulerAngles / 360.0f)));
  const float result = eulerAngles - turns * 360.0f;
  return result < 0.0f ? result + 360.0f : result;
}
