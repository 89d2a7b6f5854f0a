/*
 * Cyclic gradient sampling; floor, unlike truncation, also brings negative positions into range.
 */
#include "zembralib/core/MiscExtensions.h"

#include <cmath>

namespace zembra {

engine::Color MiscExtensions::EvaluateCircular(const engine::ColorGradient& gradient, float f) {
  return gradient.Evaluate(f - std::floor(f));
}

}  // namespace zembra
