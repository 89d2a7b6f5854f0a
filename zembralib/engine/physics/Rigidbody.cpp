/*
 * Setters here never touch the Bullet body: they change flags or fill pending_, and the physics
 * world picks these up at its next step. Flag changes are reported to the world, while queued
 * moves, velocities and wake-ups first pull a resting body out of the shared obstacle through
 * Touched. Getters combine the queued values, the flags and the world's record behind body_. With
 * no world attached, setters still store their values but notify nobody.
 */
#include "zembralib/engine/physics/Rigidbody.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Transform.h"
#include "zembralib/engine/physics/BodyRecord.h"
#include "zembralib/engine/physics/PhysicsWorld.h"

namespace zembra::engine {

namespace {
// Accepts a null record, as body_ is before the world sets it, and then returns null, so callers
// must check.
const btRigidBody* BodyOf(const void* record) {
  auto* r = static_cast<const BodyRecord*>(record);
  return r ? r->body.get() : nullptr;
}
bool InWorld(const void* record) {
  auto* r = static_cast<const BodyRecord*>(record);
  return r && r->inWorld;
}
}  // namespace

Rigidbody::~Rigidbody() {
  if (world_) world_->Detach(*this, false);
}

void Rigidbody::OnEnable() { PhysicsWorld::Current().Add(*this); }

void Rigidbody::OnDisable() {
  if (world_) world_->Remove(*this);
}

void Rigidbody::SetKinematic(bool kinematic) {
  if (kinematic == kinematic_) return;
  kinematic_ = kinematic;
  // A parked body made kinematic goes back into the world where it lies.
  if (kinematic) parked_ = false;
  SettingsChanged();
}

void Rigidbody::SetUseGravity(bool useGravity) {
  if (useGravity == useGravity_) return;
  useGravity_ = useGravity;
  SettingsChanged();
}

void Rigidbody::SetCollisionDetectionMode(CollisionDetectionMode mode) {
  if (mode == collisionMode_) return;
  collisionMode_ = mode;
  SettingsChanged();
}

void Rigidbody::SetStationary(bool stationary) {
  if (stationary == stationary_) return;
  stationary_ = stationary;
  if (world_) world_->StationaryChanged(*this);
}

bool Rigidbody::isResting() const {
  auto* r = static_cast<const BodyRecord*>(body_);
  return r && r->resting;
}

void Rigidbody::Touched() {
  // Only a resting body needs the call, so repeated changes within a step cost just this check.
  if (world_ && isResting()) world_->Unrest(*this);
}

void Rigidbody::MovePosition(Vec3 worldPosition) {
  Touched();
  // A second call before the step overwrites the target, so the last one wins.
  pending_.hasMove = true;
  pending_.movePosition = worldPosition;
}

void Rigidbody::MoveRotation(Quat worldRotation) {
  Touched();
  pending_.hasRotation = true;
  pending_.moveRotation = worldRotation;
}

void Rigidbody::SettingsChanged() {
  if (world_) world_->MarkDirty(*this);
}

Vec3 Rigidbody::position() const { return transform().position(); }
Quat Rigidbody::rotation() const { return transform().rotation(); }

Vec3 Rigidbody::velocity() const {
  // A queued velocity takes precedence, so a read right after SetVelocity returns the new value
  // before any step has run.
  if (pending_.hasVelocity) return pending_.velocity;
  const btRigidBody* b = BodyOf(body_);
  return b && InWorld(body_) ? FromBt(b->getLinearVelocity()) : Vec3(0.0f);
}

void Rigidbody::SetVelocity(Vec3 v) {
  Touched();
  pending_.hasVelocity = true;
  pending_.velocity = v;
}

Vec3 Rigidbody::angularVelocity() const {
  if (pending_.hasAngularVelocity) return pending_.angularVelocity;
  const btRigidBody* b = BodyOf(body_);
  return b && InWorld(body_) ? FromBt(b->getAngularVelocity()) : Vec3(0.0f);
}

void Rigidbody::SetAngularVelocity(Vec3 w) {
  Touched();
  pending_.hasAngularVelocity = true;
  pending_.angularVelocity = w;
}

void Rigidbody::AddForce(Vec3 force) {
  if (kinematic_) return;
  Touched();
  // Forces add up, unlike velocities: two calls with (0, 5, 0) before a step queue (0, 10, 0).
  pending_.force += force;
}

bool Rigidbody::isSleeping() const {
  if (parked_ || isResting()) return true;
  const btRigidBody* b = BodyOf(body_);
  // A queued wake-up or move already counts as awake, though Bullet's own state may still say
  // sleeping.
  if (!b || !InWorld(body_) || pending_.wake || pending_.hasMove) return false;
  return b->getActivationState() == ISLAND_SLEEPING;
}

void Rigidbody::WakeUp() {
  Touched();
  pending_.wake = true;
}

bool Rigidbody::isSimulated() const { return world_ && !kinematic_ && !parked_; }

}  // namespace zembra::engine
