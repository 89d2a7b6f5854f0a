/*
 * Keeps a Bullet dynamics world in step with the engine's Rigidbody and BoxCollider components.
 * Registering a component or changing a setting mostly raises dirty flags; the Bullet objects are
 * built or rebuilt inside the next FixedStep. That step refreshes the static obstacles, prepares
 * each body from its Transform and pending requests, advances Bullet once, then writes moved poses
 * back. Each record's synced matrix tells a move made by code from one made by the simulation. A
 * component's world_ pointer marks it as registered, and the shape code relies on it.
 */
#include "engine/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <BulletCollision/CollisionShapes/btEmptyShape.h>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/physics/BodyRecord.h"
#include "engine/physics/BoxCollider.h"
#include "engine/physics/Rigidbody.h"

namespace engine {

namespace {

// Bullet's default sleeping thresholds (0.8 m/s, 1 rad/s) suit metre-sized
// crates; bricks are small, so let them come to rest more gently first.
constexpr float kLinearSleepingThreshold = 0.2f;
constexpr float kAngularSleepingThreshold = 0.3f;
// Bullet's default collision margin, shrunk for thin boxes so that the margin
// never exceeds a fraction of the smallest half-extent.
constexpr float kDefaultMargin = 0.04f;

// Exact comparison is intended: synced is a copy of an earlier localToWorldMatrix(), so an
// untouched Transform matches, while a tolerance would swallow small moves.
bool SameMatrix(const Mat4& a, const Mat4& b) {
  for (int c = 0; c < 4; ++c)
    if (a[c] != b[c]) return false;
  return true;
}

Vec3 AbsScale(Vec3 s) { return {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)}; }

// A box of the collider's size x scale; its margin fits inside the box.
std::unique_ptr<btBoxShape> MakeBox(const BoxCollider& c, Vec3 scale, float& minHalf) {
  // Bullet wants half-extents: a size of 2 at scale 3 gives 3.
  Vec3 half = AbsScale(c.size) * scale * 0.5f;
  // A flat or zero-sized collider still gets a box with some thickness.
  half = glm::max(half, Vec3(1e-4f));
  // Accumulates over several calls, so the caller must start it at a large value.
  minHalf = std::min({minHalf, half.x, half.y, half.z});
  auto box = std::make_unique<btBoxShape>(ToBt(half));
  // The smallest half-extent decides: 0.1 gives a margin of 0.02, while 0.5 would give 0.1 and is
  // capped at 0.04.
  box->setMargin(std::min(kDefaultMargin, 0.2f * std::min({half.x, half.y, half.z})));
  return box;
}

btTransform MakeTransform(Vec3 position, Quat rotation) {
  return btTransform(ToBt(glm::normalize(rotation)), ToBt(position));
}

}  // namespace

struct PhysicsWorld::Impl {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  // Declared after the four parts it points to, so that it is destroyed before them.
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  Vec3 gravity{0.0f, -9.81f, 0.0f};

  std::vector<std::unique_ptr<BodyRecord>> bodies;
  // Registered colliders, not owned; Detach must drop each pointer before its collider dies.
  std::vector<BoxCollider*> colliders;
  // The colliders that act as static obstacles. A null record means the obstacle has yet to be
  // built, which SyncStatics does in the same call.
  std::unordered_map<BoxCollider*, std::unique_ptr<StaticRecord>> statics;
  bool collidersDirty = false;

  Impl() {
    world.setGravity(ToBt(gravity));
    // Sleeping and unmoved bodies keep their bounds: with thousands of resting
    // kinematic bricks, refreshing every bound each step would dominate.
    world.setForceUpdateAllAabbs(false);
  }

  // Bullet holds raw pointers, so everything leaves the world while its objects still exist.
  // Clearing the components' world_ makes a later Remove on them return at once.
  ~Impl() {
    for (auto& r : bodies) {
      RemoveFromWorld(*r);
      r->owner->world_ = nullptr;
      r->owner->body_ = nullptr;
    }
    for (auto& [collider, s] : statics) world.removeCollisionObject(s->object.get());
    for (BoxCollider* c : colliders) c->world_ = nullptr;
  }

  void RemoveFromWorld(BodyRecord& r) {
    if (r.inWorld) world.removeRigidBody(r.body.get());
    r.inWorld = false;
  }

