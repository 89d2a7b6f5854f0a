#pragma once
// Vector, matrix and colour types shared by the engine and everything above it.
#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "zembralib/engine/core/Vec2.h"

namespace zembra::engine {

using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;
// Linear RGBA in [0, 1]; .r .g .b .a name the channels.
using Color = glm::vec4;

inline constexpr Quat kIdentityRotation{1.0f, 0.0f, 0.0f, 0.0f};

// Rotation from Euler angles in degrees, applied about z, then x, then y
// (the usual order for a y-up scene: yaw last).
inline Quat EulerDegrees(Vec3 degrees) {
  const Vec3 r = glm::radians(degrees);
  return glm::angleAxis(r.y, Vec3{0, 1, 0}) * glm::angleAxis(r.x, Vec3{1, 0, 0}) *
         glm::angleAxis(r.z, Vec3{0, 0, 1});
}

inline Color LerpColor(const Color& a, const Color& b, float t) { return a + (b - a) * t; }

}  // namespace zembra::engine
