#pragma once
// A rigid body simulated by the physics world (Bullet underneath).
//
// A body is either kinematic (it goes exactly where code puts it: through its
// Transform or MovePosition, and pushes simulated bodies out of the way) or
// simulated (gravity, collisions and forces move it, and the world writes its
// Transform after every physics step). Its shape comes from the BoxCollider
// components on the same object; a body without one has no collision.
//
// Changes made here are applied at the next physics step (the world's
// FixedStep, after every FixedUpdate), so they may be made at any time,
// including switching kinematic -> simulated while the game runs.
#include <cstdint>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class PhysicsWorld;

enum class CollisionDetectionMode {
  // Contacts are found at the end of each step: fast, but a thin or fast
  // body may pass through another in one step.
  Discrete,
  // Swept tests against other bodies keep fast bodies from tunnelling.
  ContinuousDynamic,
};

class Rigidbody : public Component {
 public:
  Rigidbody() = default;
  ~Rigidbody() override;

  // Mass in kilograms of a simulated body (values <= 0 count as 1), and
  // linear and angular damping (0 = none, as Bullet applies it). Read when
  // the body is set up: when it first enters the world and whenever the
  // kinematic, gravity or collision-detection setting changes.
  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;

  bool isKinematic() const { return kinematic_; }
  void SetKinematic(bool kinematic);

  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool useGravity);

  CollisionDetectionMode collisionDetectionMode() const { return collisionMode_; }
  void SetCollisionDetectionMode(CollisionDetectionMode mode);

  // Moves the body to a world position at the next physics step. For a
  // kinematic body the move is swept over the step (simulated bodies in the
  // way are pushed); until then position() still reports where it is.
  void MovePosition(Vec3 worldPosition);
  void MoveRotation(Quat worldRotation);

  // Where the body is now (world space): its Transform's world position,
  // which the world keeps in step with the simulation.
  Vec3 position() const;
  Quat rotation() const;

  // Linear velocity in world units per second. For a kinematic body it is the
  // speed of its last move.
  Vec3 velocity() const;
  // Applies to simulated bodies (and wakes them); a kinematic body keeps it
  // only for velocity() until its next move.
  void SetVelocity(Vec3 velocity);
  Vec3 angularVelocity() const;
  void SetAngularVelocity(Vec3 radiansPerSecond);

  // A force (newtons, world space) through the centre of mass, applied
  // during the next physics step only. Ignored by kinematic bodies.
  void AddForce(Vec3 force);

  // Bullet put the body to sleep (it has been at rest); a sleeping body wakes
  // when touched or moved. A body parked below the world's deactivation depth
  // also counts as sleeping.
  bool isSleeping() const;
  void WakeUp();

  // Simulated and still taking part in the simulation (not kinematic, not
  // parked below the deactivation depth, enabled).
  bool isSimulated() const;
  // Fell below the world's deactivation depth and was taken out of the
  // simulation; it stays where it was until moved or made kinematic.
  bool isParked() const { return parked_; }

  // A kinematic body that stays where it is (a placed brick of a tower) can
  // be declared stationary: after the first physics step without a move it
  // leaves the per-step work and becomes part of one fixed obstacle shared
  // with every other stationary body, so a standing tower of thousands costs
  // the world next to nothing per step. Simulated bodies still collide with
  // it. MovePosition, MoveRotation, velocities, forces, WakeUp or a settings
  // change bring it back into the step at once; once idle again it returns.
  // While it rests there the world does not read its Transform: move it
  // through the Rigidbody, or call SetStationary(false) first. Ignored while
  // the body is simulated.
  void SetStationary(bool stationary);
  bool isStationary() const { return stationary_; }
  // Resting in the shared obstacle now (stationary, kinematic and idle).
  bool isResting() const;

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  struct Pending {
    bool hasMove = false;
    bool hasRotation = false;
    bool hasVelocity = false;
    bool hasAngularVelocity = false;
    Vec3 movePosition{0.0f};
    Quat moveRotation = kIdentityRotation;
    Vec3 velocity{0.0f};
    Vec3 angularVelocity{0.0f};
    Vec3 force{0.0f};
    bool wake = false;
  };

  PhysicsWorld* world_ = nullptr;
  void* body_ = nullptr;  // the world's record of this body (opaque here)
  bool kinematic_ = false;
  bool useGravity_ = true;
  bool parked_ = false;
  bool stationary_ = false;
  CollisionDetectionMode collisionMode_ = CollisionDetectionMode::Discrete;
  Pending pending_;
  void SettingsChanged();
  // Something will change the body at the next step: out of the shared obstacle.
  void Touched();
};

}  // namespace zembra::engine
