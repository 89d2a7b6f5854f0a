#include "zembralib/core/MathExtensions.h"

#include <climits>
#include <cmath>

#include "zembralib/engine/core/Errors.h"

namespace zembra {

int MathExtensions::Mod(int val, int m) {
  // Integer division by zero is undefined behaviour, not a value: refuse it.
  if (m == 0) throw engine::ArgumentError("MathExtensions.Mod: modulus must not be 0");
  // INT_MIN % -1 overflows in the hardware divide; the remainder is 0 anyway.
  if (m == -1) return 0;
  const int r = val % m;
  // (r + m) could overflow for extreme m; the widened sum cannot.
  return static_cast<int>((static_cast<long long>(r) + m) % m);
}

float MathExtensions::Mod(float val, int m) {
  const float fm = static_cast<float>(m);
  return std::fmod(std::fmod(val, fm) + fm, fm);
}

}  // namespace zembra
