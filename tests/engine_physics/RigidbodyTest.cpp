#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/physics/BoxCollider.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/physics/Rigidbody.h"
#include "engine/platform/headless/HeadlessPlatform.h"

namespace engine {
namespace {

constexpr float kBrickHeight = 0.2f;

class PhysicsTest : public ::testing::Test {
 protected:
  Engine engine{std::make_unique<HeadlessPlatform>()};

  // A brick as the game builds it: kinematic, gravity-free, 1 x h x 1.
  Rigidbody& Brick(Vec3 position, float height = kBrickHeight, Transform* parent = nullptr) {
    GameObject& go = GameObject::Create("Brick", parent);
    go.transform().SetPosition(position);
    go.transform().localScale = Vec3(1.0f, height, 1.0f);
    go.AddComponent<BoxCollider>();
    Rigidbody& rb = go.AddComponent<Rigidbody>();
    rb.SetKinematic(true);
    rb.SetUseGravity(false);
    return rb;
  }

  static void Release(Rigidbody& rb) {
    rb.SetUseGravity(true);
    rb.SetKinematic(false);
    rb.SetCollisionDetectionMode(CollisionDetectionMode::ContinuousDynamic);
  }

  PhysicsWorld& world() { return PhysicsWorld::Current(); }
};

TEST_F(PhysicsTest, ReleasedTopOfStackFallsOffWhileKinematicPartStays) {
  Transform& root = GameObject::Create("Bricks").transform();
  std::vector<Rigidbody*> stand, released;
  // Enough bricks that the world adds them as a batch (shuffled, then the
  // broadphase rebuilt).
  for (int i = 0; i < 30; ++i) stand.push_back(&Brick({0.0f, i * kBrickHeight, 0.0f}, kBrickHeight, &root));
  // The top five overhang the stand by most of a brick, so they topple off.
  for (int i = 30; i < 35; ++i) released.push_back(&Brick({0.8f, i * kBrickHeight, 0.1f}, kBrickHeight, &root));
  std::vector<Vec3> standStart, releasedStart;
  for (auto* rb : stand) standStart.push_back(rb->position());
  for (auto* rb : released) releasedStart.push_back(rb->position());
  engine.RunFrames(3);
  EXPECT_EQ(world().bodyCount(), 35u);
  EXPECT_EQ(world().simulatedCount(), 0u);

  // Released one per frame from the top down, as the game does when the tower falls.
  for (int i = 4; i >= 0; --i) {
    Release(*released[i]);
    EXPECT_TRUE(released[i]->isSimulated());
    engine.RunFrames(1);
  }
  EXPECT_EQ(world().simulatedCount(), 5u);
  engine.RunSeconds(2.0);

  for (std::size_t i = 0; i < released.size(); ++i)
    EXPECT_LT(released[i]->position().y, releasedStart[i].y - kBrickHeight) << "released brick " << i;
  for (std::size_t i = 0; i < stand.size(); ++i) {
    EXPECT_EQ(stand[i]->position(), standStart[i]) << "kinematic brick " << i;
    EXPECT_EQ(stand[i]->rotation(), kIdentityRotation);
  }
}

TEST_F(PhysicsTest, KinematicMoveTakesEffectAtTheNextPhysicsStep) {
  Rigidbody& rb = Brick({0.0f, 1.0f, 0.0f});
  engine.RunFrames(1);
  const float dt = engine.clock().fixedDeltaTime;

  rb.MovePosition({0.5f, 1.0f, 0.0f});
  EXPECT_EQ(rb.position(), Vec3(0.0f, 1.0f, 0.0f));
  world().Step(dt);
  EXPECT_EQ(rb.position(), Vec3(0.5f, 1.0f, 0.0f));
  EXPECT_NEAR(rb.velocity().x, 0.5f / dt, 0.5f / dt * 1e-3f);

  EXPECT_FALSE(rb.isSleeping());

  // Unmoved for a step: the body stays put, at rest, and goes to sleep.
  world().Step(dt);
  EXPECT_EQ(rb.position(), Vec3(0.5f, 1.0f, 0.0f));
  EXPECT_NEAR(rb.velocity().x, 0.0f, 1e-4f);
  EXPECT_TRUE(rb.isSleeping());
}

TEST_F(PhysicsTest, MovingKinematicBodyPushesSimulatedOne) {
  Rigidbody& pusher = Brick({-2.0f, 0.5f, 0.0f}, 1.0f);
  Rigidbody& box = Brick({0.0f, 0.5f, 0.0f}, 1.0f);
  box.SetKinematic(false);  // no gravity: slides freely when pushed
  engine.RunFrames(1);
  for (int i = 0; i < 90; ++i) {
    pusher.MovePosition(pusher.position() + Vec3(0.05f, 0.0f, 0.0f));
    engine.RunFrames(1);
  }
  EXPECT_NEAR(pusher.position().x, -2.0f + 90 * 0.05f, 1e-3f);
  EXPECT_GT(box.position().x, pusher.position().x + 0.9f);
}

TEST_F(PhysicsTest, SettingTheTransformTeleportsKinematicBody) {
  // The turn loop snaps a perfect brick by setting its position directly; a
  // box dropped afterwards must land on the snapped place, not the old one.
  Rigidbody& floor = Brick({5.0f, 0.0f, 0.0f}, 0.5f);
  engine.RunFrames(2);
  floor.transform().SetPosition({0.0f, 0.0f, 0.0f});
  Rigidbody& box = Brick({0.0f, 1.0f, 0.0f});
  Release(box);
  engine.RunSeconds(1.5);
  EXPECT_NEAR(box.position().y, 0.25f + kBrickHeight / 2, 0.03f);
  EXPECT_NEAR(box.position().x, 0.0f, 0.02f);
  EXPECT_EQ(floor.position(), Vec3(0.0f));
}

TEST_F(PhysicsTest, GravityFreeSimulatedBodyFollowsVelocityAndForce) {
  Rigidbody& drifting = Brick({0.0f, 0.0f, 0.0f});
  drifting.SetKinematic(false);
  Rigidbody& pushed = Brick({0.0f, 0.0f, 10.0f});
  pushed.SetKinematic(false);
  pushed.mass = 2.0f;
  engine.RunFrames(1);  // bodies exist from the first step on
  const float dt = engine.clock().fixedDeltaTime;
  drifting.SetVelocity({1.0f, 0.0f, 0.0f});
  EXPECT_EQ(drifting.velocity(), Vec3(1.0f, 0.0f, 0.0f));
  for (int i = 0; i < 60; ++i) {
    pushed.AddForce({0.0f, 4.0f, 0.0f});  // 2 m/s^2 upward
    world().Step(dt);
  }
  EXPECT_NEAR(drifting.position().x, 60 * dt, 1e-4f);
  EXPECT_NEAR(drifting.position().y, 0.0f, 1e-5f);
  EXPECT_NEAR(pushed.velocity().y, 2.0f, 0.01f);
}

TEST_F(PhysicsTest, ContinuousDetectionStopsFastThinBodyAtThinFloor) {
  Brick({0.0f, 0.0f, 0.0f}, 0.05f);
  Rigidbody& bullet = Brick({0.0f, 3.0f, 0.0f}, 0.05f);
  Release(bullet);
  bullet.SetVelocity({0.0f, -150.0f, 0.0f});  // 2.5 m per step, 50 times its thickness
  engine.RunSeconds(0.5);
  EXPECT_GT(bullet.position().y, -0.1f);
}

TEST_F(PhysicsTest, BodiesFarBelowStopBeingSimulated) {
  world().SetDeactivationDepth(-5.0f);
  Rigidbody& rb = Brick({0.0f, 0.0f, 0.0f});
  Release(rb);
  engine.RunSeconds(2.0);
  EXPECT_TRUE(rb.isParked());
  EXPECT_FALSE(rb.isSimulated());
  EXPECT_TRUE(rb.isSleeping());
  EXPECT_EQ(world().simulatedCount(), 0u);
  EXPECT_EQ(world().bodyCount(), 1u);
  const Vec3 parkedAt = rb.position();
  EXPECT_LT(parkedAt.y, -5.0f);
  engine.RunFrames(10);
  EXPECT_EQ(rb.position(), parkedAt);

  // Put back above the depth by code: simulated again.
  rb.transform().SetPosition({0.0f, 10.0f, 0.0f});
  engine.RunFrames(2);
  EXPECT_TRUE(rb.isSimulated());
  EXPECT_LT(rb.position().y, 10.0f);
}

TEST_F(PhysicsTest, StaticColliderHoldsBodyThatComesToRest) {
  GameObject& ground = GameObject::Create("Ground");
  ground.transform().localScale = Vec3(10.0f, 1.0f, 10.0f);
  ground.AddComponent<BoxCollider>().center = Vec3(0.0f, -0.5f, 0.0f);  // top face at y = 0
  Rigidbody& rb = Brick({0.0f, 2.0f, 0.0f}, 1.0f);
  Release(rb);
  engine.RunSeconds(4.0);
  EXPECT_NEAR(rb.position().y, 0.5f, 0.03f);
  EXPECT_TRUE(rb.isSleeping());
  EXPECT_NEAR(glm::length(rb.velocity()), 0.0f, 1e-3f);
}

TEST_F(PhysicsTest, SimulatedBodiesCollideWithEachOther) {
  Brick({0.0f, -0.5f, 0.0f}, 1.0f);  // kinematic floor, top at y = 0
  Rigidbody& lower = Brick({0.0f, 0.5f, 0.0f}, 1.0f);
  Rigidbody& upper = Brick({0.0f, 3.0f, 0.0f}, 1.0f);
  Release(lower);
  Release(upper);
  upper.SetVelocity({0.0f, -20.0f, 0.0f});
  engine.RunSeconds(3.0);
  EXPECT_NEAR(lower.position().y, 0.5f, 0.05f);
  EXPECT_NEAR(upper.position().y, 1.5f, 0.05f);
}

TEST_F(PhysicsTest, DestroyedAndDisabledBodiesLeaveTheWorld) {
  Rigidbody& a = Brick({0.0f, 0.0f, 0.0f});
  Rigidbody& b = Brick({3.0f, 0.0f, 0.0f});
  Release(b);
  engine.RunFrames(1);
  EXPECT_EQ(world().bodyCount(), 2u);
  Destroy(a.gameObject());
  b.gameObject().SetActive(false);
  engine.RunFrames(1);
  EXPECT_EQ(world().bodyCount(), 0u);
  const Vec3 frozen = b.position();
  engine.RunFrames(10);
  EXPECT_EQ(b.position(), frozen);
  b.gameObject().SetActive(true);
  engine.RunFrames(10);
  EXPECT_EQ(world().bodyCount(), 1u);
  EXPECT_LT(b.position().y, frozen.y);
}

}  // namespace
}  // namespace engine
