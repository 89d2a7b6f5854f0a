#pragma once
// The shared uniform random source. Each process starts it from the
// operating system's entropy; seed it with InitState for reproducible runs.
// Draws are serialised, so it may be used from any thread.
#include <cstdint>

namespace zembra::engine {

class Random {
 public:
  static void InitState(std::uint64_t seed);
  // Seeds it again from the operating system's entropy, as at process start.
  static void InitStateFromEntropy();
  // Uniform in [0, 1], both ends included.
  static float value();
  // Uniform float in [min, max], both ends included.
  static float Range(float min, float max);
  // Uniform integer in [min, max): max excluded; returns min when max <= min.
  static int Range(int min, int max);
};

}  // namespace zembra::engine
