#pragma once
// Measurements on rendered audio: frequency from upward zero crossings and
// level as RMS, over every `stride`-th sample starting at `first`
// (stride 2 reads one channel of interleaved stereo).
#include <cmath>
#include <cstddef>
#include <vector>

namespace zembra::engine::testing {

inline double FrequencyOf(const std::vector<float>& s, int sampleRate, std::size_t stride = 1, std::size_t first = 0) {
  double firstCrossing = -1, lastCrossing = -1;
  int crossings = 0;
  for (std::size_t i = first + stride; i < s.size(); i += stride) {
    const float a = s[i - stride], b = s[i];
    if (a < 0.0f && b >= 0.0f) {
      const double frame = double(i / stride) - 1.0 + double(-a) / double(b - a);
      if (firstCrossing < 0) firstCrossing = frame;
      lastCrossing = frame;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * double(sampleRate) / (lastCrossing - firstCrossing);
}

inline double RmsOf(const std::vector<float>& s, std::size_t stride = 1, std::size_t first = 0) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = first; i < s.size(); i += stride, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

}  // namespace zembra::engine::testing
