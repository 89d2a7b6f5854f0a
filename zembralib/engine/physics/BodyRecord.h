#pragma once
// Internal to zembralib/engine/physics: what the world keeps for each Rigidbody and each
// static BoxCollider. Not part of the public API (Bullet types inside).
#include <cstdint>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/physics/TransformSnapshot.h"

namespace zembra::engine {

class Rigidbody;
class BoxCollider;

inline btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 FromBt(const btVector3& v) { return {float(v.x()), float(v.y()), float(v.z())}; }
inline btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat FromBt(const btQuaternion& q) { return Quat(float(q.w()), float(q.x()), float(q.y()), float(q.z())); }

// A collision shape built from box colliders: one box, a compound of offset
// boxes, or an empty shape (no collider).
struct ColliderShape {
  btCollisionShape* shape = nullptr;
  std::vector<std::unique_ptr<btBoxShape>> boxes;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btEmptyShape> empty;
  float minHalfExtent = 0.5f;  // half the thinnest side of any box
  Vec3 scale{1.0f};            // the world scale it was built for
  bool hasCollider = false;
  float friction = 0.6f;
  float bounciness = 0.0f;
};

struct BodyRecord {
  Rigidbody* owner = nullptr;
  std::size_t index = 0;        // position in the world's list of records
  std::size_t activeIndex = 0;  // position in the list stepped each step (when not resting)
  ColliderShape shape;
  std::unique_ptr<btRigidBody> body;
  bool inWorld = false;
  bool kinematicInWorld = false;  // how it was added (Bullet fixes filters at add time)
  bool shapeDirty = true;
  bool inDirtyList = false;     // settings or shape to apply at the next step
  bool inAwakeList = false;     // kinematic and awake: put back to sleep once idle
  std::uint64_t movedStep = 0;  // the last step in which a move was applied
  bool resting = false;         // a child of the shared obstacle of stationary bodies
  int restingChild = -1;        // its index there
  bool settleCandidate = false; // in the list of stationary bodies waiting to rest
  TransformSnapshot synced;
};

struct StaticRecord {
  BoxCollider* collider = nullptr;
  ColliderShape shape;
  std::unique_ptr<btCollisionObject> object;  // built at the next step (and again once moved)
  TransformSnapshot synced;
};

}  // namespace zembra::engine
