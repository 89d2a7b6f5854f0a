#pragma once
// Turns its object by one degree per frame about an axis through the world
// origin. A root object uses Axis itself; under a parent, Axis picks one of
// the parent's directions: z set -> forward, else y -> up, else x -> right.
#include <glm/vec3.hpp>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/EngineAlias.h"

class Rotator : public engine::Component {
 public:
  glm::ivec3 Axis{0, 0, 0};

  static constexpr float kDegreesPerFrame = 1.0f;

  // The axis this frame would turn about (zero: no turn).
  engine::Vec3 CurrentAxis() const;
  void Update() override;
};
