/*
 * Registers the collider with the current physics world while it is enabled.
 */
#include "zembralib/engine/physics/BoxCollider.h"

#include "zembralib/engine/physics/PhysicsWorld.h"

namespace zembra::engine {

BoxCollider::~BoxCollider() {
  // False makes Detach skip ShapeChanged, which would reach for the game object.
  if (world_) world_->Detach(*this, false);
}

void BoxCollider::MarkChanged() {
  if (world_) world_->ShapeChanged(*this);
}

void BoxCollider::OnEnable() { PhysicsWorld::Current().Add(*this); }

void BoxCollider::OnDisable() {
  if (world_) world_->Remove(*this);
}

}  // namespace zembra::engine
