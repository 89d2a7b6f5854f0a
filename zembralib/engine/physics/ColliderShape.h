#pragma once
// Internal to zembralib/engine/physics: Bullet shapes from BoxCollider components.
#include <vector>

#include "zembralib/engine/physics/BodyRecord.h"

namespace zembra::engine {

class BoxCollider;

Vec3 AbsScale(Vec3 s);

// Builds the shape of the given colliders (all on one object) at a world
// scale; surface values come from the first collider.
void BuildShape(ColliderShape& out, const std::vector<BoxCollider*>& colliders, Vec3 scale);

}  // namespace zembra::engine
