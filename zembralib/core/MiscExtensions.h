#pragma once
// Small helpers over engine types used by games built on the library.
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/ColorGradient.h"

namespace zembra {

class MiscExtensions {
 public:
  // Reads the gradient as if it repeated forever: the position wraps into
  // [0, 1) by f - floor(f), so 1.25 reads at 0.25 and -0.1 at 0.9.
  static engine::Color EvaluateCircular(const engine::ColorGradient& gradient, float f);
};

}  // namespace zembra
