/*
 * Turns an object's box colliders into one Bullet shape, refilling the given ColliderShape, which
 * owns the pieces its raw shape pointer leads to. A body must be out of the Bullet world before
 * its shape is rebuilt, because the old boxes are destroyed here.
 */
#include "zembralib/engine/physics/ColliderShape.h"

#include <algorithm>
#include <cmath>

#include "zembralib/engine/physics/BoxCollider.h"

namespace zembra::engine {

namespace {

// Bullet's default collision margin, shrunk for thin boxes so that the margin
// (which Bullet keeps inside the box) never exceeds a fraction of its side.
constexpr float kDefaultMargin = 0.04f;

std::unique_ptr<btBoxShape> MakeBox(const BoxCollider& c, Vec3 scale, float& minHalf) {
  Vec3 half = AbsScale(c.size) * scale * 0.5f;
  // Gives a side of size 0 some thickness; a negative scale would also be cut to this minimum, so
  // callers pass absolute values.
  half = glm::max(half, Vec3(1e-4f));
  const float smallest = std::min({half.x, half.y, half.z});
  minHalf = std::min(minHalf, smallest);
  auto box = std::make_unique<btBoxShape>(ToBt(half));
  // A thinnest half side of 0.1 gives margin 0.02; from 0.2 up it stays 0.04.
  box->setMargin(std::min(kDefaultMargin, 0.2f * smallest));
  return box;
}

}  // namespace

Vec3 AbsScale(Vec3 s) { return {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)}; }

void BuildShape(ColliderShape& out, const std::vector<BoxCollider*>& colliders, Vec3 scale) {
  out.boxes.clear();
  out.compound.reset();
  // Starts huge so that the first box sets it.
  out.minHalfExtent = 1e9f;
  out.scale = scale;
  out.hasCollider = !colliders.empty();
  out.friction = colliders.empty() ? 0.6f : colliders.front()->friction;
  out.bounciness = colliders.empty() ? 0.0f : colliders.front()->bounciness;
  if (colliders.empty()) {
    if (!out.empty) out.empty = std::make_unique<btEmptyShape>();
    out.shape = out.empty.get();
    out.minHalfExtent = 0.5f;
  } else if (colliders.size() == 1 && colliders[0]->center == Vec3(0.0f)) {
    out.boxes.push_back(MakeBox(*colliders[0], scale, out.minHalfExtent));
    out.shape = out.boxes.back().get();
  } else {
    out.compound = std::make_unique<btCompoundShape>(false, int(colliders.size()));
    for (BoxCollider* c : colliders) {
      out.boxes.push_back(MakeBox(*c, scale, out.minHalfExtent));
      // A centre at 1 with scale 3 sits 3 from the object's origin.
      const btTransform local(btQuaternion::getIdentity(), ToBt(c->center * scale));
      out.compound->addChildShape(local, out.boxes.back().get());
    }
    out.shape = out.compound.get();
  }
}

}  // namespace zembra::engine
