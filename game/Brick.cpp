#include "game/Brick.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "game/StackGame.h"
#include "zembralib/engine/EngineAlias.h"

void Brick::Awake() {
  if (auto* body = gameObject().GetComponent<engine::Rigidbody>()) rb = body->handle<engine::Rigidbody>();
}

bool Brick::ReachesLimit(const engine::Vec3& dir, const engine::Vec3& candidate, float turnaround) {
  const float t = turnaround;
  return (dir.x > 0 && candidate.x >= t) || (dir.z > 0 && candidate.z >= t) || (dir.x < 0 && candidate.x <= -t) ||
         (dir.z < 0 && candidate.z <= -t);
}

void Brick::FixedUpdate() {
  if (state != BrickState::Moving) return;
  StackGame* game = Game.get();
  engine::Rigidbody* body = rb.get();
  if (game == nullptr || body == nullptr) return;

  const float dt = engine::Time::fixedDeltaTime();
  const engine::Vec3 step = MovementDir * (game->BrickSpeed * dt);
  const engine::Vec3 candidate = body->position() + step;
  if (!ReachesLimit(MovementDir, candidate, game->BrickTurnaroundDistance)) {
    body->MovePosition(candidate);
    return;
  }
  // Turn around: one step back the other way within this same physics step.
  MovementDir = -MovementDir;
  body->MovePosition(transform().position() + MovementDir * game->BrickSpeed * dt);
}

bool Brick::InSnapWindow(const engine::Vec3& p, const engine::Vec3& dir, float prev_x, float prev_z,
                         float forward_ease, float backward_ease) {
  const float F = forward_ease;
  const float B = backward_ease;
  // The wide tolerance lies on the side the brick comes from, the narrow one
  // past the target. A zero component counts as not positive.
  return p.x >= prev_x - (dir.x > 0 ? F : B) && p.z <= prev_z + (dir.z > 0 ? B : F) &&
         p.x <= prev_x + (dir.x > 0 ? B : F) && p.z >= prev_z - (dir.z > 0 ? F : B);
}

BrickData Brick::Place(float prev_x, float prev_z, float forward_ease, float backward_ease) {
  engine::Rigidbody* body = rb.get();
  engine::Vec3 p = body ? body->position() : transform().position();
  state = BrickState::Placed;

  if (InSnapWindow(p, MovementDir, prev_x, prev_z, forward_ease, backward_ease)) p = engine::Vec3(prev_x, p.y, prev_z);

  if (body) {
    body->MovePosition(p);
    body->SetVelocity(engine::Vec3(0.0f));
    // A placed brick stays put until the tower falls or the round ends: its
    // body rests out of the physics step, and the brick out of the loop.
    body->SetStationary(true);
  } else {
    transform().SetPosition(p);
  }
  PauseFrameHooks();

  BrickData record;
  record.pos = p;
  record.centerOfMassX = p.x;
  record.centerOfMassZ = p.z;
  record.lengthX = 1.0f;
  record.lengthZ = 1.0f;
  record.mass = 1.0f;
  record.brick = handle<Brick>();
  record.Epsion = 0.0f;
  return record;
}

engine::MeshRenderer* Brick::meshRenderer() const {
  return gameObject().GetComponentInChildren<engine::MeshRenderer>(true);
}

void Brick::SetTint(const engine::Color& color) {
  if (auto* renderer = meshRenderer()) renderer->color = color;
}

void Brick::SetMeshVisible(bool visible) {
  if (auto* renderer = meshRenderer()) renderer->SetEnabled(visible);
}
