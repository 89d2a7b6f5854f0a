/*
 * Derives world poses by walking up the parent chain, and moves objects between parents. Nothing
 * is cached, so each world read recurses to the root and sees the latest local values. Ownership
 * sits in the child list or scene root list that holds the object, and SetParent keeps that list,
 * parent_, scene and activation in step.
 */
#include "zembralib/engine/core/Transform.h"

#include <algorithm>
#include <stdexcept>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Scene.h"

namespace zembra::engine {

namespace {

// Moves ownership of an object between child lists / scene root lists.
std::shared_ptr<GameObject> TakeFrom(std::vector<std::shared_ptr<GameObject>>& list, GameObject* object) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == object; });
  if (it == list.end()) return nullptr;
  // Copying the shared pointer first keeps the object alive when erase drops the list's reference.
  auto owned = *it;
  list.erase(it);
  return owned;
}

}  // namespace

Mat4 Transform::LocalMatrix() const {
  // Points are scaled first, then rotated, then moved.
  Mat4 m = glm::translate(Mat4(1.0f), localPosition);
  m *= glm::mat4_cast(localRotation);
  return glm::scale(m, localScale);
}

Mat4 Transform::localToWorldMatrix() const {
  return parent_ ? parent_->localToWorldMatrix() * LocalMatrix() : LocalMatrix();
}

Vec3 Transform::position() const {
  // The object's own rotation and scale don't move its origin, so the parent's matrix is enough.
  return parent_ ? Vec3(parent_->localToWorldMatrix() * Vec4(localPosition, 1.0f)) : localPosition;
}

void Transform::SetPosition(Vec3 world) {
  localPosition = parent_ ? Vec3(glm::inverse(parent_->localToWorldMatrix()) * Vec4(world, 1.0f)) : world;
}

Quat Transform::rotation() const { return parent_ ? parent_->rotation() * localRotation : localRotation; }

void Transform::SetRotation(Quat world) {
  localRotation = parent_ ? glm::inverse(parent_->rotation()) * world : world;
}

Vec3 Transform::lossyScale() const { return parent_ ? parent_->lossyScale() * localScale : localScale; }

Vec3 Transform::TransformPoint(Vec3 local) const { return Vec3(localToWorldMatrix() * Vec4(local, 1.0f)); }

Vec3 Transform::InverseTransformPoint(Vec3 world) const {
  return Vec3(glm::inverse(localToWorldMatrix()) * Vec4(world, 1.0f));
}

std::size_t Transform::childCount() const { return owner_->children_.size(); }

Transform& Transform::GetChild(std::size_t index) const {
  if (index >= owner_->children_.size()) throw std::out_of_range("Transform child index out of range");
  return owner_->children_[index]->transform();
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  for (Transform* t = newParent; t; t = t->parent_)
    if (t == this) throw std::invalid_argument("Transform cannot be parented under itself");

  // These reads walk parent_, so they must come before it changes.
  const bool wasActive = owner_->activeInHierarchy();
  const Vec3 worldPos = position();
  const Quat worldRot = rotation();
  const Vec3 worldScale = lossyScale();

  std::shared_ptr<GameObject> owned =
      parent_ ? TakeFrom(parent_->owner_->children_, owner_) : TakeFrom(owner_->scene_->roots_, owner_);
  // Nothing has been changed yet, so an object missing from its list stays as it was.
  if (!owned) return;

  parent_ = newParent;
  if (newParent) {
    newParent->owner_->children_.push_back(owned);
    if (newParent->owner_->scene_ != owner_->scene_) owner_->SetScene(newParent->owner_->scene_);
  } else {
    owner_->scene_->roots_.push_back(owned);
  }

  if (worldPositionStays) {
    SetPosition(worldPos);
    SetRotation(worldRot);
    const Vec3 parentScale = parent_ ? parent_->lossyScale() : Vec3(1.0f);
    // World scale 2 under a parent of scale 4 gives local scale 0.5.
    localScale = worldScale / parentScale;
  }

  // New ancestors can change the effective state, so activation is passed on only when it differs
  // from before the move.
  const bool nowActive = owner_->activeInHierarchy();
  if (wasActive != nowActive) owner_->PropagateActivation(nowActive);
}

}  // namespace zembra::engine
