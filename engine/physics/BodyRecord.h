#pragma once
// Internal to engine/physics: what the world keeps for each Rigidbody and each
// static BoxCollider. Not part of the public API (Bullet types inside).
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/core/Math.h"

namespace engine {

class Rigidbody;
class BoxCollider;

inline btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
inline Vec3 FromBt(const btVector3& v) { return {float(v.x()), float(v.y()), float(v.z())}; }
inline btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Quat FromBt(const btQuaternion& q) { return Quat(float(q.w()), float(q.x()), float(q.y()), float(q.z())); }

struct BodyRecord {
  Rigidbody* owner = nullptr;
  std::size_t index = 0;  // position in the world's list
  // The body's shape: one box, a compound of offset boxes, or an empty shape
  // (no collider: the body moves but touches nothing).
  btCollisionShape* shape = nullptr;
  std::vector<std::unique_ptr<btBoxShape>> boxes;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btEmptyShape> empty;
  std::unique_ptr<btRigidBody> body;
  bool inWorld = false;
  bool kinematicInWorld = false;  // how it was added (Bullet fixes filters at add time)
  bool shapeDirty = true;
  bool hasCollider = false;
  float minHalfExtent = 0.5f;
  Vec3 shapeScale{1.0f};
  Mat4 synced{0.0f};  // the Transform's world matrix as last seen / written
};

struct StaticRecord {
  BoxCollider* owner = nullptr;
  std::unique_ptr<btBoxShape> box;
  std::unique_ptr<btCompoundShape> compound;  // when the box is off-centre
  std::unique_ptr<btCollisionObject> object;
  Mat4 synced{0.0f};
};

}  // namespace engine
