#pragma once
// The engine's 2D vector alone (screen sizes, pointer positions), for
// interfaces that need no other math: glm's one vector header, not the
// whole library Math.h brings.
#define GLM_FORCE_RADIANS
#include <glm/ext/vector_float2.hpp>

namespace zembra::engine {

using Vec2 = glm::vec2;

}  // namespace zembra::engine
