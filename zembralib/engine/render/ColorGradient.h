#pragma once
// A colour gradient: colour keys and alpha keys placed on positions 0..1.
// Evaluate(t) blends linearly between the two keys around t and holds the
// first / last key's value before / after the ends; t itself is clamped to
// [0, 1]. Colour keys carry only red, green and blue (their alpha is ignored);
// alpha comes from the alpha keys. With no colour keys the colour is white,
// with no alpha keys the alpha is 1. Keys need not be sorted.
// Header-only so that any layer (the library's gradient helpers included) can
// use it without linking the renderer.
#include <algorithm>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

struct GradientColorKey {
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  float time = 0.0f;
};

struct GradientAlphaKey {
  float alpha = 1.0f;
  float time = 0.0f;
};

class ColorGradient {
 public:
  std::vector<GradientColorKey> colorKeys;
  std::vector<GradientAlphaKey> alphaKeys;

  ColorGradient() = default;
  ColorGradient(std::vector<GradientColorKey> colors, std::vector<GradientAlphaKey> alphas)
      : colorKeys(std::move(colors)), alphaKeys(std::move(alphas)) {}

  Color Evaluate(float t) const {
    // NaN fails every comparison; read it as the start rather than poisoning colours.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    Color c{1.0f, 1.0f, 1.0f, 1.0f};
    if (!colorKeys.empty()) {
      const Vec3 rgb = Blend<Vec3>(
          colorKeys, t, [](const GradientColorKey& k) { return Vec3(k.color); });
      c = Color(rgb, 1.0f);
    }
    if (!alphaKeys.empty())
      c.a = Blend<float>(alphaKeys, t, [](const GradientAlphaKey& k) { return k.alpha; });
    return c;
  }

 private:
  // Linear blend between the last key at or before t and the first key at or
  // after it; a single key, or t outside the keys' span, gives a key's value.
  template <class V, class Key, class Get>
  static V Blend(const std::vector<Key>& keys, float t, Get get) {
    const Key* below = nullptr;
    const Key* above = nullptr;
    for (const Key& k : keys) {
      if (k.time <= t && (!below || k.time >= below->time)) below = &k;
      if (k.time >= t && (!above || k.time < above->time)) above = &k;
    }
    if (!below) return get(*above);
    if (!above) return get(*below);
    const float span = above->time - below->time;
    if (span <= 0.0f) return get(*below);
    const float u = (t - below->time) / span;
    return get(*below) + (get(*above) - get(*below)) * u;
  }
};

}  // namespace zembra::engine
