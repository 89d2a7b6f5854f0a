#pragma once
// Modulo that never goes negative: the result lies in [0, m) for positive m,
// whatever the sign of val (the built-in % and fmod keep val's sign).
namespace zembra {

class MathExtensions {
 public:
  // ((val rem m) + m) rem m. m must not be 0 (throws engine::ArgumentError).
  static int Mod(int val, int m);
  // fmod(fmod(val, m) + m, m) in 32-bit floats. m = 0 gives NaN, as fmod does.
  static float Mod(float val, int m);
};

}  // namespace zembra
