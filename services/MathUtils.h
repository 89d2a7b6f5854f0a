#pragma once
// Small numeric helpers for scene code.
class MathUtils {
 public:
  // An angle in degrees brought into [0, 360): 370 -> 10, -10 -> 350, 360 and -360 -> 0.
  static float Clamp0360(float eulerAngles);
};
