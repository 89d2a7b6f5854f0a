#include "zembralib/engine/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/physics/BodyRecord.h"
#include "zembralib/engine/physics/BoxCollider.h"
#include "zembralib/engine/physics/ColliderShape.h"
#include "zembralib/engine/physics/Rigidbody.h"

namespace zembra::engine {

namespace {

// Bullet's default sleeping thresholds (0.8 m/s, 1 rad/s) suit metre-sized
// crates; bricks are small, so let them come to rest more gently first.
constexpr float kLinearSleepingThreshold = 0.2f;
constexpr float kAngularSleepingThreshold = 0.3f;

// Bullet's dynamic AABB tree inserts a leaf next to its nearest neighbour.
// Bricks arrive one above the other, so inserted in order the tree becomes a
// chain (inserts and queries linear in the tower's height). Batches of new
// bodies are therefore added in shuffled order, and the tree is rebuilt
// (about 1 ms for 2,000 bodies) after a large batch, and once enough bodies
// entered or left its resting part, no more often than every half second.
constexpr int kBatchAdds = 16;
constexpr int kChangesBeforeOptimize = 32;
constexpr int kOptimizeEverySteps = 30;
constexpr int kBottomUpLeaves = 4;

// The shared obstacle of resting bodies keeps its children in a tree of its
// own, which the same insertion habit turns into a chain as a tower grows:
// each new brick would cost a walk down the whole tower. The tree is rebuilt
// after a number of additions that grows as the square root of its size, so
// the rebuilds and the walks down the part added since stay small per brick.
int RestingAddsBeforeRebuild(int children) {
  return std::max(32, static_cast<int>(4.0 * std::sqrt(static_cast<double>(children))));
}

// Collision groups. Simulated bodies carry a mask without their own group, so
// that Bullet's continuous sweeps (which read the masks directly) test a
// falling body only against kinematic bodies and static colliders: the
// things it must never pass through. Those sweeps dominate the step when a
// cluster of bricks falls together, and between bodies falling side by side
// they find nothing but each other. Pairs of simulated bodies still collide,
// by the pair filter below.
constexpr int kSimulatedGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kSimulatedMask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::DefaultFilter;

struct PairFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    if ((a->m_collisionFilterGroup & kSimulatedGroup) && (b->m_collisionFilterGroup & kSimulatedGroup)) return true;
    return (a->m_collisionFilterGroup & b->m_collisionFilterMask) && (b->m_collisionFilterGroup & a->m_collisionFilterMask);
  }
};

btTransform MakeTransform(Vec3 position, Quat rotation) {
  return btTransform(ToBt(glm::normalize(rotation)), ToBt(position));
}

}  // namespace

struct PhysicsWorld::Impl {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PairFilter pairFilter;
  Vec3 gravity{0.0f, -9.81f, 0.0f};
  float deactivationDepth = -100.0f;

  std::vector<std::unique_ptr<BodyRecord>> bodies;
  std::vector<BodyRecord*> active;          // every body not resting: the ones each step visits
  std::vector<BodyRecord*> settleCandidates;  // stationary, waiting for an idle step
  // Stationary bodies at rest: children of one compound shape (with its own
  // bounding-volume tree) on one fixed collision object, so the world's
  // per-object work does not grow with them.
  btCompoundShape restingShape{true};
  btCollisionObject restingObject;
  std::vector<BodyRecord*> restingOwners;   // by child index
  int restingAddsSinceRebuild = 0;
  bool restingInWorld = false;
  std::vector<BodyRecord*> dirty;           // settings or shape changed
  std::vector<BodyRecord*> toAdd;           // configured this step, waiting to enter the world
  std::vector<BodyRecord*> awakeKinematic;  // see Wake
  std::vector<BodyRecord*> moved;           // MovePosition / MoveRotation applied this step
  // Every registered collider, and those of them that are fixed obstacles
  // (their objects have no body in the world). A collider's role is checked
  // again only when a body or collider on its object comes or goes.
  std::vector<BoxCollider*> colliders;
  std::vector<std::unique_ptr<StaticRecord>> statics;
  std::vector<BoxCollider*> roleChecks;     // roles to check at the next step
  bool checkAllRoles = false;               // a body went without its object's colliders hearing of it
  PhysicsWorld* owner = nullptr;
  ParentMatrices parents;
  std::uint64_t stepCount = 0;
  int addsThisStep = 0;
  int treeChanges = 0;
  int stepsSinceOptimize = 0;

