/*
 * Orbits and spins the object in one step: Update normalises the direction from CurrentAxis and
 * applies one quaternion to both position and rotation.
 */
#include "game/Rotator.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Transform.h"
#include "zembralib/engine/EngineAlias.h"

engine::Vec3 Rotator::CurrentAxis() const {
  const engine::Transform* parent = transform().parent();
  if (!parent) return engine::Vec3(Axis);
  // Under a parent only a component of exactly 1 counts; -1 or 2 gives no turn.
  if (Axis.z == 1) return parent->forward();
  if (Axis.y == 1) return parent->up();
  if (Axis.x == 1) return parent->right();
  return engine::Vec3(0.0f);
}

void Rotator::Update() {
  const engine::Vec3 axis = CurrentAxis();
  const float length = glm::length(axis);
  // Negated so that a NaN length also stops before the division.
  if (!(length > 0.0f)) return;  // a zero axis turns nothing
  const engine::Quat turn = glm::angleAxis(glm::radians(kDegreesPerFrame), axis / length);
  // About the world origin, not the object's own position.
  engine::Transform& t = transform();
  t.SetPosition(turn * t.position());
  t.SetRotation(turn * t.rotation());
}