  // Rebuilds the body's shape from the enabled colliders on its object.
  void BuildShape(BodyRecord& r, Vec3 scale) {
    // An existing Bullet body still points at the old shape from here until Configure hands it the
    // new one, so this must run only with the body out of the world.
    r.boxes.clear();
    r.compound.reset();
    r.minHalfExtent = 1e9f;
    std::vector<BoxCollider*> found;
    for (BoxCollider* c : r.owner->gameObject().GetComponents<BoxCollider>())
      if (c->world_) found.push_back(c);
    r.hasCollider = !found.empty();
    if (found.empty()) {
      if (!r.empty) r.empty = std::make_unique<btEmptyShape>();
      r.shape = r.empty.get();
      // Replaces the 1e9 starting value, which no box has lowered.
      r.minHalfExtent = 0.5f;
    } else if (found.size() == 1 && found[0]->center == Vec3(0.0f)) {
      r.boxes.push_back(MakeBox(*found[0], scale, r.minHalfExtent));
      r.shape = r.boxes.back().get();
    } else {
      r.compound = std::make_unique<btCompoundShape>(false, int(found.size()));
      for (BoxCollider* c : found) {
        r.boxes.push_back(MakeBox(*c, scale, r.minHalfExtent));
        // The body's transform carries no scale, so the offset takes it here: a centre of 1 at
        // scale 2 lands at 2.
        btTransform local(btQuaternion::getIdentity(), ToBt(c->center * scale));
        r.compound->addChildShape(local, r.boxes.back().get());
      }
      r.shape = r.compound.get();
    }
    r.shapeScale = scale;
    r.shapeDirty = false;
  }

