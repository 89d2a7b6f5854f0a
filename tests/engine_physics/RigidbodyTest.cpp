#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/physics/BoxCollider.h"
#include "zembralib/engine/physics/PhysicsWorld.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"

namespace zembra::engine {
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

// A 0.4-unit box dropped from y = 1 above (x, z); where it ends up tells
// whether a resting body is there to hold it.
Rigidbody& DropBoxAt(float x, float z) {
  GameObject& go = GameObject::Create("Box");
  go.transform().SetPosition({x, 1.0f, z});
  go.transform().localScale = Vec3(0.4f);
  go.AddComponent<BoxCollider>();
  return go.AddComponent<Rigidbody>();
}

TEST_F(PhysicsTest, StationaryBodiesRestOutOfTheStepAndStillHoldWhatFallsOnThem) {
  std::vector<Rigidbody*> bricks;
  for (float x : {-2.0f, 0.0f, 2.0f, 4.0f}) {
    bricks.push_back(&Brick({x, 0.0f, 0.0f}));
    bricks.back()->SetStationary(true);
  }
  engine.RunFrames(3);
  EXPECT_EQ(world().restingCount(), 4u);
  for (auto* rb : bricks) EXPECT_TRUE(rb->isResting() && rb->isSleeping());

  // Taking one out of the middle of the shared obstacle keeps the others in place.
  Destroy(bricks[1]->gameObject());
  engine.RunFrames(1);
  EXPECT_EQ(world().restingCount(), 3u);
  std::vector<Rigidbody*> boxes;
  for (float x : {-2.0f, 0.0f, 2.0f, 4.0f}) boxes.push_back(&DropBoxAt(x, 0.0f));
  engine.RunSeconds(2.0);
  const float onBrick = kBrickHeight / 2.0f + 0.2f;
  EXPECT_NEAR(boxes[0]->position().y, onBrick, 0.03f);
  EXPECT_LT(boxes[1]->position().y, -1.0f);  // nothing left to land on
  EXPECT_NEAR(boxes[2]->position().y, onBrick, 0.03f);
  EXPECT_NEAR(boxes[3]->position().y, onBrick, 0.03f);
  EXPECT_EQ(world().restingCount(), 3u);  // boxes landing on them did not wake them
}

TEST_F(PhysicsTest, ARestingBodyComesBackWhenMovedOrReleased) {
  Rigidbody& moved = Brick({0.0f, 0.0f, 0.0f});
  Rigidbody& released = Brick({3.0f, 0.0f, 0.0f});
  Rigidbody& unmarked = Brick({6.0f, 0.0f, 0.0f});
  for (Rigidbody* rb : {&moved, &released, &unmarked}) rb->SetStationary(true);
  engine.RunFrames(3);
  ASSERT_EQ(world().restingCount(), 3u);

  moved.MovePosition({0.0f, 0.0f, 1.5f});
  EXPECT_FALSE(moved.isResting());
  Release(released);
  unmarked.SetStationary(false);
  unmarked.transform().SetPosition({6.0f, 0.0f, 1.5f});  // read again once not stationary
  engine.RunFrames(3);
  EXPECT_EQ(moved.position(), Vec3(0.0f, 0.0f, 1.5f));
  EXPECT_TRUE(moved.isResting());  // idle again: back at rest where it now is
  EXPECT_FALSE(unmarked.isResting());
  EXPECT_TRUE(released.isSimulated());

  Rigidbody& onMoved = DropBoxAt(0.0f, 1.5f);
  Rigidbody& whereMovedWas = DropBoxAt(0.0f, 0.0f);
  Rigidbody& onUnmarked = DropBoxAt(6.0f, 1.5f);
  engine.RunSeconds(2.0);
  EXPECT_NEAR(onMoved.position().y, kBrickHeight / 2.0f + 0.2f, 0.03f);
  EXPECT_LT(whereMovedWas.position().y, -1.0f);
  EXPECT_NEAR(onUnmarked.position().y, kBrickHeight / 2.0f + 0.2f, 0.03f);
  EXPECT_LT(released.position().y, -1.0f);  // simulated: it fell
}

// Far more resting bodies than the shared obstacle's tree takes between
// rebuilds, arriving one per step as a tower's do: each still holds what
// falls on it, and each can still leave.
TEST_F(PhysicsTest, ManyBodiesComingToRestOneByOneStillHoldAndLeave) {
  constexpr int kBricks = 150;
  std::vector<Rigidbody*> bricks;
  for (int i = 0; i < kBricks; ++i) {
    bricks.push_back(&Brick({1.5f * static_cast<float>(i), 0.0f, 0.0f}));
    bricks.back()->SetStationary(true);
    engine.RunFrames(1);
  }
  engine.RunFrames(2);
  ASSERT_EQ(world().restingCount(), static_cast<std::size_t>(kBricks));

  const std::vector<int> released = {3, 77, 148};
  for (int i : released) Release(*bricks[static_cast<std::size_t>(i)]);
  std::vector<std::pair<int, Rigidbody*>> boxes;
  for (int i : {0, 1, 31, 32, 33, 64, 100, 129, 147, 149})
    boxes.emplace_back(i, &DropBoxAt(1.5f * static_cast<float>(i), 0.0f));
  engine.RunSeconds(2.0);
  for (auto [i, box] : boxes) EXPECT_NEAR(box->position().y, kBrickHeight / 2.0f + 0.2f, 0.03f) << "box on brick " << i;
  for (int i : released) EXPECT_LT(bricks[static_cast<std::size_t>(i)]->position().y, -1.0f) << "brick " << i;
  EXPECT_EQ(world().restingCount(), static_cast<std::size_t>(kBricks) - released.size());
}

// A collider is a fixed obstacle while its object has no body in the world,
// and the shape of the body otherwise, as bodies come and go.
TEST_F(PhysicsTest, AColliderIsAnObstacleExactlyWhileItsObjectHasNoBody) {
  auto makeSlab = [](Vec3 at) -> GameObject& {
    GameObject& go = GameObject::Create("Slab");
    go.transform().SetPosition(at);
    go.transform().localScale = Vec3(1.0f, kBrickHeight, 1.0f);
    go.AddComponent<BoxCollider>();
    return go;
  };
  const float onSlab = kBrickHeight / 2.0f + 0.2f;

  // An obstacle lying on the ground that gets a body stays lying there: its
  // collider is the body's shape now, with no obstacle left in its place to
  // push the body away.
  GameObject& ground = GameObject::Create("Ground");
  ground.transform().localScale = Vec3(2.0f, 1.0f, 2.0f);
  ground.AddComponent<BoxCollider>().center = Vec3(0.0f, -0.5f, 0.0f);  // top face at y = 0
  GameObject& obstacle = makeSlab({0.0f, kBrickHeight / 2.0f, 0.0f});
  engine.RunFrames(2);
  Rigidbody& given = obstacle.AddComponent<Rigidbody>();

  // A floating body whose Rigidbody goes, or is disabled, leaves its collider
  // behind as an obstacle where it floats.
  auto makeFloating = [&](Vec3 at) -> Rigidbody& {
    Rigidbody& rb = makeSlab(at).AddComponent<Rigidbody>();
    rb.SetUseGravity(false);
    return rb;
  };
  Rigidbody& destroyedBody = makeFloating({3.0f, 0.0f, 0.0f});
  Rigidbody& disabledBody = makeFloating({6.0f, 0.0f, 0.0f});
  Rigidbody& keptBody = makeFloating({9.0f, 0.0f, 0.0f});
  engine.RunFrames(2);
  Destroy(destroyedBody);
  disabledBody.SetEnabled(false);
  engine.RunFrames(2);
  Rigidbody& onDestroyed = DropBoxAt(3.0f, 0.0f);
  Rigidbody& onDisabled = DropBoxAt(6.0f, 0.0f);
  Rigidbody& onKept = DropBoxAt(9.0f, 0.0f);
  engine.RunSeconds(2.0);
  EXPECT_NEAR(glm::length(given.position() - Vec3(0.0f, kBrickHeight / 2.0f, 0.0f)), 0.0f, 0.01f);
  EXPECT_TRUE(given.isSleeping());
  EXPECT_NEAR(onDestroyed.position().y, onSlab, 0.03f);
  EXPECT_NEAR(onDisabled.position().y, onSlab, 0.03f);
  EXPECT_LT(onKept.position().y, onSlab - 0.1f) << "a floating body is pushed down by what lands on it";
  EXPECT_LT(keptBody.position().y, -0.1f);

  // The disabled body back: the collider is its shape again, not an obstacle.
  disabledBody.SetEnabled(true);
  disabledBody.SetUseGravity(true);
  engine.RunSeconds(2.0);
  EXPECT_LT(disabledBody.position().y, -1.0f);
  EXPECT_LT(onDisabled.position().y, -1.0f);
}

}  // namespace
}  // namespace zembra::engine
