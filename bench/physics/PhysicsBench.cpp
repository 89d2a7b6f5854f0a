// Physics step time in the game's worst case: a tall kinematic tower with the
// part above the failed placement falling off it, and the quiet case of a
// tall tower with one sliding brick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/physics/BoxCollider.h"
#include "zembralib/engine/physics/PhysicsWorld.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"

namespace {

using namespace zembra::engine;

constexpr float kBrickHeight = 0.2f;
constexpr float kDt = 1.0f / 60.0f;

struct Tower {
  Engine engine{std::make_unique<HeadlessPlatform>()};
  std::vector<Rigidbody*> bricks;

  // `kinematic` bricks standing, then `unstable` ones overhanging the top.
  // stationary: the standing ones are declared stationary, as the game's
  // placed bricks are, and rest in the world's shared obstacle.
  Tower(int kinematic, int unstable, bool stationary = false) {
    Log::SetLevel(LogLevel::Warning);
    Transform& root = GameObject::Create("Bricks").transform();
    for (int i = 0; i < kinematic + unstable; ++i) {
      GameObject& go = GameObject::Create("Brick", &root);
      const float wobble = 0.05f * float((i * 7) % 5 - 2);
      const float overhang = i >= kinematic ? 0.7f : 0.0f;
      go.transform().SetPosition({wobble + overhang, i * kBrickHeight, -wobble});
      go.transform().localScale = Vec3(1.0f, kBrickHeight, 1.0f);
      go.AddComponent<BoxCollider>();
      auto& rb = go.AddComponent<Rigidbody>();
      rb.SetKinematic(true);
      rb.SetUseGravity(false);
      if (stationary && i < kinematic) rb.SetStationary(true);
      bricks.push_back(&rb);
    }
    engine.RunFrames(3);
  }

  void Release(std::size_t i) {
    bricks[i]->SetUseGravity(true);
    bricks[i]->SetKinematic(false);
    bricks[i]->SetCollisionDetectionMode(CollisionDetectionMode::ContinuousDynamic);
  }
};

// 200 bricks topple off a 2,000-brick kinematic tower; each iteration times
// the first three simulated seconds of the fall, reported per step.
// Argument 0: all 200 released at once; 1: one per step from the top down,
// as the game releases them. Argument 1: the standing bricks are stationary.
void BM_FallingAmongKinematic(benchmark::State& state) {
  const bool onePerStep = state.range(0) == 1;
  const bool stationary = state.range(1) == 1;
  const int steps = 180;
  double total = 0, worst = 0;
  long count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tower = std::make_unique<Tower>(2000, 200, stationary);
    std::size_t next = tower->bricks.size();
    if (!onePerStep)
      while (next > 2000) tower->Release(--next);
    PhysicsWorld& world = PhysicsWorld::Current();
    state.ResumeTiming();
    for (int i = 0; i < steps; ++i) {
      if (next > 2000) tower->Release(--next);
      const auto t0 = std::chrono::steady_clock::now();
      world.Step(kDt);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      total += us;
      worst = std::max(worst, us);
      ++count;
    }
    state.PauseTiming();
    tower.reset();
    state.ResumeTiming();
  }
  state.counters["step_us"] = total / double(count);
  state.counters["worst_step_us"] = worst;
}
BENCHMARK(BM_FallingAmongKinematic)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The normal frame: 2,000 resting kinematic bricks and one sliding brick;
// argument 1: the resting bricks are stationary.
void BM_SlidingBrickOnTallTower(benchmark::State& state) {
  Tower tower(2000, 1, state.range(0) == 1);
  Rigidbody& moving = *tower.bricks.back();
  PhysicsWorld& world = PhysicsWorld::Current();
  float dir = 1.0f;
  for (auto _ : state) {
    Vec3 p = moving.position() + Vec3(dir * 0.05f, 0.0f, 0.0f);
    if (p.x > 2.0f || p.x < -2.0f) dir = -dir;
    moving.MovePosition(p);
    world.Step(kDt);
  }
}
BENCHMARK(BM_SlidingBrickOnTallTower)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