  explicit Impl(PhysicsWorld* self) : owner(self) {
    broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pairFilter);
    world.setGravity(ToBt(gravity));
    // Sleeping and unmoved bodies keep their bounds: with thousands of resting
    // kinematic bricks, refreshing every bound each step would dominate.
    world.setForceUpdateAllAabbs(false);
  }

  ~Impl() {
    if (restingInWorld) world.removeCollisionObject(&restingObject);
    restingInWorld = false;
    for (auto& r : bodies) {
      RemoveFromWorld(*r);
      r->owner->world_ = nullptr;
      r->owner->body_ = nullptr;
    }
    for (auto& s : statics)
      if (s->object) world.removeCollisionObject(s->object.get());
    for (BoxCollider* c : colliders) {
      c->world_ = nullptr;
      c->worldIndex_ = c->staticIndex_ = -1;
      c->roleQueued_ = false;
    }
  }

  static std::vector<BoxCollider*> EnabledColliders(const GameObject& object) {
    std::vector<BoxCollider*> found;
    for (BoxCollider* c : object.GetComponents<BoxCollider>())
      if (c->world_) found.push_back(c);
    return found;
  }

  void MarkDirty(BodyRecord& r) {
    if (r.resting) Unrest(r);
    if (r.inDirtyList) return;
    r.inDirtyList = true;
    dirty.push_back(&r);
  }

  void RemoveFromWorld(BodyRecord& r) {
    if (!r.inWorld) return;
    world.removeRigidBody(r.body.get());
    r.inWorld = false;
    ++treeChanges;
  }

  void AddToWorld(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    btRigidBody& b = *r.body;
    // A kinematic body enters asleep (Bullet counts it as static).
    if (rb.kinematic_)
      world.addRigidBody(&b);
    else
      world.addRigidBody(&b, kSimulatedGroup, kSimulatedMask);
    r.inWorld = true;
    r.kinematicInWorld = rb.kinematic_;
    const bool gravityOn = rb.useGravity_ && !rb.kinematic_;
    b.setGravity(gravityOn ? ToBt(gravity) : btVector3(0, 0, 0));
    if (!rb.kinematic_) b.activate(true);
    ++treeChanges;
    ++addsThisStep;
  }

  void FlushAdds() {
    if (toAdd.empty()) return;
    if (toAdd.size() > 1) std::shuffle(toAdd.begin(), toAdd.end(), std::minstd_rand(std::uint32_t(stepCount)));
    for (BodyRecord* r : toAdd) AddToWorld(*r);
    toAdd.clear();
    if (addsThisStep >= kBatchAdds) OptimizeBroadphase();
  }

  void OptimizeBroadphase() {
    // Top-down rebuild, splitting down to a few leaves: Bullet's default
    // finishes groups of up to 128 leaves bottom-up, which is cubic in the
    // group size and takes tens of milliseconds for a tall tower.
    for (btDbvt& set : broadphase.m_sets) set.optimizeTopDown(kBottomUpLeaves);
    treeChanges = 0;
    stepsSinceOptimize = 0;
  }

  // Bullet treats a kinematic body as static for sleeping: once woken it
  // stays awake (and costs time every step) until told otherwise. So the
  // world lists awake kinematic bodies and puts each back to sleep one step
  // after its last move (that step sets its velocity back to zero).
  void Wake(BodyRecord& r) {
    if (!r.inWorld) return;
    r.body->activate(true);
    if (r.kinematicInWorld && !r.inAwakeList) {
      ++treeChanges;  // leaves the broadphase's resting part, and later re-enters it
      r.inAwakeList = true;
      awakeKinematic.push_back(&r);
    }
  }

  void SleepIdleKinematic() {
    std::size_t kept = 0;
    for (BodyRecord* r : awakeKinematic) {
      const bool stillKinematic = r->inWorld && r->kinematicInWorld;
      if (stillKinematic && r->movedStep == stepCount) {
        awakeKinematic[kept++] = r;
        continue;
      }
      r->inAwakeList = false;
      if (stillKinematic) {
        r->body->setLinearVelocity(btVector3(0, 0, 0));
        r->body->setAngularVelocity(btVector3(0, 0, 0));
        r->body->setActivationState(ISLAND_SLEEPING);
      }
    }
    awakeKinematic.resize(kept);
  }

  void AddActive(BodyRecord& r) {
    r.activeIndex = active.size();
    active.push_back(&r);
  }

  void RemoveActive(BodyRecord& r) {
    const std::size_t i = r.activeIndex;
    if (i >= active.size() || active[i] != &r) return;
    active[i] = active.back();
    active[i]->activeIndex = i;
    active.pop_back();
  }

  void AddCandidate(BodyRecord& r) {
    if (r.settleCandidate || r.resting || !r.owner->stationary_) return;
    r.settleCandidate = true;
    settleCandidates.push_back(&r);
  }

  // A stationary kinematic body that did not move in this step (nor in the
  // one before, so Bullet has put it to sleep) leaves the world as a body and
  // joins the shared obstacle where it lies.
  void SettleIdle() {
    std::size_t kept = 0;
    for (BodyRecord* r : settleCandidates) {
      const Rigidbody& rb = *r->owner;
      if (!rb.stationary_) {
        r->settleCandidate = false;
        continue;
      }
      const bool idle = rb.kinematic_ && r->inWorld && r->kinematicInWorld && !r->inDirtyList &&
                        !r->inAwakeList && r->movedStep != stepCount;
      if (!idle) {
        settleCandidates[kept++] = r;
        continue;
      }
      r->settleCandidate = false;
      Settle(*r);
    }
    settleCandidates.resize(kept);
  }

  void Settle(BodyRecord& r) {
    RemoveFromWorld(r);
    RemoveActive(r);
    r.resting = true;
    r.restingChild = -1;
    if (!r.shape.hasCollider) return;  // nothing to collide with
    r.restingChild = restingShape.getNumChildShapes();
    restingShape.addChildShape(r.body->getWorldTransform(), r.shape.shape);
    restingOwners.push_back(&r);
    if (++restingAddsSinceRebuild >= RestingAddsBeforeRebuild(restingShape.getNumChildShapes())) {
      restingShape.getDynamicAabbTree()->optimizeTopDown(kBottomUpLeaves);
      restingAddsSinceRebuild = 0;
    }
    if (!restingInWorld) {
      // One friction and bounciness for the whole obstacle: the first body's.
      restingObject.setCollisionShape(&restingShape);
      restingObject.setFriction(r.shape.friction);
      restingObject.setRestitution(r.shape.bounciness);
      restingObject.setActivationState(ISLAND_SLEEPING);
      world.addCollisionObject(&restingObject, btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      restingInWorld = true;
      ++treeChanges;
    } else {
      world.updateSingleAabb(&restingObject);
    }
  }

  // Back into the per-step work; it re-enters the world as a body at the next step.
  void Unrest(BodyRecord& r) {
    if (!r.resting) return;
    if (r.restingChild >= 0) {
      const int i = r.restingChild;
      const int last = restingShape.getNumChildShapes() - 1;
      // Bullet moves the last child into the freed slot.
      restingShape.removeChildShapeByIndex(i);
      restingOwners[static_cast<std::size_t>(i)] = restingOwners[static_cast<std::size_t>(last)];
      restingOwners[static_cast<std::size_t>(i)]->restingChild = i;
      restingOwners.pop_back();
      if (restingOwners.empty()) {
        // The bounds grow as children come; with none left they start afresh.
        world.removeCollisionObject(&restingObject);
        restingInWorld = false;
        restingShape.recalculateLocalAabb();
        ++treeChanges;
      }
    }
    r.resting = false;
    r.restingChild = -1;
    AddActive(r);
    if (!r.inDirtyList) {
      r.inDirtyList = true;
      dirty.push_back(&r);
    }
    AddCandidate(r);
  }

  static void Erase(std::vector<BodyRecord*>& list, BodyRecord* r) {
    list.erase(std::remove(list.begin(), list.end(), r), list.end());
  }

  // Creates the Bullet body, or redoes its set-up after a settings or shape
  // change. Bullet fixes a body's role (static, kinematic or dynamic collision
  // filters) when the body is added, so every change goes out of the world,
  // reconfigures, and comes back in (deferred to FlushAdds).
  void Configure(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    const Transform& t = rb.transform();
    const Vec3 scale = AbsScale(t.lossyScale());
    // Out of the world before the shape changes: Bullet's pair cache refers
    // to the old shape while the body is in.
    RemoveFromWorld(r);
    if (r.shapeDirty || scale != r.shape.scale || !r.shape.shape) {
      BuildShape(r.shape, EnabledColliders(rb.gameObject()), scale);
      r.shapeDirty = false;
    }

    const float mass = rb.mass > 0.0f && std::isfinite(rb.mass) ? rb.mass : 1.0f;
    btVector3 inertia(0, 0, 0);
    if (!rb.kinematic_) {
      if (r.shape.hasCollider) {
        r.shape.shape->calculateLocalInertia(mass, inertia);
      } else {
        const btScalar i = mass / 6.0f;  // a unit cube's
        inertia.setValue(i, i, i);
      }
    }

    if (!r.body) {
      btRigidBody::btRigidBodyConstructionInfo info(rb.kinematic_ ? 0.0f : mass, nullptr, r.shape.shape, inertia);
      info.m_startWorldTransform = MakeTransform(t.position(), t.rotation());
      r.body = std::make_unique<btRigidBody>(info);
      r.body->setUserPointer(&rb);
      r.synced = parents.Snapshot(t);
    } else {
      r.body->setCollisionShape(r.shape.shape);
      r.body->setMassProps(rb.kinematic_ ? 0.0f : mass, inertia);
      r.body->updateInertiaTensor();
    }

    btRigidBody& b = *r.body;
    b.setFriction(r.shape.friction);
    b.setRestitution(r.shape.bounciness);
    b.setDamping(std::clamp(rb.drag, 0.0f, 1.0f), std::clamp(rb.angularDrag, 0.0f, 1.0f));
    b.setSleepingThresholds(kLinearSleepingThreshold, kAngularSleepingThreshold);

    int flags = b.getCollisionFlags();
    flags = rb.kinematic_ ? (flags | btCollisionObject::CF_KINEMATIC_OBJECT)
                          : (flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    flags = r.shape.hasCollider ? (flags & ~btCollisionObject::CF_NO_CONTACT_RESPONSE)
                                : (flags | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    b.setCollisionFlags(flags);

    if (rb.collisionMode_ == CollisionDetectionMode::ContinuousDynamic && !rb.kinematic_) {
      // Sweep only when a step moves the body further than its thinnest side.
      // Slower, a contact is found while the overlap is under half the depth
      // of a body as thick as this one, and pushes it back the way it came.
      // (Sweeps cost more than the rest of the step; a lower threshold would
      // make bricks falling along a tall tower sweep against it every step.)
      b.setCcdMotionThreshold(2.0f * r.shape.minHalfExtent);
      b.setCcdSweptSphereRadius(r.shape.minHalfExtent * 0.8f);
    } else {
      b.setCcdMotionThreshold(0.0f);
      b.setCcdSweptSphereRadius(0.0f);
    }

    const bool gravityOn = rb.useGravity_ && !rb.kinematic_;
    b.setFlags(gravityOn ? (b.getFlags() & ~BT_DISABLE_WORLD_GRAVITY) : (b.getFlags() | BT_DISABLE_WORLD_GRAVITY));
    if (rb.kinematic_) {
      b.setLinearVelocity(btVector3(0, 0, 0));
      b.setAngularVelocity(btVector3(0, 0, 0));
    }

    if (!rb.parked_) toAdd.push_back(&r);
  }

  // Code moved the object: put the body there (no sweep, no velocity change).
  void Teleport(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    const Transform& t = rb.transform();
    const btTransform xf = MakeTransform(t.position(), t.rotation());
    r.body->setWorldTransform(xf);
    r.body->setInterpolationWorldTransform(xf);
    r.synced = parents.Snapshot(t);
    if (rb.parked_ && xf.getOrigin().y() >= deactivationDepth) Unpark(r);
    if (r.inWorld) {
      Wake(r);
      world.updateSingleAabb(r.body.get());
    }
  }

  void Unpark(BodyRecord& r) {
    r.owner->parked_ = false;
    Configure(r);
  }

  // Picks up what code did to the object and the body since the last step.
  void Sync(BodyRecord& r) {
    Rigidbody& rb = *r.owner;
    const Transform& t = rb.transform();
    if (!parents.Unchanged(t, r.synced)) {
      if (AbsScale(t.lossyScale()) != r.shape.scale) Configure(r);
      Teleport(r);
    }

    Rigidbody::Pending& p = rb.pending_;
    btRigidBody& b = *r.body;
    if (p.hasMove || p.hasRotation) {
      btTransform xf = b.getWorldTransform();
      if (p.hasMove) xf.setOrigin(ToBt(p.movePosition));
      if (p.hasRotation) xf.setRotation(ToBt(glm::normalize(p.moveRotation)));
      b.setWorldTransform(xf);
      // A kinematic body sweeps from where it was (Bullet derives its
      // velocity from the two transforms); a simulated one jumps.
      if (!rb.kinematic_) b.setInterpolationWorldTransform(xf);
      if (rb.parked_ && xf.getOrigin().y() >= deactivationDepth) Unpark(r);
      moved.push_back(&r);
      r.movedStep = stepCount;
      p.wake = true;
    }
    if (p.hasVelocity) b.setLinearVelocity(ToBt(p.velocity));
    if (p.hasAngularVelocity) b.setAngularVelocity(ToBt(p.angularVelocity));
    if (!rb.kinematic_ && p.force != Vec3(0.0f)) {
      b.applyCentralForce(ToBt(p.force));
      p.wake = true;
    }
    if (p.wake || p.hasVelocity || p.hasAngularVelocity) Wake(r);
    p = Rigidbody::Pending{};
  }

  // Writes the body's pose into its Transform.
  void WriteBack(BodyRecord& r) {
    Transform& t = r.owner->transform();
    const btTransform& xf = r.body->getWorldTransform();
    t.SetPosition(FromBt(xf.getOrigin()));
    t.SetRotation(FromBt(xf.getRotation()));
    r.synced = parents.Snapshot(t);
  }

  void Park(BodyRecord& r) {
    RemoveFromWorld(r);
    r.body->setLinearVelocity(btVector3(0, 0, 0));
    r.body->setAngularVelocity(btVector3(0, 0, 0));
    r.owner->parked_ = true;
  }

  void QueueRoleCheck(BoxCollider& c) {
    if (c.world_ != owner || c.roleQueued_) return;
    c.roleQueued_ = true;
    roleChecks.push_back(&c);
  }

  void QueueRoleChecks(const GameObject& object) {
    for (BoxCollider* c : object.GetComponents<BoxCollider>()) QueueRoleCheck(*c);
  }

  void DropRoleCheck(BoxCollider& c) {
    if (!c.roleQueued_) return;
    c.roleQueued_ = false;
    roleChecks.erase(std::remove(roleChecks.begin(), roleChecks.end(), &c), roleChecks.end());
  }

  void AddStatic(BoxCollider& c) {
    auto s = std::make_unique<StaticRecord>();
    s->collider = &c;
    c.staticIndex_ = static_cast<std::ptrdiff_t>(statics.size());
    statics.push_back(std::move(s));
  }

  void RemoveStatic(BoxCollider& c) {
    const auto i = static_cast<std::size_t>(c.staticIndex_);
    if (statics[i]->object) world.removeCollisionObject(statics[i]->object.get());
    statics[i] = std::move(statics.back());
    statics[i]->collider->staticIndex_ = static_cast<std::ptrdiff_t>(i);
    statics.pop_back();
    c.staticIndex_ = -1;
  }

  // A collider is a fixed obstacle exactly when its object has no enabled Rigidbody.
  void CheckRoles() {
    if (checkAllRoles) {
      checkAllRoles = false;
      for (BoxCollider* c : colliders) QueueRoleCheck(*c);
    }
    const std::vector<BoxCollider*> checks = std::move(roleChecks);
    roleChecks.clear();
    for (BoxCollider* c : checks) {
      c->roleQueued_ = false;
      auto* rb = c->gameObject().GetComponent<Rigidbody>();
      const bool obstacle = !(rb && rb->world_);
      if (obstacle && c->staticIndex_ < 0) AddStatic(*c);
      if (!obstacle && c->staticIndex_ >= 0) RemoveStatic(*c);
    }
  }

  // Fixed obstacles follow their Transforms: one moved by code is rebuilt where it is now.
  void SyncStatics() {
    CheckRoles();
    for (auto& s : statics) {
      BoxCollider* c = s->collider;
      const Transform& t = c->transform();
      if (s->object && parents.Unchanged(t, s->synced)) continue;
      if (s->object) world.removeCollisionObject(s->object.get());
      s = std::make_unique<StaticRecord>();
      s->collider = c;
      BuildShape(s->shape, {c}, AbsScale(t.lossyScale()));
      s->object = std::make_unique<btCollisionObject>();
      s->object->setCollisionShape(s->shape.shape);
      s->object->setWorldTransform(MakeTransform(t.position(), t.rotation()));
      s->object->setFriction(c->friction);
      s->object->setRestitution(c->bounciness);
      world.addCollisionObject(s->object.get(), btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      s->synced = parents.Snapshot(t);
      ++treeChanges;
    }
  }

  void Step(float dt) {
    ++stepCount;
    parents.Clear();
    moved.clear();
    addsThisStep = 0;

    SyncStatics();
    for (BodyRecord* r : dirty) {
      r->inDirtyList = false;
      Configure(*r);
    }
    dirty.clear();
    FlushAdds();
    for (std::size_t i = 0; i < active.size(); ++i) Sync(*active[i]);
    FlushAdds();

    world.stepSimulation(dt, 0);  // exactly one step of dt

    SleepIdleKinematic();
    for (BodyRecord* r : moved)
      if (r->owner->kinematic_ || !r->inWorld) WriteBack(*r);
    for (BodyRecord* r : active) {
      if (!r->inWorld || r->kinematicInWorld || !r->body->isActive()) continue;
      WriteBack(*r);
      if (r->body->getWorldTransform().getOrigin().y() < deactivationDepth) Park(*r);
    }
    SettleIdle();
    if (treeChanges > 0) ++stepsSinceOptimize;
    if (treeChanges >= kChangesBeforeOptimize && stepsSinceOptimize >= kOptimizeEverySteps) OptimizeBroadphase();
  }
};

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>(this)) {}
PhysicsWorld::~PhysicsWorld() = default;

PhysicsWorld& PhysicsWorld::Current() { return Engine::Current().GetOrAddSystem<PhysicsWorld>(); }

Vec3 PhysicsWorld::gravity() const { return impl_->gravity; }

void PhysicsWorld::SetGravity(Vec3 gravity) {
  impl_->gravity = gravity;
  impl_->world.setGravity(ToBt(gravity));
  for (auto& r : impl_->bodies) impl_->MarkDirty(*r);
}

std::size_t PhysicsWorld::bodyCount() const { return impl_->bodies.size(); }

std::size_t PhysicsWorld::restingCount() const {
  return std::size_t(std::count_if(impl_->bodies.begin(), impl_->bodies.end(), [](const auto& r) { return r->resting; }));
}

std::size_t PhysicsWorld::simulatedCount() const {
  return std::size_t(std::count_if(impl_->bodies.begin(), impl_->bodies.end(), [](const auto& r) {
    return !r->owner->kinematic_ && !r->owner->parked_;
  }));
}

void PhysicsWorld::FixedStep(float dt) {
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
  impl_->MarkDirty(*r);
  impl_->AddActive(*r);
  impl_->AddCandidate(*r);
  impl_->bodies.push_back(std::move(r));
  impl_->QueueRoleChecks(rb.gameObject());
}

void PhysicsWorld::Remove(Rigidbody& rb) { Detach(rb, true); }

void PhysicsWorld::Detach(Rigidbody& rb, bool objectAlive) {
  if (rb.world_ != this) return;
  auto* r = static_cast<BodyRecord*>(rb.body_);
  impl_->Unrest(*r);
  impl_->RemoveActive(*r);
  impl_->RemoveFromWorld(*r);
  if (r->settleCandidate) Impl::Erase(impl_->settleCandidates, r);
  if (r->inAwakeList) Impl::Erase(impl_->awakeKinematic, r);
  if (r->inDirtyList) Impl::Erase(impl_->dirty, r);
  const std::size_t i = r->index;
  auto& list = impl_->bodies;
  std::swap(list[i], list.back());
  list[i]->index = i;
  list.pop_back();  // deletes r
  rb.world_ = nullptr;
  rb.body_ = nullptr;
  rb.parked_ = false;
  if (objectAlive) {
    impl_->QueueRoleChecks(rb.gameObject());
  } else {
    impl_->checkAllRoles = true;
  }
}

void PhysicsWorld::Unrest(Rigidbody& rb) {
  if (rb.world_ == this) impl_->Unrest(*static_cast<BodyRecord*>(rb.body_));
}

void PhysicsWorld::StationaryChanged(Rigidbody& rb) {
  if (rb.world_ != this) return;
  auto* r = static_cast<BodyRecord*>(rb.body_);
  if (rb.stationary_) {
    impl_->AddCandidate(*r);
  } else {
    impl_->Unrest(*r);  // the candidate list drops it at the next step
  }
}

void PhysicsWorld::MarkDirty(Rigidbody& rb) {
  if (rb.world_ == this) impl_->MarkDirty(*static_cast<BodyRecord*>(rb.body_));
}

void PhysicsWorld::Add(BoxCollider& collider) {
  if (collider.world_) return;
  collider.world_ = this;
  collider.worldIndex_ = static_cast<std::ptrdiff_t>(impl_->colliders.size());
  impl_->colliders.push_back(&collider);
  ShapeChanged(collider);
}

void PhysicsWorld::Remove(BoxCollider& collider) { Detach(collider, true); }

void PhysicsWorld::Detach(BoxCollider& collider, bool objectAlive) {
  if (collider.world_ != this) return;
  if (collider.staticIndex_ >= 0) impl_->RemoveStatic(collider);
  impl_->DropRoleCheck(collider);
  auto& list = impl_->colliders;
  const auto i = static_cast<std::size_t>(collider.worldIndex_);
  list[i] = list.back();
  list[i]->worldIndex_ = static_cast<std::ptrdiff_t>(i);
  list.pop_back();
  collider.worldIndex_ = -1;
  collider.world_ = nullptr;
  if (objectAlive) ShapeChanged(collider);
}

void PhysicsWorld::ShapeChanged(BoxCollider& collider) {
  impl_->QueueRoleCheck(collider);
  if (collider.staticIndex_ >= 0)
    impl_->statics[static_cast<std::size_t>(collider.staticIndex_)]->synced.valid = false;  // rebuilt at the next step
  if (auto* rb = collider.gameObject().GetComponent<Rigidbody>(); rb && rb->world_ == this) {
    auto* r = static_cast<BodyRecord*>(rb->body_);
    r->shapeDirty = true;
    impl_->MarkDirty(*r);
  }
}

}  // namespace zembra::engine
