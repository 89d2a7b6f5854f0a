#pragma once
// Position, rotation and scale of a GameObject relative to its parent.
// World values are derived from the parent chain on demand.
#include <cstddef>
#include <vector>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class GameObject;

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}

  GameObject& gameObject() const { return *owner_; }

  Vec3 localPosition = Vec3(0.0f);
  Quat localRotation = kIdentityRotation;
  Vec3 localScale = Vec3(1.0f);

  Transform* parent() const { return parent_; }
  // Moves this object under newParent (nullptr: to the scene root).
  // worldPositionStays keeps the world position, rotation and scale.
  void SetParent(Transform* newParent, bool worldPositionStays = true);
  std::size_t childCount() const;
  Transform& GetChild(std::size_t index) const;

  Mat4 localToWorldMatrix() const;
  Mat4 LocalMatrix() const;

  Vec3 position() const;
  void SetPosition(Vec3 world);
  Quat rotation() const;
  void SetRotation(Quat world);
  Vec3 lossyScale() const;
  void SetLocalEulerAngles(Vec3 degrees) { localRotation = EulerDegrees(degrees); }

  Vec3 TransformPoint(Vec3 local) const;
  Vec3 InverseTransformPoint(Vec3 world) const;
  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  void Translate(Vec3 worldDelta) { SetPosition(position() + worldDelta); }

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* owner_;
  Transform* parent_ = nullptr;
};

}  // namespace zembra::engine
