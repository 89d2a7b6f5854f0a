/*
 * Maps clamped progress to an eased share with one closed formula per curve, keeping no state
 * between calls.
 */
#include "zembralib/engine/tween/Ease.h"

#include <algorithm>

namespace zembra::engine {

float EaseValue(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return t * (2.0f - t);
    case Ease::InOutQuad: return t < 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
    case Ease::InCubic: return t * t * t;
    case Ease::OutCubic: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
    case Ease::InOutCubic: {
      if (t < 0.5f) return 4.0f * t * t * t;
      const float u = 1.0f - t;
      return 1.0f - 4.0f * u * u * u;
    }
    case Ease::OutBack: {
      // The usual overshoot of about 10%.
      constexpr float s = 1.70158f;
      const float u = t - 1.0f;
      // At t = 0.5, u is -0.5 and the share is 1 + 0.25 * 0.35079, about 1.088; it returns to 1 as
      // u reaches 0.
      return 1.0f + u * u * ((s + 1.0f) * u + s);
    }
  }
  return t;
}

}  // namespace zembra::engine
