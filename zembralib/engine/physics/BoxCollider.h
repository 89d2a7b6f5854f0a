#pragma once
// A box-shaped collider. On an object with a Rigidbody it gives the body its
// shape; on an object without one it is a fixed (static) obstacle placed by
// its Transform. The box is size x the Transform's world scale, centred at
// `center` in the object's local space.
#include <cstddef>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class PhysicsWorld;

class BoxCollider : public Component {
 public:
  ~BoxCollider() override;

  Vec3 size{1.0f, 1.0f, 1.0f};
  Vec3 center{0.0f};
  // Surface: Coulomb friction and bounciness (0 = no bounce).
  float friction = 0.6f;
  float bounciness = 0.0f;

  // Tells the world to rebuild the shape after size/center/friction changed
  // at run time (changes of the Transform's scale are picked up by themselves).
  void MarkChanged();

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  PhysicsWorld* world_ = nullptr;  // set while registered
  // The world's bookkeeping: position in its list of colliders, in its list
  // of fixed obstacles (-1: not one), and whether its role (obstacle or a
  // body's shape) is to be checked at the next step.
  std::ptrdiff_t worldIndex_ = -1;
  std::ptrdiff_t staticIndex_ = -1;
  bool roleQueued_ = false;
};

}  // namespace zembra::engine
