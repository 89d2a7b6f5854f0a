#pragma once
// The physics world: a Bullet dynamics world stepped once per fixed step of
// the engine loop (after every FixedUpdate) with the engine's fixed dt.
//
// Each step: settings and shapes changed since the last step are applied;
// bodies whose Transform was moved by code are teleported there; kinematic
// moves (MovePosition) are applied; the simulation advances by dt; simulated
// bodies that moved write their Transform; simulated bodies that fell below
// the deactivation depth are parked (taken out of the simulation);
// stationary kinematic bodies that did not move come to rest in one shared
// fixed obstacle (see Rigidbody::SetStationary), out of the per-step work.
//
// Rigidbody and BoxCollider find the world themselves
// (Engine::Current().GetOrAddSystem<PhysicsWorld>()), so a scene needs no set-up.
#include <cstddef>
#include <memory>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Rigidbody;
class BoxCollider;

class PhysicsWorld : public EngineSystem {
 public:
  PhysicsWorld();
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // The world of the running engine (created on first use).
  static PhysicsWorld& Current();

  Vec3 gravity() const;
  void SetGravity(Vec3 gravity);  // default (0, -9.81, 0)

  // Simulated bodies whose position drops below y are taken out of the
  // simulation (default -100: far below anything the game shows).
  float deactivationDepth() const { return deactivationDepth_; }
  void SetDeactivationDepth(float y) { deactivationDepth_ = y; }

  // Enabled rigid bodies known to the world, parked ones included.
  std::size_t bodyCount() const;
  // Bodies being simulated now (not kinematic, not parked).
  std::size_t simulatedCount() const;
  // Stationary bodies resting in the shared obstacle, out of the per-step work.
  std::size_t restingCount() const;

  // One physics step of dt seconds; the engine calls it once per fixed step.
  void FixedStep(float dt) override;
  // Same step, for benchmarks and tools that drive the world without a frame.
  void Step(float dt) { FixedStep(dt); }

  // Registration (Rigidbody / BoxCollider call these from OnEnable/OnDisable).
  void Add(Rigidbody& body);
  void Remove(Rigidbody& body);
  void Add(BoxCollider& collider);
  void Remove(BoxCollider& collider);
  // A collider on this object was added, removed or changed.
  void ShapeChanged(BoxCollider& collider);

 private:
  friend class BoxCollider;
  friend class Rigidbody;
  // The body's settings changed: reconfigure it at the next step.
  void MarkDirty(Rigidbody& body);
  // Out of the shared obstacle, back into the per-step work.
  void Unrest(Rigidbody& body);
  void StationaryChanged(Rigidbody& body);
  // objectAlive false: called from the collider's or body's destructor, when
  // its object may be half torn down.
  void Detach(BoxCollider& collider, bool objectAlive);
  void Detach(Rigidbody& body, bool objectAlive);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  float deactivationDepth_ = -100.0f;
};

}  // namespace zembra::engine