  // Creates the Bullet body, or re-creates its set-up after a settings or shape
  // change: Bullet decides a body's role (static/kinematic/dynamic filters) when
  // it is added, so every change goes through remove, reconfigure, add.
  void Configure(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    const Transform& t = rb.transform();
    const Vec3 scale = AbsScale(t.lossyScale());
    // Out of the world before its shape changes: Bullet's pair cache still
    // refers to the old one while the body is in.
    RemoveFromWorld(r);
    if (r.shapeDirty || scale != r.shapeScale) BuildShape(r, scale);

    // Bullet reads a mass of 0 as immovable, so zero, negative, infinite or NaN masses become 1
    // for simulated bodies.
    const float mass = rb.mass > 0.0f && std::isfinite(rb.mass) ? rb.mass : 1.0f;
    btVector3 inertia(0, 0, 0);
    if (!rb.kinematic_) {
      if (r.hasCollider) {
        r.shape->calculateLocalInertia(mass, inertia);
      } else {
        // The empty shape has no inertia to offer. A solid cube of side 1 has m * (1 + 1) / 12, so
        // a mass of 3 gives 0.5 on each axis.
        const btScalar i = mass / 6.0f;  // a unit cube
        inertia.setValue(i, i, i);
      }
    }

    if (!r.body) {
      // There is no motion state: poses are read from and written to the body's world transform
      // directly.
      btRigidBody::btRigidBodyConstructionInfo info(rb.kinematic_ ? 0.0f : mass, nullptr, r.shape, inertia);
      info.m_startWorldTransform = MakeTransform(t.position(), t.rotation());
      r.body = std::make_unique<btRigidBody>(info);
      r.body->setUserPointer(&rb);
      r.synced = t.localToWorldMatrix();
    } else {
      r.body->setCollisionShape(r.shape);
      r.body->setMassProps(rb.kinematic_ ? 0.0f : mass, inertia);
      // setMassProps changes only the local inertia; this recomputes the world-space tensor from
      // it.
      r.body->updateInertiaTensor();
    }

    btRigidBody& b = *r.body;
    BoxCollider* first = rb.gameObject().GetComponent<BoxCollider>();
    // Bullet keeps one friction and one restitution per body, so the first collider speaks for all
    // of them.
    b.setFriction(first ? first->friction : 0.6f);
    b.setRestitution(first ? first->bounciness : 0.0f);
    b.setDamping(std::clamp(rb.drag, 0.0f, 1.0f), std::clamp(rb.angularDrag, 0.0f, 1.0f));
    b.setSleepingThresholds(kLinearSleepingThreshold, kAngularSleepingThreshold);

    int flags = b.getCollisionFlags();
    flags = rb.kinematic_ ? (flags | btCollisionObject::CF_KINEMATIC_OBJECT)
                          : (flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    flags = r.hasCollider ? (flags & ~btCollisionObject::CF_NO_CONTACT_RESPONSE)
                          : (flags | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    b.setCollisionFlags(flags);

    if (rb.collisionMode_ == CollisionDetectionMode::ContinuousDynamic && !rb.kinematic_) {
      // With a smallest half-extent of 0.2, sweeping starts once a step moves the body more than
      // 0.1, using a sphere of radius 0.16 that fits inside the box. A threshold of 0 turns
      // sweeping off.
      b.setCcdMotionThreshold(r.minHalfExtent * 0.5f);
      b.setCcdSweptSphereRadius(r.minHalfExtent * 0.8f);
    } else {
      b.setCcdMotionThreshold(0.0f);
      b.setCcdSweptSphereRadius(0.0f);
    }

    const bool gravityOn = rb.useGravity_ && !rb.kinematic_;
    // The flag keeps addRigidBody and the world's setGravity from giving this body the world's
    // gravity.
    b.setFlags(gravityOn ? (b.getFlags() & ~BT_DISABLE_WORLD_GRAVITY) : (b.getFlags() | BT_DISABLE_WORLD_GRAVITY));

    if (rb.kinematic_) {
      b.setLinearVelocity(btVector3(0, 0, 0));
      b.setAngularVelocity(btVector3(0, 0, 0));
    }

    // A parked body is configured but stays out of the world until it is placed at or above the
    // deactivation depth.
    if (!rb.parked_) {
      world.addRigidBody(&b);
      r.inWorld = true;
      r.kinematicInWorld = rb.kinematic_;
      // Must follow setMassProps, because Bullet stores gravity as a force, acceleration times
      // mass.
      b.setGravity(gravityOn ? ToBt(gravity) : btVector3(0, 0, 0));
      b.activate(true);
    }
    rb.settingsDirty_ = false;
  }

  // The object was moved by code: put the body there (no sweep, no velocity).
  void Teleport(BodyRecord& r, const Mat4& placed) {
    Rigidbody& rb = *r.owner;
    const Transform& t = rb.transform();
    const btTransform xf = MakeTransform(Vec3(placed[3]), t.rotation());
    r.body->setWorldTransform(xf);
    // Bullet derives a kinematic body's velocity from the gap between these two transforms; making
    // them equal means the jump imparts none.
    r.body->setInterpolationWorldTransform(xf);
    r.synced = placed;
    // With a depth of -100, placing a parked body at y = -50 revives it. The dirty flag makes
    // Prepare call Configure again, which adds it to the world.
    if (rb.parked_ && xf.getOrigin().y() >= deactivationDepth) {
      rb.parked_ = false;
      rb.settingsDirty_ = true;
    }
    if (r.inWorld) {
      r.body->activate(true);
      // Forced bounds updates are off, so the bounds are refreshed here for the new place.
      world.updateSingleAabb(r.body.get());
    }
  }

  // Order matters: the body is configured first, then follows its Transform, then takes the
  // pending requests, so a requested move overrides a Transform edit made before the same step.
  void Prepare(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    if (!r.body || rb.settingsDirty_ || r.shapeDirty) Configure(r);

    const Mat4 now = rb.transform().localToWorldMatrix();
    if (!SameMatrix(now, r.synced)) {
      const Vec3 scale = AbsScale(rb.transform().lossyScale());
      if (scale != r.shapeScale) {
        r.shapeDirty = true;
        Configure(r);
      }
      Teleport(r, now);
      if (rb.settingsDirty_) Configure(r);  // just unparked
    }

    Rigidbody::Pending& p = rb.pending_;
    btRigidBody& b = *r.body;
    if (p.hasMove || p.hasRotation) {
      // Starting from the current pose lets a request for only a move or only a rotation keep the
      // other half.
      btTransform xf = b.getWorldTransform();
      if (p.hasMove) xf.setOrigin(ToBt(p.movePosition));
      if (p.hasRotation) xf.setRotation(ToBt(glm::normalize(p.moveRotation)));
      if (rb.parked_ && xf.getOrigin().y() >= deactivationDepth) {
        rb.parked_ = false;
        Configure(r);
      }
      b.setWorldTransform(xf);
      // A kinematic body sweeps from where it was (Bullet derives its velocity
      // from the two transforms); a simulated one jumps.
      if (!rb.kinematic_) b.setInterpolationWorldTransform(xf);
      movedKinematic.push_back(&r);
      p.wake = true;
    }
    if (p.hasVelocity) b.setLinearVelocity(ToBt(p.velocity));
    if (p.hasAngularVelocity) b.setAngularVelocity(ToBt(p.angularVelocity));
    if (!rb.kinematic_ && p.force != Vec3(0.0f)) {
      b.applyCentralForce(ToBt(p.force));
      p.wake = true;
    }
    if ((p.wake || p.hasVelocity || p.hasAngularVelocity) && r.inWorld) b.activate(true);
    // Requests last for one step, so a lasting push has to be asked for again before each step.
    p = Rigidbody::Pending{};
  }

  // Writes a moved body's pose into its Transform and remembers the result.
  void WriteBack(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    Transform& t = rb.transform();
    const btTransform& xf = r.body->getWorldTransform();
    t.SetPosition(FromBt(xf.getOrigin()));
    t.SetRotation(FromBt(xf.getRotation()));
    // Read back from the Transform instead of being built from Bullet's pose: rounding could make
    // the two differ, and the next Prepare would then take the simulation's own move for a
    // teleport.
    r.synced = t.localToWorldMatrix();
  }

  // The record stays in the list and the Transform keeps its last written pose; only the
  // simulation stops.
  void Park(BodyRecord& r) {
    RemoveFromWorld(r);
    r.body->setLinearVelocity(btVector3(0, 0, 0));
    r.body->setAngularVelocity(btVector3(0, 0, 0));
    r.owner->parked_ = true;
  }

  void SyncStatics() {
    if (collidersDirty) {
      // A collider is a static obstacle exactly when its object has no
      // enabled Rigidbody.
      std::unordered_map<BoxCollider*, std::unique_ptr<StaticRecord>> next;
      for (BoxCollider* c : colliders) {
        auto* rb = c->gameObject().GetComponent<Rigidbody>();
        // The object's Rigidbody is registered, so BuildShape includes this collider in that body.
        if (rb && rb->world_) continue;
        auto it = statics.find(c);
        if (it != statics.end()) {
          next.emplace(c, std::move(it->second));
          // Records still wanted are moved out, so what remains in statics afterwards is exactly
          // what must leave the world.
          statics.erase(it);
        } else {
          next.emplace(c, nullptr);
        }
      }
      for (auto& [c, s] : statics)
        if (s) world.removeCollisionObject(s->object.get());
      statics = std::move(next);
      collidersDirty = false;
    }
    for (auto& [c, s] : statics) {
      const Mat4 now = c->transform().localToWorldMatrix();
      if (s && SameMatrix(now, s->synced)) continue;
      // A moved or changed obstacle is rebuilt whole. It must leave the world before the
      // assignment below destroys the old object.
      if (s) world.removeCollisionObject(s->object.get());
      s = std::make_unique<StaticRecord>();
      s->owner = c;
      float minHalf = 1e9f;
      const Vec3 scale = AbsScale(c->transform().lossyScale());
      s->box = MakeBox(*c, scale, minHalf);
      btCollisionShape* shape = s->box.get();
      if (c->center != Vec3(0.0f)) {
        s->compound = std::make_unique<btCompoundShape>(false, 1);
        s->compound->addChildShape(btTransform(btQuaternion::getIdentity(), ToBt(c->center * scale)), s->box.get());
        shape = s->compound.get();
      }
      s->object = std::make_unique<btCollisionObject>();
      s->object->setCollisionShape(shape);
      s->object->setWorldTransform(MakeTransform(Vec3(now[3]), c->transform().rotation()));
      s->object->setFriction(c->friction);
      s->object->setRestitution(c->bounciness);
      // Obstacles skip each other: the mask accepts every group but the static one.
      world.addCollisionObject(s->object.get(), btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      s->synced = now;
    }
  }

  void Step(float dt) {
    SyncStatics();
    // Emptied before use, since a record listed in the previous step may have been removed since.
    movedKinematic.clear();
    for (auto& r : bodies) Prepare(*r);

    world.stepSimulation(dt, 0);  // one step of exactly dt

    // The loop below skips kinematic bodies and those outside the world, so their requested moves
    // reach the Transform here.
    for (BodyRecord* r : movedKinematic)
      if (r->owner->kinematic_ || !r->inWorld) WriteBack(*r);
    for (auto& r : bodies) {
      // Sleeping bodies have not moved, and leaving their Transforms alone saves work when many
      // are at rest.
      if (!r->inWorld || r->kinematicInWorld || !r->body->isActive()) continue;
      WriteBack(*r);
      if (r->body->getWorldTransform().getOrigin().y() < deactivationDepth) Park(*r);
    }
  }

  std::vector<BodyRecord*> movedKinematic;
  float deactivationDepth = -100.0f;
};

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

PhysicsWorld& PhysicsWorld::Current() { return Engine::Current().GetOrAddSystem<PhysicsWorld>(); }

Vec3 PhysicsWorld::gravity() const { return impl_->gravity; }

void PhysicsWorld::SetGravity(Vec3 gravity) {
  impl_->gravity = gravity;
  impl_->world.setGravity(ToBt(gravity));
  // Configure then sets the new gravity on each body at the next step and wakes it; otherwise a
  // sleeping body would not react.
  for (auto& r : impl_->bodies) r->owner->settingsDirty_ = true;
}

std::size_t PhysicsWorld::bodyCount() const { return impl_->bodies.size(); }

// Sleeping bodies count; parked ones do not, nor does a new body before its first step.
std::size_t PhysicsWorld::simulatedCount() const {
  return std::size_t(std::count_if(impl_->bodies.begin(), impl_->bodies.end(),
                                   [](const auto& r) { return r->inWorld && !r->kinematicInWorld; }));
}

void PhysicsWorld::FixedStep(float dt) {
  // Written as a negation so that NaN is rejected along with zero and negative values.
  if (!(dt > 0.0f) || !std::isfinite(dt)) return;
  impl_->deactivationDepth = deactivationDepth_;
  impl_->Step(dt);
}

void PhysicsWorld::Add(Rigidbody& rb) {
  if (rb.world_) return;
  auto r = std::make_unique<BodyRecord>();
  r->owner = &rb;
  r->index = impl_->bodies.size();
  rb.world_ = this;
  rb.body_ = r.get();
  rb.settingsDirty_ = true;
  impl_->bodies.push_back(std::move(r));
  // Colliders on this object must stop being static obstacles and join the body.
  impl_->collidersDirty = true;
}

void PhysicsWorld::Remove(Rigidbody& rb) {
  if (rb.world_ != this) return;
  auto* r = static_cast<BodyRecord*>(rb.body_);
  impl_->RemoveFromWorld(*r);
  const std::size_t i = r->index;
  auto& list = impl_->bodies;
  // Constant-time removal: the last record fills the gap and takes its index. Removing index 1 of
  // 4 moves record 3 to 1; for the last record the swap changes nothing. The list's order is not
  // kept.
  std::swap(list[i], list.back());
  list[i]->index = i;
  list.pop_back();
  rb.world_ = nullptr;
  rb.body_ = nullptr;
  // A body added again later starts out simulated, even if it had been parked.
  rb.parked_ = false;
  impl_->collidersDirty = true;
}

void PhysicsWorld::Add(BoxCollider& collider) {
  if (collider.world_) return;
  collider.world_ = this;
  impl_->colliders.push_back(&collider);
  ShapeChanged(collider);
}

void PhysicsWorld::Remove(BoxCollider& collider) { Detach(collider, true); }

// With objectAlive false, ShapeChanged is skipped because it reaches through the collider's game
// object.
void PhysicsWorld::Detach(BoxCollider& collider, bool objectAlive) {
  if (collider.world_ != this) return;
  auto& list = impl_->colliders;
  list.erase(std::remove(list.begin(), list.end(), &collider), list.end());
  if (auto it = impl_->statics.find(&collider); it != impl_->statics.end()) {
    if (it->second) impl_->world.removeCollisionObject(it->second->object.get());
    impl_->statics.erase(it);
  }
  collider.world_ = nullptr;
  impl_->collidersDirty = true;
  if (objectAlive) ShapeChanged(collider);
}

void PhysicsWorld::ShapeChanged(BoxCollider& collider) {
  impl_->collidersDirty = true;
  // A real world matrix has 1 in its last element, so it never equals the zero matrix, and
  // SyncStatics rebuilds the obstacle.
  if (auto it = impl_->statics.find(&collider); it != impl_->statics.end() && it->second)
    it->second->synced = Mat4(0.0f);  // rebuilt at the next step
  // If a registered body shares the object, its shape is rebuilt by the next Prepare.
  if (auto* rb = collider.gameObject().GetComponent<Rigidbody>(); rb && rb->body_)
    static_cast<BodyRecord*>(rb->body_)->shapeDirty = true;
}

}  // namespace engine
