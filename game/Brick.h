#pragma once
// One brick of the tower. While it is the round's moving brick it slides back
// and forth along one horizontal axis, once per physics step, turning around
// at fixed world limits; a tap makes it place itself, snapping exactly onto
// the brick below when it was released inside a small window around it.
#include <cstdint>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"
#include "game/BrickData.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Rigidbody;
class MeshRenderer;
}  // namespace zembra::engine

class StackGame;

class Brick : public engine::Component {
 public:
  enum class BrickState : std::int32_t { Moving = 0, Placed = 1 };

  BrickState state = BrickState::Moving;
  // The rigid body on this object (kinematic and gravity-free until the
  // tower falls), looked up when the brick is created.
  engine::Handle<engine::Rigidbody> rb;
  // The game controller; set by the controller right after creating the brick.
  engine::Handle<StackGame> Game;
  // Direction of sliding: (1,0,0) or (0,0,1) at spawn, negated at each
  // turnaround; the base brick keeps (0,0,0).
  engine::Vec3 MovementDir{0.0f};

  void Awake() override;
  // Slides one physics step (Moving bricks only).
  void FixedUpdate() override;

  // Stops the brick where it is, or snaps it onto (prev_x, prev_z) when it
  // lies inside the window: forward_ease on the side it approaches from,
  // backward_ease past the target. Returns the record of the placed brick.
  BrickData Place(float prev_x, float prev_z, float forward_ease, float backward_ease);

  // The brick's colour (the main colour of its own renderer).
  void SetTint(const engine::Color& color);
  // Shows or hides the brick's mesh (the base brick stays hidden until the intro shows it).
  void SetMeshVisible(bool visible);
  engine::MeshRenderer* meshRenderer() const;

  // Whether a brick at `candidate` moving along `dir` has reached a limit
  // (inclusive) at +-turnaround on its axis, in world coordinates.
  static bool ReachesLimit(const engine::Vec3& dir, const engine::Vec3& candidate, float turnaround);
  // The snap window test of Place, on its own.
  static bool InSnapWindow(const engine::Vec3& p, const engine::Vec3& dir, float prev_x, float prev_z,
                           float forward_ease, float backward_ease);
};
